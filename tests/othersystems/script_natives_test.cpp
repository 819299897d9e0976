// The natives a mapper script calls: their argument checks and error texts, what each
// sends to the simulated NES cartridge, and how they move the cursors of the job buffer.
#include <cstdio>

#include "othersystems/nes_commands.h"
#include "script_fixture.h"

using namespace nestest;
using Lines = std::vector<std::string>;

namespace {

const char* entry_point_of(int32_t job) {
    switch (job) {
    case 0: return "cpu_dump";
    case 1: return "cpu_flash";
    default: return "ram_dump";
    }
}

// The writes the cartridge received, as "command:address=value" separated by spaces.
std::string writes_text(const std::vector<sim::NesWrite>& writes) {
    std::string out;
    for (const auto& w : writes) {
        char text[24];
        std::snprintf(text, sizeof text, "%s%02X:%04X=%02X", out.empty() ? "" : " ", w.command, w.address, w.value);
        out += text;
    }
    return out;
}

// `pairs` address, value pairs after `prefix`: (start + i, i & 0xFF) for the first `good`,
// then a string and a null.
std::string call_with_pairs(const std::string& prefix, int pairs, int good, int start) {
    std::string call = prefix;
    for (int i = 0; i < pairs; ++i)
        call += i < good ? ", " + std::to_string(start + i) + ", " + std::to_string(i & 0xFF) : ", \"x\", null";
    return call + ")";
}

std::string overrun_text(uint32_t length, int32_t cursor, int32_t total) {
    return std::to_string(length) + " bytes at offset " + std::to_string(cursor) + " do not fit the job buffer of " +
           std::to_string(total) + " bytes";
}

class Natives : public ScriptJob {
protected:
    void SetUp() override {
        ScriptJob::SetUp();
        insert_blank_cartridge();  // so that the erase poll of a flash job passes at once
    }
    // A job whose entry point makes `call`: a dump of 32 KiB PRG (and `chr` CHR), a flash of
    // the same, or 8 KiB of PRG-RAM.
    void prepare_call(int32_t job_number, const std::string& call, int32_t chr = 0) {
        const std::string script = std::string("function ") + entry_point_of(job_number) + "(d, a, b) {\n" + call +
                                   "\n}\nfunction ppu_dump(d, a, b) {}\n";
        if (job_number <= 1) prepare(job_number, script_file(script), 0x8000, chr);
        else prepare(job_number, script_file(script), 0, 0, 0x2000);
    }
};

TEST_F(Natives, ArgumentChecksInOrderWithTheirTexts) {
    struct Case {
        int32_t job;
        const char* call;
        const char* error;   // "" when the call succeeds
        const char* writes;  // what the cartridge's buses received
        std::size_t files;   // command files sent
        int pending;         // writes left in the queue
    };
    const char* const kNumber = "argument number error";
    const char* const kType = "argument type error";
    const char* const kD = "1st argument must be d (userpointer)";
    const Case cases[] = {
        {0, "cpu_write(d, 0x8000, 0x01, 0xA000)", "", "13:8000=01", 1, 0},  // the trailing address is ignored
        {0, "cpu_write(d, 0x8000)", kNumber, "", 0, 0},
        {0, "cpu_write(d)", kNumber, "", 0, 0},
        {0, "cpu_write(d, 0x8000, 1.5)", kType, "", 0, 0},
        {0, "cpu_write(d, 0x8000, 1, 0xA000, \"x\")", kType, "", 0, 1},  // the first pair stays queued
        {0, "cpu_write(null, 0x8000, 1)", "", "13:8000=01", 1, 0},      // `d` is not looked at
        {0, "cpu_read(d, 0x8000)", kNumber, "", 0, 0},
        {0, "cpu_read(d, 0x8000, 1.0)", kType, "", 0, 0},
        {0, "cpu_read(d, \"32768\", 16)", kType, "", 0, 0},
        {0, "cpu_read(true, null, 16)", kType, "", 0, 0},  // types come before `d`
        {0, "cpu_read(null, 0x8000, 1)", kD, "", 0, 0},
        {0, "ppu_read(d, 0)", kNumber, "", 0, 0},
        {0, "ppu_read(d, 0, false)", kType, "", 0, 0},
        {0, "ppu_read({}, 0, 16)", kD, "", 0, 0},
        {0, "cpu_wd(d, 0x8000)", kNumber, "", 0, 0},
        {0, "cpu_wd(d, 0.5, 16)", kType, "", 0, 0},
        {0, "cpu_wd(d, 0x8000, 16, 0xA000, \"1\")", kType, "", 0, 0},
        {0, "cpu_wd(d, 0x8000, 16, 0xA000, 1, 0xC000)", "", "13:A000=01", 1, 0},
        {0, "cpu_wd([], 0x8000, 16)", kD, "", 0, 0},
        {0, "ppu_wd(d, 0x8000)", kNumber, "", 0, 0},
        {0, "set_synphi2(d)", kNumber, "", 0, 0},
        {0, "set_synphi2(d, 1.0)", kType, "", 0, 0},
        {0, "set_synphi2(null, 0)", "", "", 0, 0},
        {0, "show_log(d)", kNumber, "", 0, 0},
        {0, "show_log(d, 5)", "show_log:wrong parameter", "", 0, 0},
        {0, "show_log(null, \"x\")", kD, "", 0, 0},
        {1, "flash_configure(d, 1, 2, 3)", kNumber, "", 0, 0},
        {1, "flash_configure(d, 1, 2, 3, \"4\")", kType, "", 0, 0},
        {1, "flash_configure(null, 1, 2, 3, 4)", "", "", 1, 0},
        {1, "cpu_write_flash(d, 0x8000)", kNumber, "", 0, 0},
        {1, "cpu_write_flash(d, 0x8000, 0.5)", kType, "", 0, 0},
        {1, "cpu_write_flash(null, 0x8000, 0xF0)", "", "06:8000=F0", 1, 0},
        {1, "ppu_write(d, 0)", kNumber, "", 0, 0},
        {1, "ppu_write(d, 0, null)", kType, "", 0, 0},
        {1, "ppu_write(d, 0x1000, 0xF0, 0x1001)", "", "08:1000=F0", 1, 0},
        {1, "prg_flash(d, 0x8000)", kNumber, "", 0, 0},
        {1, "prg_flash(d, 0x8000, \"16\")", kType, "", 0, 0},
        {1, "prg_flash(null, 0x8000, 16)", kD, "", 0, 0},
        {1, "chr_flash(d, 0)", kNumber, "", 0, 0},
        {1, "chr_flash(d, 0, 16.0)", kType, "", 0, 0},
        {1, "chr_flash(true, 0, 16)", kD, "", 0, 0},
        {1, "cpu_write(d, 0x8000)", kNumber, "", 0, 0},
        {2, "ram_read_write(d, 0x6000)", kNumber, "", 0, 0},
        {2, "ram_read_write(null, 0x6000, 16)", kD, "", 0, 0},
        {3, "ram_read_write(d, 0x6000, [])", kType, "", 0, 0},
        {3, "ram_read_write(null, 0x6000, 16)", kD, "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.job) + ": " + c.call);
        orvane::reset_nes_state();
        open(kNew);
        prepare_call(c.job, c.call);
        const int32_t cpu = job.cpu_cursor, ppu = job.ppu_cursor;
        const bool fails = *c.error != '\0';
        EXPECT_EQ(run(), !fails);
        if (fails) {
            EXPECT_TRUE(has_err(std::string("AN ERROR HAS OCCURED [") + c.error + "]"));
            EXPECT_EQ(job.cpu_cursor, cpu);
            EXPECT_EQ(job.ppu_cursor, ppu);
            EXPECT_TRUE(progress.empty());
        } else {
            EXPECT_FALSE(has_err("AN ERROR"));
        }
        EXPECT_EQ(writes_text(cart->writes()), c.writes);
        EXPECT_EQ(dev->command_log().size(), c.files);
        EXPECT_EQ(int(orvane::pending_writes.count), c.pending);
    }
}

TEST_F(Natives, ReadsFillTheBufferAtTheirCursor) {
    open(kOld);
    cart = std::make_shared<sim::NesCartridge>(prg, chr, 0);
    dev->insert(cart);
    prepare_call(0,
                 "cpu_read(d, 0x8000, 0x4000)\n"
                 "cpu_read(d, 0x8000, 0x10000)\n"  // a length of 0 in its low 16 bits
                 "ppu_read(d, 0x5000, 0x400)",     // PPU space has 14 address bits
                 0x2000);
    EXPECT_TRUE(run());
    EXPECT_EQ(image(16, 0x4000), slice(prg, 0, 0x4000));
    EXPECT_EQ(image(16 + 0x4000, 16), Bytes(16, 0xEE));
    EXPECT_EQ(image(16 + 0x8000, 0x400), slice(chr, 0x1000, 0x400));
    EXPECT_EQ(job.cpu_cursor, 16400);
    EXPECT_EQ(job.ppu_cursor, 16 + 0x8000 + 0x400);
    const int total = job.total;
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{16400, total}, {16400, total}, {16 + 0x8400, total}}));
    auto reads = cart->reads();
    ASSERT_EQ(reads.size(), 9u);
    EXPECT_EQ(reads[7], (sim::NesRead{0x04, 0xB800, 2048}));
    EXPECT_EQ(reads[8], (sim::NesRead{0x07, 0x1000, 0x400}));
}

