// The MD game lists as built into the program, and the build's checks of their tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "data/md_lists.h"

using orvane::md_detail_list;
using orvane::md_detail_list_size;
using orvane::md_rom_list;
using orvane::md_rom_list_size;

namespace {

TEST(MdLists, ShippedRowsAsBuilt) {
    ASSERT_EQ(md_rom_list_size, 2u);
    EXPECT_EQ(std::u16string(md_rom_list[0].title), u"Shadow of the Beast (USA, Europe)");
    EXPECT_EQ(md_rom_list[0].rom_size, 0x100000u);
    EXPECT_EQ(md_rom_list[0].image_key, 0xBD385C27u);
    EXPECT_EQ(md_rom_list[0].head_crc, 0x000D1BD0u);
    EXPECT_EQ(std::u16string(md_rom_list[1].title), u"F1 Circus MD (Japan)");
    EXPECT_EQ(md_rom_list[1].rom_size, 0x80000u);
    EXPECT_EQ(md_rom_list[1].image_key, 0x5D30BEFBu);
    EXPECT_EQ(md_rom_list[1].head_crc, 0x2922BDABu);

    ASSERT_EQ(md_detail_list_size, 2u);
    const orvane::MdDetailEntry& f1 = md_detail_list[0];
    EXPECT_EQ(std::u16string(f1.jp_title), u"F1\u30B5\u30FC\u30AB\u30B9MD");  // F1サーカスMD
    EXPECT_EQ(f1.image_key, 0x5D30BEFBu);
    EXPECT_EQ(f1.rom_size, 0x80000u);
    EXPECT_EQ(f1.save_type, orvane::kMdSaveSram);
    EXPECT_EQ(f1.save_bytes, 8192);
    EXPECT_EQ(std::u16string(f1.product_id), u"T-71013");
    const orvane::MdDetailEntry& train = md_detail_list[1];
    EXPECT_EQ(std::u16string(train.jp_title), u"A\u5217\u8ECA\u3067\u884C\u3053\u3046MD");  // A列車で行こうMD
    EXPECT_EQ(train.image_key, 0x3D45DE4Fu);
    EXPECT_EQ(train.save_type, orvane::kMdSaveSram);
    EXPECT_EQ(train.save_bytes, 32768);
    EXPECT_EQ(std::u16string(train.product_id), u"G-4532");
}

class Generator : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/md_lists_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        for (const char* f : {"/rom.tsv", "/detail.tsv", "/out.cpp", "/err.txt"}) std::remove((dir + f).c_str());
        rmdir(dir.c_str());
    }

    static void write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    // Runs the generator on the two tables; returns its exit status, keeps its complaints.
    int run(const std::string& rom, const std::string& detail) {
        write(dir + "/rom.tsv", rom);
        write(dir + "/detail.tsv", detail);
        std::remove((dir + "/out.cpp").c_str());
        const std::string cmd = std::string("'") + GEN_MD_LISTS + "' '" + dir + "/rom.tsv' '" + dir +
                                "/detail.tsv' '" + dir + "/out.cpp' 2>'" + dir + "/err.txt'";
        const int status = std::system(cmd.c_str());
        std::ifstream in(dir + "/err.txt");
        errors.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string output() const {
        std::ifstream in(dir + "/out.cpp");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool output_exists() const { return std::ifstream(dir + "/out.cpp").good(); }

    std::string dir, errors;
};

const std::string kRom =
    "# comment\n"
    "0x00000010\t0x00000001\t0x80000\tFirst (USA)\n"
    "\n"
    "0x00000010\t0x00000002\t0x80000\tSame Head (USA) [b1]\r\n"
    "0x00000020\t0x00000003\t0x100000\tQuote \" and \\ ?\?! (Japan)\n";
const std::string kDetail =
    "# comment\n"
    "0x00000001\t0x80000\tNO\t0\t-\t\xE3\x81\x82\n"          // あ
    "0x00000002\t0x80000\tSRAM\t8192\tT-1\t\xF0\x9F\x8E\xAE\n"  // a character beyond U+FFFF
    "0x00000003\t0x80000\tEEP\t128\tG-4084\tx\n"
    "0x00000004\t0x80000\tFRAM\t1024\tT-2\ty\n"
    "0x00000005\t0x80000\tUNKNOW\t0\t\xEF\xBC\x9F\tz\n";  // U+FF1F

TEST_F(Generator, SoundTablesBecomeLiterals) {
    ASSERT_EQ(run(kRom, kDetail), 0) << errors;
    const std::string out = output();
    EXPECT_NE(out.find("{u\"First (USA)\", 0x00080000u, 0x00000001u, 0x00000010u},"), std::string::npos) << out;
    EXPECT_NE(out.find("{u\"Same Head (USA) [b1]\", 0x00080000u, 0x00000002u, 0x00000010u},"), std::string::npos);
    // '?' escaped too: "??!" would be a trigraph, warned about (an error under -Werror).
    EXPECT_NE(out.find("u\"Quote \\\" and \\\\ \\?\\?! (Japan)\""), std::string::npos) << out;
    EXPECT_NE(out.find("{u\"\\u3042\", 0x00000001u, 0x00080000u, 0, 0, u\"-\"},"), std::string::npos);
    EXPECT_NE(out.find("{u\"\\U0001F3AE\", 0x00000002u, 0x00080000u, 1, 8192, u\"T-1\"},"), std::string::npos);
    EXPECT_NE(out.find("u\"\\uFF1F\""), std::string::npos);
}

TEST_F(Generator, RefusesTablesThatDoNotFit) {
    const std::string title109(109, 'T'), jp59 = [] {
        std::string s;
        for (int i = 0; i < 59; ++i) s += "\xE3\x81\x82";
        return s;
    }();
    struct Case {
        const char* what;
        std::string rom, detail;
        const char* complaint;
    };
    const Case cases[] = {
        {"unsorted", kRom + "0x0000001F\t0x00000009\t0x80000\tT\n", kDetail, "rom.tsv:6: head_crc 0x0000001F is below"},
        {"duplicate rom key", kRom + "0x00000030\t0x00000002\t0x80000\tT\n", kDetail,
         "rom.tsv:6: image_key 0x00000002 already used on line 4"},
        {"duplicate detail key", kRom, kDetail + "0x00000003\t0x80000\tNO\t0\t-\tw\n",
         "detail.tsv:7: image_key 0x00000003 already used on line 4"},
        {"title too long", kRom + "0x00000030\t0x00000009\t0x80000\t" + title109 + "X\n", kDetail,
         "title is longer than 109"},
        {"title not ASCII", kRom + "0x00000030\t0x00000009\t0x80000\t\xC3\xA9\n", kDetail, "title is not ASCII"},
        {"jp title too long", kRom, kDetail + "0x00000009\t0x80000\tNO\t0\t-\t" + jp59 + "x\n",
         "jp_title is longer than 59"},
        {"product id too long", kRom, kDetail + "0x00000009\t0x80000\tNO\t0\tT-123456789\tw\n",
         "product_id is longer than 10"},
        {"product id character", kRom, kDetail + "0x00000009\t0x80000\tNO\t0\t\xE3\x81\x82\tw\n",
         "product_id holds a character other than ASCII"},
        {"bad save type", kRom, kDetail + "0x00000009\t0x80000\tSRAM2\t0\t-\tw\n", "save_type 'SRAM2'"},
        {"save size of another type", kRom, kDetail + "0x00000009\t0x80000\tEEP\t8192\t-\tw\n",
         "save_bytes 8192 does not fit save type EEP"},
        {"save bytes too big", kRom, kDetail + "0x00000009\t0x80000\tSRAM\t65536\t-\tw\n", "save_bytes '65536'"},
        {"number too big", kRom + "0x100000000\t0x00000009\t0x80000\tT\n", kDetail, "head_crc '0x100000000'"},
        {"missing field", kRom + "0x00000030\t0x00000009\tT\n", kDetail, "expected 4 TAB-separated fields"},
        {"bad UTF-8", kRom, kDetail + "0x00000009\t0x80000\tNO\t0\t-\t\xE3\x81\n", "jp_title is not valid UTF-8"},
        {"trailing blank", kRom + "0x00000030\t0x00000009\t0x80000\tT \n", kDetail, "leading or trailing blanks"},
        {"empty title", kRom + "0x00000030\t0x00000009\t0x80000\t\n", kDetail, "title is empty"},
        {"no rows", "# nothing\n", kDetail, "rom.tsv:0: no rows"},
    };
    // The limits themselves are allowed.
    ASSERT_EQ(run(kRom + "0x00000030\t0x00000009\t0x80000\t" + title109 + "\n",
                  kDetail + "0x00000009\t0x80000\tNO\t0\tT-12345678\t" + jp59 + "\n"),
              0)
        << errors;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c.rom, c.detail), 1);
        EXPECT_NE(errors.find(c.complaint), std::string::npos) << errors;
        EXPECT_FALSE(output_exists());
    }
}

}  // namespace
