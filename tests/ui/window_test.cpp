// The main window: construction, the device information, the operations and their
// dialogs, the end of a run, and closing while a worker runs.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMetaMethod>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "device/device_state.h"
#include "device/log_lines.h"
#include "md/md_panel_link.h"
#include "md/md_slots.h"
#include "operations/dump_thread.h"
#include "operations/flash_thread.h"
#include "operations/read_thread.h"
#include "operations/sram_thread.h"
#include "operations/update_thread.h"
#include "othersystems/nes_panel.h"
#include "othersystems/thread_nes.h"
#include "sim/md_cartridge.h"
#include "sim/sim_platform.h"
#include "ui/console.h"
#include "ui/main_tab.h"
#include "ui/settings.h"
#include "ui/system_table.h"
#include "ui/tab_about.h"
#include "ui_test_util.h"

using uitest::lines_of;

namespace {

// Puts the MD row back after a test changed it.
class RowGuard {
public:
    RowGuard() : saved_(orvane::system_table[0]) {}
    ~RowGuard() { orvane::system_table[0] = saved_; }
    orvane::SystemEntry& row() { return orvane::system_table[0]; }

private:
    orvane::SystemEntry saved_;
};

bool idle(const MainTab& w)
{
    for (QPushButton* b : w.buttons)
        if (!b->isEnabled())
            return false;
    return w.system_list->isEnabled() && !w.cancel_button->isEnabled();
}

bool busy(const MainTab& w)
{
    for (QPushButton* b : w.buttons)
        if (b->isEnabled())
            return false;
    return !w.system_list->isEnabled() && w.cancel_button->isEnabled();
}

QColor colour_of_line(const MainTab& w, int n) { return uitest::colour_of_line(w.console, n); }

std::shared_ptr<sim::SimDevice> firmware_device(const std::string& identity)
{
    auto dev = std::make_shared<sim::SimDevice>();
    dev->set_identity(identity);
    dev->set_build_field("20210926");
    return dev;
}

bool same_icon(const QIcon& a, const QIcon& b)
{
    return !a.isNull() && a.pixmap(36, 36).toImage() == b.pixmap(36, 36).toImage();
}

}  // namespace

TEST(MainWindow, OpensIdleWithTheMdRowAndOneLine)
{
    MainTab w;
    EXPECT_EQ(lines_of(w.console), QStringList({"Changed to MD"}));
    EXPECT_EQ(colour_of_line(w, 0), QColor(0, 255, 0));

    ASSERT_EQ(w.system_list->count(), int(orvane::system_table_size));
    QListWidgetItem* item = w.system_list->item(0);
    EXPECT_EQ(item->text(), "MD");
    EXPECT_FALSE(item->icon().isNull());
    EXPECT_TRUE(item->toolTip().isEmpty());
    EXPECT_EQ(w.system_list->currentRow(), 0);
    EXPECT_EQ(w.system_list->maximumWidth(), 96);
    EXPECT_EQ(w.system_list->iconSize(), QSize(36, 36));
    EXPECT_TRUE(same_icon(w.windowIcon(), QIcon(":/images/md.png")));

    EXPECT_EQ(w.current_row, 0);
    EXPECT_EQ(w.current_info, orvane::system_table[0].info);
    EXPECT_EQ(w.settings->label0->text(), "MMC TYPE:");
    EXPECT_EQ(w.settings->cb3->currentText(), "64 Kbit");

    EXPECT_EQ(w.progress_bar->minimum(), 0);
    EXPECT_EQ(w.progress_bar->maximum(), 1);
    EXPECT_EQ(w.progress_bar->value(), 0);
    EXPECT_EQ(w.cancel_button->text(), "Cancel");
    EXPECT_TRUE(idle(w));

    struct Group {
        QGroupBox* box;
        const char* title;
        QStringList buttons;
    };
    const Group groups[] = {
        {w.init_box, "Init", {"Info"}},
        {w.rom_box, "ROM", {"Dump", "Flash"}},
        {w.save_box, "SAVE", {"Read", "Write"}},
        {w.misc_box, "MISC", {"Update", "About"}},
    };
    int n = 0;
    for (const Group& g : groups) {
        EXPECT_EQ(g.box->title(), g.title);
        QStringList inside;
        for (QPushButton* b : g.box->findChildren<QPushButton*>())
            inside << b->text();
        EXPECT_EQ(inside, g.buttons);
        for (const QString& caption : g.buttons)
            EXPECT_EQ(w.buttons[n++]->text(), caption);
    }
    EXPECT_EQ(orvane::log_console.data(), w.console);
}

