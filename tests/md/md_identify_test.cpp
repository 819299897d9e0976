// "Info" on an MD cartridge: the lines it prints, the panel choices it presets, and
// the list lookup, against the simulated device.
#include <QString>
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "device/log_lines.h"
#include "md/md_buffers.h"
#include "md/md_identify.h"
#include "md/md_panel_link.h"
#include "md_fixture.h"

using namespace mdtest;
using orvane::LogColour;
using orvane::MdDetailEntry;
using orvane::MdLists;
using orvane::MdRomEntry;

namespace {

// ---- Captured log lines ----

struct LogLine {
    LogColour colour;
    QString text;
    bool operator==(const LogLine& o) const { return colour == o.colour && text == o.text; }
};
std::ostream& operator<<(std::ostream& os, const LogLine& l) {
    static const char* names[] = {"white", "green", "red"};
    return os << names[int(l.colour)] << " \"" << l.text.toStdString() << '"';
}
LogLine white(const QString& t) { return {LogColour::White, t}; }
LogLine green(const QString& t) { return {LogColour::Green, t}; }
LogLine red(const QString& t) { return {LogColour::Red, t}; }
using Lines = std::vector<LogLine>;

std::vector<LogLine> captured;
void capture(LogColour colour, const QString& text) { captured.push_back({colour, text}); }

// ---- A stand-in for the MD panel: its option values and selection rules ----

const std::vector<int32_t> kMmcValues = {1, 2, 3};
const std::vector<int32_t> kRamTypeValues = {1, 2, 3, 4};
const std::vector<int32_t> kRomSizeValues = {
    0x20000,  0x40000,  0x80000,  0xA0000,  0xC0000,  0x100000, 0x140000, 0x180000,
    0x200000, 0x280000, 0x300000, 0x340000, 0x400000, 0x500000, 0x800000, 0x1000000};
std::vector<int32_t> ram_sizes_of(int32_t ram_type) {
    switch (ram_type) {
    case 1: return {0x4000, 0x10000};
    case 2: return {0x200};
    case 3: return {0x400};
    default: return {};
    }
}

struct PanelState {
    int32_t mmc_type;
    int32_t ram_type;
    int32_t rom_size;
    int32_t ram_size;  // -1: RAM SIZE empty
    bool operator==(const PanelState& o) const {
        return mmc_type == o.mmc_type && ram_type == o.ram_type && rom_size == o.rom_size &&
               ram_size == o.ram_size;
    }
};
std::ostream& operator<<(std::ostream& os, const PanelState& p) {
    return os << std::hex << "{mmc " << p.mmc_type << ", ram type " << p.ram_type << ", rom 0x"
              << p.rom_size << ", ram 0x" << p.ram_size << "}" << std::dec;
}

struct FakePanel {
    int32_t mmc_type = 1, ram_type = 1, rom_size = 0x20000;
    std::vector<int32_t> ram_sizes = ram_sizes_of(1);
    int ram_size_row = 0;

