#include "ui/main_tab.h"

#include <QApplication>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "device/device_state.h"
#include "md/md_slots.h"
#include "operations/dump_thread.h"
#include "operations/flash_thread.h"
#include "operations/read_thread.h"
#include "operations/sram_thread.h"
#include "operations/update_thread.h"
#include "othersystems/nes_panel.h"
#include "othersystems/thread_nes.h"
#include "ui/console.h"
#include "ui/settings.h"
#include "ui/system_table.h"
#include "ui/tab_about.h"

namespace orvane {

const char kOrganizationName[] = "Wexmoor development";

QString application_name(const char* build_date)
{
    return QStringLiteral("Orvane Dodidi Client 2021 build - ") +
           QString::fromLatin1(build_date).simplified();
}

void set_application_identity(const char* build_date)
{
    QApplication::setStyle(QStringLiteral("fusion"));
    QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganizationName));
    QCoreApplication::setApplicationName(application_name(build_date));
}

}  // namespace orvane

namespace {

constexpr int kNesSystemId = 14;

QString text_of(const char16_t* text) { return QString::fromUtf16(text); }

QString filter_of(const char* filter)
{
    return filter ? QString::fromUtf8(filter) : QString();
}

}  // namespace

MainTab::MainTab(QWidget* parent) : QWidget(parent)
{
    setWindowIcon(QIcon(QStringLiteral(":/images/dump.png")));

    system_list = new QListWidget(this);
    auto* list_row = new QHBoxLayout;
    system_list->setMaximumWidth(96);
    system_list->setIconSize(QSize(36, 36));
    for (std::size_t i = 0; i < orvane::system_table_size; ++i) {
        const orvane::SystemEntry& entry = orvane::system_table[i];
        auto* item = new QListWidgetItem(QIcon(QString::fromUtf8(entry.icon)),
                                         QString::fromUtf8(entry.name), system_list);
        item->setData(Qt::ToolTipRole, QString::fromUtf8(entry.tooltip));
    }
    // At the window's smallest the list would cut its names short: it keeps the width
    // its entries need, within its limit.
    const int entries_width = system_list->sizeHintForColumn(0) + 2 * system_list->frameWidth();
    system_list->setMinimumWidth(
        std::max(system_list->minimumSizeHint().width(), std::min(entries_width, 96)));
    connect(system_list, &QListWidget::currentRowChanged, this, &MainTab::set_new_dumper);
    list_row->addWidget(system_list);

    settings = new Settings(this);
    console = new Console(this);
    progress_bar = new QProgressBar(this);
    cancel_button = new QPushButton(tr("Cancel"), this);

    init_box = new QGroupBox(tr("Init"), this);
    init_layout = new QVBoxLayout(init_box);
    buttons[0] = new QPushButton(tr("Info"), init_box);
    init_layout->addWidget(buttons[0]);

    rom_box = new QGroupBox(tr("ROM"), this);
    rom_layout = new QVBoxLayout(rom_box);
    buttons[1] = new QPushButton(tr("Dump"), rom_box);
    buttons[2] = new QPushButton(tr("Flash"), rom_box);
    rom_layout->addWidget(buttons[1]);
    rom_layout->addWidget(buttons[2]);

    save_box = new QGroupBox(tr("SAVE"), this);
    save_layout = new QVBoxLayout(save_box);
    buttons[3] = new QPushButton(tr("Read"), save_box);
    buttons[4] = new QPushButton(tr("Write"), save_box);
    save_layout->addWidget(buttons[3]);
    save_layout->addWidget(buttons[4]);

    misc_box = new QGroupBox(tr("MISC"), this);
    misc_layout = new QVBoxLayout(misc_box);
    buttons[5] = new QPushButton(tr("Update"), misc_box);
    buttons[6] = new QPushButton(tr("About"), misc_box);
    misc_layout->addWidget(buttons[5]);
    misc_layout->addWidget(buttons[6]);

    box_column = new QVBoxLayout;
    box_column->addWidget(init_box);
    box_column->addWidget(rom_box);
    box_column->addWidget(save_box);
    box_column->addWidget(misc_box);

    settings_row = new QHBoxLayout;
    settings_row->addWidget(settings);
    console_row = new QHBoxLayout;
    console_row->addWidget(console);
    progress_row = new QHBoxLayout;
    progress_row->addWidget(progress_bar);
    progress_row->addWidget(cancel_button);

    middle_column = new QVBoxLayout;
    middle_column->addLayout(settings_row);
    middle_column->addLayout(console_row);
    middle_column->addLayout(progress_row);

    main_layout = new QHBoxLayout;
    main_layout->addLayout(list_row);
    main_layout->addLayout(middle_column);
    main_layout->addLayout(box_column);
    setLayout(main_layout);

    progress_bar->setMinimum(0);
    progress_bar->setMaximum(1);
    progress_bar->setValue(0);

    set_busy(false);

    connect(buttons[0], &QPushButton::clicked, this, &MainTab::push_info);
    connect(buttons[1], &QPushButton::clicked, this, &MainTab::push_read_rom);
    connect(buttons[2], &QPushButton::clicked, this, &MainTab::push_flash_rom);
    connect(buttons[3], &QPushButton::clicked, this, &MainTab::push_read_sram);
    connect(buttons[4], &QPushButton::clicked, this, &MainTab::push_write_sram);
    connect(buttons[5], &QPushButton::clicked, this, &MainTab::push_update);
    connect(buttons[6], &QPushButton::clicked, this, &MainTab::push_about);

    dump_thread = new DumpThread;
    connect_worker(dump_thread);
    read_thread = new ReadThread;
    connect_worker(read_thread);
    flash_thread = new FlashThread;
    connect_worker(flash_thread);
    sram_thread = new SRAMThread;
    connect_worker(sram_thread);
    update_thread = new UpdateThread;
    connect_worker(update_thread);
    nes_thread = new ThreadNES;
    connect_worker(nes_thread);

    orvane::set_log_console(console);

    current_info = nullptr;
    current_row = 0;

    set_new_dumper(0);
    system_list->setCurrentRow(0);
}

