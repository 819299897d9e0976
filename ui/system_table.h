// The table of systems: one row per console system, with its file filters and the
// driver functions the window and the workers call. Complete before main() runs.
// The program carries the MD row only; compiled with ORVANE_TEST_SYSTEM_ROWS (test
// builds), the table also holds a row for each of the other systems' panels.
#pragma once

#include <cstddef>

#include "operations/slot_types.h"

namespace orvane {

extern const char md_rom_filter[];
extern const char md_save_filter[];

extern SystemEntry system_table[];
extern const std::size_t system_table_size;

// Stores the filter pointers into the rows; runs during static initialisation.
void init_system_table();

}  // namespace orvane
