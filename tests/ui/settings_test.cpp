// The Settings box and the MD panel: option tables, getters, selection functions, and
// what switching panels leaves behind.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <gtest/gtest.h>

#include "md/md_panel_link.h"
#include "ui/md_panel.h"
#include "ui/settings.h"
#include "ui_test_util.h"

using uitest::items_of;
using uitest::count_handler;
using uitest::handler_calls;

namespace {

bool all_slots_empty(const Settings& s)
{
    return !s.get_rom_size && !s.get_mmc_type && !s.get_ram_type && !s.get_ram_size &&
           !s.get_verify && !s.select_rom_size && !s.select_mmc_type && !s.select_ram_type &&
           !s.select_ram_size && !s.ram_type_changed;
}

class MdPanel : public ::testing::Test {
protected:
    void SetUp() override { box.set_system(19); }
    Settings box;
};

}  // namespace

TEST(SettingsBox, StartsWithItsOwnCaptionsAndNoSlots)
{
    Settings box;
    EXPECT_EQ(box.title(), "Settings");
    EXPECT_EQ(box.label0->text(), "SYS TYPE:");
    EXPECT_EQ(box.label1->text(), "MMC TYPE:");
    EXPECT_EQ(box.label2->text(), "ROM SIZE:");
    EXPECT_EQ(box.label3->text(), "RAM SIZE:");
    EXPECT_EQ(box.verify1->text(), "Verify 1");
    EXPECT_EQ(box.verify2->text(), "Verify 2");
    EXPECT_EQ(box.cb0->count() + box.cb1->count() + box.cb2->count() + box.cb3->count(), 0);
    EXPECT_TRUE(all_slots_empty(box));
}

TEST_F(MdPanel, ShowsItsTablesAndInitialChoices)
{
    EXPECT_EQ(box.label0->text(), "MMC TYPE:");
    EXPECT_EQ(box.label1->text(), "RAM TYPE:");
    EXPECT_EQ(box.label2->text(), "ROM SIZE:");
    EXPECT_EQ(box.label3->text(), "RAM SIZE:");
    EXPECT_EQ(items_of(box.cb0), QStringList({"NORMAL", "SSF2", "HOME MULTI V1"}));
    EXPECT_EQ(items_of(box.cb1), QStringList({"SRAM", "EEP", "FRAM", "UNKNOW"}));
    EXPECT_EQ(items_of(box.cb2),
              QStringList({"1 Mbit", "2 Mbit", "4 Mbit", "5 Mbit", "6 Mbit", "8 Mbit", "10 Mbit",
                           "12 Mbit", "16 Mbit", "20 Mbit", "24 Mbit", "26 Mbit", "32 Mbit",
                           "40 Mbit", "64 Mbit", "128 Mbit"}));
    EXPECT_EQ(items_of(box.cb3), QStringList({"64 Kbit", "256 Kbit"}));
    EXPECT_EQ(box.cb3->currentIndex(), 0);

    EXPECT_EQ(box.verify1->text(), "Verify the data after writing.");
    EXPECT_FALSE(box.verify1->isChecked());
    EXPECT_FALSE(box.verify1->isHidden());
    EXPECT_TRUE(box.verify2->isHidden());

    ASSERT_TRUE(box.get_rom_size && box.get_mmc_type && box.get_ram_type && box.get_ram_size &&
                box.get_verify && box.select_rom_size && box.select_ram_type &&
                box.select_ram_size && box.ram_type_changed);
    EXPECT_EQ(box.select_mmc_type, nullptr);
    EXPECT_EQ(box.get_mmc_type(), 1);
    EXPECT_EQ(box.get_ram_type(), 1);
    EXPECT_EQ(box.get_rom_size(), 0x20000);
    EXPECT_EQ(box.get_ram_size(), 0x4000);
    EXPECT_EQ(box.get_verify(), 0);
    box.verify1->setChecked(true);
    EXPECT_EQ(box.get_verify(), 1);
}

TEST_F(MdPanel, EveryRomSizeRowGivesItsBytes)
{
    const int32_t expected[16] = {0x20000,  0x40000,  0x80000,  0xA0000,  0xC0000,  0x100000,
                                  0x140000, 0x180000, 0x200000, 0x280000, 0x300000, 0x340000,
                                  0x400000, 0x500000, 0x800000, 0x1000000};
    for (int row = 0; row < 16; ++row) {
        box.cb2->setCurrentIndex(row);
        EXPECT_EQ(box.get_rom_size(), expected[row]) << row;
    }
    for (int row = 0; row < 3; ++row) {
        box.cb0->setCurrentIndex(row);
        EXPECT_EQ(box.get_mmc_type(), row + 1);
    }
}

TEST_F(MdPanel, RamTypeRefillsRamSize)
{
    struct Case {
        int row;
        QStringList sizes;
        int32_t ram_size;
    };
    const Case cases[] = {
        {1, {"1 Kbit"}, 0x200},
        {2, {"8 Kbit"}, 0x400},
        {3, {}, -1},  // UNKNOW: no sizes, and the getter reads no table
        {0, {"64 Kbit", "256 Kbit"}, 0x4000},
    };
    for (const Case& c : cases) {
        box.cb1->setCurrentIndex(c.row);
        EXPECT_EQ(items_of(box.cb3), c.sizes) << c.row;
        EXPECT_EQ(box.cb3->currentIndex(), c.sizes.isEmpty() ? -1 : 0) << c.row;
        EXPECT_EQ(box.get_ram_type(), c.row + 1);
        EXPECT_EQ(box.get_ram_size(), c.ram_size) << c.row;
    }
    orvane::md_ram_type_changed(4);  // not a row: RAM SIZE left empty
    EXPECT_EQ(box.cb3->count(), 0);
    EXPECT_EQ(box.get_ram_size(), -1);
}