MainTab::~MainTab()
{
    // A worker may still run when the window closes. Ask it to stop and let it
    // finish: destroying a running QThread ends the process. An update or a flash
    // erase does not look at the flag and runs to its end. The request is repeated
    // while waiting, since a run that has only just started clears the flag first.
    const auto stop = [](auto* worker) {
        if (worker->isRunning())
            worker->canceled();
        while (!worker->wait(20))
            worker->canceled();
    };
    stop(dump_thread);
    stop(read_thread);
    stop(flash_thread);
    stop(sram_thread);
    stop(update_thread);
    stop(nes_thread);
    QThread* const workers[] = {dump_thread, read_thread, flash_thread,
                                sram_thread, update_thread, nes_thread};
    if (orvane::log_console == console)
        orvane::set_log_console(nullptr);
    for (QThread* worker : workers)
        delete worker;
}

template <class Worker>
void MainTab::connect_worker(Worker* worker)
{
    connect(worker, &Worker::set_progress, this, &MainTab::setProgress);
    connect(worker, &Worker::error, this, &MainTab::print_error);
    connect(worker, &Worker::msg, this, &MainTab::msg);
    connect(worker, &Worker::ok, this, &MainTab::ok);
    connect(worker, &Worker::err, this, &MainTab::err);
    connect(cancel_button, &QPushButton::clicked, worker, &Worker::canceled);
}

const orvane::SystemEntry& MainTab::row() const
{
    return orvane::system_table[current_row];
}

void MainTab::set_busy(bool busy)
{
    for (QPushButton* button : buttons)
        button->setEnabled(!busy);
    system_list->setEnabled(!busy);
    cancel_button->setEnabled(busy);
}

bool MainTab::show_device_info(bool with_boot)
{
    if (!orvane::open_device()) {
        err(QStringLiteral("Open device error.\n"));
        return false;
    }
    const orvane::DeviceState& state = orvane::device_state;
    const QString device_id = text_of(state.device_id);
    if (!with_boot && device_id.startsWith(QLatin1String("BOOT"))) {
        err(QStringLiteral("Device in BOOT mode: %1").arg(device_id));
        return false;
    }
    ok(QStringLiteral("--Device information--"));
    const QString label = text_of(state.driver_label);
    if (!label.isEmpty())
        msg(QStringLiteral("Driver label: %1").arg(label));
    if (!device_id.isEmpty())
        msg(QStringLiteral("Device: %1").arg(device_id));
    const QString bootloader = text_of(state.bootloader_id);
    if (with_boot && !bootloader.isEmpty())
        msg(QStringLiteral("Bootloader: %1").arg(bootloader));
    if (state.device_build != 0)
        msg(QStringLiteral("Build: %1").arg(state.device_build));
    return true;
}

void MainTab::set_new_dumper(int item)
{
    if (item < 0 || static_cast<std::size_t>(item) >= orvane::system_table_size)
        return;
    const orvane::SystemEntry& entry = orvane::system_table[item];
    settings->set_system(entry.system_id);
    setWindowIcon(QIcon(QString::fromUtf8(entry.icon)));
    current_row = item;
    current_info = entry.info;
    console->clear();
    ok(QStringLiteral("Changed to ") + QString::fromUtf8(entry.name));
}

void MainTab::push_info()
{
    if (!show_device_info(false))
        return;
    if (current_info)
        current_info();
    else
        err(QStringLiteral("Not support."));
}

