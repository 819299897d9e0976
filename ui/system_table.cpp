#include "ui/system_table.h"

#include "md/md_identify.h"
#include "md/md_slots.h"
#include "md/md_update.h"

namespace orvane {

const char md_rom_filter[] = "MD/GEN Rom (*.md *.bin);;All Rom (*.*)";
const char md_save_filter[] =
    "MD/GEN sram save (*.srm);;MD/GEN eep save (*.eep);;MD/GEN FRAM save (*.frm);;"
    "All files (*.*)";

SystemEntry system_table[] = {
    {19, ":/images/md.png", "MD", "",
     md_detect_cartridge,
     md_rom_init, md_read_rom_block,
     nullptr,  // rom_filter, set by init_system_table
     md_save_init, md_read_save_block, md_write_save_block,
     nullptr,  // save_filter, set by init_system_table
     md_flash_init, md_flash_op,
     md_prepare_update,
     md_update_step},
#ifdef ORVANE_TEST_SYSTEM_ROWS
    // Test builds only: a row for each of the other panels, so that the tests can show
    // and drive them in the real window. Their drivers are not here yet: null slots answer
    // "Not support now.", and a NES row runs its file operations as NES jobs.
    {16, ":/images/n64.png", "N64", "",
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr},
    {15, ":/images/sfc.png", "SFC", "",
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr},
    {10, ":/images/wsc.png", "WSC", "",
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr},
    {17, ":/images/pce.png", "PCE", "",
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr},
    {14, ":/images/nes.png", "NES", "",
     nullptr,
     nullptr, nullptr,
     "NES Rom (*.nes);;All Rom (*.*)",
     nullptr, nullptr, nullptr,
     "NES save (*.sav);;All files (*.*)",
     nullptr, nullptr,
     nullptr,
     nullptr},
#endif
};

const std::size_t system_table_size = sizeof(system_table) / sizeof(system_table[0]);

void init_system_table() {
    system_table[0].rom_filter = md_rom_filter;
    system_table[0].save_filter = md_save_filter;
}

namespace {

// Fills the filters before main() or any test reads the table.
struct SystemTableInit {
    SystemTableInit() { init_system_table(); }
} system_table_init;

}  // namespace

}  // namespace orvane