// The cartridge identification reaches the panel through the driver's entry points.
TEST_F(MdPanel, SelectionFunctionsThroughTheDriverLink)
{
    orvane::md_select_rom_size(0x300000);
    EXPECT_EQ(box.cb2->currentText(), "24 Mbit");
    orvane::md_select_rom_size(0x123456);
    EXPECT_EQ(box.cb2->currentText(), "24 Mbit");

    orvane::md_select_ram_size(0x10000);
    EXPECT_EQ(box.cb3->currentText(), "256 Kbit");
    orvane::md_select_ram_type(1);  // already SRAM: RAM SIZE untouched
    EXPECT_EQ(box.cb3->currentText(), "256 Kbit");
    EXPECT_EQ(box.cb3->count(), 2);

    orvane::md_select_ram_type(3);
    EXPECT_EQ(items_of(box.cb3), QStringList({"8 Kbit"}));
    orvane::md_select_ram_type(2);
    orvane::md_select_ram_size(0x100);
    EXPECT_EQ(box.cb3->currentText(), "1 Kbit");
    orvane::md_select_ram_type(4);
    orvane::md_select_ram_size(0x4000);  // UNKNOW has no sizes
    EXPECT_EQ(box.cb3->count(), 0);
    orvane::md_select_ram_type(9);
    EXPECT_EQ(box.cb1->currentText(), "UNKNOW");

    orvane::md_select_mmc_type(2);
    EXPECT_EQ(box.cb0->currentText(), "SSF2");
    orvane::md_select_mmc_type(7);
    EXPECT_EQ(box.cb0->currentText(), "SSF2");

    // The box's slots are the same entry points.
    box.select_rom_size(0x1000000);
    EXPECT_EQ(box.cb2->currentText(), "128 Mbit");
}

TEST_F(MdPanel, SelectingAgainRebuildsWithOneHandlerConnection)
{
    box.cb0->setCurrentIndex(2);
    box.cb1->setCurrentIndex(1);
    box.cb2->setCurrentIndex(5);
    box.verify1->setChecked(true);

    box.set_system(19);
    EXPECT_EQ(box.cb0->currentText(), "NORMAL");
    EXPECT_EQ(box.cb1->currentText(), "SRAM");
    EXPECT_EQ(box.cb2->currentText(), "1 Mbit");
    EXPECT_EQ(box.cb3->currentText(), "64 Kbit");
    EXPECT_FALSE(box.verify1->isChecked());
    EXPECT_EQ(box.cb0->count(), 3);

    handler_calls = 0;
    box.ram_type_changed = count_handler;
    box.cb1->setCurrentIndex(2);
    EXPECT_EQ(handler_calls, 1);
}

TEST(SettingsBox, OtherIdsLeaveTheEmptyBox)
{
    for (int id : {0, 18, 42}) {
        Settings box;
        box.set_system(19);
        box.set_system(id);
        for (QComboBox* cb : {box.cb0, box.cb1, box.cb2, box.cb3})
            EXPECT_EQ(cb->count(), 0) << id;
        for (QLabel* label : {box.label0, box.label1, box.label2, box.label3})
            EXPECT_EQ(label->text(), "XXX XXXX:") << id;
        EXPECT_EQ(box.verify1->text(), "Verify.");
        EXPECT_EQ(box.verify2->text(), "Verify.");
        EXPECT_FALSE(box.verify1->isHidden());
        EXPECT_FALSE(box.verify2->isHidden());
        EXPECT_TRUE(all_slots_empty(box)) << id;

        // cb1 is no longer connected; the driver's entry points do nothing.
        handler_calls = 0;
        box.ram_type_changed = count_handler;
        box.cb1->addItems({"a", "b"});
        box.cb1->setCurrentIndex(1);
        EXPECT_EQ(handler_calls, 0) << id;
        orvane::md_select_ram_type(1);  // the MD panel would pick row 0
        EXPECT_EQ(box.cb1->currentIndex(), 1);
    }
}

TEST(SettingsBox, SetCb3PassesOnlyRowsToAnInstalledHandler)
{
    Settings box;
    box.set_cb3(0);  // no handler: nothing
    handler_calls = 0;
    box.ram_type_changed = count_handler;
    box.set_cb3(-1);
    EXPECT_EQ(handler_calls, 0);
    box.set_cb3(3);
    EXPECT_EQ(handler_calls, 1);
}

TEST(SettingsBox, PanelGoneMeansNoSelectionAndNoValues)
{
    {
        Settings box;
        box.set_system(19);
        EXPECT_NE(orvane::md_panel_select(), nullptr);
        {
            Settings earlier;  // a box that does not hold the panel leaves it alone
            earlier.set_system(42);
        }
        EXPECT_NE(orvane::md_panel_select(), nullptr);
        orvane::md_select_rom_size(0x40000);
        EXPECT_EQ(box.cb2->currentText(), "2 Mbit");
    }
    EXPECT_EQ(orvane::md_panel_select(), nullptr);
    orvane::md_select_rom_size(0x20000);
    orvane::md_select_ram_type(1);
    orvane::md_ram_type_changed(0);
    EXPECT_EQ(orvane::md_get_rom_size(), -1);
    EXPECT_EQ(orvane::md_get_ram_size(), -1);
    EXPECT_EQ(orvane::md_get_verify(), 0);
}
