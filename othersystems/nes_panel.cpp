#include "othersystems/nes_panel.h"

#include <QCoreApplication>
#include <QDir>
#include <algorithm>
#include <cstring>
#include <limits>

namespace orvane {

const WideOptionRow nes_ram_size_table[4] = {
    {0, 0, "NONE"},
    {1, 0x2000, "8 KB"},
    {2, 0x4000, "16 KB"},
    {3, 0x8000, "32 KB"},
};

const WideOptionRow nes_prg_size_table[8] = {
    {0, 0x4000, "16 KB"},   {1, 0x8000, "32 KB"},    {2, 0x10000, "64 KB"},
    {3, 0x20000, "128 KB"}, {4, 0x40000, "256 KB"},  {5, 0x80000, "512 KB"},
    {6, 0x100000, "1024 KB"}, {7, 0x200000, "2048 KB"},
};

const WideOptionRow nes_chr_size_table[9] = {
    {0, 0, "NONE/CHR-RAM"}, {1, 0x2000, "8 KB"},     {2, 0x4000, "16 KB"},
    {3, 0x8000, "32 KB"},   {4, 0x10000, "64 KB"},   {5, 0x20000, "128 KB"},
    {6, 0x40000, "256 KB"}, {7, 0x80000, "512 KB"},  {8, 0x100000, "1024 KB"},
};

std::unique_ptr<WideOptionRow[]> nes_script_list;
int32_t nes_script_count = 0;

namespace {

constexpr int kShownCharacters = 14;
// The row's name field holds 32 bytes; 30 of them text, then the terminator.
constexpr int kNameBytes = 30;

PanelWidgets widgets;

// Every "*.nut" entry of the directory (letter case ignored, subdirectories included,
// hidden and system entries not); none when it is missing or unreadable.
QStringList script_file_names()
{
    return QDir(nes_script_dir())
        .entryList({QStringLiteral("*.nut")}, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                   QDir::NoSort);
}

void list_scripts(QComboBox* box)
{
    nes_script_list.reset();
    nes_script_count = 0;

    QStringList names = script_file_names();
    std::sort(names.begin(), names.end(), compare_script_names);
    auto rows = std::make_unique<WideOptionRow[]>(static_cast<std::size_t>(names.size()));
    for (int i = 0; i < names.size(); ++i) {
        const QString text = nes_script_text(names[i]);
        const QByteArray name = utf8_cut(text, kNameBytes);
        WideOptionRow& row = rows[static_cast<std::size_t>(i)];
        row.index = i;
        row.value = nes_mapper_number(text);
        std::memset(row.name, 0, sizeof row.name);
        std::memcpy(row.name, name.constData(), static_cast<std::size_t>(name.size()));
        box->insertItem(i, text);
    }
    nes_script_list = std::move(rows);
    nes_script_count = names.size();
}

// The script row at MMC TYPE's current row, null when there is none.
const WideOptionRow* current_script()
{
    if (nes_script_count == 0 || !widgets.cb0)
        return nullptr;
    const int row = widgets.cb0->currentIndex();
    if (row < 0 || row >= nes_script_count)
        return nullptr;
    return &nes_script_list[static_cast<std::size_t>(row)];
}

}  // namespace

bool compare_script_names(const QString& a, const QString& b)
{
    if (a.size() != b.size())
        return a.size() < b.size();
    return std::lexicographical_compare(a.utf16(), a.utf16() + a.size(), b.utf16(),
                                        b.utf16() + b.size());
}

QString nes_script_text(const QString& file_name)
{
    int length = std::min<int>(file_name.size(), kShownCharacters);
    // Half a surrogate pair is no character: it would show as garbage in the list.
    if (length > 0 && length < file_name.size() && file_name.at(length - 1).isHighSurrogate())
        --length;
    return file_name.left(length);
}

int32_t nes_mapper_number(const QString& text)
{
    int i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    int64_t number = 0;
    for (; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        if (unit < u'0' || unit > u'9')
            break;
        number = std::min(number * 10 + (unit - u'0'), kLimit);
    }
    if (negative)
        return static_cast<int32_t>(-number);
    return static_cast<int32_t>(std::min<int64_t>(number, kLimit - 1));
}

QByteArray utf8_cut(const QString& text, int max_bytes)
{
    QByteArray bytes = text.toUtf8();
    if (bytes.size() <= max_bytes)
        return bytes;
    int end = max_bytes;
    // A continuation byte just past the end means the last character would be cut.
    while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80)
        --end;
    bytes.truncate(end);
    return bytes;
}

void install_nes_panel(const PanelWidgets& panel_widgets, PanelSlots& panel_slots)
{
    widgets = panel_widgets;
    panel_slots.get_verify = nes_get_verify;
}

void build_nes_panel()
{
    const PanelWidgets& w = widgets;
    if (!w.complete() || !w.verify2)
        return;
    show_unticked(w.verify1, QStringLiteral("Verify the data after writing."));
    show_unticked(w.verify2, QStringLiteral("Synchronize phi2 dump."));
    w.label0->setText(QStringLiteral("MMC TYPE:"));
    w.label1->setText(QStringLiteral("RAM SIZE:"));
    w.label2->setText(QStringLiteral("PRG SIZE:"));
    w.label3->setText(QStringLiteral("CHR SIZE:"));
    list_scripts(w.cb0.data());
    fill_options(w.cb1.data(), table_of(nes_ram_size_table));
    fill_options(w.cb2.data(), table_of(nes_prg_size_table));
    fill_options(w.cb3.data(), table_of(nes_chr_size_table));
}

QString nes_get_script_name()
{
    const WideOptionRow* row = current_script();
    return row ? QString::fromUtf8(row->name) : QString();
}

int32_t nes_get_mapper()
{
    const WideOptionRow* row = current_script();
    return row ? row->value : 0;
}

int32_t nes_get_ram_size() { return option_value_at(table_of(nes_ram_size_table), widgets.cb1); }
int32_t nes_get_prg_size() { return option_value_at(table_of(nes_prg_size_table), widgets.cb2); }
int32_t nes_get_chr_size() { return option_value_at(table_of(nes_chr_size_table), widgets.cb3); }
int32_t nes_get_synphi2() { return checked_or_zero(widgets.verify2); }
int32_t nes_get_verify() { return checked_or_zero(widgets.verify1); }

}  // namespace orvane
