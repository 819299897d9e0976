#include "othersystems/panels.h"

namespace orvane {

const OptionRow n64_ram_type_table[3] = {
    {0, 1, "SRAM"},
    {1, 2, "EEP"},
    {2, 3, "FLASH RAM"},
};

const OptionRow n64_rom_size_table[9] = {
    {0, 0x40000, "2 Mbit"},     {1, 0x400000, "32 Mbit"},   {2, 0x800000, "64 Mbit"},
    {3, 0xC00000, "96 Mbit"},   {4, 0x1000000, "128 Mbit"}, {5, 0x1400000, "160 Mbit"},
    {6, 0x2000000, "256 Mbit"}, {7, 0x2800000, "320 Mbit"}, {8, 0x4000000, "512 Mbit"},
};

const OptionRow n64_sram_size_table[5] = {
    {0, 0x8000, "256 Kbit"}, {1, 0x10000, "512 Kbit"}, {2, 0x20000, "1 Mbit"},
    {3, 0x40000, "2 Mbit"},  {4, 0x80000, "4 Mbit"},
};
const OptionRow n64_eep_size_table[2] = {{0, 0x200, "4 Kbit"}, {1, 0x800, "16 Kbit"}};
const OptionRow n64_flash_ram_size_table[1] = {{0, 0x20000, "1 Mbit"}};

const WideOptionRow sfc_mmc_table[7] = {
    {0, 1, "LOROM"},   {1, 2, "HIROM"}, {2, 3, "EXHIROM"}, {3, 4, "Derby Stallion 96"},
    {4, 5, "SPC7110"}, {5, 6, "SDD-1"}, {6, 7, "CX4"},
};

const WideOptionRow sfc_rom_size_table[13] = {
    {0, 0x20000, "1 Mbit"},   {1, 0x40000, "2 Mbit"},   {2, 0x80000, "4 Mbit"},
    {3, 0x100000, "8 Mbit"},  {4, 0x140000, "10 Mbit"}, {5, 0x180000, "12 Mbit"},
    {6, 0x200000, "16 Mbit"}, {7, 0x280000, "20 Mbit"}, {8, 0x300000, "24 Mbit"},
    {9, 0x400000, "32 Mbit"}, {10, 0x500000, "40 Mbit"}, {11, 0x600000, "48 Mbit"},
    {12, 0xC00000, "96 Mbit"},
};

const WideOptionRow sfc_ram_size_table[7] = {
    {0, 0x800, "16 Kbit"},   {1, 0x1000, "32 Kbit"},  {2, 0x2000, "64 Kbit"},
    {3, 0x4000, "128 Kbit"}, {4, 0x8000, "256 Kbit"}, {5, 0x10000, "512 Kbit"},
    {6, 0x20000, "1 Mbit"},
};

const OptionRow ws_ram_type_table[2] = {
    {0, 1, "SRAM"},
    {1, 2, "EEP"},
};

const OptionRow ws_rom_size_table[10] = {
    {0, 0x20000, "1 Mbit"},   {1, 0x40000, "2 Mbit"},   {2, 0x80000, "4 Mbit"},
    {3, 0x100000, "8 Mbit"},  {4, 0x200000, "16 Mbit"}, {5, 0x300000, "24 Mbit"},
    {6, 0x400000, "32 Mbit"}, {7, 0x600000, "48 Mbit"}, {8, 0x800000, "64 Mbit"},
    {9, 0x1000000, "128 Mbit"},
};

const OptionRow ws_sram_size_table[5] = {
    {0, 0x2000, "64 Kbit"},    {1, 0x8000, "256 Kbit"},   {2, 0x20000, "1024 Kbit"},
    {3, 0x40000, "2048 Kbit"}, {4, 0x80000, "4096 Kbit"},
};
// The two larger EEPs move twice their bit size in bytes; the 1 Kbit one its exact size.
const OptionRow ws_eep_size_table[3] = {
    {0, 0x80, "1 Kbit"},
    {1, 0x800, "8 Kbit"},
    {2, 0x1000, "16 Kbit"},
};

const OptionRow pce_mmc_table[3] = {
    {0, 1, "NORMAL"},
    {1, 2, "Street Fighter"},
    {2, 3, "TenNoKoeBank"},
};

const OptionRow pce_rom_size_table[8] = {
    {0, 0x8000, "256 Kbit"}, {1, 0x20000, "1 Mbit"}, {2, 0x40000, "2 Mbit"},
    {3, 0x60000, "3 Mbit"},  {4, 0x80000, "4 Mbit"}, {5, 0xC0000, "6 Mbit"},
    {6, 0x100000, "8 Mbit"}, {7, 0x280000, "20 Mbit"},
};

const OptionRow pce_ram_size_table[1] = {{0, 0x2000, "64 Kbit"}};

namespace {

// Each panel's own references to the box's widgets, stored when it is installed.
PanelWidgets n64_widgets, sfc_widgets, ws_widgets, pce_widgets;

constexpr int32_t kSramType = 1;

OptionTable<OptionRow> n64_sizes_of_type(int32_t ram_type)
{
    switch (ram_type) {
    case 1: return table_of(n64_sram_size_table);
    case 2: return table_of(n64_eep_size_table);
    case 3: return table_of(n64_flash_ram_size_table);
    default: return {};
    }
}

OptionTable<OptionRow> ws_sizes_of_type(int32_t ram_type)
{
    switch (ram_type) {
    case 1: return table_of(ws_sram_size_table);
    case 2: return table_of(ws_eep_size_table);
    default: return {};
    }
}

// What the four builders share: verify1, the labels, SYS TYPE with the system's name,
// then `choice` (RAM TYPE or MMC TYPE) into cb1 and the ROM sizes into cb2.
template <class ChoiceRow, class RomRow>
bool build_frame(const PanelWidgets& w, const char* system_name, const char* choice_label,
                 const OptionTable<ChoiceRow>& choice, const OptionTable<RomRow>& rom_sizes)
{
    if (!w.complete())
        return false;
    show_unticked(w.verify1, QStringLiteral("Verify the data after writing."));
    w.label0->setText(QStringLiteral("SYS TYPE:"));
    w.label1->setText(QString::fromLatin1(choice_label));
    w.label2->setText(QStringLiteral("ROM SIZE:"));
    w.label3->setText(QStringLiteral("RAM SIZE:"));
    w.cb0->insertItem(0, QString::fromLatin1(system_name));
    fill_options(w.cb1.data(), choice);
    fill_options(w.cb2.data(), rom_sizes);
    return true;
}

// The RAM-type panels start on SRAM, which also fills RAM SIZE.
template <class Handler>
void start_on_sram(const PanelWidgets& w, const OptionTable<OptionRow>& types, Handler handler)
{
    select_option(w.cb1.data(), types, kSramType);
    for (int i = 0; i < types.count; ++i)
        if (types.rows[i].value == kSramType) {
            handler(types.rows[i].index);
            return;
        }
}

}  // namespace

void install_n64_panel(const PanelWidgets& widgets, PanelSlots& panel_slots)
{
    n64_widgets = widgets;
    panel_slots.get_rom_size = n64_get_rom_size;
    panel_slots.get_ram_type = n64_get_ram_type;
    panel_slots.get_ram_size = n64_get_ram_size;
    panel_slots.get_verify = n64_get_verify;
    panel_slots.select_rom_size = n64_select_rom_size;
    panel_slots.select_ram_type = n64_select_ram_type;
    panel_slots.select_ram_size = n64_select_ram_size;
    panel_slots.ram_type_changed = n64_ram_type_changed;
}

void install_sfc_panel(const PanelWidgets& widgets, PanelSlots& panel_slots)
{
    sfc_widgets = widgets;
    panel_slots.get_rom_size = sfc_get_rom_size;
    panel_slots.get_mmc_type = sfc_get_mmc_type;
    panel_slots.get_ram_size = sfc_get_ram_size;
    panel_slots.get_verify = sfc_get_verify;
    panel_slots.select_rom_size = sfc_select_rom_size;
    panel_slots.select_mmc_type = sfc_select_mmc_type;
    panel_slots.select_ram_size = sfc_select_ram_size;
}

void install_ws_panel(const PanelWidgets& widgets, PanelSlots& panel_slots)
{
    ws_widgets = widgets;
    panel_slots.get_rom_size = ws_get_rom_size;
    panel_slots.get_ram_type = ws_get_ram_type;
    panel_slots.get_ram_size = ws_get_ram_size;
    panel_slots.get_verify = ws_get_verify;
    panel_slots.select_rom_size = ws_select_rom_size;
    panel_slots.select_ram_type = ws_select_ram_type;
    panel_slots.select_ram_size = ws_select_ram_size;
    panel_slots.ram_type_changed = ws_ram_type_changed;
}

void install_pce_panel(const PanelWidgets& widgets, PanelSlots& panel_slots)
{
    pce_widgets = widgets;
    panel_slots.get_rom_size = pce_get_rom_size;
    panel_slots.get_mmc_type = pce_get_mmc_type;
    panel_slots.get_ram_size = pce_get_ram_size;
    panel_slots.get_verify = pce_get_verify;
    panel_slots.select_rom_size = pce_select_rom_size;
    panel_slots.select_mmc_type = pce_select_mmc_type;
    panel_slots.select_ram_size = pce_select_ram_size;
}

// With RAM TYPE connected to the box's set_cb3, filling it already fills RAM SIZE once.
void build_n64_panel()
{
    const PanelWidgets& w = n64_widgets;
    if (build_frame(w, "N64", "RAM TYPE:", table_of(n64_ram_type_table), table_of(n64_rom_size_table)))
        start_on_sram(w, table_of(n64_ram_type_table), n64_ram_type_changed);
}

void build_sfc_panel()
{
    const PanelWidgets& w = sfc_widgets;
    if (build_frame(w, "SFC/SNES", "MMC TYPE:", table_of(sfc_mmc_table), table_of(sfc_rom_size_table)))
        fill_options(w.cb3.data(), table_of(sfc_ram_size_table));
}

void build_ws_panel()
{
    const PanelWidgets& w = ws_widgets;
    if (build_frame(w, "WS/WSC", "RAM TYPE:", table_of(ws_ram_type_table), table_of(ws_rom_size_table)))
        start_on_sram(w, table_of(ws_ram_type_table), ws_ram_type_changed);
}

void build_pce_panel()
{
    const PanelWidgets& w = pce_widgets;
    if (build_frame(w, "PCE", "MMC TYPE:", table_of(pce_mmc_table), table_of(pce_rom_size_table)))
        fill_options(w.cb3.data(), table_of(pce_ram_size_table));
}

int32_t n64_get_rom_size() { return option_value_at(table_of(n64_rom_size_table), n64_widgets.cb2); }
int32_t n64_get_ram_type() { return option_value_at(table_of(n64_ram_type_table), n64_widgets.cb1); }
int32_t n64_get_ram_size()
{
    return option_value_at(n64_sizes_of_type(n64_get_ram_type()), n64_widgets.cb3);
}
int32_t n64_get_verify() { return checked_or_zero(n64_widgets.verify1); }

int32_t sfc_get_rom_size() { return option_value_at(table_of(sfc_rom_size_table), sfc_widgets.cb2); }
int32_t sfc_get_mmc_type() { return option_value_at(table_of(sfc_mmc_table), sfc_widgets.cb1); }
int32_t sfc_get_ram_size() { return option_value_at(table_of(sfc_ram_size_table), sfc_widgets.cb3); }
int32_t sfc_get_verify() { return checked_or_zero(sfc_widgets.verify1); }

int32_t ws_get_rom_size() { return option_value_at(table_of(ws_rom_size_table), ws_widgets.cb2); }
int32_t ws_get_ram_type() { return option_value_at(table_of(ws_ram_type_table), ws_widgets.cb1); }
int32_t ws_get_ram_size()
{
    return option_value_at(ws_sizes_of_type(ws_get_ram_type()), ws_widgets.cb3);
}
int32_t ws_get_verify() { return checked_or_zero(ws_widgets.verify1); }

int32_t pce_get_rom_size() { return option_value_at(table_of(pce_rom_size_table), pce_widgets.cb2); }
int32_t pce_get_mmc_type() { return option_value_at(table_of(pce_mmc_table), pce_widgets.cb1); }
int32_t pce_get_ram_size() { return option_value_at(table_of(pce_ram_size_table), pce_widgets.cb3); }
int32_t pce_get_verify() { return checked_or_zero(pce_widgets.verify1); }

void n64_select_rom_size(int32_t value)
{
    select_option(n64_widgets.cb2.data(), table_of(n64_rom_size_table), value);
}
// A change of row refills RAM SIZE through the box's set_cb3 before this returns.
void n64_select_ram_type(int32_t value)
{
    select_option(n64_widgets.cb1.data(), table_of(n64_ram_type_table), value);
}
void n64_select_ram_size(int32_t value)
{
    select_option(n64_widgets.cb3.data(), n64_sizes_of_type(n64_get_ram_type()), value);
}

void sfc_select_rom_size(int32_t value)
{
    select_option(sfc_widgets.cb2.data(), table_of(sfc_rom_size_table), value);
}
void sfc_select_mmc_type(int32_t value)
{
    select_option(sfc_widgets.cb1.data(), table_of(sfc_mmc_table), value);
}
void sfc_select_ram_size(int32_t value)
{
    select_option(sfc_widgets.cb3.data(), table_of(sfc_ram_size_table), value);
}

void ws_select_rom_size(int32_t value)
{
    select_option(ws_widgets.cb2.data(), table_of(ws_rom_size_table), value);
}
void ws_select_ram_type(int32_t value)
{
    select_option(ws_widgets.cb1.data(), table_of(ws_ram_type_table), value);
}
void ws_select_ram_size(int32_t value)
{
    select_option(ws_widgets.cb3.data(), ws_sizes_of_type(ws_get_ram_type()), value);
}

void pce_select_rom_size(int32_t value)
{
    select_option(pce_widgets.cb2.data(), table_of(pce_rom_size_table), value);
}
void pce_select_mmc_type(int32_t value)
{
    select_option(pce_widgets.cb1.data(), table_of(pce_mmc_table), value);
}
void pce_select_ram_size(int32_t) {}

void n64_ram_type_changed(int index)
{
    refill_ram_sizes(n64_widgets.cb3.data(), table_of(n64_ram_type_table), index, n64_sizes_of_type);
}

void ws_ram_type_changed(int index)
{
    refill_ram_sizes(ws_widgets.cb3.data(), table_of(ws_ram_type_table), index, ws_sizes_of_type);
}

}  // namespace orvane