TEST_F(Natives, CpuWdSendsAtMost124OfTheFirst128Pairs) {
    cart = std::make_shared<sim::NesCartridge>(prg, chr, 0);
    dev->insert(cart);
    open(kNew);
    // 130 pairs: the last two are not looked at, whatever they hold.
    prepare_call(0, call_with_pairs("cpu_wd(d, 0x8000, 16", 130, 128, 0x9000));
    EXPECT_TRUE(run());
    ASSERT_EQ(dev->command_log().size(), 1u);
    EXPECT_EQ(blocks(0)[0][3], 124);
    const auto writes = cart->writes();
    ASSERT_EQ(writes.size(), 124u);
    EXPECT_EQ(writes.back(), (sim::NesWrite{0x13, 0x9000 + 123, 123}));
    EXPECT_EQ(image(16, 16), slice(prg, 0, 16));
    EXPECT_EQ(job.cpu_cursor, 32);
    EXPECT_EQ(orvane::pending_writes.count, 0);
}

TEST_F(Natives, PpuWdIsTheCpuBusNative) {
    cart = std::make_shared<sim::NesCartridge>(prg, chr, 0);
    dev->insert(cart);
    open(kNew);
    prepare_call(0, "ppu_wd(d, 0x8000, 0x800, 0xA000, 3)\nppu_wd(d, 0x5000, 0x400)", 0x2000);
    EXPECT_TRUE(run());
    // Both reads went to the CPU cursor; 0x5000 was not masked into PPU space (it is open bus).
    EXPECT_EQ(image(16, 0x800), slice(prg, 0, 0x800));
    Bytes open_bus(0x400);
    for (std::size_t i = 0; i < open_bus.size(); ++i) open_bus[i] = uint8_t((0x5000 + i) >> 8);
    EXPECT_EQ(image(16 + 0x800, 0x400), open_bus);
    EXPECT_EQ(job.cpu_cursor, 16 + 0xC00);
    EXPECT_EQ(job.ppu_cursor, 16 + 0x8000);
    EXPECT_EQ(writes_text(cart->writes()), "13:A000=03");
    EXPECT_EQ(blocks(1)[0], nes_block(0x13, 0x5000, 0x400));
}

