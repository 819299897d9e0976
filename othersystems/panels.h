// The settings panels of N64, SFC/SNES, WS/WSC and PCE, built like the MD panel: SYS TYPE
// (the system's name), then RAM TYPE (N64, WS/WSC) or MMC TYPE (SFC/SNES, PCE), ROM SIZE
// and RAM SIZE. Free functions over the Settings widgets each panel stores when the box
// installs it; GUI thread only.
#pragma once

#include <cstdint>

#include "othersystems/option_table.h"

namespace orvane {

extern const OptionRow n64_ram_type_table[3];
extern const OptionRow n64_rom_size_table[9];
extern const OptionRow n64_sram_size_table[5];
extern const OptionRow n64_eep_size_table[2];
extern const OptionRow n64_flash_ram_size_table[1];

extern const WideOptionRow sfc_mmc_table[7];
extern const WideOptionRow sfc_rom_size_table[13];
extern const WideOptionRow sfc_ram_size_table[7];

extern const OptionRow ws_ram_type_table[2];
extern const OptionRow ws_rom_size_table[10];
extern const OptionRow ws_sram_size_table[5];
extern const OptionRow ws_eep_size_table[3];

extern const OptionRow pce_mmc_table[3];
extern const OptionRow pce_rom_size_table[8];
extern const OptionRow pce_ram_size_table[1];

// Each stores the panel's widget references and puts its functions into `panel_slots`; the
// Settings box calls it before the builder.
void install_n64_panel(const PanelWidgets& widgets, PanelSlots& panel_slots);
void install_sfc_panel(const PanelWidgets& widgets, PanelSlots& panel_slots);
void install_ws_panel(const PanelWidgets& widgets, PanelSlots& panel_slots);
void install_pce_panel(const PanelWidgets& widgets, PanelSlots& panel_slots);

void build_n64_panel();
void build_sfc_panel();
void build_ws_panel();
void build_pce_panel();

// Getters: bytes for the sizes, the type code for the types, 1 or 0 for verify; -1 when
// the combo box has no row of the table (it was emptied, or the box is gone).
int32_t n64_get_rom_size();
int32_t n64_get_ram_type();
int32_t n64_get_ram_size();
int32_t n64_get_verify();
int32_t sfc_get_rom_size();
int32_t sfc_get_mmc_type();
int32_t sfc_get_ram_size();
int32_t sfc_get_verify();
int32_t ws_get_rom_size();
int32_t ws_get_ram_type();
int32_t ws_get_ram_size();
int32_t ws_get_verify();
int32_t pce_get_rom_size();
int32_t pce_get_mmc_type();
int32_t pce_get_ram_size();
int32_t pce_get_verify();

// Selection functions: the first row holding `value` becomes current; no match, no change.
// The RAM-size ones search only the sizes of the RAM type shown.
void n64_select_rom_size(int32_t value);
void n64_select_ram_type(int32_t value);
void n64_select_ram_size(int32_t value);
void sfc_select_rom_size(int32_t value);
void sfc_select_mmc_type(int32_t value);
void sfc_select_ram_size(int32_t value);
void ws_select_rom_size(int32_t value);
void ws_select_ram_type(int32_t value);
void ws_select_ram_size(int32_t value);
void pce_select_rom_size(int32_t value);
void pce_select_mmc_type(int32_t value);
// PCE has one RAM size: nothing to select.
void pce_select_ram_size(int32_t value);

// Refill RAM SIZE for the RAM type at row `index` of RAM TYPE; an index that is no row
// of the RAM-type table leaves RAM SIZE empty.
void n64_ram_type_changed(int index);
void ws_ram_type_changed(int index);

}  // namespace orvane
