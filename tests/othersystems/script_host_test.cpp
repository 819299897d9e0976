// NES jobs run through their mapper scripts against the simulated NES cartridge: what the
// device received, what the job buffer holds, and the lines the job printed.
#include <algorithm>

#include "othersystems/nes_commands.h"
#include "othersystems/script_natives.h"
#include "script_fixture.h"

using namespace nestest;
using Lines = std::vector<std::string>;

namespace {

std::vector<sim::NesRead> reads_of(uint8_t command, uint16_t start, uint16_t piece, uint32_t size, uint16_t window) {
    std::vector<sim::NesRead> out;
    for (uint32_t done = 0; done < size; done += piece) out.push_back({command, uint16_t(start + done % window), piece});
    return out;
}

std::vector<std::pair<uint64_t, std::size_t>> data_reads_of(uint16_t start, uint32_t piece, uint32_t size,
                                                            uint32_t window) {
    std::vector<std::pair<uint64_t, std::size_t>> out;
    for (uint32_t done = 0; done < size; done += piece) out.emplace_back(start + done % window, piece);
    return out;
}

const Lines kDumpLines = {"Start dump PRG...", "Dump PRG finish.", "Start dump CHR...", "Dump CHR finish."};

class ScriptHost : public ScriptJob {
protected:
    // Queues and sends one flash-command sequence as the host's poll sees it land.
    static void send_prg_command(std::initializer_list<std::pair<uint16_t, uint8_t>> writes) {
        for (auto [address, value] : writes) orvane::queue_write(address, value);
        orvane::flush_writes_flash();
    }
};

TEST_F(ScriptHost, Mapper0DumpFillsPrgAndChrAtBothLevels) {
    for (const char* identity : {kNew, kOld}) {
        SCOPED_TRACE(identity);
        const bool old_firmware = std::string(identity) == kOld;
        open(identity);
        prepare(0, fixture_script("mapper0_dump.nut"), 0x8000, 0x2000);
        job.crc = 77;

        EXPECT_TRUE(run());
        EXPECT_EQ(white_lines(), (Lines{"Start dump PRG...", "PRG 32 KiB, CRC 77", "Dump PRG finish.",
                                        "Start dump CHR...", "Dump CHR finish."}));
        EXPECT_EQ(lines.size(), 5u);  // and no red line
        EXPECT_EQ(image(16, 0x8000), prg);
        EXPECT_EQ(image(16 + 0x8000, 0x2000), chr);
        EXPECT_TRUE(guard_intact());
        EXPECT_EQ(job.cpu_cursor, 16 + 0x8000);
        EXPECT_EQ(job.ppu_cursor, job.total);
        ASSERT_EQ(progress.size(), 16u + 4u);
        EXPECT_EQ(progress.front(), std::make_pair(16 + 0x800, job.total));
        EXPECT_EQ(progress.back(), std::make_pair(job.total, job.total));
        if (old_firmware) {
            auto expected = reads_of(0x04, 0x8000, 0x800, 0x8000, 0x8000);
            const auto ppu = reads_of(0x07, 0x0000, 0x800, 0x2000, 0x2000);
            expected.insert(expected.end(), ppu.begin(), ppu.end());
            EXPECT_EQ(cart->reads(), expected);
        } else {
            // From level 403 on plain reads cost no command: the data file alone.
            auto expected = data_reads_of(0x8000, 0x800, 0x8000, 0x8000);
            const auto ppu = data_reads_of(0x0000, 0x800, 0x2000, 0x2000);
            expected.insert(expected.end(), ppu.begin(), ppu.end());
            EXPECT_EQ(cart->data_reads(), expected);
            EXPECT_TRUE(dev->command_log().empty());
        }
    }
}

TEST_F(ScriptHost, ChrSizeZeroLeavesOutTheChrCallsAndLines) {
    open(kNew);
    prepare(0, fixture_script("mapper0_dump.nut"), 0x4000, 0);
    EXPECT_TRUE(run());
    EXPECT_EQ(white_lines(), (Lines{"Start dump PRG...", "PRG 16 KiB, CRC 0", "Dump PRG finish."}));
    EXPECT_EQ(image(16, 0x4000), slice(prg, 0, 0x4000));
    for (const auto& [offset, length] : cart->data_reads()) EXPECT_GE(offset, 0x8000u);

    insert_blank_cartridge();
    clear();
    prepare(1, fixture_script("flash.nut"), 0x8000, 0);
    std::copy(prg.begin(), prg.end(), buffer.begin() + 16);
    EXPECT_TRUE(run());
    EXPECT_EQ(white_lines(), (Lines{"Start erase PRG...", "Erase PRG finish.", "Start flash PRG...", "Flash PRG finish."}));
    EXPECT_EQ(cart->prg(), prg);
    EXPECT_EQ(cart->chr(), Bytes(0x2000, 0xFF));  // no PPU write and no CHR data
    for (const auto& w : cart->writes()) EXPECT_NE(w.command, 0x08);
    for (const auto& f : cart->flash_data()) EXPECT_EQ(f.command, 0x09);
    EXPECT_EQ(waits, 1);
}

TEST_F(ScriptHost, TheLastCallWhoseResultCountsDecides) {
    struct Case {
        const char* script;
        bool ok;
    };
    const Case cases[] = {
        // No CHR entry point for a cartridge with CHR: the dump fails after a good PRG.
        {"function cpu_dump(d, s, c) {}", false},
        // No PRG entry point, but the CHR one runs through: success as far as the host knows.
        {"function ppu_dump(d, s, c) {}", true},
        {"function cpu_dump(d, s, c) { throw \"bad\" } function ppu_dump(d, s, c) {}", true},
        {"function cpu_dump(d, s, c) {} function ppu_dump(d, s, c) { throw \"bad\" }", false},
        {"", false},
    };
    open(kNew);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        prepare(0, script_file(c.script), 0x8000, 0x2000);
        EXPECT_EQ(run(), c.ok);
        // The lines come whatever the calls return.
        EXPECT_EQ(white_lines(), kDumpLines);
    }
}