TEST_F(Natives, WritesUnderPhi2WaitForTheNextRead) {
    open(kNew);
    std::vector<std::size_t> files_at_mark;
    on_line_hook = [&](const std::string& line) {
        if (line == "msg mark") files_at_mark.push_back(dev->command_log().size());
    };
    prepare_call(0, "set_synphi2(d, 1)\ncpu_write(d, 0x8000, 0)\nshow_log(d, \"mark\")\ncpu_read(d, 0x8000, 16)");
    EXPECT_TRUE(run());
    EXPECT_EQ(files_at_mark, (std::vector<std::size_t>{0}));
    ASSERT_EQ(dev->command_log().size(), 1u);
    EXPECT_EQ(blocks(0)[0], nes_block(0x13, 0x8000, 16, {0x00, 0x80, 0x00, 0x00}, 1));
    EXPECT_EQ(orvane::write_mode, 1);
}

TEST_F(Natives, AFaultyPairLeavesTheEarlierPairsForTheNextFlush) {
    open(kNew);
    prepare_call(0, "try { cpu_write(d, 0x8000, 1, 0xA000, \"x\") } catch (e) { show_log(d, e) }\n"
                    "cpu_write(d, 0xC000, 2)");
    EXPECT_TRUE(run());
    EXPECT_EQ(white_lines(), (Lines{"Start dump PRG...", "argument type error", "Dump PRG finish."}));
    ASSERT_EQ(dev->command_log().size(), 1u);
    EXPECT_EQ(writes_text(cart->writes()), "13:8000=01 13:C000=02");
}

