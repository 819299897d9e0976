#include "ui/md_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>

#include "md/md_panel_link.h"

namespace orvane {

const OptionRow md_mmc_table[3] = {
    {0, 1, "NORMAL"},
    {1, 2, "SSF2"},
    {2, 3, "HOME MULTI V1"},
};

const OptionRow md_ram_type_table[4] = {
    {0, 1, "SRAM"},
    {1, 2, "EEP"},
    {2, 3, "FRAM"},
    {3, 4, "UNKNOW"},
};

const OptionRow md_rom_size_table[16] = {
    {0, 0x20000, "1 Mbit"},    {1, 0x40000, "2 Mbit"},     {2, 0x80000, "4 Mbit"},
    {3, 0xA0000, "5 Mbit"},    {4, 0xC0000, "6 Mbit"},     {5, 0x100000, "8 Mbit"},
    {6, 0x140000, "10 Mbit"},  {7, 0x180000, "12 Mbit"},   {8, 0x200000, "16 Mbit"},
    {9, 0x280000, "20 Mbit"},  {10, 0x300000, "24 Mbit"},  {11, 0x340000, "26 Mbit"},
    {12, 0x400000, "32 Mbit"}, {13, 0x500000, "40 Mbit"},  {14, 0x800000, "64 Mbit"},
    {15, 0x1000000, "128 Mbit"},
};

// The save operations move these many bytes through the save window, which maps
// only every other byte for SRAM and wider still for EEP: hence not the bit sizes.
const OptionRow md_sram_size_table[2] = {
    {0, 0x4000, "64 Kbit"},
    {1, 0x10000, "256 Kbit"},
};
const OptionRow md_eep_size_table[1] = {{0, 0x200, "1 Kbit"}};
const OptionRow md_fram_size_table[1] = {{0, 0x400, "8 Kbit"}};

namespace {

// The panel's references to the box's widgets; null once the box is gone.
QPointer<QLabel> label0, label1, label2, label3;
QPointer<QComboBox> cb0, cb1, cb2, cb3;
QPointer<QCheckBox> verify1;
const Settings* owner = nullptr;  // the box whose widgets these are

const MdPanelSelect panel_select = {
    md_panel_select_rom_size,
    md_panel_select_ram_type,
    md_panel_select_ram_size,
    md_panel_select_mmc_type,
};

// The RAM SIZE rows of a RAM type code; none for UNKNOW or an unknown code.
OptionTable<OptionRow> ram_sizes_of_type(int32_t ram_type)
{
    switch (ram_type) {
    case 1: return table_of(md_sram_size_table);
    case 2: return table_of(md_eep_size_table);
    case 3: return table_of(md_fram_size_table);
    default: return {};
    }
}

}  // namespace

void install_md_panel(Settings* box)
{
    label0 = box->label0;
    label1 = box->label1;
    label2 = box->label2;
    label3 = box->label3;
    cb0 = box->cb0;
    cb1 = box->cb1;
    cb2 = box->cb2;
    cb3 = box->cb3;
    verify1 = box->verify1;
    owner = box;

    box->get_rom_size = md_get_rom_size;
    box->get_mmc_type = md_get_mmc_type;
    box->get_ram_type = md_get_ram_type;
    box->get_ram_size = md_get_ram_size;
    box->get_verify = md_get_verify;
    box->select_rom_size = md_select_rom_size;
    box->select_ram_type = md_select_ram_type;
    box->select_ram_size = md_select_ram_size;
    box->ram_type_changed = md_ram_type_changed;

    set_md_panel_select(&panel_select);
}

void uninstall_md_panel(const Settings* box)
{
    if (box != owner)
        return;
    owner = nullptr;
    if (md_panel_select() == &panel_select)
        set_md_panel_select(nullptr);
}

void build_md_panel()
{
    if (!cb0 || !cb1 || !cb2 || !cb3 || !verify1 || !label0 || !label1 || !label2 || !label3)
        return;
    show_unticked(verify1, QStringLiteral("Verify the data after writing."));

    label0->setText(QStringLiteral("MMC TYPE:"));
    label1->setText(QStringLiteral("RAM TYPE:"));
    label2->setText(QStringLiteral("ROM SIZE:"));
    label3->setText(QStringLiteral("RAM SIZE:"));

    fill_options(cb0, table_of(md_mmc_table));
    fill_options(cb1, table_of(md_ram_type_table));  // its first row fills RAM SIZE through set_cb3
    fill_options(cb2, table_of(md_rom_size_table));

    select_option(cb1, table_of(md_ram_type_table), 1);
    for (const OptionRow& row : md_ram_type_table)
        if (row.value == 1)
            md_ram_type_changed(row.index);
}

int32_t md_get_mmc_type() { return option_value_at(table_of(md_mmc_table), cb0); }
int32_t md_get_ram_type() { return option_value_at(table_of(md_ram_type_table), cb1); }
int32_t md_get_rom_size() { return option_value_at(table_of(md_rom_size_table), cb2); }

int32_t md_get_ram_size()
{
    return option_value_at(ram_sizes_of_type(md_get_ram_type()), cb3);
}

int32_t md_get_verify() { return checked_or_zero(verify1); }

void md_panel_select_rom_size(int32_t value)
{
    select_option(cb2, table_of(md_rom_size_table), value);
}

void md_panel_select_ram_type(int32_t value)
{
    select_option(cb1, table_of(md_ram_type_table), value);
}

void md_panel_select_ram_size(int32_t value)
{
    select_option(cb3, ram_sizes_of_type(md_get_ram_type()), value);
}

void md_panel_select_mmc_type(int32_t value)
{
    select_option(cb0, table_of(md_mmc_table), value);
}

void md_ram_type_changed(int index)
{
    refill_ram_sizes(cb3.data(), table_of(md_ram_type_table), index, ram_sizes_of_type);
}

}  // namespace orvane
