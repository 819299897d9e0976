// The real window with the test build's table of systems: a row for each panel. Each
// panel is reached through the list, laid out without clipping or overlap at the window's
// default size, and its row can be driven. With ORVANE_SCREENSHOT_DIR set, a picture of
// the window with each panel is saved there.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "othersystems/nes_panel.h"
#include "othersystems/panels.h"
#include "othersystems/thread_nes.h"
#include "ui/console.h"
#include "ui/main_tab.h"
#include "ui/settings.h"
#include "ui/system_table.h"
#include "ui_test_util.h"

using uitest::count_handler;
using uitest::lines_of;
using uitest::handler_calls;

namespace {

struct Row {
    int system_id;
    QString name;
    QStringList labels;
};

const Row rows[] = {
    {19, "MD", {"MMC TYPE:", "RAM TYPE:", "ROM SIZE:", "RAM SIZE:"}},
    {16, "N64", {"SYS TYPE:", "RAM TYPE:", "ROM SIZE:", "RAM SIZE:"}},
    {15, "SFC", {"SYS TYPE:", "MMC TYPE:", "ROM SIZE:", "RAM SIZE:"}},
    {10, "WSC", {"SYS TYPE:", "RAM TYPE:", "ROM SIZE:", "RAM SIZE:"}},
    {17, "PCE", {"SYS TYPE:", "MMC TYPE:", "ROM SIZE:", "RAM SIZE:"}},
    {14, "NES", {"MMC TYPE:", "RAM SIZE:", "PRG SIZE:", "CHR SIZE:"}},
};

QStringList labels_of(const Settings& s)
{
    return {s.label0->text(), s.label1->text(), s.label2->text(), s.label3->text()};
}

// The widest text a combo box may have to show, and what it needs for it.
int widest_item(const QComboBox* box)
{
    int widest = 0;
    for (int i = 0; i < box->count(); ++i)
        widest = std::max(widest, box->fontMetrics().horizontalAdvance(box->itemText(i)));
    return widest;
}

// Everything the box shows: inside the box, at least as large as it asks to be, apart
// from each other; a combo box also wide enough for its longest row.
void expect_laid_out(const Settings& s)
{
    const QList<QWidget*> shown = [&] {
        QList<QWidget*> list;
        for (QWidget* w : std::initializer_list<QWidget*>{s.label0, s.label1, s.label2, s.label3, s.cb0,
                                                          s.cb1, s.cb2, s.cb3, s.verify1, s.verify2})
            if (w->isVisible())
                list << w;
        return list;
    }();
    for (QWidget* w : shown) {
        EXPECT_TRUE(s.contentsRect().contains(w->geometry())) << w->metaObject()->className();
        EXPECT_GE(w->width(), w->minimumSizeHint().width()) << w->metaObject()->className();
        EXPECT_GE(w->height(), w->minimumSizeHint().height()) << w->metaObject()->className();
        for (QWidget* other : shown) {
            if (other != w) {
                EXPECT_FALSE(w->geometry().intersects(other->geometry()))
                    << w->metaObject()->className() << " and " << other->metaObject()->className();
            }
        }
    }
    for (const QLabel* label : {s.label0, s.label1, s.label2, s.label3})
        EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(label->text()))
            << label->text().toStdString();
    for (const QCheckBox* check : {s.verify1, s.verify2}) {
        if (check->isVisible()) {
            EXPECT_GE(check->width(), check->sizeHint().width()) << check->text().toStdString();
        }
    }
    for (const QComboBox* box : {s.cb0, s.cb1, s.cb2, s.cb3}) {
        // The text area: the box less its frame and its arrow, as the style draws it.
        QStyleOptionComboBox option;
        option.initFrom(box);
        const QRect text = box->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                         QStyle::SC_ComboBoxEditField, box);
        EXPECT_GE(text.width(), widest_item(box)) << box->currentText().toStdString();
    }
}

// Lets the layouts answer a change of size hints, from the box up to the window.
void settle()
{
    for (int i = 0; i < 4; ++i) {
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
}

class AllSystems : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir().mkpath(scripts_dir());
        for (const char* name : {"0.nut", "1.nut", "4.nut", "mmc5.nut", "004_custom_mapper.nut"})
            QFile(QDir(scripts_dir()).filePath(name)).open(QIODevice::WriteOnly);
    }
    QString scripts_dir() const { return root_.filePath("mapper"); }

    QTemporaryDir root_;
    uitest::ScriptDirGuard scripts_{root_.filePath("mapper")};
};

}  // namespace