// The slots' meta-object indexes follow their declared order.
TEST(MainWindow, SlotsInTheirOrder)
{
    struct Class {
        const QMetaObject* meta;
        QStringList names;
    };
    const Class classes[] = {
        {&MainTab::staticMetaObject,
         {"set_new_dumper(int)", "push_info()", "push_read_rom()", "push_flash_rom()",
          "push_read_sram()", "push_write_sram()", "push_update()", "push_about()", "msg(QString)",
          "ok(QString)", "err(QString)", "setProgress(int,int)", "setEnabledButtons(bool)",
          "print_error(int)"}},
        {&Settings::staticMetaObject, {"set_cb3(int)"}},
        {&TabAbout::staticMetaObject, {}},
    };
    for (const Class& c : classes) {
        QStringList methods;
        for (int i = c.meta->methodOffset(); i < c.meta->methodCount(); ++i)
            methods << QString::fromLatin1(c.meta->method(i).methodSignature());
        EXPECT_EQ(methods, c.names) << c.meta->className();
    }
    // The Console has no meta-object of its own.
    Console console;
    EXPECT_EQ(console.metaObject(), &QTextEdit::staticMetaObject);
}

TEST(MainWindow, SelectingTheCurrentRowAgainDoesNothing)
{
    MainTab w;
    w.msg("kept");
    w.system_list->setCurrentRow(0);
    EXPECT_EQ(lines_of(w.console), QStringList({"Changed to MD", "kept"}));
    w.set_new_dumper(-1);
    w.set_new_dumper(int(orvane::system_table_size));
    EXPECT_EQ(lines_of(w.console).size(), 2);
    w.set_new_dumper(0);
    EXPECT_EQ(lines_of(w.console), QStringList({"Changed to MD"}));
}

TEST(MainWindow, InfoWithoutDevice)
{
    sim::ScopedSimPlatform sp;
    MainTab w;
    w.info_button()->click();
    EXPECT_EQ(lines_of(w.console).mid(1), QStringList({"Open device error."}));
    EXPECT_EQ(colour_of_line(w, 1), QColor(255, 0, 0));
    EXPECT_TRUE(idle(w));
}

TEST(MainWindow, InfoPrintsTheDeviceAndAnswersAMissingInfoSlot)
{
    RowGuard guard;
    guard.row().info = nullptr;
    sim::ScopedSimPlatform sp;
    sp->add_drive(firmware_device("ORVANE MD 1.0"));
    MainTab w;
    w.push_info();
    EXPECT_EQ(lines_of(w.console).mid(1),
              QStringList({"--Device information--", "Driver label: ORVANE", "Device: ORVANE MD 1.0",
                           "Build: 20210926", "Not support."}));
    EXPECT_EQ(colour_of_line(w, 1), QColor(0, 255, 0));
    EXPECT_EQ(colour_of_line(w, 2), QColor(255, 255, 255));
    EXPECT_EQ(colour_of_line(w, 5), QColor(255, 0, 0));
    EXPECT_TRUE(idle(w));
}

namespace {
std::atomic<int> info_calls{0};
void counting_info() { ++info_calls; }
std::atomic<int> prepare_calls{0};
int32_t nothing_to_update()
{
    ++prepare_calls;
    return 0;
}
int32_t any_step(int32_t, void*, int32_t) { return 1; }
}  // namespace

