// The panels of N64, SFC/SNES, WS/WSC and PCE in the Settings box: every row of their
// tables, their getters and selection functions, the RAM-type handlers, and what
// set_system installs for each system id, also after many switches.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "md/md_panel_link.h"
#include "othersystems/nes_panel.h"
#include "othersystems/panels.h"
#include "ui/md_panel.h"
#include "ui/settings.h"
#include "ui_test_util.h"

using uitest::items_of;
using uitest::count_handler;
using uitest::handler_calls;

namespace {

struct Choice {
    QString name;
    int32_t value;
};
using Choices = std::vector<Choice>;

QStringList names_of(const Choices& choices)
{
    QStringList names;
    for (const Choice& c : choices)
        names << c.name;
    return names;
}

// A panel as the user sees it: cb1 holds RAM types (each with its RAM SIZE rows) or MMC
// types (with one fixed list of RAM sizes).
struct PanelCase {
    int system_id;
    QString system_name;
    bool ram_type_choice;
    Choices types;
    Choices rom_sizes;
    std::vector<Choices> ram_sizes;  // per RAM type, or the one fixed list
};

const Choices n64_sram = {{"256 Kbit", 0x8000}, {"512 Kbit", 0x10000}, {"1 Mbit", 0x20000},
                          {"2 Mbit", 0x40000}, {"4 Mbit", 0x80000}};

const PanelCase panel_cases[] = {
    {16, "N64", true,
     {{"SRAM", 1}, {"EEP", 2}, {"FLASH RAM", 3}},
     {{"2 Mbit", 262144}, {"32 Mbit", 4194304}, {"64 Mbit", 8388608}, {"96 Mbit", 12582912},
      {"128 Mbit", 16777216}, {"160 Mbit", 20971520}, {"256 Mbit", 33554432},
      {"320 Mbit", 41943040}, {"512 Mbit", 67108864}},
     {n64_sram, {{"4 Kbit", 512}, {"16 Kbit", 2048}}, {{"1 Mbit", 131072}}}},
    {15, "SFC/SNES", false,
     {{"LOROM", 1}, {"HIROM", 2}, {"EXHIROM", 3}, {"Derby Stallion 96", 4}, {"SPC7110", 5},
      {"SDD-1", 6}, {"CX4", 7}},
     {{"1 Mbit", 131072}, {"2 Mbit", 262144}, {"4 Mbit", 524288}, {"8 Mbit", 1048576},
      {"10 Mbit", 1310720}, {"12 Mbit", 1572864}, {"16 Mbit", 2097152}, {"20 Mbit", 2621440},
      {"24 Mbit", 3145728}, {"32 Mbit", 4194304}, {"40 Mbit", 5242880}, {"48 Mbit", 6291456},
      {"96 Mbit", 12582912}},
     {{{"16 Kbit", 2048}, {"32 Kbit", 4096}, {"64 Kbit", 8192}, {"128 Kbit", 16384},
       {"256 Kbit", 32768}, {"512 Kbit", 65536}, {"1 Mbit", 131072}}}},
    {10, "WS/WSC", true,
     {{"SRAM", 1}, {"EEP", 2}},
     {{"1 Mbit", 131072}, {"2 Mbit", 262144}, {"4 Mbit", 524288}, {"8 Mbit", 1048576},
      {"16 Mbit", 2097152}, {"24 Mbit", 3145728}, {"32 Mbit", 4194304}, {"48 Mbit", 6291456},
      {"64 Mbit", 8388608}, {"128 Mbit", 16777216}},
     {{{"64 Kbit", 8192}, {"256 Kbit", 32768}, {"1024 Kbit", 131072}, {"2048 Kbit", 262144},
       {"4096 Kbit", 524288}},
      {{"1 Kbit", 128}, {"8 Kbit", 2048}, {"16 Kbit", 4096}}}},
    {17, "PCE", false,
     {{"NORMAL", 1}, {"Street Fighter", 2}, {"TenNoKoeBank", 3}},
     {{"256 Kbit", 32768}, {"1 Mbit", 131072}, {"2 Mbit", 262144}, {"3 Mbit", 393216},
      {"4 Mbit", 524288}, {"6 Mbit", 786432}, {"8 Mbit", 1048576}, {"20 Mbit", 2621440}},
     {{{"64 Kbit", 8192}}}},
};

// No table of these panels holds this size (there is no 56 Mbit row).
constexpr int32_t kNoRowHolds = 0x700000;

// Connections from cb1's row change to set_cb3: 1 when connected, 0 when not, more if
// connections piled up.
int cb1_connections(Settings& box)
{
    if (box.cb1->count() < 2)
        box.cb1->addItems({"a", "b"});
    const orvane::RamTypeChangedFn installed = box.ram_type_changed;
    handler_calls = 0;
    box.ram_type_changed = count_handler;
    box.cb1->setCurrentIndex(box.cb1->currentIndex() == 1 ? 0 : 1);
    box.ram_type_changed = installed;
    return handler_calls;
}

template <class Slots>
auto slots_of(const Slots& s)
{
    return std::tie(s.get_rom_size, s.get_mmc_type, s.get_ram_type, s.get_ram_size, s.get_verify,
                    s.select_rom_size, s.select_mmc_type, s.select_ram_type, s.select_ram_size,
                    s.ram_type_changed);
}

}  // namespace