TEST_F(AllSystems, EachRowShowsItsPanelLaidOutAtTheDefaultSize)
{
    ASSERT_EQ(orvane::system_table_size, std::size(rows));
    MainTab w;
    w.show();
    QApplication::processEvents();
    const QSize default_size = w.size();
    const QString pictures = qEnvironmentVariable("ORVANE_SCREENSHOT_DIR");

    for (int i = 0; i < int(std::size(rows)); ++i) {
        SCOPED_TRACE(rows[i].name.toStdString());
        EXPECT_EQ(orvane::system_table[i].system_id, rows[i].system_id);
        EXPECT_EQ(w.system_list->item(i)->text(), rows[i].name);
        EXPECT_FALSE(w.system_list->item(i)->icon().isNull());

        w.system_list->setCurrentRow(i);
        settle();
        EXPECT_EQ(lines_of(w.console), QStringList{"Changed to " + rows[i].name});
        EXPECT_EQ(labels_of(*w.settings), rows[i].labels);
        // A panel that needs more room widens the window; it never gets smaller.
        EXPECT_TRUE(w.size().expandedTo(default_size) == w.size());
        EXPECT_TRUE(w.size().expandedTo(w.minimumSizeHint()) == w.size());
        for (int r = 0; r < w.system_list->count(); ++r)
            EXPECT_TRUE(w.system_list->viewport()->rect().contains(w.system_list->visualItemRect(w.system_list->item(r))))
                << r;
        expect_laid_out(*w.settings);
        EXPECT_TRUE(w.rect().contains(w.settings->geometry()));
        if (!pictures.isEmpty())
            w.grab().save(QDir(pictures).filePath(rows[i].name + ".png"));
    }
}

TEST_F(AllSystems, ManySwitchesThroughTheListLeaveOneConnection)
{
    MainTab w;
    for (int round = 0; round < 40; ++round)
        for (int i : {1, 0, 3, 5, 2, 4, 5, 1, 1, 3})
            w.system_list->setCurrentRow(i);
    EXPECT_EQ(lines_of(w.console), QStringList{"Changed to WSC"});
    EXPECT_EQ(w.settings->get_rom_size, orvane::ws_get_rom_size);
    EXPECT_EQ(w.settings->get_mmc_type, nullptr);
    handler_calls = 0;
    w.settings->ram_type_changed = count_handler;
    w.settings->cb1->setCurrentIndex(1);
    EXPECT_EQ(handler_calls, 1);
}

// The rows reach their panels' getters; the null slots answer as the workers do.
TEST_F(AllSystems, TheRowsCanBeDriven)
{
    QTemporaryDir dir;
    MainTab w;
    const auto run = [&](int row, void (MainTab::*push)(), const QString& file) {
        w.system_list->setCurrentRow(row);
        auto seen = uitest::answer_file_dialog(file);
        (w.*push)();
        EXPECT_TRUE(seen->shown);
        EXPECT_TRUE(uitest::wait_until([&] { return w.dump_button()->isEnabled(); }));
        return seen;
    };

    run(1, &MainTab::push_read_rom, dir.filePath("game.z64"));
    EXPECT_EQ(lines_of(w.console).mid(1, 2), QStringList({"Not support now.", ">Operation failure."}));

    w.system_list->setCurrentRow(5);
    w.settings->cb0->setCurrentText("004_custom_map");
    w.settings->cb2->setCurrentText("128 KB");
    w.settings->verify2->setChecked(true);
    w.system_list->setCurrentRow(5);  // the current row again: nothing is rebuilt
    const auto seen = uitest::answer_file_dialog(dir.filePath("game.nes"));
    w.push_read_rom();
    ASSERT_TRUE(seen->shown);
    EXPECT_EQ(seen->filters, QStringList({"NES Rom (*.nes)", "All Rom (*.*)"}));
    EXPECT_EQ(w.nes_thread->script_name, "004_custom_map");
    EXPECT_EQ(w.nes_thread->mapper_number, 4);
    EXPECT_EQ(w.nes_thread->prg_size, 0x20000);
    EXPECT_EQ(w.nes_thread->synphi2, 1);
    ASSERT_TRUE(uitest::wait_until([&] { return w.dump_button()->isEnabled(); }));
    // The NES job ran: with no device attached it ends at once.
    EXPECT_EQ(lines_of(w.console).mid(1, 2), QStringList({"Device init error.", ">Operation failure."}));
}