TEST_F(ScriptHost, DumpWithRegisterWritesUnderPhi2) {
    using W = sim::NesWrite;
    // From level 403 on each write travels in the batch of the read that follows it.
    open(kNew);
    prepare(0, fixture_script("bank_switch_dump.nut"), 0x8000, 0x2000);
    EXPECT_TRUE(run());
    EXPECT_EQ(white_lines(), kDumpLines);
    EXPECT_EQ(image(16, 0x8000), prg);
    EXPECT_EQ(image(16 + 0x8000, 0x2000), chr);
    EXPECT_EQ(cart->writes(), (std::vector<W>{{0x13, 0x8000, 0}, {0x13, 0xA000, 0x00}, {0x13, 0xA000, 0x81}}));
    EXPECT_EQ(trace.lines.front(), "cmd 13@8000+2048");
    EXPECT_EQ(blocks(0)[0], nes_block(0x13, 0x8000, 2048, {0x00, 0x80, 0x00, 0x00}, 1));
    EXPECT_EQ(blocks(1)[0], nes_block(0x13, 0x8800, 2048));  // the write went with the first read
    // 8 reads of bank 0, the fixed bank in 8 chunks of one read, 4 CHR reads.
    EXPECT_EQ(dev->command_log().size(), 8u + 8u + 4u);
    EXPECT_EQ(blocks(16)[0], nes_block(0x13, 0x0000, 2048, {0x00, 0xA0, 0x00, 0x00}, 1));
    EXPECT_EQ(blocks(18)[0], nes_block(0x13, 0x1000, 2048, {0x00, 0xA0, 0x81, 0x00}, 1));
    EXPECT_EQ(orvane::write_mode, 0);

    // Below it each waiting write goes out as a single write just before its read.
    open(kOld);
    prepare(0, fixture_script("bank_switch_dump.nut"), 0x8000, 0x2000);
    EXPECT_TRUE(run());
    EXPECT_EQ(image(16, 0x8000), prg);
    EXPECT_EQ(image(16 + 0x8000, 0x2000), chr);
    EXPECT_EQ(cart->writes(), (std::vector<W>{{0x05, 0x8000, 0}, {0x05, 0xA000, 0x00}, {0x05, 0xA000, 0x81}}));
    EXPECT_EQ(trace.lines[0], "cmd 05@8000+1");
    EXPECT_EQ(trace.lines[1], "cmd 04@8000+2048");
}