TEST(OtherPanels, StartStateAndEveryRowOfEveryTable)
{
    for (const PanelCase& c : panel_cases) {
        SCOPED_TRACE(c.system_name.toStdString());
        Settings box;
        box.set_system(19);
        box.verify1->setChecked(true);
        box.set_system(c.system_id);

        EXPECT_EQ(box.label0->text(), "SYS TYPE:");
        EXPECT_EQ(box.label1->text(), c.ram_type_choice ? "RAM TYPE:" : "MMC TYPE:");
        EXPECT_EQ(box.label2->text(), "ROM SIZE:");
        EXPECT_EQ(box.label3->text(), "RAM SIZE:");
        EXPECT_EQ(box.verify1->text(), "Verify the data after writing.");
        EXPECT_FALSE(box.verify1->isChecked());
        EXPECT_FALSE(box.verify1->isHidden());
        EXPECT_TRUE(box.verify2->isHidden());
        EXPECT_EQ(box.get_verify(), 0);
        box.verify1->setChecked(true);
        EXPECT_EQ(box.get_verify(), 1);

        EXPECT_EQ(items_of(box.cb0), QStringList{c.system_name});
        EXPECT_EQ(items_of(box.cb1), names_of(c.types));
        EXPECT_EQ(items_of(box.cb2), names_of(c.rom_sizes));
        EXPECT_EQ(items_of(box.cb3), names_of(c.ram_sizes[0]));
        for (QComboBox* cb : {box.cb0, box.cb1, box.cb2, box.cb3})
            EXPECT_EQ(cb->currentIndex(), 0);

        const orvane::OptionGetFn get_type = c.ram_type_choice ? box.get_ram_type : box.get_mmc_type;
        const orvane::OptionSetFn select_type = c.ram_type_choice ? box.select_ram_type : box.select_mmc_type;
        ASSERT_TRUE(get_type && select_type && box.get_rom_size && box.select_rom_size &&
                    box.get_ram_size && box.select_ram_size);

        for (int row = 0; row < int(c.rom_sizes.size()); ++row) {
            box.cb2->setCurrentIndex(row);
            EXPECT_EQ(box.get_rom_size(), c.rom_sizes[row].value) << row;
        }
        for (int row = int(c.rom_sizes.size()) - 1; row >= 0; --row) {
            box.select_rom_size(c.rom_sizes[row].value);
            EXPECT_EQ(box.cb2->currentIndex(), row);
        }
        box.select_rom_size(kNoRowHolds);
        EXPECT_EQ(box.cb2->currentIndex(), 0);

        for (int type = 0; type < int(c.types.size()); ++type) {
            box.cb1->setCurrentIndex(type);
            EXPECT_EQ(get_type(), c.types[type].value) << type;
            const Choices& sizes = c.ram_type_choice ? c.ram_sizes[type] : c.ram_sizes[0];
            EXPECT_EQ(items_of(box.cb3), names_of(sizes)) << type;
            EXPECT_EQ(box.cb3->currentIndex(), 0) << type;
            for (int row = 0; row < int(sizes.size()); ++row) {
                box.cb3->setCurrentIndex(row);
                EXPECT_EQ(box.get_ram_size(), sizes[row].value) << type << " " << row;
            }
            box.cb3->setCurrentIndex(0);
            if (c.system_id != 17) {  // PCE has nothing to select
                for (int row = int(sizes.size()) - 1; row >= 0; --row) {
                    box.select_ram_size(sizes[row].value);
                    EXPECT_EQ(box.cb3->currentIndex(), row) << type;
                }
            }
        }
        for (int type = int(c.types.size()) - 1; type >= 0; --type) {
            select_type(c.types[type].value);
            EXPECT_EQ(box.cb1->currentIndex(), type);
        }
        select_type(99);
        EXPECT_EQ(box.cb1->currentIndex(), 0);
    }
}