    PanelState state() const {
        return {mmc_type, ram_type, rom_size, ram_sizes.empty() ? -1 : ram_sizes[ram_size_row]};
    }
    static bool pick(const std::vector<int32_t>& rows, int32_t value, int32_t& current) {
        if (std::find(rows.begin(), rows.end(), value) == rows.end()) return false;
        current = value;
        return true;
    }
    void set_ram_type(int32_t value) {
        const int32_t before = ram_type;
        if (pick(kRamTypeValues, value, ram_type) && ram_type != before) {
            ram_sizes = ram_sizes_of(ram_type);  // refilled; its first row current
            ram_size_row = 0;
        }
    }
    void set_ram_size(int32_t value) {
        const auto it = std::find(ram_sizes.begin(), ram_sizes.end(), value);
        if (it != ram_sizes.end()) ram_size_row = int(it - ram_sizes.begin());
    }
};

FakePanel panel;
const orvane::MdPanelSelect kFakeSelect = {
    [](int32_t v) { FakePanel::pick(kRomSizeValues, v, panel.rom_size); },
    [](int32_t v) { panel.set_ram_type(v); },
    [](int32_t v) { panel.set_ram_size(v); },
    [](int32_t v) { FakePanel::pick(kMmcValues, v, panel.mmc_type); },
};

// A panel far from what any cartridge selects: HOME MULTI V1, FRAM "8 Kbit", "24 Mbit".
void panel_to_start() {
    panel = FakePanel{};
    panel.mmc_type = 3;
    panel.set_ram_type(3);
    panel.rom_size = 0x300000;
}
const PanelState kStart = {3, 3, 0x300000, 0x400};

// ---- Cartridge heads ----

uint32_t ref_crc32(const std::vector<uint8_t>& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : data) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Sets data[at..at+3] so that the CRC-32 of `data` becomes `want`. The CRC of a fixed-length
// message is affine in its bits, so the 32 free bits solve a linear system over GF(2).
void force_crc32(std::vector<uint8_t>& data, std::size_t at, uint32_t want) {
    std::fill_n(data.begin() + at, 4, 0);
    const uint32_t base = ref_crc32(data);
    uint32_t basis[32] = {}, combo[32] = {};  // indexed by the highest set bit
    for (int bit = 0; bit < 32; ++bit) {
        data[at + bit / 8] = uint8_t(1u << (bit % 8));
        uint32_t v = ref_crc32(data) ^ base, c = 1u << bit;
        data[at + bit / 8] = 0;
        for (int p = 31; p >= 0 && v; --p) {
            if (!(v >> p & 1)) continue;
            if (!basis[p]) {
                basis[p] = v;
                combo[p] = c;
                break;
            }
            v ^= basis[p];
            c ^= combo[p];
        }
    }
    uint32_t t = want ^ base, x = 0;
    for (int p = 31; p >= 0; --p) {
        if (t >> p & 1) {
            ASSERT_NE(basis[p], 0u);
            t ^= basis[p];
            x ^= combo[p];
        }
    }
    for (int i = 0; i < 4; ++i) data[at + i] = uint8_t(x >> (8 * i));
    ASSERT_EQ(ref_crc32(data), want);
}

void put(std::vector<uint8_t>& h, std::size_t at, const std::string& text, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) h[at + i] = i < text.size() ? uint8_t(text[i]) : ' ';
}
void put_be32(std::vector<uint8_t>& h, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + i] = uint8_t(v >> (24 - 8 * i));
}

struct Header {
    uint32_t rom_start = 0;
    uint32_t rom_end = 0x7FFFF;
    uint16_t checksum = 0x5A3C;
    std::string title = "F1 CIRCUS MD";
};

// An 8 KiB head laid out as an MD header with code around it; with `crc`, its CRC-32
// is forced through four bytes at the end, which identification never reads as fields.
std::vector<uint8_t> make_head(const Header& hd, std::optional<uint32_t> crc = std::nullopt) {
    std::vector<uint8_t> h = pattern(orvane::kMdHeadSize, 0x68000);
    put(h, 0x100, "SEGA MEGA DRIVE ", 16);
    put(h, 0x110, "(C)T-71 1991.DEC", 16);
    put(h, 0x120, hd.title, 48);
    put(h, 0x150, hd.title, 48);
    put(h, 0x180, "GM T-71013 -00", 14);
    h[0x18E] = uint8_t(hd.checksum >> 8);
    h[0x18F] = uint8_t(hd.checksum);
    put(h, 0x190, "J", 16);
    put_be32(h, 0x1A0, hd.rom_start);
    put_be32(h, 0x1A4, hd.rom_end);
    put_be32(h, 0x1A8, 0xFF0000);
    put_be32(h, 0x1AC, 0xFFFFFF);
    put(h, 0x1B0, "", 64);
    put(h, 0x1F0, "J", 16);
    if (crc) force_crc32(h, orvane::kMdHeadSize - 4, *crc);
    return h;
}

// ---- Fixture lists ----