// A device in its boot loader: Info refuses it, Update shows the boot loader and runs.
TEST(MainWindow, BootLoaderDeviceAtInfoAndUpdate)
{
    RowGuard guard;
    guard.row().info = counting_info;
    guard.row().prepare_update = nothing_to_update;
    guard.row().update_step = any_step;
    info_calls = 0;
    prepare_calls = 0;
    sim::ScopedSimPlatform sp;
    auto dev = firmware_device("BOOT MD LOADER");
    dev->set_bootloader_id(std::string("BOOTLOADER 2"));
    sp->add_drive(dev);
    MainTab w;

    w.push_info();
    EXPECT_EQ(lines_of(w.console).mid(1), QStringList({"Device in BOOT mode: BOOT MD LOADER"}));
    EXPECT_EQ(info_calls, 0);

    w.set_new_dumper(0);
    w.push_update();
    EXPECT_TRUE(busy(w));
    ASSERT_TRUE(uitest::wait_until([&] { return idle(w); }));
    const QStringList lines = lines_of(w.console);
    ASSERT_GE(lines.size(), 6);
    EXPECT_EQ(lines.mid(1, 5), QStringList({"--Device information--", "Driver label: ORVANE",
                                            "Device: BOOT MD LOADER", "Bootloader: BOOTLOADER 2",
                                            "Build: 20210926"}));
    EXPECT_EQ(prepare_calls, 1);
    EXPECT_TRUE(lines.contains(">Success!"));
}

TEST(MainWindow, InfoCallsTheRowsInfoAfterTheDeviceLines)
{
    RowGuard guard;
    guard.row().info = counting_info;
    info_calls = 0;
    sim::ScopedSimPlatform sp;
    sp->add_drive(firmware_device("ORVANE MD 1.0"));
    MainTab w;
    w.push_info();
    EXPECT_EQ(info_calls, 1);
    EXPECT_FALSE(lines_of(w.console).contains("Not support."));
}

TEST(MainWindow, UpdateWithoutDeviceStartsNothing)
{
    sim::ScopedSimPlatform sp;
    MainTab w;
    w.push_update();
    EXPECT_EQ(lines_of(w.console).mid(1), QStringList({"Open device error."}));
    EXPECT_FALSE(w.update_thread->isRunning());
    EXPECT_TRUE(idle(w));
}

TEST(MainWindow, EndOfRunAndProgress)
{
    MainTab w;
    struct Case {
        int err;
        QStringList lines;
    };
    const Case cases[] = {{1, {">Success!"}}, {0, {">Operation failure."}}, {2, {}}};
    for (const Case& c : cases) {
        w.set_new_dumper(0);
        w.setEnabledButtons(false);
        EXPECT_TRUE(busy(w));
        w.setProgress(3, 10);
        EXPECT_EQ(w.progress_bar->maximum(), 10);
        EXPECT_EQ(w.progress_bar->value(), 3);
        EXPECT_EQ(w.progress_bar->text(), "30%");

        w.print_error(c.err);
        const QStringList lines = lines_of(w.console).mid(1);
        ASSERT_GE(lines.size(), c.lines.size() + 1) << c.err;
        EXPECT_EQ(lines.mid(0, c.lines.size()), c.lines) << c.err;
        // The separator is a rule and an empty line: no text of its own.
        for (const QString& rest : lines.mid(c.lines.size()))
            EXPECT_TRUE(rest.trimmed().isEmpty()) << c.err;
        EXPECT_TRUE(w.console->toHtml().contains("<hr"));
        if (c.err == 1) {
            EXPECT_EQ(colour_of_line(w, 1), QColor(0, 255, 0));
        } else if (c.err == 0) {
            EXPECT_EQ(colour_of_line(w, 1), QColor(255, 0, 0));
        }
        EXPECT_EQ(w.progress_bar->minimum(), 0);
        EXPECT_EQ(w.progress_bar->maximum(), 1);
        EXPECT_EQ(w.progress_bar->value(), 0);
        EXPECT_TRUE(idle(w));
    }
    w.setEnabledButtons(true);
    EXPECT_TRUE(idle(w));
}

