// The NES settings panel: MMC TYPE lists the mapper scripts found beside the program,
// then RAM SIZE, PRG SIZE, CHR SIZE, verify and phi2-synchronised dumping. Only the
// verify getter goes into a Settings slot; the window calls the other getters directly
// and hands their values to a NES job. GUI thread only.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>

#include "othersystems/mapper_dir.h"
#include "othersystems/option_table.h"

namespace orvane {

extern const WideOptionRow nes_ram_size_table[4];
extern const WideOptionRow nes_prg_size_table[8];
extern const WideOptionRow nes_chr_size_table[9];

// The scripts listed by the last build, row i = row i of MMC TYPE: the mapper number and
// the name shown, as UTF-8 cut to at most 30 bytes on a character boundary.
extern std::unique_ptr<WideOptionRow[]> nes_script_list;
extern int32_t nes_script_count;

// The order of the script list: shorter names first (in UTF-16 units), then UTF-16
// code-unit order, letter case counting.
bool compare_script_names(const QString& a, const QString& b);

// What a script file name shows in MMC TYPE: its first 14 characters, one fewer where
// the 14th would be the first half of a surrogate pair.
QString nes_script_text(const QString& file_name);
// The decimal number the text starts with, after leading white space and an optional
// sign; 0 without digits, held to the int32 range.
int32_t nes_mapper_number(const QString& text);
// The text as UTF-8 of at most `max_bytes` bytes, never ending inside a character.
QByteArray utf8_cut(const QString& text, int max_bytes);

// Stores the widget references (both check boxes) and puts nes_get_verify into `panel_slots`.
void install_nes_panel(const PanelWidgets& widgets, PanelSlots& panel_slots);
// Labels, check boxes, the script list read afresh, and the three size tables.
void build_nes_panel();

// The script row at MMC TYPE's current row: its name (empty with no script) and its
// mapper number (0 with no script).
QString nes_get_script_name();
int32_t nes_get_mapper();
// Bytes of the chosen row; -1 when the combo box holds no row of its table.
int32_t nes_get_ram_size();
int32_t nes_get_prg_size();
int32_t nes_get_chr_size();
// 1 when ticked, else 0: "Synchronize phi2 dump." and "Verify the data after writing.".
int32_t nes_get_synphi2();
int32_t nes_get_verify();

}  // namespace orvane