const MdRomEntry kRoms[] = {
    {u"No Save Game (World)", 0x100000, 0xA0000001, 0x11111111},
    {u"Big Sram Game (Japan)", 0x200000, 0xA0000002, 0x22222222},
    {u"Eeprom Game (USA)", 0x80000, 0xA0000003, 0x33333333},
    {u"Fram Game (Japan)", 0x100000, 0xA0000004, 0x44444444},
    {u"Unknown Save Game (Japan)", 0x100000, 0xA0000005, 0x55555555},
    {u"No Detail Game (Europe)", 0x40000, 0xA0000006, 0x66666666},
    {u"Odd Size Game (USA)", 0x266A9A, 0xA0000007, 0x77777777},
    {u"Fighter 32M (USA)", 0x400000, 0xA0000008, 0x88888888},
    {u"Fighter Short (USA) (Beta)", 0x200000, 0xA0000009, 0x99999999},
    {u"Shadow of the Beast (USA, Europe)", 0x100000, 0xBD385C27, 0xAAAAAAAA},
};
const MdDetailEntry kDetails[] = {
    {u"セーブなし", 0xA0000001, 0x100000, 0, 0, u"G-0001"},
    {u"大きいSRAM", 0xA0000002, 0x200000, 1, 32768, u"T-12345"},
    {u"EEPのゲーム", 0xA0000003, 0x80000, 2, 128, u"G-4084"},
    {u"FRAMのゲーム", 0xA0000004, 0x100000, 3, 1024, u"T-0004"},
    {u"不明", 0xA0000005, 0x100000, 4, 0, u"\uFF1F\uFF1F\uFF1F"},
    {u"二番目", 0xA0000001, 0x100000, 1, 8192, u"X-9"},  // same key again: never reached
};
const MdLists kLists = {kRoms, std::size(kRoms), kDetails, std::size(kDetails)};

class MdIdentify : public MdFixture {
protected:
    void SetUp() override {
        MdFixture::SetUp();
        captured.clear();
        orvane::set_log_sink(capture);
        panel_to_start();
        previous_select = orvane::md_panel_select();
        orvane::set_md_panel_select(&kFakeSelect);
    }
    void TearDown() override {
        orvane::set_md_panel_select(previous_select);
        orvane::set_log_sink(nullptr);
        MdFixture::TearDown();
    }

    // Inserts a cartridge starting with `head` and runs "Info" on it the way the window does.
    void insert_head(const std::vector<uint8_t>& head, std::size_t rom_size = 0x80000) {
        std::vector<uint8_t> rom = pattern(rom_size, 5);
        std::copy(head.begin(), head.end(), rom.begin());
        insert(rom);
    }
    void detect(const MdLists& lists = kLists) {
        ASSERT_EQ(orvane::device_ready(), 1);
        clear();
        captured.clear();
        orvane::md_detect_cartridge_with(lists);
    }

    const orvane::MdPanelSelect* previous_select = nullptr;
};

const LogLine kHeading = green("--MD Cartridge information--");
const LogLine kEmpty = white("");
const LogLine kCannot = red("Can not auto detect cartridge information.");

TEST_F(MdIdentify, WorkedExampleWithTheShippedLists) {
    insert_head(make_head({}, 0x2922BDAB));
    ASSERT_EQ(orvane::device_ready(), 1);
    clear();
    orvane::md_detect_cartridge();

    const Lines want = {
        kHeading,
        white("Title: F1 Circus MD (Japan)"),
        white(QString::fromUtf8("Description: F1サーカスMD")),
        white("ROM Size: 4 Mbit"),
        white("Save Type: SRAM"),
        white("SAVE Size: 64 Kbit"),
        white("ID: T-71013"),
        kEmpty,
    };
    EXPECT_EQ(captured, want);
    EXPECT_EQ(panel.state(), (PanelState{1, 1, 0x80000, 0x4000}));
    // One prepare, then the head straight from the data file.
    EXPECT_EQ(md_commands(), (std::vector<MdCommand>{{0x01, 0, 0, 0}}));
    EXPECT_EQ(data_reads(), (std::vector<std::pair<uint64_t, std::size_t>>{{0, 8192}}));
}