TEST(OtherPanels, N64RamTypesAndTheirSizes)
{
    Settings box;
    box.set_system(16);
    struct Case {
        const char* type;
        QStringList sizes;
        int32_t first_size;
        int select_1mbit_row;  // where n64_select_ram_size(0x20000) lands; -1: no change
    };
    const Case cases[] = {
        {"EEP", {"4 Kbit", "16 Kbit"}, 512, -1},
        {"FLASH RAM", {"1 Mbit"}, 131072, 0},
        {"SRAM", names_of(n64_sram), 0x8000, 2},
    };
    for (const Case& c : cases) {
        box.cb1->setCurrentText(c.type);
        EXPECT_EQ(items_of(box.cb3), c.sizes) << c.type;
        EXPECT_EQ(box.cb3->currentIndex(), 0) << c.type;
        EXPECT_EQ(box.get_ram_size(), c.first_size) << c.type;
        box.cb3->setCurrentIndex(box.cb3->count() - 1);
        const int before = box.cb3->currentIndex();
        orvane::n64_select_ram_size(0x20000);
        EXPECT_EQ(box.cb3->currentIndex(), c.select_1mbit_row < 0 ? before : c.select_1mbit_row)
            << c.type;
    }

    orvane::n64_select_ram_type(3);
    EXPECT_EQ(box.cb1->currentText(), "FLASH RAM");
    EXPECT_EQ(items_of(box.cb3), QStringList{"1 Mbit"});
    EXPECT_EQ(box.get_ram_type(), 3);
    EXPECT_EQ(box.get_ram_size(), 131072);
}

TEST(OtherPanels, WsEepSizesAreNotAllTheirBitSizes)
{
    Settings box;
    box.set_system(10);
    orvane::ws_select_ram_type(2);
    ASSERT_EQ(box.cb1->currentText(), "EEP");
    for (const auto& [size, bytes] : {std::pair{"1 Kbit", 128}, {"8 Kbit", 2048}, {"16 Kbit", 4096}}) {
        box.cb3->setCurrentText(size);
        EXPECT_EQ(box.get_ram_size(), bytes) << size;
    }
    orvane::ws_select_ram_size(0x8000);  // a SRAM size: not an EEP row
    EXPECT_EQ(box.cb3->currentText(), "16 Kbit");
}

TEST(OtherPanels, SfcMmcTypesAndAMissingRomSize)
{
    Settings box;
    box.set_system(15);
    orvane::sfc_select_mmc_type(4);
    EXPECT_EQ(box.cb1->currentText(), "Derby Stallion 96");
    EXPECT_EQ(box.get_mmc_type(), 4);
    box.cb2->setCurrentText("96 Mbit");
    EXPECT_EQ(box.get_rom_size(), 12582912);
    orvane::sfc_select_rom_size(0x700000);
    EXPECT_EQ(box.cb2->currentText(), "96 Mbit");
}

TEST(OtherPanels, PceRamSizeIsFixed)
{
    Settings box;
    box.set_system(17);
    for (int32_t value : {0x2000, 0, 0x8000, -1}) {
        box.select_ram_size(value);
        EXPECT_EQ(items_of(box.cb3), QStringList{"64 Kbit"}) << value;
        EXPECT_EQ(box.get_ram_size(), 8192) << value;
    }
    box.cb3->setCurrentIndex(-1);
    orvane::pce_select_ram_size(0x2000);  // selects nothing, not even the one row
    EXPECT_EQ(box.cb3->currentIndex(), -1);
}