TEST_F(ScriptHost, EraseAndFlashAtBothLevels) {
    for (const char* identity : {kNew, kOld}) {
        SCOPED_TRACE(identity);
        orvane::reset_nes_state();
        // The board holds an older game; the job brings a new one.
        cart = std::make_shared<sim::NesCartridge>(pattern(0x8000, 7), pattern(0x2000, 8), 0);
        dev->insert(cart);
        open(identity);
        prepare(1, fixture_script("flash.nut"), 0x8000, 0x2000);
        std::copy(prg.begin(), prg.end(), buffer.begin() + 16);
        std::copy(chr.begin(), chr.end(), buffer.begin() + 16 + 0x8000);

        EXPECT_TRUE(run());
        EXPECT_EQ(white_lines(), (Lines{"Start erase PRG...", "Erase PRG finish.", "Start erase CHR...",
                                        "Erase CHR finish.", "Start flash PRG...", "Flash PRG finish.",
                                        "Start flash CHR...", "Flash CHR finish."}));
        EXPECT_EQ(lines.size(), 8u);
        EXPECT_EQ(cart->prg(), prg);
        EXPECT_EQ(cart->chr(), chr);
        EXPECT_TRUE(cart->rejected().empty());
        EXPECT_EQ(cart->flash_configs(), (std::vector<std::array<uint16_t, 4>>{{0xD555, 0xAAAA, 32, 0}}));
        EXPECT_EQ(waits, 2);  // each erase read back as erased at its first poll
        EXPECT_EQ(job.cpu_cursor, 16 + 0x8000);
        EXPECT_EQ(job.ppu_cursor, job.total);
        EXPECT_EQ(progress.back(), std::make_pair(job.total, job.total));
        // The polls: 1 KiB at CPU 0xE000 and at PPU 0x0000, with the plain reads.
        if (std::string(identity) == kOld) {
            const auto reads = cart->reads();
            ASSERT_EQ(reads.size(), 2u);
            EXPECT_EQ(reads[0], (sim::NesRead{0x04, 0xE000, 1024}));
            EXPECT_EQ(reads[1], (sim::NesRead{0x07, 0x0000, 1024}));
        } else {
            using Read = std::pair<uint64_t, std::size_t>;
            EXPECT_EQ(cart->data_reads(), (std::vector<Read>{{0xE000, 1024}, {0x0000, 1024}}));
        }
    }
}

TEST_F(ScriptHost, ErasePollGoesOnUntilTheFlashReadsErased) {
    open(kNew);
    // The script erases only the first sector; the one at 0xE000 reads erased at the third poll.
    const std::string script = script_file(
        "function cpu_erase(d, s, c) { cpu_write_flash(d, 0xD555, 0xAA, 0xAAAA, 0x55, 0xD555, 0x80, "
        "0xD555, 0xAA, 0xAAAA, 0x55, 0x8000, 0x30) }\n"
        "function cpu_flash(d, s, n) {}\n");
    prepare(1, script, 0x8000, 0);
    on_wait = [](int n) {
        if (n == 3) send_prg_command({{0xD555, 0xAA}, {0xAAAA, 0x55}, {0xD555, 0x80}, {0xD555, 0xAA}, {0xAAAA, 0x55}, {0xE000, 0x30}});
    };
    EXPECT_TRUE(run());
    EXPECT_EQ(waits, 3);
    EXPECT_EQ(white_lines(), (Lines{"Start erase PRG...", "Erase PRG finish.", "Start flash PRG...", "Flash PRG finish."}));
    using Read = std::pair<uint64_t, std::size_t>;
    EXPECT_EQ(cart->data_reads(), (std::vector<Read>{{0xE000, 1024}, {0xE000, 1024}, {0xE000, 1024}}));

    // Cancel while the poll waits: the job fails at once, with no further line.
    prepare(1, script, 0x8000, 0);
    cart = std::make_shared<sim::NesCartridge>(prg, chr, 0);
    dev->insert(cart);
    on_wait = [this](int n) {
        if (n == 2) job.cancel = 1;
    };
    EXPECT_FALSE(run());
    EXPECT_EQ(waits, 2);
    EXPECT_EQ(lines, (Lines{"msg Start erase PRG..."}));
}

