// The "Settings" box: four labelled choices and two check boxes that the panel of the
// selected system fills, and the function slots through which the window reads them.
#pragma once

#include <QGroupBox>
#include <cstdint>

#include "othersystems/option_table.h"

class QHBoxLayout;
class QVBoxLayout;

class Settings : public QGroupBox {
    Q_OBJECT
public:
    explicit Settings(QWidget* parent = nullptr);
    ~Settings() override;

    // Empties the box and installs the panel of `system_id`; an unknown id leaves it empty.
    void set_system(int system_id);

    // The widgets a panel keeps references to.
    orvane::PanelWidgets panel_widgets() const;
    // Puts the ten slots in place at once.
    void set_slots(const orvane::PanelSlots& panel_slots);

    QComboBox* cb0;
    QComboBox* cb1;
    QComboBox* cb2;
    QComboBox* cb3;
    QCheckBox* verify1;
    QCheckBox* verify2;
    QLabel* label0;
    QLabel* label1;
    QLabel* label2;
    QLabel* label3;
    QVBoxLayout* column0;  // label0 over label1
    QVBoxLayout* column1;  // cb0 over cb1
    QVBoxLayout* column2;  // label2 over label3
    QVBoxLayout* column3;  // cb2 over cb3
    QHBoxLayout* choice_row;
    QHBoxLayout* verify_row;
    QVBoxLayout* outer_column;

    orvane::OptionGetFn get_rom_size = nullptr;
    orvane::OptionGetFn get_mmc_type = nullptr;
    orvane::OptionGetFn get_ram_type = nullptr;
    orvane::OptionGetFn get_ram_size = nullptr;
    orvane::OptionGetFn get_verify = nullptr;
    orvane::OptionSetFn select_rom_size = nullptr;
    orvane::OptionSetFn select_mmc_type = nullptr;
    orvane::OptionSetFn select_ram_type = nullptr;
    orvane::OptionSetFn select_ram_size = nullptr;
    orvane::RamTypeChangedFn ram_type_changed = nullptr;

public slots:
    // Refills RAM SIZE for row `index` of the RAM TYPE choice; a negative index does nothing.
    void set_cb3(int index);
};