TEST(MainWindow, FileDialogsOfTheFourOperations)
{
    MainTab w;
    using Slot = void (MainTab::*)();
    struct Case {
        Slot slot;
        const char* caption;
        QFileDialog::AcceptMode mode;
        QStringList filters;
    };
    const QStringList rom = {"MD/GEN Rom (*.md *.bin)", "All Rom (*.*)"};
    const QStringList save = {"MD/GEN sram save (*.srm)", "MD/GEN eep save (*.eep)",
                              "MD/GEN FRAM save (*.frm)", "All files (*.*)"};
    const Case cases[] = {
        {&MainTab::push_read_rom, "Read ROM to...", QFileDialog::AcceptSave, rom},
        {&MainTab::push_flash_rom, "Flash ROM from...", QFileDialog::AcceptOpen, rom},
        {&MainTab::push_read_sram, "Read SAVE to...", QFileDialog::AcceptSave, save},
        {&MainTab::push_write_sram, "Write SAVE from...", QFileDialog::AcceptOpen, save},
    };
    for (const Case& c : cases) {
        auto seen = uitest::answer_file_dialog(QString());  // cancelled
        (w.*c.slot)();
        ASSERT_TRUE(seen->shown) << c.caption;
        EXPECT_EQ(seen->caption, c.caption);
        EXPECT_EQ(seen->mode, c.mode) << c.caption;
        EXPECT_EQ(seen->filters, c.filters) << c.caption;
        EXPECT_EQ(seen->directory, QDir::current().absolutePath()) << c.caption;
        EXPECT_EQ(lines_of(w.console), QStringList({"Changed to MD"})) << c.caption;
        EXPECT_TRUE(idle(w)) << c.caption;
    }
    EXPECT_FALSE(w.dump_thread->isRunning() || w.flash_thread->isRunning() ||
                 w.read_thread->isRunning() || w.sram_thread->isRunning());
}

TEST(MainWindow, RowWithoutFiltersOffersAllFiles)
{
    RowGuard guard;
    guard.row().rom_filter = nullptr;
    MainTab w;
    auto seen = uitest::answer_file_dialog(QString());
    w.push_read_rom();
    ASSERT_TRUE(seen->shown);
    EXPECT_EQ(seen->filters.size(), 1);  // Qt's own "all files" entry
}

// A system without a panel leaves the getter slots empty: the workers receive -1.
TEST(MainWindow, EmptyGetterSlotsHandTheWorkersMinusOne)
{
    RowGuard guard;
    guard.row().system_id = 42;
    sim::ScopedSimPlatform sp;
    QTemporaryDir dir;
    const QString in = dir.filePath("in.srm");
    QFile(in).open(QIODevice::WriteOnly);
    MainTab w;
    ASSERT_EQ(w.settings->get_rom_size, nullptr);

    orvane::run_mmc_type = 5;
    auto seen = uitest::answer_file_dialog(dir.filePath("out.bin"));
    w.push_read_rom();
    ASSERT_TRUE(seen->shown);
    EXPECT_EQ(w.dump_thread->size, -1);
    EXPECT_EQ(orvane::run_mmc_type, -1);
    ASSERT_TRUE(uitest::wait_until([&] { return idle(w); }));

    seen = uitest::answer_file_dialog(in);
    w.push_write_sram();
    ASSERT_TRUE(seen->shown);
    EXPECT_EQ(w.sram_thread->size, -1);
    EXPECT_EQ(w.sram_thread->verify, -1);
    ASSERT_TRUE(uitest::wait_until([&] { return idle(w); }));
    EXPECT_TRUE(lines_of(w.console).contains(">Operation failure."));
}

namespace {
QByteArray pattern_rom(int size)
{
    QByteArray rom(size, 0);
    uint32_t x = 0x12345678;
    for (int i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        rom[i] = char(x >> 24);
    }
    return rom;
}
}  // namespace

