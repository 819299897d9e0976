// The four NES jobs from start to end, as the window starts them: ThreadNES::run against
// the simulated NES cartridge, the real script host and the fixture mapper scripts of
// this folder, copied into a mapper directory of the test's own.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTranslator>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "device/host_files.h"
#include "nes_fixture.h"
#include "operations/wait_ms.h"
#include "othersystems/mapper_dir.h"
#include "othersystems/thread_nes.h"
#include "tests/platform/host_file_doubles.h"

using namespace nestest;
using Lines = std::vector<std::string>;

namespace {

const char kLevel403[] = "NES_L072_FW4";

std::string hex8(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}
std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", v);
    return text;
}
uint32_t crc_of(const Bytes& b) { return orvane::crc32(b.data(), uint32_t(b.size())); }
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes slice(const Bytes& b, std::size_t from, std::size_t n) {
    return Bytes(b.begin() + std::ptrdiff_t(from), b.begin() + std::ptrdiff_t(from + n));
}

// An iNES image as the dump writes it.
Bytes ines(const Bytes& prg, const Bytes& chr, int mapper, bool battery, bool vertical) {
    Bytes image = {'N', 'E', 'S', 0x1A, uint8_t(prg.size() / 0x4000), uint8_t(chr.size() / 0x2000),
                   uint8_t((mapper & 0x0F) << 4 | (battery ? 2 : 0) | (vertical ? 1 : 0)), uint8_t(mapper & 0xF0)};
    image.resize(16, 0);
    return concat(concat(image, prg), chr);
}

Bytes read_all(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.readAll();
    return Bytes(bytes.begin(), bytes.end());
}
void write_all(const QString& path, const Bytes& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())), qint64(bytes.size()));
}

// What the window fills before a start.
struct Fields {
    int32_t job = 0;
    QString file;
    QString script = QStringLiteral("0.nut");
    int32_t prg_size = 0x8000;
    int32_t chr_size = 0x2000;
    int32_t mapper = 0;
    int32_t ram_size = 0x2000;
    int32_t verify = 0;
    int32_t synphi2 = 0;
};

class NesJob : public NesFixture {
protected:
    void SetUp() override {
        NesFixture::SetUp();
        ASSERT_TRUE(dir.isValid());
        mapper_dir = dir.filePath("mapper") + "/";
        ASSERT_TRUE(QDir().mkdir(mapper_dir));
        orvane::testing::set_nes_script_dir(mapper_dir);
        orvane::testing::set_wait_hook([](int ms) { return ms; });
        add_script("0.nut");
        dev->set_identity(kLevel403);
        QObject::connect(&job, &ThreadNES::ok, [this](const QString& s) { lines.push_back("ok " + s.toStdString()); });
        QObject::connect(&job, &ThreadNES::msg, [this](const QString& s) { lines.push_back("msg " + s.toStdString()); });
        QObject::connect(&job, &ThreadNES::err, [this](const QString& s) { lines.push_back("err " + s.toStdString()); });
        QObject::connect(&job, &ThreadNES::set_progress, [this](int a, int b) { progress.emplace_back(a, b); });
        QObject::connect(&job, &ThreadNES::error, [this](int e) { lines.push_back("error(" + std::to_string(e) + ")"); });
    }
    void TearDown() override {
        orvane::testing::set_wait_hook(nullptr);
        orvane::testing::set_nes_script_dir(QString());
        NesFixture::TearDown();
    }

    // A fixture script of this folder into the mapper directory, under `as`.
    void add_script(const std::string& name, const std::string& as = "") {
        const QString to = mapper_dir + QString::fromStdString(as.empty() ? name : as);
        QFile::remove(to);
        ASSERT_TRUE(QFile::copy(QString::fromStdString(std::string(NES_SCRIPT_DIR) + "/" + name), to));
    }
    // A script of the test's own into the mapper directory.
    void write_script(const std::string& name, const std::string& text) {
        std::ofstream(mapper_dir.toStdString() + name, std::ios::binary) << text;
    }
    std::string script_line(const std::string& name) const { return "msg " + mapper_dir.toStdString() + name; }