TEST_F(MdIdentify, ListedCartridgesBySaveType) {
    struct Case {
        uint32_t crc;
        Lines lines;
        PanelState panel;
    };
    const Case cases[] = {
        // NO selects RAM TYPE UNKNOW, which empties RAM SIZE; a second detail row of
        // the same key is never reached.
        {0x11111111,
         {kHeading, white("Title: No Save Game (World)"), white(QString::fromUtf8("Description: セーブなし")),
          white("ROM Size: 8 Mbit"), white("Save Type: NO"), white("SAVE Size: 0 Kbit"),
          white("ID: G-0001"), kEmpty},
         {1, 4, 0x100000, -1}},
        {0x22222222,
         {kHeading, white("Title: Big Sram Game (Japan)"), white(QString::fromUtf8("Description: 大きいSRAM")),
          white("ROM Size: 16 Mbit"), white("Save Type: SRAM"), white("SAVE Size: 256 Kbit"),
          white("ID: T-12345"), kEmpty},
         {1, 1, 0x200000, 0x10000}},
        // 2 x 128 matches no EEP row: RAM SIZE keeps "1 Kbit".
        {0x33333333,
         {kHeading, white("Title: Eeprom Game (USA)"), white(QString::fromUtf8("Description: EEPのゲーム")),
          white("ROM Size: 4 Mbit"), white("Save Type: EEP"), white("SAVE Size: 1 Kbit"),
          white("ID: G-4084"), kEmpty},
         {1, 2, 0x80000, 0x200}},
        {0x44444444,
         {kHeading, white("Title: Fram Game (Japan)"), white(QString::fromUtf8("Description: FRAMのゲーム")),
          white("ROM Size: 8 Mbit"), white("Save Type: FRAM"), white("SAVE Size: 8 Kbit"),
          white("ID: T-0004"), kEmpty},
         {1, 3, 0x100000, 0x400}},
        {0x55555555,
         {kHeading, white("Title: Unknown Save Game (Japan)"), white(QString::fromUtf8("Description: 不明")),
          white("ROM Size: 8 Mbit"), white("Save Type: UNKNOW"), white("SAVE Size: 0 Kbit"),
          white(QString::fromUtf8("ID: ？？？")), kEmpty},
         {1, 4, 0x100000, -1}},
        // No detail row: RAM TYPE and RAM SIZE stay as they were.
        {0x66666666,
         {kHeading, white("Title: No Detail Game (Europe)"), white("ROM Size: 2 Mbit"), kEmpty},
         {1, 3, 0x40000, 0x400}},
        // A size no ROM SIZE row holds: ROM SIZE stays, the line rounds down.
        {0x77777777,
         {kHeading, white("Title: Odd Size Game (USA)"), white("ROM Size: 19 Mbit"), kEmpty},
         {1, 3, 0x300000, 0x400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.crc);
        panel_to_start();
        insert_head(make_head({}, c.crc));
        detect();
        EXPECT_EQ(captured, c.lines);
        EXPECT_EQ(panel.state(), c.panel);
    }
}

TEST_F(MdIdentify, Ssf2BankingFollowsTheHeaderSizeAndChecksum) {
    struct Case {
        const char* what;
        std::optional<uint32_t> crc;  // nullopt: not in the list
        uint32_t rom_end;
        uint16_t checksum;
        int32_t mmc_type;
    };
    const Case cases[] = {
        {"E41D", 0x88888888, 0x3FFFFF, 0xE41D, 2},
        {"E017", 0x88888888, 0x3FFFFF, 0xE017, 2},
        {"CE25", 0x88888888, 0x3FFFFF, 0xCE25, 2},
        {"end 0x400000 rounds to the same size", 0x88888888, 0x400000, 0xE41D, 2},
        {"header 40 Mbit is not the SSF2 size", 0x88888888, 0x4FFFFF, 0xE41D, 1},
        {"other checksum", 0x88888888, 0x3FFFFF, 0xE41C, 1},
        {"listed 32 Mbit, header 16 Mbit", 0x88888888, 0x1FFFFF, 0xE41D, 1},
        {"listed 16 Mbit, header 32 Mbit", 0x99999999, 0x3FFFFF, 0xCE25, 2},
        {"unlisted leaves MMC TYPE alone", std::nullopt, 0x3FFFFF, 0xE41D, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        panel_to_start();
        Header hd;
        hd.rom_end = c.rom_end;
        hd.checksum = c.checksum;
        insert_head(make_head(hd, c.crc));
        detect();
        EXPECT_EQ(panel.mmc_type, c.mmc_type);
    }
}

TEST_F(MdIdentify, UnlistedCartridgeIsDescribedFromItsHeader) {
    // The title ends at its first zero byte.
    {
        Header hd;
        hd.title = std::string("HOMEBREW\0REST", 13);
        hd.rom_end = 0x1FFFFF;
        insert_head(make_head(hd));
        detect();
        EXPECT_EQ(captured, (Lines{kHeading, white("Title: HOMEBREW"), white("ROM Size: 16 Mbit"), kEmpty}));
        EXPECT_EQ(panel.state(), (PanelState{3, 3, 0x200000, 0x400}));
    }
    // Without a zero byte it runs on through the following fields up to the ROM start
    // field: 128 bytes. A size no ROM SIZE row holds leaves ROM SIZE alone.
    {
        panel_to_start();
        Header hd;
        hd.title = "SOME HOMEBREW GAME";
        hd.checksum = 0x4142;  // "AB"
        hd.rom_end = 0x266A99;
        const std::vector<uint8_t> head = make_head(hd);
        insert_head(head);
        detect();
        const QString title = QString::fromLatin1(reinterpret_cast<const char*>(head.data()) + 0x120, 128);
        EXPECT_EQ(captured, (Lines{kHeading, white("Title: " + title), white("ROM Size: 19 Mbit"), kEmpty}));
        EXPECT_EQ(panel.state(), kStart);
    }
}

TEST_F(MdIdentify, HeadsThatCannotBeDescribed) {
    struct Case {
        const char* what;
        std::vector<uint8_t> head;
    };
    Header start_set, end_zero, end_ones;
    start_set.rom_start = 0x200;
    end_zero.rom_end = 0;
    end_ones.rom_end = 0xFFFFFFFF;
    const Case cases[] = {
        {"all 0xFF", std::vector<uint8_t>(8192, 0xFF)},
        {"all zero", std::vector<uint8_t>(8192, 0x00)},
        {"ROM start not 0", make_head(start_set)},
        {"ROM end 0", make_head(end_zero)},
        {"ROM end 0xFFFFFFFF", make_head(end_ones)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        insert_head(c.head);
        std::memset(orvane::md_text_buffer, 'X', orvane::kMdTextBufferSize);
        detect();
        EXPECT_EQ(captured, (Lines{kCannot, kEmpty}));
        EXPECT_EQ(panel.state(), kStart);
        // Cleared whole before the first line.
        EXPECT_TRUE(std::all_of(orvane::md_text_buffer + 64, orvane::md_text_buffer + 256,
                                [](char ch) { return ch == 0; }));
    }
}

TEST_F(MdIdentify, FailedHeadReadDoesNotShowThePreviousCartridge) {
    insert_head(make_head({}, 0x22222222));
    detect();
    ASSERT_EQ(captured.size(), 8u);
    // The data file now ends early: the head cannot be read whole.
    cart->set_data_file_length(4096);
    detect();
    EXPECT_EQ(captured, (Lines{kCannot, kEmpty}));
}

TEST_F(MdIdentify, LongLinesAreCutAt255BytesButNotTheDescription) {
    const std::u16string long_title(300, u'A');
    const std::u16string long_jp(300, u'ア');
    const MdRomEntry roms[] = {{long_title.c_str(), 0x80000, 1, 0x12345678}};
    const MdDetailEntry details[] = {{long_jp.c_str(), 1, 0x80000, 1, 8192, u"T-1"}};
    insert_head(make_head({}, 0x12345678));
    detect({roms, 1, details, 1});
    ASSERT_GE(captured.size(), 3u);
    EXPECT_EQ(captured[1], white("Title: " + QString(248, 'A')));
    EXPECT_EQ(captured[2], white("Description: " + QString::fromStdU16String(long_jp)));
}

// ---- The lookup ----

// 2565 rows sorted by head_crc, with a run of 8 rows sharing a value at 636-643 and a
// run of 10 at 1276-1285: the halving meets 1282 first and, for a smaller value, 640.
struct ShapedList {
    static constexpr std::size_t kRows = 2565;
    // Row i's value before the runs take their first row's value.
    static constexpr uint32_t kStep = 0x100000u, kBase = 0x10000000u;
    static constexpr uint32_t kRun8 = kBase + 636 * kStep, kRun10 = kBase + 1276 * kStep;
    std::vector<std::u16string> titles;
    std::vector<MdRomEntry> rows;
    ShapedList() {
        titles.reserve(kRows);
        for (std::size_t i = 0; i < kRows; ++i) {
            titles.push_back(u"Row " + std::u16string(1, char16_t(u'0' + i % 10)));
            uint32_t crc = kBase + uint32_t(i) * kStep;
            if (i >= 636 && i <= 643) crc = kRun8;
            if (i >= 1276 && i <= 1285) crc = kRun10;
            rows.push_back({titles.back().c_str(), 0x80000, uint32_t(i), crc});
        }
    }
    bool in_run(std::size_t i) const { return (i >= 636 && i <= 643) || (i >= 1276 && i <= 1285); }
};

TEST(MdFindRom, SharedValuesGiveTheRowTheProbesMeet) {
    const ShapedList list;
    ASSERT_TRUE(std::is_sorted(list.rows.begin(), list.rows.end(),
                               [](const MdRomEntry& a, const MdRomEntry& b) { return a.head_crc < b.head_crc; }));
    const MdRomEntry* rows = list.rows.data();
    EXPECT_EQ(orvane::md_find_rom(rows, ShapedList::kRows, ShapedList::kRun10), rows + 1282);  // the seventh of 10
    EXPECT_EQ(orvane::md_find_rom(rows, ShapedList::kRows, ShapedList::kRun8), rows + 640);    // the fifth of 8
    for (std::size_t i = 0; i < ShapedList::kRows; ++i) {
        if (list.in_run(i)) continue;
        ASSERT_EQ(orvane::md_find_rom(rows, ShapedList::kRows, rows[i].head_crc), rows + i) << i;
        ASSERT_EQ(orvane::md_find_rom(rows, ShapedList::kRows, rows[i].head_crc + 1), nullptr) << i;
    }
    EXPECT_EQ(orvane::md_find_rom(rows, ShapedList::kRows, 0), nullptr);
    EXPECT_EQ(orvane::md_find_rom(rows, ShapedList::kRows, 0xFFFFFFFF), nullptr);
}

TEST(MdFindRom, SearchesOnlyTheRowsItIsGiven) {
    const MdRomEntry rows[] = {{u"a", 0, 1, 10}, {u"b", 0, 2, 20}, {u"c", 0, 3, 30}};
    EXPECT_EQ(orvane::md_find_rom(rows, 3, 30), rows + 2);
    EXPECT_EQ(orvane::md_find_rom(rows, 3, 31), nullptr);
    EXPECT_EQ(orvane::md_find_rom(rows, 1, 10), rows);
    EXPECT_EQ(orvane::md_find_rom(rows, 1, 20), nullptr);
    EXPECT_EQ(orvane::md_find_rom(rows, 0, 10), nullptr);
}

TEST_F(MdIdentify, ShapedListShowsTheSameRowForASharedHead) {
    const ShapedList list;
    const MdLists lists = {list.rows.data(), list.rows.size(), nullptr, 0};
    insert_head(make_head({}, ShapedList::kRun8));
    for (int run = 0; run < 2; ++run) {
        detect(lists);
        ASSERT_GE(captured.size(), 2u);
        EXPECT_EQ(captured[1], white("Title: Row 0"));  // row 640
    }
}

}  // namespace