void MainTab::start_nes_job(int32_t job, const QString& file_name)
{
    const orvane::SystemEntry& entry = row();
    nes_thread->job = job;
    nes_thread->mapper_number = orvane::nes_get_mapper();
    nes_thread->ram_size = orvane::nes_get_ram_size();
    nes_thread->script_name = orvane::nes_get_script_name();
    nes_thread->prg_size = orvane::nes_get_prg_size();
    nes_thread->chr_size = orvane::nes_get_chr_size();
    nes_thread->file_name = file_name;
    nes_thread->verify = orvane::option_or_none(settings->get_verify);
    nes_thread->synphi2 = orvane::nes_get_synphi2();
    nes_thread->init = entry.rom_init;
    nes_thread->read = entry.rom_read_block;
    nes_thread->start(QThread::NormalPriority);
}

void MainTab::push_read_rom()
{
    const orvane::SystemEntry& entry = row();
    const QString name = QFileDialog::getSaveFileName(this, tr("Read ROM to..."), QStringLiteral("."),
                                                      filter_of(entry.rom_filter));
    if (name.isEmpty())
        return;
    set_busy(true);
    if (entry.system_id == kNesSystemId) {
        start_nes_job(0, name);
        return;
    }
    dump_thread->file_name = name;
    dump_thread->size = orvane::option_or_none(settings->get_rom_size);
    dump_thread->init = entry.rom_init;
    dump_thread->read = entry.rom_read_block;
    // Taken on the GUI thread now; a later change in the panel affects the next run only.
    orvane::run_mmc_type = orvane::option_or_none(settings->get_mmc_type);
    dump_thread->start(QThread::NormalPriority);
}

void MainTab::push_flash_rom()
{
    const orvane::SystemEntry& entry = row();
    const QString name = QFileDialog::getOpenFileName(this, tr("Flash ROM from..."), QStringLiteral("."),
                                                      filter_of(entry.rom_filter));
    if (name.isEmpty())
        return;
    set_busy(true);
    if (entry.system_id == kNesSystemId) {
        start_nes_job(1, name);
        return;
    }
    flash_thread->file_name = name;
    flash_thread->verify = orvane::option_or_none(settings->get_verify);
    flash_thread->init = entry.flash_init;
    flash_thread->read = entry.rom_read_block;
    flash_thread->flash = entry.flash_op;
    flash_thread->start(QThread::NormalPriority);
}

void MainTab::push_read_sram()
{
    const orvane::SystemEntry& entry = row();
    const QString name = QFileDialog::getSaveFileName(this, tr("Read SAVE to..."), QStringLiteral("."),
                                                      filter_of(entry.save_filter));
    if (name.isEmpty())
        return;
    set_busy(true);
    if (entry.system_id == kNesSystemId) {
        start_nes_job(2, name);
        return;
    }
    read_thread->file_name = name;
    read_thread->size = orvane::option_or_none(settings->get_ram_size);
    read_thread->init = entry.save_init;
    read_thread->read = entry.save_read_block;
    read_thread->start(QThread::NormalPriority);
}

void MainTab::push_write_sram()
{
    const orvane::SystemEntry& entry = row();
    const QString name = QFileDialog::getOpenFileName(this, tr("Write SAVE from..."), QStringLiteral("."),
                                                      filter_of(entry.save_filter));
    if (name.isEmpty())
        return;
    set_busy(true);
    if (entry.system_id == kNesSystemId) {
        start_nes_job(3, name);
        return;
    }
    sram_thread->file_name = name;
    sram_thread->size = orvane::option_or_none(settings->get_ram_size);
    sram_thread->verify = orvane::option_or_none(settings->get_verify);
    sram_thread->init = entry.save_init;
    sram_thread->read = entry.save_read_block;
    sram_thread->write = entry.save_write_block;
    sram_thread->start(QThread::NormalPriority);
}

void MainTab::push_update()
{
    if (!show_device_info(true))
        return;
    set_busy(true);
    const orvane::SystemEntry& entry = row();
    update_thread->prepare = entry.prepare_update;
    update_thread->step = entry.update_step;
    update_thread->start(QThread::NormalPriority);
}

void MainTab::push_about()
{
    TabAbout about(this);
    about.exec();
}

void MainTab::msg(QString text) { console->append_msg(text); }
void MainTab::ok(QString text) { console->append_ok(text); }
void MainTab::err(QString text) { console->append_err(text); }

void MainTab::setProgress(int ile, int max)
{
    progress_bar->setMinimum(0);
    progress_bar->setMaximum(max);
    progress_bar->setValue(ile);
}

void MainTab::setEnabledButtons(bool stan) { set_busy(!stan); }

void MainTab::print_error(int err)
{
    if (err == 1)
        console->append_ok(tr(">Success!"));
    else if (err == 0)
        console->append_err(tr(">Operation failure."));
    console->append_msg(QStringLiteral("<hr><br>"));
    progress_bar->setMinimum(0);
    progress_bar->setMaximum(1);
    progress_bar->setValue(0);
    set_busy(false);
}
