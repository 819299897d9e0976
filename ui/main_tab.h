// The main window: the list of systems, the Settings box, the log, the progress bar
// with "Cancel", and the operation buttons that start the worker threads.
#pragma once

#include <QWidget>
#include <cstdint>

#include "operations/slot_types.h"

class Console;
class DumpThread;
class FlashThread;
class QGroupBox;
class QHBoxLayout;
class QListWidget;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class ReadThread;
class SRAMThread;
class Settings;
class ThreadNES;
class UpdateThread;

class MainTab : public QWidget {
    Q_OBJECT
public:
    explicit MainTab(QWidget* parent = nullptr);
    // Waits for a running worker (after setting its cancel flag) before it goes.
    ~MainTab() override;

    // Opens the device and prints what it knows about itself; false when the device
    // cannot be used (not found, or in its boot loader while `with_boot` is false).
    bool show_device_info(bool with_boot);

    QListWidget* system_list;
    Settings* settings;
    Console* console;
    QProgressBar* progress_bar;
    QPushButton* cancel_button;
    QGroupBox* init_box;
    QGroupBox* rom_box;
    QGroupBox* save_box;
    QGroupBox* misc_box;
    // info, dump, flash, read, write, update, about
    QPushButton* buttons[7];
    QVBoxLayout* init_layout;
    QVBoxLayout* rom_layout;
    QVBoxLayout* save_layout;
    QVBoxLayout* misc_layout;
    QVBoxLayout* box_column;
    QHBoxLayout* settings_row;
    QHBoxLayout* console_row;
    QHBoxLayout* progress_row;
    QVBoxLayout* middle_column;
    QHBoxLayout* main_layout;
    DumpThread* dump_thread;
    ReadThread* read_thread;
    FlashThread* flash_thread;
    SRAMThread* sram_thread;
    UpdateThread* update_thread;
    ThreadNES* nes_thread;
    orvane::InfoFn current_info = nullptr;
    int32_t current_row = 0;

    QPushButton* info_button() const { return buttons[0]; }
    QPushButton* dump_button() const { return buttons[1]; }
    QPushButton* flash_button() const { return buttons[2]; }
    QPushButton* read_button() const { return buttons[3]; }
    QPushButton* write_button() const { return buttons[4]; }
    QPushButton* update_button() const { return buttons[5]; }
    QPushButton* about_button() const { return buttons[6]; }

public slots:
    void set_new_dumper(int item);
    void push_info();
    void push_read_rom();
    void push_flash_rom();
    void push_read_sram();
    void push_write_sram();
    void push_update();
    void push_about();
    void msg(QString text);
    void ok(QString text);
    void err(QString text);
    void setProgress(int ile, int max);
    void setEnabledButtons(bool stan);
    void print_error(int err);

private:
    template <class Worker>
    void connect_worker(Worker* worker);
    const orvane::SystemEntry& row() const;
    void set_busy(bool busy);
    void start_nes_job(int32_t job, const QString& file_name);
};

namespace orvane {

extern const char kOrganizationName[];
// "Orvane Dodidi Client 2021 build - " and the build date as "Feb 15 2022"; takes the
// compiler's __DATE__ form, whose day may be padded with a blank.
QString application_name(const char* build_date);
// The application's style and names; `build_date` as for application_name.
void set_application_identity(const char* build_date);

}  // namespace orvane