TEST_F(ScriptHost, PrgRamReadAndWriteThroughOneEntryPoint) {
    open(kNew);
    const Bytes saved = pattern(0x2000, 5);
    cart->set_prg_ram(saved);
    prepare(2, fixture_script("prg_ram.nut"), 0, 0, 0x2000);
    job.crc = 0x1234;
    EXPECT_TRUE(run());
    EXPECT_EQ(white_lines(), (Lines{"Read SRAM...", "RAM 8192 bytes, CRC 4660", "SRAM read finish."}));
    EXPECT_EQ(image(16, 0x2000), saved);
    EXPECT_TRUE(guard_intact());
    EXPECT_EQ(progress.back(), std::make_pair(job.total, job.total));
    EXPECT_EQ(cart->writes(), (std::vector<sim::NesWrite>{{0x13, 0xA001, 0x80}, {0x13, 0xA001, 0x00}}));

    clear();
    const Bytes fresh = pattern(0x2000, 6);
    prepare(3, fixture_script("prg_ram.nut"), 0, 0, 0x2000);
    std::copy(fresh.begin(), fresh.end(), buffer.begin() + 16);
    EXPECT_TRUE(run());
    EXPECT_EQ(white_lines(), (Lines{"Write SRAM...", "RAM 8192 bytes, CRC 4660", "SRAM write finish."}));
    EXPECT_EQ(cart->prg_ram(), fresh);
    EXPECT_EQ(progress.back(), std::make_pair(job.total, job.total));
    // 1 KiB per call: 498 + 498 + 28 data bytes in one command file.
    EXPECT_EQ(trace.lines[1], "cmd 05@6000+498 05@61F2+498 05@63E4+28");
}

TEST_F(ScriptHost, AJobOutsideTheFourIsRefusedWithoutAScript) {
    open(kNew);
    for (int32_t number : {-1, 4, 7}) {
        prepare(number, fixture_script("mapper0_dump.nut"), 0x8000, 0x2000);
        EXPECT_FALSE(run());
        EXPECT_EQ(lines, (Lines{"msg Unknow operate!"}));
    }
    EXPECT_TRUE(trace.lines.empty());
}

TEST_F(ScriptHost, AScriptThatCannotBeLoadedFailsTheJob) {
    open(kNew);
    prepare(0, "/nonexistent/mapper/0.nut", 0x8000, 0x2000);
    EXPECT_FALSE(run());
    EXPECT_EQ(lines, (Lines{"err dump core script error\n"}));

    const std::string broken = script_file("function cpu_dump(d, s, c) {\n  local x = ;\n}\n", "broken.nut");
    prepare(0, broken, 0x8000, 0x2000);
    EXPECT_FALSE(run());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("err " + broken + " line = (2) column = (", 0), 0u);
    EXPECT_NE(lines[0].find(") : error expression expected\n"), std::string::npos);
    EXPECT_EQ(lines[1], "err dump core script error\n");

    // A top level that fails is reported by the library, then by the host.
    prepare(0, script_file("local t = {}; t.missing();", "top.nut"), 0x8000, 0x2000);
    EXPECT_FALSE(run());
    EXPECT_TRUE(has_err("AN ERROR HAS OCCURED [the index 'missing' does not exist]"));
    EXPECT_EQ(lines.back(), "err dump core script error\n");
    EXPECT_TRUE(white_lines().empty());
}

TEST_F(ScriptHost, ANativeOfAnotherJobIsAnOrdinaryMissingName) {
    open(kNew);
    prepare(0, script_file("function cpu_dump(d, s, c) { prg_flash(d, 0x8000, 16) }\nfunction ppu_dump(d, s, c) {}"),
            0x8000, 0);
    EXPECT_FALSE(run());
    EXPECT_TRUE(has_err("AN ERROR HAS OCCURED [the index 'prg_flash' does not exist]"));
    EXPECT_TRUE(has_err("*FUNCTION [cpu_dump()]"));
    EXPECT_TRUE(trace.lines.empty());
    EXPECT_EQ(white_lines(), (Lines{"Start dump PRG...", "Dump PRG finish."}));
}

TEST_F(ScriptHost, PrintIsARedLineCutAfter1023Units) {
    open(kNew);
    prepare(0, script_file("local s = \"\"; for (local i = 0; i < 1500; i++) s += \"\\xe9\";\n"
                           "print(s); print(s.slice(0, 1023)); print(\"abc\");\n"
                           "function cpu_dump(d, s, c) {}"),
            0x4000, 0);
    EXPECT_TRUE(run());
    const std::string e1023 = QString(1023, QChar(0xE9)).toStdString();
    EXPECT_EQ(lines, (Lines{"err " + e1023, "err " + e1023, "err abc", "msg Start dump PRG...", "msg Dump PRG finish."}));
}

