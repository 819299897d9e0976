#include "ui/settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "othersystems/nes_panel.h"
#include "othersystems/panels.h"
#include "ui/md_panel.h"

namespace {

// A choice that is always wide enough for its rows: each panel fills it with others, and
// a window at its smallest would cut the longer ones short.
class ChoiceBox : public QComboBox {
public:
    explicit ChoiceBox(QWidget* parent) : QComboBox(parent)
    {
        setSizeAdjustPolicy(QComboBox::AdjustToContents);
    }
    QSize minimumSizeHint() const override { return sizeHint(); }
};

// How a system's panel goes into the box.
struct PanelEntry {
    int system_id;
    void (*install)(Settings* box);  // widget references and slots
    void (*build)();                 // labels, check boxes, combo boxes
    bool ram_type_choice;            // cb1 drives the RAM SIZE rows through set_cb3
    bool uses_verify2;
};

// A panel of othersystems/: it sees the box's widgets and slots, not the box.
template <void (*install_panel)(const orvane::PanelWidgets&, orvane::PanelSlots&)>
void install_other(Settings* box)
{
    orvane::PanelSlots panel_slots;
    install_panel(box->panel_widgets(), panel_slots);
    box->set_slots(panel_slots);
}

const PanelEntry panels[] = {
    {19, orvane::install_md_panel, orvane::build_md_panel, true, false},
    {16, install_other<orvane::install_n64_panel>, orvane::build_n64_panel, true, false},
    {10, install_other<orvane::install_ws_panel>, orvane::build_ws_panel, true, false},
    {15, install_other<orvane::install_sfc_panel>, orvane::build_sfc_panel, false, false},
    {17, install_other<orvane::install_pce_panel>, orvane::build_pce_panel, false, false},
    {14, install_other<orvane::install_nes_panel>, orvane::build_nes_panel, false, true},
};

const PanelEntry* panel_of(int system_id)
{
    for (const PanelEntry& panel : panels)
        if (panel.system_id == system_id)
            return &panel;
    return nullptr;
}

}  // namespace

Settings::Settings(QWidget* parent) : QGroupBox(tr("Settings"), parent)
{
    cb0 = new ChoiceBox(this);
    cb1 = new ChoiceBox(this);
    cb2 = new ChoiceBox(this);
    cb3 = new ChoiceBox(this);
    verify1 = new QCheckBox(tr("Verify 1"), this);
    verify2 = new QCheckBox(tr("Verify 2"), this);
    label0 = new QLabel(tr("SYS TYPE:"), this);
    label1 = new QLabel(tr("MMC TYPE:"), this);
    label2 = new QLabel(tr("ROM SIZE:"), this);
    label3 = new QLabel(tr("RAM SIZE:"), this);

    column0 = new QVBoxLayout;
    column0->addWidget(label0);
    column0->addWidget(label1);
    column1 = new QVBoxLayout;
    column1->addWidget(cb0);
    column1->addWidget(cb1);
    column2 = new QVBoxLayout;
    column2->addWidget(label2);
    column2->addWidget(label3);
    column3 = new QVBoxLayout;
    column3->addWidget(cb2);
    column3->addWidget(cb3);

    choice_row = new QHBoxLayout;
    choice_row->addLayout(column0);
    choice_row->addLayout(column1);
    choice_row->addLayout(column2);
    choice_row->addLayout(column3);
    verify_row = new QHBoxLayout;
    verify_row->addWidget(verify1);
    verify_row->addWidget(verify2);

    outer_column = new QVBoxLayout(this);
    outer_column->addLayout(choice_row);
    outer_column->addLayout(verify_row);
}

Settings::~Settings()
{
    // The driver must not reach the panel's widgets once they are gone.
    orvane::uninstall_md_panel(this);
}

void Settings::set_system(int system_id)
{
    // Clearing cb1 reports row -1 to the old handler; set_cb3 passes no negative row on.
    for (auto [box, label] : {std::pair{cb0, label0}, {cb1, label1}, {cb2, label2}, {cb3, label3}}) {
        if (box->count() > 0)
            box->clear();
        label->setText(QStringLiteral("XXX XXXX:"));
    }

    set_slots(orvane::PanelSlots{});

    verify1->setText(QStringLiteral("Verify."));
    verify2->setText(QStringLiteral("Verify."));

    disconnect(cb1, nullptr, this, nullptr);
    orvane::uninstall_md_panel(this);

    const PanelEntry* panel = panel_of(system_id);
    if (!panel) {
        verify1->show();
        verify2->show();
        return;
    }
    panel->install(this);
    if (!panel->uses_verify2)
        verify2->hide();
    if (panel->ram_type_choice)
        connect(cb1, qOverload<int>(&QComboBox::currentIndexChanged), this, &Settings::set_cb3);
    panel->build();
}

orvane::PanelWidgets Settings::panel_widgets() const
{
    return {label0, label1, label2, label3, cb0, cb1, cb2, cb3, verify1, verify2};
}

void Settings::set_slots(const orvane::PanelSlots& panel_slots)
{
    get_rom_size = panel_slots.get_rom_size;
    get_mmc_type = panel_slots.get_mmc_type;
    get_ram_type = panel_slots.get_ram_type;
    get_ram_size = panel_slots.get_ram_size;
    get_verify = panel_slots.get_verify;
    select_rom_size = panel_slots.select_rom_size;
    select_mmc_type = panel_slots.select_mmc_type;
    select_ram_type = panel_slots.select_ram_type;
    select_ram_size = panel_slots.select_ram_size;
    ram_type_changed = panel_slots.ram_type_changed;
}

void Settings::set_cb3(int index)
{
    if (ram_type_changed && index >= 0)
        ram_type_changed(index);
}
