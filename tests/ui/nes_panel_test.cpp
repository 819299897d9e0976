// The NES panel: the mapper-script list read from the directory (order, shown text,
// mapper numbers, the names kept for the jobs), its size tables and its seven getters.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "othersystems/nes_panel.h"
#include "ui/settings.h"
#include "ui_test_util.h"

using uitest::items_of;

namespace {

QByteArray row_name(int i) { return QByteArray(orvane::nes_script_list[std::size_t(i)].name); }

// A mapper directory in a temporary place, listed by the panel while the fixture lives.
class NesPanel : public ::testing::Test {
protected:
    NesPanel() : scripts_(mapper_dir()) {}

    QString mapper_dir() const { return root_.filePath(QStringLiteral("mapper")); }

    void add_files(const QStringList& names)
    {
        QDir().mkpath(mapper_dir());
        for (const QString& name : names) {
            if (name.endsWith('/')) {
                ASSERT_TRUE(QDir(mapper_dir()).mkdir(name.chopped(1))) << name.toStdString();
                continue;
            }
            QFile file(QDir(mapper_dir()).filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
        }
    }

    QTemporaryDir root_;
    uitest::ScriptDirGuard scripts_;
    Settings box_;
};

const QString kCjk = QString::fromUtf8("\xE6\x97\xA5");   // 3 bytes of UTF-8
const QString kEuro = QString::fromUtf8("\xE2\x82\xAC");  // 3 bytes
const QString kFace = QString::fromUtf8("\xF0\x9F\x98\x80");  // 4 bytes, two UTF-16 units

}  // namespace

TEST_F(NesPanel, ListsTheScriptsInTheirOrderWithTheirMapperNumbers)
{
    struct Case {
        const char* what;
        QStringList files;  // a trailing '/' makes a directory
        QStringList shown;
        std::vector<int32_t> mappers;
        std::vector<QByteArray> names;  // the row names; empty: the shown texts
    };
    const Case cases[] = {
        {"length first, then code units", {"10.nut", "4.nut", "mmc5.nut", "1.nut", "0.nut"},
         {"0.nut", "1.nut", "4.nut", "10.nut", "mmc5.nut"}, {0, 1, 4, 10, 0}, {}},
        {"upper case before lower case", {"B.nut", "a.nut"}, {"B.nut", "a.nut"}, {0, 0}, {}},
        {"first 14 characters", {"004_custom_mapper.nut"}, {"004_custom_map"}, {4}, {}},
        {"what counts as a script",
         {"x.NUT", "sub.nut/", ".hidden.nut", "readme.txt", "nut", "y.nut.bak"},
         {"x.NUT", "sub.nut"}, {0, 0}, {}},
        {"sign, white space and no digits", {" -12abc.nut", "+7.nut", "-.nut", "5-3.nut"},
         {"-.nut", "+7.nut", "5-3.nut", " -12abc.nut"}, {0, 7, 5, -12}, {}},
        {"numbers held to int32", {"99999999999999.nut", "-9999999999999.nut"},
         {"-9999999999999", "99999999999999"}, {-2147483647 - 1, 2147483647}, {}},
        {"14 characters, 40 bytes: cut to whole characters", {"a" + kCjk.repeated(13) + ".nut"},
         {"a" + kCjk.repeated(13)}, {0}, {("a" + kCjk.repeated(9)).toUtf8()}},
        {"a 4-byte character across byte 30", {kEuro.repeated(9) + kFace + "x.nut"},
         {kEuro.repeated(9) + kFace + "x.n"}, {0}, {kEuro.repeated(9).toUtf8()}},
        {"14 whole 3-byte characters", {kCjk.repeated(14) + ".nut"}, {kCjk.repeated(14)}, {0},
         {kCjk.repeated(10).toUtf8()}},
        {"no half surrogate pair", {"1" + kFace.repeated(7) + ".nut"}, {"1" + kFace.repeated(6)},
         {1}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(mapper_dir()).removeRecursively();
        add_files(c.files);
        box_.set_system(14);

        EXPECT_EQ(items_of(box_.cb0), c.shown);
        ASSERT_EQ(orvane::nes_script_count, c.shown.size());
        for (int i = 0; i < c.shown.size(); ++i) {
            const QByteArray name = c.names.empty() ? c.shown[i].toUtf8() : c.names[std::size_t(i)];
            const orvane::WideOptionRow& row = orvane::nes_script_list[std::size_t(i)];
            EXPECT_EQ(row.index, i);
            EXPECT_EQ(row.value, c.mappers[std::size_t(i)]) << i;
            EXPECT_EQ(row_name(i), name) << i;
            EXPECT_LE(std::strlen(row.name), 30u);
            // Valid UTF-8 and text without half characters, both in the row and in the list.
            EXPECT_EQ(QString::fromUtf8(row.name).toUtf8(), row_name(i)) << i;
            EXPECT_FALSE(QString::fromUtf8(row.name).contains(QChar::ReplacementCharacter)) << i;
            const QString shown = box_.cb0->itemText(i);
            EXPECT_FALSE(shown.at(shown.size() - 1).isHighSurrogate()) << i;

            box_.cb0->setCurrentIndex(i);
            EXPECT_EQ(orvane::nes_get_script_name(), QString::fromUtf8(name)) << i;
            EXPECT_EQ(orvane::nes_get_mapper(), c.mappers[std::size_t(i)]) << i;
        }
    }
}

TEST_F(NesPanel, LinksCountAsWhatTheyReachOtherSpecialEntriesNot)
{
    add_files({"real.nut"});
    const QDir dir(mapper_dir());
    ASSERT_TRUE(QFile::link(dir.filePath("real.nut"), dir.filePath("link.nut")));
    ASSERT_TRUE(QFile::link(dir.filePath("missing"), dir.filePath("dangling.nut")));
    ASSERT_EQ(mkfifo(QFile::encodeName(dir.filePath("pipe.nut")).constData(), 0600), 0);
    box_.set_system(14);
    EXPECT_EQ(items_of(box_.cb0), QStringList({"link.nut", "real.nut"}));
}

TEST_F(NesPanel, NoScriptsGiveAnEmptyChoice)
{
    struct Case {
        const char* what;
        bool make_dir;
        QStringList files;
    };
    const Case cases[] = {
        {"no directory", false, {}},
        {"an empty directory", true, {}},
        {"no script in it", true, {"readme.txt", "mapper.nu", ".x.nut"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(mapper_dir()).removeRecursively();
        if (c.make_dir)
            add_files(c.files);
        box_.set_system(14);
        EXPECT_EQ(box_.cb0->count(), 0);
        EXPECT_EQ(orvane::nes_script_count, 0);
        EXPECT_EQ(orvane::nes_get_mapper(), 0);
        EXPECT_TRUE(orvane::nes_get_script_name().isEmpty());
        EXPECT_EQ(orvane::nes_get_prg_size(), 16384);  // the rest of the panel stands
    }
}

TEST_F(NesPanel, StartStateAndEveryRowOfItsTables)
{
    add_files({"4.nut"});
    box_.set_system(19);
    box_.verify1->setChecked(true);
    box_.verify2->setChecked(true);
    box_.set_system(14);

    EXPECT_EQ(box_.label0->text(), "MMC TYPE:");
    EXPECT_EQ(box_.label1->text(), "RAM SIZE:");
    EXPECT_EQ(box_.label2->text(), "PRG SIZE:");
    EXPECT_EQ(box_.label3->text(), "CHR SIZE:");
    EXPECT_EQ(box_.verify1->text(), "Verify the data after writing.");
    EXPECT_EQ(box_.verify2->text(), "Synchronize phi2 dump.");
    for (QCheckBox* check : {box_.verify1, box_.verify2}) {
        EXPECT_FALSE(check->isHidden());
        EXPECT_FALSE(check->isChecked());
    }
    EXPECT_EQ(box_.get_verify, orvane::nes_get_verify);

    EXPECT_EQ(orvane::nes_get_ram_size(), 0);
    EXPECT_EQ(orvane::nes_get_prg_size(), 16384);
    EXPECT_EQ(orvane::nes_get_chr_size(), 0);
    EXPECT_EQ(orvane::nes_get_verify(), 0);
    EXPECT_EQ(orvane::nes_get_synphi2(), 0);
    EXPECT_EQ(orvane::nes_get_mapper(), 4);
    EXPECT_EQ(orvane::nes_get_script_name(), "4.nut");

    struct Table {
        QComboBox* box;
        int32_t (*getter)();
        QStringList names;
        std::vector<int32_t> values;
    };
    const Table tables[] = {
        {box_.cb1, orvane::nes_get_ram_size, {"NONE", "8 KB", "16 KB", "32 KB"}, {0, 8192, 16384, 32768}},
        {box_.cb2, orvane::nes_get_prg_size,
         {"16 KB", "32 KB", "64 KB", "128 KB", "256 KB", "512 KB", "1024 KB", "2048 KB"},
         {16384, 32768, 65536, 131072, 262144, 524288, 1048576, 2097152}},
        {box_.cb3, orvane::nes_get_chr_size,
         {"NONE/CHR-RAM", "8 KB", "16 KB", "32 KB", "64 KB", "128 KB", "256 KB", "512 KB", "1024 KB"},
         {0, 8192, 16384, 32768, 65536, 131072, 262144, 524288, 1048576}},
    };
    for (const Table& t : tables) {
        EXPECT_EQ(items_of(t.box), t.names);
        EXPECT_EQ(t.box->currentIndex(), 0);
        for (int row = 0; row < t.box->count(); ++row) {
            t.box->setCurrentIndex(row);
            EXPECT_EQ(t.getter(), t.values[std::size_t(row)]) << t.names[row].toStdString();
        }
    }

    box_.verify1->setChecked(true);
    EXPECT_EQ(box_.get_verify(), 1);
    EXPECT_EQ(orvane::nes_get_synphi2(), 0);
    box_.verify2->setChecked(true);
    EXPECT_EQ(orvane::nes_get_synphi2(), 1);
}

TEST_F(NesPanel, EveryBuildReadsTheDirectoryAgain)
{
    add_files({"1.nut", "2.nut", "30.nut"});
    box_.set_system(14);
    ASSERT_EQ(items_of(box_.cb0), QStringList({"1.nut", "2.nut", "30.nut"}));
    box_.cb0->setCurrentIndex(2);

    ASSERT_TRUE(QFile::remove(QDir(mapper_dir()).filePath("2.nut")));
    add_files({"7.nut"});
    EXPECT_EQ(box_.cb0->count(), 3);  // read only when the panel is built
    box_.set_system(16);
    EXPECT_EQ(orvane::nes_script_count, 3);  // the list stays while another panel is shown
    box_.set_system(14);
    EXPECT_EQ(items_of(box_.cb0), QStringList({"1.nut", "7.nut", "30.nut"}));
    ASSERT_EQ(orvane::nes_script_count, 3);
    EXPECT_EQ(row_name(1), "7.nut");
    EXPECT_EQ(orvane::nes_script_list[1].value, 7);
    EXPECT_EQ(orvane::nes_get_script_name(), "1.nut");  // the first script again

    ASSERT_TRUE(QDir(mapper_dir()).removeRecursively());
    box_.set_system(14);
    EXPECT_EQ(orvane::nes_script_count, 0);
    EXPECT_EQ(orvane::nes_get_mapper(), 0);
}

TEST(Utf8Cut, NeverEndsInsideACharacter)
{
    struct Case {
        QString text;
        int max_bytes;
        QByteArray kept;
    };
    const Case cases[] = {
        {"abc", 30, "abc"},
        {"abc", 3, "abc"},
        {"abcd", 3, "abc"},
        {kCjk + kCjk, 5, kCjk.toUtf8()},
        {kCjk + kCjk, 6, (kCjk + kCjk).toUtf8()},
        {"a" + kFace, 4, "a"},
        {"a" + kFace, 5, ("a" + kFace).toUtf8()},
        {kFace, 3, ""},
        {QString(), 30, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(orvane::utf8_cut(c.text, c.max_bytes), c.kept) << c.text.toStdString() << " " << c.max_bytes;
}