TEST_F(ScriptHost, CancelStopsAScriptThatNeverReturns) {
    struct Case {
        const char* script;
        const char* mark;  // the line after which the user presses Cancel
        Lines white;       // the white lines of the run
    };
    const char* const kPpu = "function ppu_dump(d, s, c) { show_log(d, \"ppu\") }\n";
    const Case cases[] = {
        {"function cpu_dump(d, s, c) { show_log(d, \"looping\"); while (true) {} }", "msg looping",
         {"Start dump PRG...", "looping"}},
        // No catch in the script holds the stop up.
        {"function cpu_dump(d, s, c) { show_log(d, \"looping\");\n"
         "  while (true) { try { while (true) {} } catch (e) { show_log(d, \"caught \" + e) } } }",
         "msg looping", {"Start dump PRG...", "looping"}},
        // A loop of natives stops as well, between two calls.
        {"function cpu_dump(d, s, c) { show_log(d, \"looping\"); while (true) cpu_write(d, 0x8000, 0) }",
         "msg looping", {"Start dump PRG...", "looping"}},
        // So does the script's top level, which then fails to load.
        {"print(\"top\"); while (true) {}\nfunction cpu_dump(d, s, c) {}", "err top", {}},
    };
    open(kNew);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        prepare(0, script_file(std::string(c.script) + "\n" + kPpu), 0x8000, 0x2000);
        on_line_hook = [&](const std::string& line) {
            if (line == c.mark) job.cancel = 1;
        };
        EXPECT_FALSE(run());
        EXPECT_EQ(white_lines(), c.white);
        EXPECT_TRUE(has_err("AN ERROR HAS OCCURED [cancelled by the user]"));
        if (c.white.empty()) {
            EXPECT_EQ(lines.back(), "err dump core script error\n");
        }
    }
}

TEST_F(ScriptHost, TheReportOfARunawayRecursionStaysShort) {
    open(kNew);
    prepare(0, script_file("function deeper(n) { local m = n + 1; return 1 + deeper(m) }\n"
                           "function cpu_dump(d, s, c) { deeper(0) }"),
            0x4000, 0);
    EXPECT_FALSE(run());
    EXPECT_TRUE(has_err("AN ERROR HAS OCCURED [stack overflow]"));
    EXPECT_TRUE(has_err("FRAMES LEFT OUT"));
    // A few lines per frame shown, not tens of thousands: one red line per piece of the report.
    EXPECT_LT(lines.size(), 150u);
    EXPECT_EQ(white_lines(), (Lines{"Start dump PRG...", "Dump PRG finish."}));
}

TEST_F(ScriptHost, CallsPassRootDAndTheIntegersAndLeaveTheStackAsItWas) {
    HSQUIRRELVM vm = orvane::create_script_vm(&job);
    EXPECT_EQ(sq_gettop(vm), 1);  // the root table stays pushed
    orvane::register_native(vm, u"show_log", orvane::show_log);
    EXPECT_EQ(sq_gettop(vm), 1);
    const std::u16string source =
        u"function f(d, a, b) { show_log(d, (this == getroottable()) + \" \" + typeof d + \" \" + a + \" \" + b) }\n"
        u"function g(d, a, b) { throw \"no\" }";
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(vm, source.c_str(), SQInteger(source.size()), u"calls", SQTrue)));
    sq_pushroottable(vm);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(vm, 1, SQFalse, SQTrue)));
    sq_pop(vm, 1);

    const int32_t integers[2] = {5, int32_t(0xFEDCBA98u)};  // a CRC beyond 31 bits stays its 32 bits
    EXPECT_EQ(orvane::call_script_function(vm, u"f", &job, 2, integers), 0);
    EXPECT_EQ(sq_gettop(vm), 1);
    EXPECT_EQ(orvane::call_script_function(vm, u"missing", &job, 2, integers), -1);
    EXPECT_EQ(sq_gettop(vm), 1);
    EXPECT_LT(orvane::call_script_function(vm, u"g", &job, 2, integers), 0);
    EXPECT_EQ(sq_gettop(vm), 1);
    EXPECT_EQ(white_lines(), (Lines{"true userdata 5 -19088744"}));
    EXPECT_TRUE(has_err("AN ERROR HAS OCCURED [no]"));
    sq_pop(vm, 1);
    sq_close(vm);
}

}  // namespace