    void run(const Fields& f) {
        job.job = f.job;
        job.file_name = f.file;
        job.script_name = f.script;
        job.prg_size = f.prg_size;
        job.chr_size = f.chr_size;
        job.mapper_number = f.mapper;
        job.ram_size = f.ram_size;
        job.verify = f.verify;
        job.synphi2 = f.synphi2;
        lines.clear();
        progress.clear();
        clear();
        job.run();
        EXPECT_EQ(progress.empty() ? std::make_pair(0, 0) : progress.back(), std::make_pair(1, 1));
        EXPECT_EQ(job.job_buffer, nullptr);
    }
    void insert(std::shared_ptr<sim::NesCartridge> c) {
        cart = std::move(c);
        dev->insert(cart);
    }
    bool cartridge_untouched() const {
        return cart->writes().empty() && cart->reads().empty() && cart->flash_data().empty() &&
               cart->data_reads().empty();
    }

    std::string first_data_read() const {
        for (const auto& l : trace.lines)
            if (l.rfind("data@", 0) == 0) return l;
        return "";
    }

    QString file(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    QTemporaryDir dir;
    QString mapper_dir;
    ThreadNES job;
    Lines lines;  // "ok|msg|err <text>" and "error(n)", in order
    std::vector<std::pair<int, int>> progress;
    Bytes ram = pattern(0x2000, 9);
};

// ---- Dump ----

struct DumpCase {
    const char* name;
    int32_t chr_size;
    int32_t ram_size;
    int32_t mapper;
    sim::NesMirroring mirroring;
};

class NesDump : public NesJob, public ::testing::WithParamInterface<DumpCase> {};

TEST_P(NesDump, WritesTheInesImageWithItsHeader) {
    const DumpCase& c = GetParam();
    insert(std::make_shared<sim::NesCartridge>(prg, chr, 0x2000, c.mirroring));
    const QString out = file("dump.nes");
    run({0, out, "0.nut", 0x8000, c.chr_size, c.mapper, c.ram_size});

    const Bytes used_chr = c.chr_size ? chr : Bytes();
    const Bytes want = ines(prg, used_chr, c.mapper, c.ram_size != 0, c.mirroring == sim::NesMirroring::Vertical);
    EXPECT_EQ(read_all(out), want);
    Lines expected = {"ok Start dump cartridge please wait...", script_line("0.nut"), "msg Start dump PRG...",
                      "msg Dump PRG finish."};
    if (c.chr_size) expected.insert(expected.end(), {"msg Start dump CHR...", "msg Dump CHR finish."});
    expected.push_back("msg PRG CRC: 0x" + hex8(crc_of(prg)));
    if (c.chr_size) expected.push_back("msg CHR CRC: 0x" + hex8(crc_of(chr)));
    expected.insert(expected.end(), {"msg Save file " + std::to_string(want.size()) + " Bytes(CRC32:0x" +
                                         hex(crc_of(want)) + "):",
                                     "msg " + out.toStdString(), "error(1)"});
    EXPECT_EQ(lines, expected);

    // The 8 KiB at CPU 0xE000 come first and give the script its CRC; the mirroring
    // query comes only after the script's reads.
    EXPECT_EQ(first_data_read(), "data@E000+8192");
    EXPECT_EQ(job.crc, orvane::crc32(prg.data() + 0x6000, 0x2000));
    const auto query = std::find(trace.lines.begin(), trace.lines.end(), "cmd 12@0+0");
    ASSERT_NE(query, trace.lines.end());
    EXPECT_TRUE(std::none_of(query, trace.lines.end(), [](const std::string& l) { return l.rfind("data", 0) == 0; }));
}

INSTANTIATE_TEST_SUITE_P(
    Headers, NesDump,
    ::testing::Values(DumpCase{"ChrAndBattery", 0x2000, 0x2000, 0, sim::NesMirroring::Vertical},
                      DumpCase{"NoChr", 0, 0x2000, 0, sim::NesMirroring::Vertical},
                      DumpCase{"NoBatteryHorizontal", 0x2000, 0, 0, sim::NesMirroring::Horizontal},
                      DumpCase{"MapperAbove15", 0x2000, 0, 0xA7, sim::NesMirroring::Vertical}),
    [](const ::testing::TestParamInfo<DumpCase>& info) { return std::string(info.param.name); });

TEST_F(NesJob, DumpedMapperAbove15FlashesThroughItsOwnScript) {
    add_script("0.nut", "167.nut");
    const QString out = file("dump.nes");
    run({0, out, "0.nut", 0x8000, 0x2000, 167, 0x2000});
    ASSERT_EQ(lines.back(), "error(1)");

    insert(std::make_shared<sim::NesCartridge>(Bytes(0x8000, 0xFF), Bytes(0x2000, 0xFF), 0x2000));
    run({1, out, "0.nut", 0, 0, 0, 0});
    EXPECT_EQ(job.mapper_number, 167);
    EXPECT_EQ(lines[2], "msg Mapper 167,size " + std::to_string(16 + 0x8000 + 0x2000));
    EXPECT_EQ(lines[3], script_line("167.nut"));
    EXPECT_EQ(lines.back(), "error(1)");
    EXPECT_EQ(cart->prg(), prg);
    EXPECT_EQ(cart->chr(), chr);
}

// ---- Flash ----

struct FlashCase {
    const char* name;
    std::size_t prg_size;
    std::size_t chr_size;
    int mapper;
    bool magic;
};

class NesFlash : public NesJob, public ::testing::WithParamInterface<FlashCase> {};

TEST_P(NesFlash, PutsTheFileOntoABlankCartridge) {
    const FlashCase& c = GetParam();
    add_script("0.nut", std::to_string(c.mapper) + ".nut");
    const Bytes new_prg = pattern(c.prg_size, 21), new_chr = pattern(c.chr_size, 22);
    Bytes image = ines(new_prg, new_chr, c.mapper, true, true);
    if (!c.magic) std::fill(image.begin(), image.begin() + 4, 0);
    const QString from = file("cart.nes");
    write_all(from, image);
    insert(std::make_shared<sim::NesCartridge>(Bytes(c.prg_size, 0xFF), Bytes(c.chr_size, 0xFF), 0x2000));
    job.crc = 0x5EED;

    // The panel's sizes and script play no part.
    run({1, from, "none.nut", 0x4000, 0, 3, 0});

    const std::string script = std::to_string(c.mapper) + ".nut";
    Lines expected = {"ok Start flash cartridge please wait...", "msg Read rom file " + from.toStdString(),
                      "msg Mapper " + std::to_string(c.mapper) + ",size " + std::to_string(image.size()),
                      script_line(script), "msg Start erase PRG...", "msg Erase PRG finish."};
    if (c.chr_size) expected.insert(expected.end(), {"msg Start erase CHR...", "msg Erase CHR finish."});
    expected.insert(expected.end(), {"msg Start flash PRG...", "msg Flash PRG finish."});
    if (c.chr_size) expected.insert(expected.end(), {"msg Start flash CHR...", "msg Flash CHR finish."});
    expected.insert(expected.end(), {"msg Flash finish.", "error(1)"});
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(cart->prg(), new_prg);
    if (c.chr_size) {
        EXPECT_EQ(cart->chr(), new_chr);
    }
    EXPECT_EQ(job.prg_size, int32_t(c.prg_size));
    EXPECT_EQ(job.chr_size, int32_t(c.chr_size));
    // No CRC read, and the crc of the last dump stays for the script.
    EXPECT_EQ(job.crc, 0x5EEDu);
    EXPECT_EQ(std::count(trace.lines.begin(), trace.lines.end(), "data@E000+8192"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, NesFlash,
    ::testing::Values(FlashCase{"Mapper0", 0x8000, 0x2000, 0, true},
                      FlashCase{"MapperAbove15", 0x8000, 0x2000, 0xA7, true},
                      FlashCase{"NoMagic", 0x8000, 0x2000, 0x42, false},
                      FlashCase{"Exactly16400Bytes", 0x4000, 0, 0, true}),
    [](const ::testing::TestParamInfo<FlashCase>& info) { return std::string(info.param.name); });

TEST_F(NesJob, FlashRefusesAFileItCannotTakeWholeBeforeAnyScript) {
    const QString path = file("cart.nes");
    const std::string p = path.toStdString();
    const Bytes one_bank = ines(pattern(0x4000, 1), {}, 0, false, false);
    Bytes two_banks_declared = one_bank;
    two_banks_declared[4] = 2;
    const struct {
        const char* what;
        Bytes file;  // empty: no file at all
        Lines lines;
    } cases[] = {
        {"16399 bytes", slice(one_bank, 0, 16399), {"err Load rom file error(size error): " + p}},
        {"no file", {}, {"err Load rom file error(size error): " + p, "err No such file or directory"}},
        {"header declares more than the file holds",
         two_banks_declared,
         {"msg Read rom file " + p, "msg Mapper 0,size 16400",
          "err Load rom file error(the header declares 32784 bytes, the file holds 16400): " + p}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(path);
        if (!c.file.empty()) write_all(path, c.file);
        run({1, path});
        Lines expected = {"ok Start flash cartridge please wait..."};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        expected.push_back("error(0)");
        EXPECT_EQ(lines, expected);
        EXPECT_TRUE(cartridge_untouched());
    }
}

// ---- SRAM read ----

TEST_F(NesJob, ReadSramWritesTheRamImage) {
    // 1 KiB, below what the 8 KiB CRC read needs: the buffer still holds that read.
    for (int32_t ram_size : {0x2000, 0x400}) {
        SCOPED_TRACE(ram_size);
        cart->set_prg_ram(ram);
        const QString out = file("game.sav");
        run({2, out, "0.nut", 0x8000, 0x2000, 0, ram_size});
        const Bytes want = slice(ram, 0, std::size_t(ram_size));
        EXPECT_EQ(read_all(out), want);
        EXPECT_EQ(lines, (Lines{"ok Start read sram please wait...", script_line("0.nut"), "msg Read SRAM...",
                                "msg SRAM read finish.", "msg SRAM CRC: 0x" + hex8(crc_of(want)),
                                "msg Save file " + std::to_string(ram_size) + " Bytes(CRC32:0x" +
                                    hex(crc_of(want)) + "):",
                                "msg " + out.toStdString(), "error(1)"}));
        EXPECT_EQ(first_data_read(), "data@E000+8192");
    }
}

TEST_F(NesJob, ReadSramWithoutARamSizeIsRefused) {
    run({2, file("game.sav"), "0.nut", 0x8000, 0x2000, 0, 0});
    EXPECT_EQ(lines, (Lines{"ok Start read sram please wait...", "err Sram size can not null.", "error(0)"}));
    EXPECT_TRUE(cartridge_untouched());
    EXPECT_FALSE(QFile::exists(file("game.sav")));
}

// A dump or SRAM read that fails writes nothing: an existing file keeps its bytes.
TEST_F(NesJob, AFailedDumpOrSramReadLeavesTheFileAsItWas) {
    write_script("fails.nut", "function cpu_dump(d, size, crc) { throw \"worn contacts\"; }\n"
                              "function ram_dump(d, size, crc) { throw \"worn contacts\"; }\n");
    const QString folder = dir.filePath("saves"), out = folder + "/old.bin";
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const Bytes old_bytes = pattern(5000, 3);
    write_all(out, old_bytes);
    for (int32_t job_number : {0, 2}) {
        for (bool script_fails : {true, false}) {
            SCOPED_TRACE(std::to_string(job_number) + (script_fails ? " script fails" : " folder read-only"));
            std::optional<plat_test::AsOrdinaryUser> user;
            if (!script_fails) {
                ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
                user.emplace();
                ASSERT_TRUE(user->holds());
            }
            run({job_number, out, script_fails ? "fails.nut" : "0.nut", 0x8000, 0, 0, 0x2000});
            user.reset();
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
            ASSERT_GE(lines.size(), 3u);
            const Lines tail(lines.end() - (script_fails ? 2 : 3), lines.end());
            if (script_fails)
                EXPECT_EQ(tail, (Lines{"err Script execute error.", "error(0)"}));
            else
                EXPECT_EQ(tail, (Lines{"err Can not write file :" + out.toStdString(), "err Permission denied",
                                       "error(0)"}));
            EXPECT_EQ(read_all(out), old_bytes);
            EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                      QStringList{"old.bin"});
        }
    }
}

// ---- SRAM write ----

struct WriteCase {
    const char* name;
    std::size_t file_size;
    int32_t ram_size;
    int32_t verify;
    const char* script;
    bool matches;
};

class NesWriteSram : public NesJob, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(NesWriteSram, WritesTheFirstRamSizeBytesAndReadsBack) {
    const WriteCase& c = GetParam();
    add_script("0-badram.nut");
    const Bytes save = pattern(c.file_size, 31);
    ASSERT_NE(save[0], 0);  // the faulty board's RAM loses it
    const QString from = file("new.sav");
    write_all(from, save);
    const Bytes image = slice(save, 0, std::size_t(c.ram_size));

    run({3, from, c.script, 0x8000, 0x2000, 5, c.ram_size, c.verify});

    Lines expected = {"ok Start write sram please wait...",
                      "msg Read sram file " + from.toStdString() + "(0x" + hex(crc_of(image)) + ")",
                      "msg Mapper 5,size " + std::to_string(c.file_size), script_line(c.script),
                      "msg Write SRAM...", "msg SRAM write finish."};
    if (c.verify == 0) {
        expected.insert(expected.end(), {"msg Write finish.", "error(1)"});
    } else {
        expected.insert(expected.end(), {"ok Check write...", "msg Read SRAM...", "msg SRAM read finish."});
        if (c.matches)
            expected.insert(expected.end(), {"ok Check success.", "msg Write finish.", "error(1)"});
        else
            expected.insert(expected.end(), {"err Check failure.", "msg Write finish.", "error(0)"});
        EXPECT_EQ(job.job, 2);  // the read-back ran as an SRAM read
    }
    EXPECT_EQ(lines, expected);
    Bytes on_cart = image;
    if (!c.matches) on_cart[0] = 0;
    EXPECT_EQ(slice(cart->prg_ram(), 0, std::size_t(c.ram_size)), on_cart);
}

INSTANTIATE_TEST_SUITE_P(
    Saves, NesWriteSram,
    ::testing::Values(WriteCase{"NoVerify", 0x2000, 0x2000, 0, "0.nut", true},
                      WriteCase{"Verified", 0x2000, 0x2000, 1, "0.nut", true},
                      WriteCase{"VerifySlotEmpty", 0x2000, 0x2000, -1, "0.nut", true},
                      WriteCase{"FileLargerThanRam", 0x3000, 0x2000, 1, "0.nut", true},
                      WriteCase{"RamBelow8KiB", 0x400, 0x400, 1, "0.nut", true},
                      WriteCase{"ReadBackDiffers", 0x2000, 0x2000, 1, "0-badram.nut", false}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// Bytes the read-back leaves unread are cleared first, so they cannot pass for what was
// written.
TEST_F(NesJob, WhatTheReadBackLeavesUnreadIsNoMatch) {
    // A script that moves nothing, and one that moves only the first 8 KiB of 16.
    write_script("idle.nut", "function ram_dump(d, size, crc) {}\n");
    write_script("half.nut", "function ram_dump(d, size, crc) { ram_read_write(d, 0x6000, 0x2000); }\n");
    cart = std::make_shared<sim::NesCartridge>(prg, chr, 0x4000);
    dev->insert(cart);
    const Bytes save = pattern(0x4000, 8);
    write_all(file("new.sav"), save);
    for (const char* script : {"idle.nut", "half.nut"}) {
        SCOPED_TRACE(script);
        cart->set_prg_ram(save);  // what was not written is there already
        run({3, file("new.sav"), script, 0x8000, 0x2000, 0, 0x4000, 1});
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(Lines(lines.end() - 3, lines.end()), (Lines{"err Check failure.", "msg Write finish.", "error(0)"}));
    }
}

TEST_F(NesJob, WriteSramRefusesWhatDoesNotFitTheRam) {
    const QString from = file("new.sav");
    const std::string p = from.toStdString();
    const struct {
        const char* what;
        std::size_t file_size;
        int32_t ram_size;
        std::string line;
    } cases[] = {
        {"no RAM size", 0x2000, 0, "err Please set RAM SIZE."},
        {"file smaller than the RAM", 0x1FFF, 0x2000, "err Load sram file error(size error): " + p},
        {"empty file", 0, 0x2000, "err Load sram file error(size error): " + p},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_all(from, pattern(c.file_size, 4));
        run({3, from, "0.nut", 0x8000, 0x2000, 0, c.ram_size, 1});
        EXPECT_EQ(lines, (Lines{"ok Start write sram please wait...", c.line, "error(0)"}));
        EXPECT_TRUE(cartridge_untouched());
    }
}

// A flash or SRAM write that fails part way says how much reached the cartridge, which
// keeps what it got.
TEST_F(NesJob, AFailedWriteSaysHowFarItGot) {
    write_script("0.nut", "function cpu_erase(d, size, crc) {}\n"
                          "function ppu_erase(d, size, crc) {}\n"
                          "function cpu_flash(d, size, n) {\n"
                          "  prg_flash(d, 0x8000, 0x400); prg_flash(d, 0x8400, 0x400); throw \"chip stopped\"; }\n"
                          "function ppu_flash(d, size, n) { chr_flash(d, 0, 0x400); throw \"chip stopped\"; }\n"
                          "function ram_dump(d, size, crc) {\n"
                          "  ram_read_write(d, 0x6000, 0x400); throw \"battery low\"; }\n");
    const std::string script = mapper_dir.toStdString() + "0.nut";
    const Bytes new_prg = pattern(0x8000, 41), new_chr = pattern(0x2000, 42);
    write_all(file("cart.nes"), ines(new_prg, new_chr, 0, false, true));
    insert(std::make_shared<sim::NesCartridge>(Bytes(0x8000, 0xFF), Bytes(0x2000, 0xFF), 0x2000));
    run({1, file("cart.nes")});
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(Lines(lines.end() - 3, lines.end()),
              (Lines{"err Script execute error:" + script,
                     "err Flash data sent before the failure: PRG 2048 of 32768 bytes, CHR 1024 of 8192 bytes.",
                     "error(0)"}));
    EXPECT_EQ(slice(cart->prg(), 0, 0x800), slice(new_prg, 0, 0x800));
    EXPECT_EQ(slice(cart->prg(), 0x800, 0x7800), Bytes(0x7800, 0xFF));

    write_all(file("new.sav"), ram);
    run({3, file("new.sav"), "0.nut", 0x8000, 0x2000, 0, 0x2000, 1});
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(Lines(lines.end() - 3, lines.end()),
              (Lines{"err Script execute error:" + script, "err Written before the failure: 1024 of 8192 bytes.",
                     "error(0)"}));
    EXPECT_EQ(slice(cart->prg_ram(), 0, 0x400), slice(ram, 0, 0x400));
}

// ---- Every job ----

// An empty script name (the panel lists no script) names the mapper directory itself.
TEST_F(NesJob, AnEmptyScriptNameNamesTheMapperDirectory) {
    write_all(file("new.sav"), ram);
    for (bool directory_there : {true, false}) {
        if (!directory_there) orvane::testing::set_nes_script_dir(dir.filePath("missing") + "/");
        const std::string shown = "msg " + orvane::nes_script_dir().toStdString();
        for (int32_t job_number : {0, 2, 3}) {
            SCOPED_TRACE(std::to_string(job_number) + (directory_there ? " with" : " without") + " the directory");
            run({job_number, job_number == 3 ? file("new.sav") : file("out.bin"), "", 0x8000, 0x2000, 0, 0x2000});
            ASSERT_GE(lines.size(), 4u);
            const std::string failure = job_number == 3 ? "err Script execute error:" + shown.substr(4)
                                                        : "err Script execute error.";
            if (directory_there) {
                EXPECT_NE(std::find(lines.begin(), lines.end(), shown), lines.end());
                const auto core = std::find(lines.begin(), lines.end(), "err dump core script error\n");
                ASSERT_NE(core, lines.end()) << ::testing::PrintToString(lines);
                EXPECT_EQ(*(core + 1), failure);
            } else {
                EXPECT_EQ(Lines(lines.end() - 3, lines.end()),
                          (Lines{shown, "err Script fail not exists.", "error(0)"}));
            }
            EXPECT_EQ(lines.back(), "error(0)");
            EXPECT_FALSE(QFile::exists(file("out.bin")));
        }
    }
}

TEST_F(NesJob, AJobOutsideTheFourPrintsItsFieldsAndTouchesNothing) {
    for (int32_t verify : {1, 0}) {
        SCOPED_TRACE(verify);
        run({7, file("x.nes"), "0.nut", 0x8000, 0x2000, 5, 0x2000, verify});
        EXPECT_EQ(lines, (Lines{"msg " + file("x.nes").toStdString(), "msg MMC:5,P:32768,C:8192",
                                verify ? "msg Check afterwrite." : "msg Not Check afterwrite.", "error(1)"}));
        EXPECT_TRUE(cartridge_untouched());
    }
}

TEST_F(NesJob, NoDeviceEndsEveryJobAtOnce) {
    dev->set_drive_present(false);
    for (int32_t job_number : {0, 1, 2, 3}) {
        SCOPED_TRACE(job_number);
        run({job_number, file("x.bin")});
        EXPECT_EQ(lines, (Lines{"err Device init error.", "error(0)"}));
    }
}

// Names that do not fit their fixed fields are refused before the cartridge is touched.
TEST_F(NesJob, PathsThatDoNotFitAreRefused) {
    const QString long_name = dir.path() + "/" + QString(259 - dir.path().size(), QLatin1Char('n'));
    ASSERT_EQ(long_name.size(), 260);
    for (int32_t job_number : {0, 1, 2, 3}) {
        SCOPED_TRACE(job_number);
        run({job_number, long_name});
        EXPECT_EQ(lines[1], "err File name too long (at most 259 characters):" + long_name.toStdString());
        EXPECT_EQ(lines.back(), "error(0)");
        EXPECT_TRUE(cartridge_untouched());
    }

    write_all(file("cart.nes"), ines(prg, chr, 0, false, true));
    for (int units : {255, 256}) {
        // A directory name that makes the path of "0.nut" `units` long.
        const QString script_dir = "/" + QString(units - 7, QLatin1Char('d')) + "/";
        orvane::testing::set_nes_script_dir(script_dir);
        const std::string path = (script_dir + "0.nut").toStdString();
        for (int32_t job_number : {0, 1}) {
            SCOPED_TRACE(std::to_string(units) + " units, job " + std::to_string(job_number));
            run({job_number, job_number == 0 ? file("out.nes") : file("cart.nes")});
            ASSERT_GE(lines.size(), 3u);
            if (units == 255)
                EXPECT_EQ(Lines(lines.end() - 3, lines.end()),
                          (Lines{"msg " + path, "err Script fail not exists.", "error(0)"}));
            else
                EXPECT_EQ(Lines(lines.end() - 2, lines.end()),
                          (Lines{"err Script path too long (at most 255 characters):" + path, "error(0)"}));
        }
    }
}

TEST_F(NesJob, SizesNoBufferCanHoldAreAnAllocationFailure) {
    const struct {
        int32_t job;
        int32_t prg, chr, ram;
    } cases[] = {{0, -1, 0x2000, 0}, {0, 0x8000, -1, 0}, {0, INT32_MAX, 0x2000, 0}, {2, 0x8000, 0, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.job);
        run({c.job, file("out.bin"), "0.nut", c.prg, c.chr, 0, c.ram});
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[1], "err Alloc memory failed.");
        EXPECT_TRUE(cartridge_untouched());
    }
}

// Marks each text it is asked for with its context.
class MarkingTranslator : public QTranslator {
public:
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char*, int) const override {
        return QStringLiteral("[") + QLatin1String(context) + QStringLiteral("]") + QString::fromUtf8(source);
    }
};

// The job's fixed failure texts go through the translation hook; its other lines do not.
TEST_F(NesJob, OnlyTheFixedFailureTextsAreTranslated) {
    MarkingTranslator marker;
    QCoreApplication::installTranslator(&marker);
    run({2, file("game.sav"), "0.nut", 0x8000, 0x2000, 0, 0});
    const Lines no_ram = lines;
    run({0, file("game.nes"), "0.nut", -1});
    const Lines no_buffer = lines;
    dev->set_drive_present(false);
    run({0, file("game.nes")});
    QCoreApplication::removeTranslator(&marker);
    EXPECT_EQ(no_ram, (Lines{"ok Start read sram please wait...", "err [ThreadNES]Sram size can not null.", "error(0)"}));
    EXPECT_EQ(no_buffer,
              (Lines{"ok Start dump cartridge please wait...", "err [ThreadNES]Alloc memory failed.", "error(0)"}));
    EXPECT_EQ(lines, (Lines{"err [ThreadNES]Device init error.", "error(0)"}));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
