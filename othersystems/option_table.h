// What every settings panel is made of: the option rows that fill its combo boxes, the
// function slots the Settings box holds, the box's widgets a panel reaches, and the few
// table lookups all panels share. GUI thread only.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <cstddef>
#include <cstdint>

namespace orvane {

// A panel's getter (value of the chosen row) and selection function; an empty getter
// slot reads as -1.
using OptionGetFn = int32_t (*)();
using OptionSetFn = void (*)(int32_t value);
using RamTypeChangedFn = void (*)(int index);

// One choice of a panel's combo box; row i of a table is row i of its combo box.
template <std::size_t NameSize>
struct OptionRowOf {
    int32_t index;
    int32_t value;
    char name[NameSize];  // NUL-terminated
};
using OptionRow = OptionRowOf<16>;
// The SFC/SNES tables, the NES tables and the NES script list have the longer names.
using WideOptionRow = OptionRowOf<32>;

// A slot's value, -1 when the slot is empty.
inline int32_t option_or_none(OptionGetFn fn) { return fn ? fn() : -1; }

// The ten slots of the Settings box, in its order; a panel fills those it has.
struct PanelSlots {
    OptionGetFn get_rom_size = nullptr;
    OptionGetFn get_mmc_type = nullptr;
    OptionGetFn get_ram_type = nullptr;
    OptionGetFn get_ram_size = nullptr;
    OptionGetFn get_verify = nullptr;
    OptionSetFn select_rom_size = nullptr;
    OptionSetFn select_mmc_type = nullptr;
    OptionSetFn select_ram_type = nullptr;
    OptionSetFn select_ram_size = nullptr;
    RamTypeChangedFn ram_type_changed = nullptr;
};

// The Settings widgets a panel keeps references to; each becomes null once the box
// that owns it is gone, so a panel function called then does nothing.
struct PanelWidgets {
    QPointer<QLabel> label0, label1, label2, label3;
    QPointer<QComboBox> cb0, cb1, cb2, cb3;
    QPointer<QCheckBox> verify1, verify2;

    // The references every builder needs (the NES panel also uses verify2); false once
    // the box is gone.
    bool complete() const
    {
        return label0 && label1 && label2 && label3 && cb0 && cb1 && cb2 && cb3 && verify1;
    }
};

// A constant option table as the panel functions pass it around.
template <class Row>
struct OptionTable {
    const Row* rows = nullptr;
    int count = 0;
};

template <class Row, std::size_t N>
constexpr OptionTable<Row> table_of(const Row (&rows)[N])
{
    return {rows, static_cast<int>(N)};
}

// The value of the table row at the box's current row; -1 when there is no such row.
template <class Row>
int32_t option_value_at(const OptionTable<Row>& table, const QComboBox* box)
{
    if (!box)
        return -1;
    const int row = box->currentIndex();
    if (row < 0 || row >= table.count)
        return -1;
    return table.rows[row].value;
}

// Inserts row i of the table at position i; the first row into an empty box becomes current.
template <class Row>
void fill_options(QComboBox* box, const OptionTable<Row>& table)
{
    for (int i = 0; i < table.count; ++i)
        box->insertItem(i, QString::fromUtf8(table.rows[i].name));
}

// Makes the first row whose value matches current; no match changes nothing.
template <class Row>
void select_option(QComboBox* box, const OptionTable<Row>& table, int32_t value)
{
    if (!box)
        return;
    for (int i = 0; i < table.count; ++i) {
        if (table.rows[i].value == value) {
            box->setCurrentIndex(i);
            return;
        }
    }
}

// The RAM SIZE refill of the panels with a RAM TYPE choice: empties `sizes`, then fills
// it with the size table of the type at row `index` of `types` (none for a row the table
// does not have, or a type without sizes).
template <class SizesOfType>
void refill_ram_sizes(QComboBox* sizes, const OptionTable<OptionRow>& types, int index,
                      SizesOfType sizes_of_type)
{
    if (!sizes)
        return;
    sizes->clear();
    if (index < 0 || index >= types.count)
        return;
    fill_options(sizes, sizes_of_type(types.rows[index].value));
}

// 1 when the box exists and is ticked, else 0.
inline int32_t checked_or_zero(const QCheckBox* box) { return box && box->isChecked() ? 1 : 0; }

// A check box as a builder leaves it: `text`, shown, not ticked.
inline void show_unticked(QCheckBox* box, const QString& text)
{
    box->setText(text);
    box->setChecked(false);
    box->show();
}

}  // namespace orvane