// The whole path of a Dump: dialog, the panel's choices, the worker, the device, the file.
TEST(MainWindow, DumpThroughTheDialogToAFile)
{
    const QByteArray rom = pattern_rom(0x40000);
    sim::ScopedSimPlatform sp;
    auto dev = firmware_device("ORVANE MD 1.0");
    dev->insert(std::make_shared<sim::MdCartridge>(std::vector<uint8_t>(rom.begin(), rom.end()),
                                                   sim::MdMapper::Ssf2));
    sp->add_drive(dev);
    QTemporaryDir dir;
    const QString path = dir.filePath("game.bin");

    MainTab w;
    orvane::md_select_rom_size(0x40000);
    orvane::md_select_mmc_type(2);
    orvane::run_mmc_type = -7;
    auto seen = uitest::answer_file_dialog(path);
    w.dump_button()->click();
    ASSERT_TRUE(seen->shown);
    EXPECT_EQ(orvane::run_mmc_type, 2);  // latched from the panel before the start
    EXPECT_EQ(w.dump_thread->size, 0x40000);
    EXPECT_EQ(w.dump_thread->file_name, path);
    EXPECT_TRUE(busy(w));
    w.settings->cb0->setCurrentIndex(0);  // a change during the run is for the next one

    ASSERT_TRUE(uitest::wait_until([&] { return idle(w); }));
    EXPECT_TRUE(w.dump_thread->wait(5000));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll() == rom);
    const QStringList lines = lines_of(w.console);
    EXPECT_TRUE(lines.contains("Start dump rom to file:" + path)) << lines.join('|').toStdString();
    EXPECT_TRUE(lines.contains("Dump finished."));
    EXPECT_TRUE(lines.contains(">Success!"));
    EXPECT_EQ(w.progress_bar->value(), 0);
    orvane::reset_md_slot_state();
}

namespace {
// Slot functions of a slow cartridge, to stop a run in the middle.
std::atomic<int> reads{0};
std::atomic<bool> prepare_done{false};

int32_t slow_init() { return 0x10000; }
int32_t slow_read(uint32_t address, uint8_t*, int32_t)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Log lines of the driver on the worker thread join the worker's own signals.
    orvane::log_msg(QStringLiteral("block %1").arg(address >> 16));
    ++reads;
    return 1;
}
int32_t slow_prepare()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    prepare_done = true;
    return 0;
}
}  // namespace

TEST(MainWindow, DriverLinesFromTheWorkerKeepTheirOrder)
{
    QTemporaryDir dir;
    MainTab w;
    reads = 0;
    w.setEnabledButtons(false);
    w.dump_thread->file_name = dir.filePath("rom.bin");
    w.dump_thread->size = 4 * 0x10000;
    w.dump_thread->init = slow_init;
    w.dump_thread->read = slow_read;
    w.dump_thread->start();
    ASSERT_TRUE(uitest::wait_until([&] { return idle(w); }));
    const QStringList lines = lines_of(w.console);
    const int start = lines.indexOf(QRegularExpression("^Start dump rom to file:.*"));
    ASSERT_GE(start, 0) << lines.join('|').toStdString();
    EXPECT_EQ(lines.mid(start + 1, 5),
              QStringList({"block 0", "block 1", "block 2", "block 3", "Dump finished."}));
}

namespace {
// A Dump of 200 slow blocks on the window's worker, as the Dump button would start it.
void start_slow_dump(MainTab* w, const QTemporaryDir& dir)
{
    reads = 0;
    w->setEnabledButtons(false);
    w->dump_thread->file_name = dir.filePath("rom.bin");
    w->dump_thread->size = 200 * 0x10000;
    w->dump_thread->init = slow_init;
    w->dump_thread->read = slow_read;
    w->dump_thread->start();
}
}  // namespace