TEST(OtherPanels, HandlersGivenNoRowOfRamTypeLeaveRamSizeEmpty)
{
    struct Case {
        int system_id;
        void (*handler)(int);
        int index;
    };
    const Case cases[] = {
        {16, orvane::n64_ram_type_changed, -1}, {16, orvane::n64_ram_type_changed, 3},
        {16, orvane::n64_ram_type_changed, 1000}, {10, orvane::ws_ram_type_changed, -1},
        {10, orvane::ws_ram_type_changed, 2},
    };
    for (const Case& c : cases) {
        Settings box;
        box.set_system(c.system_id);
        c.handler(c.index);
        EXPECT_EQ(box.cb3->count(), 0) << c.system_id << " " << c.index;
        EXPECT_EQ(box.get_ram_size(), -1) << c.system_id << " " << c.index;
        EXPECT_EQ(box.cb1->currentIndex(), 0);
    }
}

// A panel whose box is gone reads nothing and changes nothing.
TEST(OtherPanels, PanelFunctionsAfterTheBoxIsGone)
{
    for (int id : {16, 15, 10, 17}) {
        Settings* box = new Settings;
        box->set_system(id);
        const orvane::OptionGetFn get_rom_size = box->get_rom_size;
        const orvane::OptionGetFn get_ram_size = box->get_ram_size;
        const orvane::OptionGetFn get_verify = box->get_verify;
        const orvane::OptionSetFn select_rom_size = box->select_rom_size;
        delete box;
        EXPECT_EQ(get_rom_size(), -1) << id;
        EXPECT_EQ(get_ram_size(), -1) << id;
        EXPECT_EQ(get_verify(), 0) << id;
        select_rom_size(0x20000);
    }
    orvane::build_n64_panel();
    orvane::n64_ram_type_changed(0);
    orvane::ws_ram_type_changed(0);
}

// Whatever the order of ids, the box holds exactly the installed panel's slots and at
// most one connection from cb1.
TEST(SetSystem, ManySwitchesLeaveOnlyTheInstalledPanel)
{
    using namespace orvane;
    struct Installed {
        int system_id;
        PanelSlots expected;
        int cb1_connections;
        bool verify2_shown;
    };
    const Installed installed[] = {
        {19, {md_get_rom_size, md_get_mmc_type, md_get_ram_type, md_get_ram_size, md_get_verify,
              md_select_rom_size, nullptr, md_select_ram_type, md_select_ram_size, md_ram_type_changed},
         1, false},
        {16, {n64_get_rom_size, nullptr, n64_get_ram_type, n64_get_ram_size, n64_get_verify,
              n64_select_rom_size, nullptr, n64_select_ram_type, n64_select_ram_size,
              n64_ram_type_changed},
         1, false},
        {15, {sfc_get_rom_size, sfc_get_mmc_type, nullptr, sfc_get_ram_size, sfc_get_verify,
              sfc_select_rom_size, sfc_select_mmc_type, nullptr, sfc_select_ram_size, nullptr},
         0, false},
        {10, {ws_get_rom_size, nullptr, ws_get_ram_type, ws_get_ram_size, ws_get_verify,
              ws_select_rom_size, nullptr, ws_select_ram_type, ws_select_ram_size,
              ws_ram_type_changed},
         1, false},
        {17, {pce_get_rom_size, pce_get_mmc_type, nullptr, pce_get_ram_size, pce_get_verify,
              pce_select_rom_size, pce_select_mmc_type, nullptr, pce_select_ram_size, nullptr},
         0, false},
        {14, {nullptr, nullptr, nullptr, nullptr, nes_get_verify, nullptr, nullptr, nullptr,
              nullptr, nullptr},
         0, true},
        {42, {}, 0, true},
    };
    const auto install_and_check = [](Settings& box, const Installed& now) {
        box.set_system(now.system_id);
        EXPECT_TRUE(slots_of(box) == slots_of(now.expected)) << now.system_id;
        EXPECT_EQ(box.verify2->isHidden(), !now.verify2_shown) << now.system_id;
        EXPECT_EQ(cb1_connections(box), now.cb1_connections) << now.system_id;
    };
    // Every kind follows every kind, itself included, several times over.
    uitest::ScriptDirGuard no_scripts{QString()};
    Settings box;
    for (int round = 0; round < 3; ++round)
        for (const Installed& from : installed)
            for (const Installed& to : installed) {
                install_and_check(box, from);
                install_and_check(box, to);
            }
}
