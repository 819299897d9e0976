// The MD settings panel: MMC TYPE, RAM TYPE, ROM SIZE and RAM SIZE, with the RAM
// SIZE choices depending on the RAM TYPE. Free functions over the Settings widgets
// stored by install_md_panel; GUI thread only.
#pragma once

#include <cstdint>

#include "ui/settings.h"

namespace orvane {

extern const OptionRow md_mmc_table[3];
extern const OptionRow md_ram_type_table[4];
extern const OptionRow md_rom_size_table[16];
extern const OptionRow md_sram_size_table[2];
extern const OptionRow md_eep_size_table[1];
extern const OptionRow md_fram_size_table[1];

// Stores the widget references, fills the box's slots and publishes the selection
// functions to the driver; the box calls it from set_system(19) before the builder.
void install_md_panel(Settings* box);
// The driver loses the selection functions when `box` holds the panel (another panel
// goes into it, or it is going away).
void uninstall_md_panel(const Settings* box);

void build_md_panel();

int32_t md_get_mmc_type();
int32_t md_get_ram_type();
int32_t md_get_rom_size();
// -1 when the RAM type has no sizes (UNKNOW): RAM SIZE is then empty.
int32_t md_get_ram_size();
int32_t md_get_verify();

// The selection functions the driver reaches as orvane::md_select_* (md/md_panel_link.h).
void md_panel_select_rom_size(int32_t value);
void md_panel_select_ram_type(int32_t value);
void md_panel_select_ram_size(int32_t value);
void md_panel_select_mmc_type(int32_t value);

void md_ram_type_changed(int index);

}  // namespace orvane