TEST(MainWindow, ClosingWhileADumpRunsCancelsAndWaits)
{
    QTemporaryDir dir;
    auto* w = new MainTab;
    w->show();
    start_slow_dump(w, dir);
    ASSERT_TRUE(uitest::wait_until([] { return reads > 0; }));
    w->close();
    delete w;  // returns only once the run has stopped
    const int after = reads;
    EXPECT_LT(after, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(reads, after);
    EXPECT_TRUE(orvane::log_console.isNull());
    QApplication::processEvents();  // lines still queued find no Console
    orvane::log_msg("after the window");
}

// A run clears its cancel flag as it begins: a close right after the start must still
// stop it, not wait for the whole run.
TEST(MainWindow, ClosingJustAfterTheStartStillStopsTheRun)
{
    QTemporaryDir dir;
    auto* w = new MainTab;
    start_slow_dump(w, dir);
    delete w;
    EXPECT_LT(reads, 50);
    QApplication::processEvents();
}

TEST(MainWindow, ClosingWhileAnUpdateRunsWaitsForItsEnd)
{
    prepare_done = false;
    auto* w = new MainTab;
    w->setEnabledButtons(false);
    w->update_thread->prepare = slow_prepare;
    w->update_thread->step = any_step;
    w->update_thread->start();
    delete w;
    EXPECT_TRUE(prepare_done);
}

// A NES row fills the NES worker instead of the generic ones, with the NES panel's choices.
TEST(MainWindow, NesRowStartsTheNesWorker)
{
    RowGuard guard;
    guard.row().system_id = 14;
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("mapper");
    QFile(dir.filePath("mapper/004_custom_mapper.nut")).open(QIODevice::WriteOnly);
    uitest::ScriptDirGuard scripts(dir.filePath("mapper"));
    const QString path = dir.filePath("game.nes");
    MainTab w;
    w.settings->cb1->setCurrentIndex(3);
    w.settings->cb2->setCurrentIndex(2);
    w.settings->cb3->setCurrentIndex(1);
    w.settings->verify2->setChecked(true);
    auto seen = uitest::answer_file_dialog(path);
    w.push_read_rom();
    ASSERT_TRUE(seen->shown);
    EXPECT_TRUE(busy(w));
    EXPECT_EQ(w.nes_thread->job, 0);
    EXPECT_EQ(w.nes_thread->file_name, path);
    EXPECT_EQ(w.nes_thread->script_name, "004_custom_map");
    EXPECT_EQ(w.nes_thread->mapper_number, 4);
    EXPECT_EQ(w.nes_thread->ram_size, 0x8000);
    EXPECT_EQ(w.nes_thread->prg_size, 0x10000);
    EXPECT_EQ(w.nes_thread->chr_size, 0x2000);
    EXPECT_EQ(w.nes_thread->synphi2, 1);
    EXPECT_EQ(w.nes_thread->verify, 0);
    EXPECT_EQ(w.nes_thread->init, guard.row().rom_init);
    EXPECT_EQ(w.nes_thread->read, guard.row().rom_read_block);
    ASSERT_TRUE(uitest::wait_until([&] { return idle(w); }));
    EXPECT_TRUE(w.dump_thread->file_name.isEmpty());

    w.settings->verify1->setChecked(true);
    struct Case {
        void (MainTab::*slot)();
        int job;
        bool opens;  // an open dialog wants an existing file
    };
    for (const Case& c : {Case{&MainTab::push_flash_rom, 1, true}, Case{&MainTab::push_read_sram, 2, false},
                          Case{&MainTab::push_write_sram, 3, true}}) {
        const QString name = dir.filePath(QStringLiteral("job%1.bin").arg(c.job));
        if (c.opens)
            QFile(name).open(QIODevice::WriteOnly);
        auto answer = uitest::answer_file_dialog(name);
        (w.*c.slot)();
        ASSERT_TRUE(answer->shown);
        EXPECT_EQ(w.nes_thread->job, c.job);
        EXPECT_EQ(w.nes_thread->file_name, name);
        EXPECT_EQ(w.nes_thread->verify, 1);
        ASSERT_TRUE(uitest::wait_until([&] { return idle(w); }));
    }
}

// The MD row cannot flash: whatever file is chosen, the run ends at the device prepare.
TEST(MainWindow, FlashEndsWithDeviceInitError)
{
    sim::ScopedSimPlatform sp;
    sp->add_drive(firmware_device("ORVANE MD 1.0"));
    QTemporaryDir dir;
    const QString path = dir.filePath("flash.bin");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(1024, '\x55'));
    file.close();

    MainTab w;
    w.settings->verify1->setChecked(true);
    auto seen = uitest::answer_file_dialog(path);
    w.flash_button()->click();
    ASSERT_TRUE(seen->shown);
    EXPECT_EQ(w.flash_thread->verify, 1);
    ASSERT_TRUE(uitest::wait_until([&] { return idle(w); }));
    const QStringList lines = lines_of(w.console);
    EXPECT_TRUE(lines.contains("Device init error.")) << lines.join('|').toStdString();
    EXPECT_TRUE(lines.contains(">Operation failure."));
}