TEST_F(Natives, BytesOutsideTheJobBufferAreRefused) {
    enum class Cursor { Cpu, Ppu };
    struct Case {
        int32_t job;
        Cursor cursor;
        int32_t from_end;  // the cursor, counted back from `total`; below -1000 an absolute -16
        const char* call;
        uint32_t length;
        bool fits;
    };
    const Case cases[] = {
        {0, Cursor::Cpu, 0x400, "cpu_read(d, 0x8000, 0x800)", 0x800, false},
        {0, Cursor::Cpu, 0x800, "cpu_read(d, 0x8000, 0x800)", 0x800, true},  // up to the last byte
        {0, Cursor::Cpu, -9999, "cpu_read(d, 0x8000, 16)", 16, false},
        {0, Cursor::Ppu, 0x10, "ppu_read(d, 0, 0x20)", 0x20, false},
        {0, Cursor::Cpu, 8, "cpu_wd(d, 0x8000, 16, 0xA000, 1)", 16, false},
        {1, Cursor::Cpu, 100, "prg_flash(d, 0x8000, 0x100)", 0x100, false},
        {1, Cursor::Ppu, 0, "chr_flash(d, 0, 1)", 1, false},
        {2, Cursor::Cpu, 0x2000, "ram_read_write(d, 0x6000, 0x2001)", 0x2001, false},
        {3, Cursor::Cpu, 0x2000, "ram_read_write(d, 0x6000, 0x2001)", 0x2001, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        orvane::reset_nes_state();
        open(kNew);
        prepare_call(c.job, c.call);
        int32_t& cursor = c.cursor == Cursor::Cpu ? job.cpu_cursor : job.ppu_cursor;
        cursor = c.from_end < -1000 ? -16 : job.total - c.from_end;
        const int32_t before = cursor;
        EXPECT_EQ(run(), c.fits);
        EXPECT_TRUE(guard_intact());
        if (c.fits) {
            EXPECT_EQ(cursor, job.total);
            continue;
        }
        EXPECT_TRUE(has_err("AN ERROR HAS OCCURED [" + overrun_text(c.length, before, job.total) + "]"));
        EXPECT_EQ(cursor, before);
        EXPECT_TRUE(dev->command_log().empty());
        EXPECT_TRUE(cart->reads().empty());
        if (c.job != 1) {
            EXPECT_TRUE(cart->data_reads().empty());  // the flash job's erase poll reads
        }
        EXPECT_EQ(buffer, Bytes(buffer.size(), 0xEE));
    }

    // No buffer at all.
    prepare_call(0, "cpu_read(d, 0x8000, 16)");
    job.job_buffer = nullptr;
    EXPECT_FALSE(run());
    EXPECT_TRUE(has_err(overrun_text(16, 16, 0)));
}

TEST_F(Natives, EveryPairOfAFlashOrPpuWriteGoesAsItsOwnKind) {
    open(kNew);
    // More pairs than the queue holds, in write mode 0, where a full queue would otherwise
    // go out as plain CPU writes.
    for (const char* native : {"ppu_write", "cpu_write_flash"}) {
        SCOPED_TRACE(native);
        clear();
        const uint8_t command = std::string(native) == "ppu_write" ? 0x08 : 0x06;
        prepare_call(1, call_with_pairs(std::string(native) + "(d", 130, 130, 0x1000));
        EXPECT_TRUE(run());
        const auto writes = cart->writes();
        ASSERT_EQ(writes.size(), 130u);
        for (std::size_t i = 0; i < writes.size(); ++i)
            EXPECT_EQ(writes[i], (sim::NesWrite{command, uint16_t(0x1000 + i), uint8_t(i)})) << i;
        EXPECT_EQ(orvane::pending_writes.count, 0);
    }
}

TEST_F(Natives, RamWriteMovesTheCursorByTheWholeLength) {
    open(kNew);
    prepare_call(3, "ram_read_write(d, 0x6000, 0x10010)");
    for (std::size_t i = 0; i < 16; ++i) buffer[16 + i] = uint8_t(i);
    EXPECT_TRUE(run());
    EXPECT_EQ(trace.lines, (Lines{"cmd 05@6000+16"}));
    EXPECT_EQ(slice(cart->prg_ram(), 0, 16), image(16, 16));
    EXPECT_EQ(job.cpu_cursor, 16 + 0x10010);
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{16 + 0x10010, job.total}}));
}

}  // namespace
