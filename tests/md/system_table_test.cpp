// The shipped table of systems: one MD row, complete before main().
#include <cstring>

#include "md/md_identify.h"
#include "md/md_slots.h"
#include "md/md_update.h"
#include "md_fixture.h"
#include "ui/system_table.h"

namespace {

TEST(SystemTable, HoldsTheMdRow) {
    using namespace orvane;
    ASSERT_EQ(system_table_size, 1u);
    const SystemEntry& md = system_table[0];
    EXPECT_EQ(md.system_id, 19);
    EXPECT_STREQ(md.icon, ":/images/md.png");
    EXPECT_STREQ(md.name, "MD");
    EXPECT_STREQ(md.tooltip, "");
    EXPECT_STREQ(md.rom_filter, "MD/GEN Rom (*.md *.bin);;All Rom (*.*)");
    EXPECT_STREQ(md.save_filter,
                 "MD/GEN sram save (*.srm);;MD/GEN eep save (*.eep);;MD/GEN FRAM save (*.frm);;"
                 "All files (*.*)");
    EXPECT_EQ(md.rom_filter, md_rom_filter);
    EXPECT_EQ(md.save_filter, md_save_filter);
    EXPECT_EQ(md.rom_init, &md_rom_init);
    EXPECT_EQ(md.rom_read_block, &md_read_rom_block);
    EXPECT_EQ(md.save_init, &md_save_init);
    EXPECT_EQ(md.save_read_block, &md_read_save_block);
    EXPECT_EQ(md.save_write_block, &md_write_save_block);
    EXPECT_EQ(md.flash_init, &md_flash_init);
    EXPECT_EQ(md.flash_op, &md_flash_op);
    EXPECT_EQ(md.info, &md_detect_cartridge);
    EXPECT_EQ(md.prepare_update, &orvane::md_prepare_update);
    EXPECT_EQ(md.update_step, &orvane::md_update_step);
}

class SystemTableFlash : public mdtest::MdFixture {};

TEST_F(SystemTableFlash, MdRowRefusesFlashWithADevice) {
    insert(mdtest::pattern(0x80000, 21));
    EXPECT_EQ(orvane::system_table[0].flash_init(), 0);
}

}  // namespace