// RAM TYPE UNKNOW has no RAM SIZE: a SAVE Read then gets -1 and fails with a red line.
TEST(MainWindow, SaveReadWithUnknownRamTypeFails)
{
    sim::ScopedSimPlatform sp;
    auto dev = firmware_device("ORVANE MD 1.0");
    dev->insert(std::make_shared<sim::MdCartridge>(std::vector<uint8_t>(0x20000, 0),
                                                   sim::MdMapper::Plain, sim::MdSaveType::Sram, 0x2000));
    sp->add_drive(dev);
    QTemporaryDir dir;
    const QString path = dir.filePath("save.srm");

    MainTab w;
    orvane::md_select_ram_type(4);
    auto seen = uitest::answer_file_dialog(path);
    w.read_button()->click();
    ASSERT_TRUE(seen->shown);
    EXPECT_EQ(w.read_thread->size, -1);
    ASSERT_TRUE(uitest::wait_until([&] { return idle(w); }));
    const QStringList lines = lines_of(w.console);
    EXPECT_TRUE(lines.contains(">Operation failure.")) << lines.join('|').toStdString();
    EXPECT_FALSE(QFile::exists(path));
}

// Info identifies an MD cartridge that no list knows from its header and presets
// ROM SIZE through the panel's entry points.
TEST(MainWindow, InfoIdentifiesAnUnlistedCartridgeAndPresetsRomSize)
{
    QByteArray rom = pattern_rom(0x80000);
    const QByteArray title("ORVANE TEST CART");
    std::fill(rom.begin() + 0x120, rom.begin() + 0x1A8, '\0');
    std::copy(title.begin(), title.end(), rom.begin() + 0x120);
    rom[0x1A5] = char(0x07);  // ROM end 0x0007FFFF: 512 KiB, ROM start 0
    rom[0x1A6] = char(0xFF);
    rom[0x1A7] = char(0xFF);
    sim::ScopedSimPlatform sp;
    auto dev = firmware_device("ORVANE MD 1.0");
    dev->insert(std::make_shared<sim::MdCartridge>(std::vector<uint8_t>(rom.begin(), rom.end())));
    sp->add_drive(dev);

    MainTab w;
    ASSERT_EQ(w.current_info, orvane::system_table[0].info);
    ASSERT_NE(w.current_info, nullptr);
    w.push_info();
    const QStringList lines = lines_of(w.console);
    const int head = lines.indexOf("--MD Cartridge information--");
    ASSERT_GT(head, lines.indexOf("Build: 20210926")) << lines.join('|').toStdString();
    EXPECT_EQ(lines.mid(head + 1, 2), QStringList({"Title: ORVANE TEST CART", "ROM Size: 4 Mbit"}));
    EXPECT_EQ(w.settings->cb2->currentText(), "4 Mbit");
    EXPECT_EQ(w.settings->get_rom_size(), 0x80000);
    EXPECT_TRUE(idle(w));
}
