// The target-0x0E commands as the simulated device receives them, byte for byte, and in
// the order the client touches the device's files.
#include <cstring>

#include "nes_fixture.h"
#include "othersystems/blowfish.h"
#include "sim/sim_blowfish.h"

using namespace nestest;
using namespace orvane;
using Lines = std::vector<std::string>;

namespace {

// Offsets 12 to 19 as old firmware expects them: enciphered under the device value with
// little-endian halves, by the simulator's own cipher.
Bytes enciphered(Bytes payload) {
    payload.resize(std::max<std::size_t>(payload.size(), 8), 0);
    auto le = [&](std::size_t at) {
        return uint32_t(payload[at]) | uint32_t(payload[at + 1]) << 8 | uint32_t(payload[at + 2]) << 16 |
               uint32_t(payload[at + 3]) << 24;
    };
    uint32_t l = le(0), r = le(4);
    sim::Blowfish(kDeviceValue).encrypt(l, r);
    for (int i = 0; i < 4; ++i) {
        payload[i] = uint8_t(l >> (8 * i));
        payload[4 + i] = uint8_t(r >> (8 * i));
    }
    return payload;
}

class NesCommands : public NesFixture {
protected:
    // A flash chip's erase sequence, queued and sent as flash-command writes.
    void erase_prg() {
        for (auto [a, v] : {std::pair<uint16_t, uint8_t>{0xD555, 0xAA}, {0xAAAA, 0x55}, {0xD555, 0x80},
                            {0xD555, 0xAA}, {0xAAAA, 0x55}, {0xD555, 0x10}})
            queue_write(a, v);
        flush_writes_flash();
    }
    void erase_chr() {
        for (auto [a, v] : {std::pair<uint16_t, uint8_t>{0x1555, 0xAA}, {0x0AAA, 0x55}, {0x1555, 0x80},
                            {0x1555, 0xAA}, {0x0AAA, 0x55}, {0x1555, 0x10}})
            queue_write(a, v);
        flush_writes_ppu();
    }
};

bool keyed_with_device_value() {
    BlowfishContext expected;
    blowfish_set_key(&expected, kDeviceValue.data(), 8);
    return std::memcmp(&blowfish_context, &expected, sizeof expected) == 0;
}

bool unkeyed() {
    const BlowfishContext zero{};
    return std::memcmp(&blowfish_context, &zero, sizeof zero) == 0;
}

TEST_F(NesCommands, IdentifySendsOneBlockAndRereadsTheRecord) {
    open(kOld);
    EXPECT_EQ(nes_identify_firmware(), 402);
    EXPECT_EQ(trace.lines, (Lines{"cmd 01@0+0", "status@2000+1024"}));
    ASSERT_EQ(blocks(0).size(), 1u);
    EXPECT_EQ(blocks(0)[0], nes_block(0x01, 0, 0));
}

TEST_F(NesCommands, LevelRules) {
    struct Case {
        const char* before;  // identified first, or null
        const char* identity;
        const char* build;
        int32_t level;
        bool keyed;
    };
    const Case cases[] = {
        {nullptr, "NES_PCB02_FW402", "20211008", 402, true},
        {nullptr, "NES_PCB02_FW403", "20211008", 403, false},
        {nullptr, "NES_PCB02_FW", "20211008", 0, true},
        {nullptr, "NES_L072_FW4", "20200101", 403, false},
        {nullptr, "GEN_PCB02_FW_V13", "20210926", 403, false},
        {nullptr, "GEN_PCB02_FW_V13", "20210925", 0, false},
        {"NES_PCB02_FW402", "GEN_PCB02_FW_V13", "20210925", 402, true},
        {"NES_L072_FW4", "MD_OTHER_FW", "20211008", 403, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.before ? c.before : "-") + " then " + c.identity + " " + c.build);
        reset_nes_state();
        if (c.before) open(c.before);
        EXPECT_EQ(open(c.identity, c.build), c.level);
        EXPECT_EQ(nes_firmware_level, c.level);
        EXPECT_TRUE(c.keyed ? keyed_with_device_value() : unkeyed());
    }
}

TEST_F(NesCommands, UnreadableRecordKeepsTheLevel) {
    open(kOld);
    dev->set_status_file_length(8192);  // the record is gone
    EXPECT_EQ(nes_identify_firmware(), 402);
    dev->set_drive_present(false);
    EXPECT_EQ(nes_identify_firmware(), 402);
}

TEST_F(NesCommands, OldProtocolReadsInChunksOfOneCommandAndOneReplyEach) {
    struct Case {
        void (*read)(uint32_t, uint8_t*, uint32_t);
        uint8_t command;
        uint32_t address;
        const Bytes& expected;
    };
    const Case cases[] = {{nes_cpu_read, 0x04, 0x8000, prg}, {nes_ppu_read, 0x07, 0x0000, chr}};
    open(kOld);
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.command));
        clear();
        Bytes buffer(5000, 0xEE);
        c.read(c.address, buffer.data(), 5000);
        char cmd[3][32];
        for (int k = 0; k < 3; ++k)
            std::snprintf(cmd[k], sizeof cmd[k], "cmd %02X@%X+%d", c.command, c.address + 2048 * k,
                          k < 2 ? 2048 : 904);
        EXPECT_EQ(trace.lines, (Lines{cmd[0], "status@0+2048", cmd[1], "status@0+2048", cmd[2], "status@0+1024"}));
        EXPECT_EQ(blocks(0)[0], nes_block(c.command, uint16_t(c.address), 2048));
        EXPECT_EQ(blocks(2)[0], nes_block(c.command, uint16_t(c.address + 4096), 904));
        EXPECT_EQ(buffer, slice(c.expected, 0, 5000));
    }
}

TEST_F(NesCommands, NewProtocolReadsTheDataFileWithNoCommand) {
    open(kNew);
    Bytes cpu(4096), ppu(1024);
    nes_cpu_read(0x18000, cpu.data(), 4096);  // only the low 16 bits reach the device
    nes_ppu_read(0x10000, ppu.data(), 1024);
    EXPECT_EQ(trace.lines, (Lines{"data@8000+4096", "data@0+1024"}));
    EXPECT_TRUE(dev->command_log().empty());
    EXPECT_EQ(cpu, slice(prg, 0, 4096));
    EXPECT_EQ(ppu, slice(chr, 0, 1024));
}

TEST_F(NesCommands, LengthsAreTakenAsTheirLow16Bits) {
    for (const char* identity : {kOld, kNew}) {
        SCOPED_TRACE(identity);
        open(identity);
        nes_cpu_read(0x8000, nullptr, 0);  // a null destination of length 0 is never touched
        nes_ppu_read(0x0000, nullptr, 0x10000);
        EXPECT_TRUE(trace.lines.empty());
    }
    open(kOld);
    Bytes buffer(16);
    nes_cpu_read(0x8000, buffer.data(), 0x10010);
    EXPECT_EQ(trace.lines, (Lines{"cmd 04@8000+16", "status@0+1024"}));
    clear();
    const Bytes data = pattern(16, 3);
    nes_cpu_write_data(0x6000, data.data(), 0x10000 + 10);
    EXPECT_EQ(trace.lines, (Lines{"cmd 05@6000+10"}));
}

TEST_F(NesCommands, PrgFlashDataIsEncipheredBelowTheNewProtocol) {
    const Bytes source = pattern(1000, 9);
    for (const char* identity : {kOld, kNew}) {
        SCOPED_TRACE(identity);
        const bool old_firmware = std::string(identity) == kOld;
        open(identity);
        erase_prg();
        clear();
        nes_prg_flash_data(0x8000, source.data(), 1000);

        EXPECT_EQ(trace.lines, (Lines{"cmd 09@8000+498 09@81F2+498 09@83E4+4"}));
        const std::vector<Bytes> sent = blocks(0);
        ASSERT_EQ(sent.size(), 3u);
        const uint16_t addresses[3] = {0x8000, 0x81F2, 0x83E4};
        const uint16_t lengths[3] = {498, 498, 4};
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            Bytes payload = slice(source, 498u * k, lengths[k]);
            // The last block's 4 data bytes and the 4 zeros after them are enciphered together.
            if (old_firmware) payload = enciphered(payload);
            EXPECT_EQ(sent[k], nes_block(0x09, addresses[k], lengths[k], payload));
            // The device deciphers with its own copy of the value and gets the source back.
            EXPECT_EQ(cart->flash_data().at(k).data, slice(source, 498u * k, lengths[k]));
        }
        EXPECT_EQ(slice(cart->prg(), 0, 1000), source);
        EXPECT_TRUE(cart->rejected().empty());
    }
}

TEST_F(NesCommands, ChrFlashAndCpuDataBelowTheNewProtocol) {
    open(kOld);
    erase_chr();
    clear();
    const Bytes tiles = pattern(600, 4);
    nes_chr_flash_data(0x0000, tiles.data(), 600);
    EXPECT_EQ(trace.lines, (Lines{"cmd 0A@0+498 0A@1F2+102"}));
    EXPECT_EQ(blocks(0)[1], nes_block(0x0A, 0x1F2, 102, enciphered(slice(tiles, 498, 102))));
    EXPECT_EQ(slice(cart->chr(), 0, 600), tiles);

    // CPU data travels in the clear at every level.
    clear();
    const Bytes ram = pattern(600, 5);
    nes_cpu_write_data(0x6000, ram.data(), 600);
    EXPECT_EQ(blocks(0)[0], nes_block(0x05, 0x6000, 498, slice(ram, 0, 498)));
    EXPECT_EQ(slice(cart->prg_ram(), 0, 600), ram);

    // A count of 0 is a command file of no blocks.
    clear();
    nes_prg_flash_data(0x8000, nullptr, 0);
    EXPECT_EQ(trace.lines, (Lines{"cmd"}));
    ASSERT_EQ(dev->command_log().size(), 1u);
    EXPECT_TRUE(dev->command_log()[0].bytes.empty());
}

TEST_F(NesCommands, BatchWithAndWithoutARead) {
    open(kOld);
    const uint16_t addresses[3] = {0x8000, 0xA000, 0xC000};
    const uint8_t values[3] = {1, 2, 3};
    const Bytes entries = {0x00, 0x80, 1, 0, 0x00, 0xA0, 2, 0, 0x00, 0xC0, 3, 0};

    nes_batch(0x1234, nullptr, 0, addresses, values, 3);
    EXPECT_EQ(trace.lines, (Lines{"cmd 13@0+1"}));  // and no reply read
    EXPECT_EQ(blocks(0)[0], nes_block(0x13, 0, 1, entries, 3));

    clear();
    Bytes buffer(3000);
    nes_batch(0x8000, buffer.data(), 3000, addresses, values, 3);
    EXPECT_EQ(trace.lines, (Lines{"cmd 13@8000+2048", "status@0+2048", "cmd 13@8800+952", "status@0+1024"}));
    EXPECT_EQ(blocks(0)[0], nes_block(0x13, 0x8000, 2048, entries, 3));
    EXPECT_EQ(blocks(1)[0], nes_block(0x13, 0x8800, 952, entries, 3));
    EXPECT_EQ(cart->writes().size(), 6u);  // the write list went with both chunks
    EXPECT_EQ(buffer, slice(prg, 0, 3000));
}

TEST_F(NesCommands, BatchCountIsAByteOfAtMost124) {
    std::vector<uint16_t> addresses(300);
    std::vector<uint8_t> values(300);
    for (std::size_t i = 0; i < 300; ++i) {
        addresses[i] = uint16_t(0x6000 + i);
        values[i] = uint8_t(i);
    }
    open(kNew);
    for (auto [count, n] : {std::pair<uint32_t, uint8_t>{124, 124}, {130, 124}, {259, 3}}) {
        SCOPED_TRACE(count);
        clear();
        nes_batch(0, nullptr, 0, addresses.data(), values.data(), count);
        ASSERT_EQ(blocks(0).size(), 1u);
        EXPECT_EQ(blocks(0)[0][3], n);
        EXPECT_EQ(cart->writes().size(), n);
        EXPECT_TRUE(cart->rejected().empty());
    }
}

TEST_F(NesCommands, A125thWriteSendsTheFullQueueFirstAndLosesNothing) {
    struct Case {
        const char* identity;
        uint8_t mode;
        uint8_t single;  // the single writes the full queue goes out as; 0: one batch
    };
    const Case cases[] = {{kOld, 0, 0x05}, {kNew, 0, 0}, {kOld, 1, 0x05}, {kOld, 2, 0x0D}, {kNew, 1, 0}};
    std::vector<std::pair<uint16_t, uint8_t>> queued;
    for (uint32_t i = 0; i < 125; ++i) queued.emplace_back(uint16_t(0x6000 + i), uint8_t(0x80 + i));

    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.identity) + " mode " + std::to_string(c.mode));
        reset_nes_state();
        open(c.identity);
        set_write_mode(c.mode);
        for (uint32_t i = 0; i < 124; ++i) queue_write(queued[i].first, queued[i].second);
        EXPECT_TRUE(trace.lines.empty());
        queue_write(0x10000 + queued[124].first, 0x100 + queued[124].second);  // low 16 / 8 bits

        Lines flushed = {"cmd 13@0+1"};
        if (c.single) {
            flushed.clear();
            char line[32];
            for (uint32_t i = 0; i < 124; ++i) {
                std::snprintf(line, sizeof line, "cmd %02X@%X+1", c.single, queued[i].first);
                flushed.push_back(line);
            }
        } else {
            EXPECT_EQ(blocks(0)[0][3], 124);
        }
        EXPECT_EQ(trace.lines, flushed);
        ASSERT_EQ(pending_writes.count, 1);
        EXPECT_EQ(pending_writes.addresses[0], queued[124].first);
        EXPECT_EQ(pending_writes.values[0], queued[124].second);

        // The last one goes out with the next flush (mode 0) or before the next read.
        Bytes buffer(16);
        if (c.mode == 0)
            flush_writes();
        else
            read_cpu_synced(0x8000, buffer.data(), 16);
        EXPECT_EQ(bus_writes(), queued);
        EXPECT_EQ(pending_writes.count, 0);
    }
}

TEST_F(NesCommands, FlushWritesDependsOnModeAndLevel) {
    open(kNew);
    flush_writes();  // nothing pending: still one empty batch
    EXPECT_EQ(trace.lines, (Lines{"cmd 13@0+1"}));
    EXPECT_EQ(blocks(0)[0], nes_block(0x13, 0, 1));

    open(kOld);
    flush_writes();  // nothing pending, single writes: nothing to send
    EXPECT_TRUE(trace.lines.empty());
    queue_write(0x8000, 0x12);
    queue_write(0xA000, 0x34);
    set_write_mode(1);
    flush_writes();  // held back
    EXPECT_TRUE(trace.lines.empty());
    EXPECT_EQ(pending_writes.count, 2);
    set_write_mode(0);
    flush_writes();
    EXPECT_EQ(trace.lines, (Lines{"cmd 05@8000+1", "cmd 05@A000+1"}));
    EXPECT_EQ(blocks(1)[0], nes_block(0x05, 0xA000, 1, {0x34}));
}

TEST_F(NesCommands, FlashAndPpuFlushesIgnoreModeAndLevel) {
    open(kNew);
    set_write_mode(1);
    queue_write(0xD555, 0xAA);
    queue_write(0xAAAA, 0x55);
    flush_writes_flash();
    queue_write(0x1555, 0xAA);
    flush_writes_ppu();
    EXPECT_EQ(trace.lines, (Lines{"cmd 06@D555+1", "cmd 06@AAAA+1", "cmd 08@1555+1"}));
    EXPECT_EQ(blocks(0)[0], nes_block(0x06, 0xD555, 1, {0xAA}));
    EXPECT_EQ(blocks(2)[0], nes_block(0x08, 0x1555, 1, {0xAA}));
    EXPECT_EQ(pending_writes.count, 0);
}

TEST_F(NesCommands, SetWriteModeRules) {
    struct Case {
        uint8_t from, asked, result;
    };
    const Case cases[] = {{1, 2, 1}, {0, 2, 2}, {2, 2, 2}, {2, 0, 0}, {1, 0, 0},
                          {2, 1, 1}, {0, 1, 1}, {0, 3, 0}, {1, 255, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " <- " + std::to_string(c.asked));
        write_mode = c.from;
        set_write_mode(c.asked);
        EXPECT_EQ(write_mode, c.result);
    }
}

TEST_F(NesCommands, SynchronisedReadSendsThePendingWritesFirst) {
    struct Case {
        const char* identity;
        uint8_t mode;
        bool ppu;
        Lines lines;
    };
    const Case cases[] = {
        {kOld, 1, false, {"cmd 05@8000+1", "cmd 05@A000+1", "cmd 05@C000+1", "cmd 04@8000+16", "status@0+1024"}},
        {kOld, 2, false, {"cmd 0D@8000+1", "cmd 0D@A000+1", "cmd 0D@C000+1", "cmd 04@8000+16", "status@0+1024"}},
        {kOld, 2, true, {"cmd 0D@8000+1", "cmd 0D@A000+1", "cmd 0D@C000+1", "cmd 07@100+16", "status@0+1024"}},
        {kNew, 1, false, {"cmd 13@8000+16", "status@0+1024"}},
        {kNew, 1, true, {"cmd 13@100+16", "status@0+1024"}},
        {kOld, 0, false, {"cmd 04@8000+16", "status@0+1024"}},  // mode 0: a plain read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.identity) + " mode " + std::to_string(c.mode) + (c.ppu ? " ppu" : " cpu"));
        reset_nes_state();
        open(c.identity);
        set_write_mode(c.mode);
        queue_write(0x8000, 1);
        queue_write(0xA000, 2);
        queue_write(0xC000, 3);

        Bytes buffer(16);
        if (c.ppu)
            read_ppu_synced(0x0100, buffer.data(), 16);
        else
            read_cpu_synced(0x8000, buffer.data(), 16);
        EXPECT_EQ(trace.lines, c.lines);
        EXPECT_EQ(buffer, c.ppu ? slice(chr, 0x100, 16) : slice(prg, 0, 16));
        EXPECT_EQ(pending_writes.count, c.mode == 0 ? 3 : 0);
        if (std::string(c.identity) == kNew) {
            EXPECT_EQ(blocks(0)[0], nes_block(0x13, c.ppu ? 0x100 : 0x8000, 16,
                                                   {0x00, 0x80, 1, 0, 0x00, 0xA0, 2, 0, 0x00, 0xC0, 3, 0}, 3));
        }
    }
}

TEST_F(NesCommands, ConfigureAndQuery) {
    open(kOld);
    nes_flash_configure(0x12345, 2, 3, 0xFFFF);
    EXPECT_EQ(blocks(0)[0], nes_block(0x0B, 0, 0, {0x45, 0x23, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0xFF, 0xFF}));
    ASSERT_EQ(cart->flash_configs().size(), 1u);
    EXPECT_EQ(cart->flash_configs()[0], (std::array<uint16_t, 4>{0x2345, 2, 3, 0xFFFF}));

    clear();
    EXPECT_EQ(nes_query(), 0x0A);  // the cartridge is vertically mirrored
    EXPECT_EQ(trace.lines, (Lines{"cmd 12@0+0", "status@0+1024"}));
    EXPECT_EQ(blocks(0)[0], nes_block(0x12, 0, 0));
}

// What a flash job and the SRAM jobs will do, end to end at both levels: erase through
// flash-command writes, poll, program, read back; write and read the PRG-RAM.
TEST_F(NesCommands, FlashAndRamRoundTrip) {
    const Bytes image = pattern(0x8000, 21);
    const Bytes tiles = pattern(0x2000, 22);
    const Bytes ram = pattern(0x2000, 23);
    for (const char* identity : {kOld, kNew}) {
        SCOPED_TRACE(identity);
        open(identity);
        erase_prg();
        erase_chr();
        Bytes poll(1024);
        nes_cpu_read(0xE000, poll.data(), 1024);
        EXPECT_EQ(poll[0], 0xFF);
        nes_prg_flash_data(0x8000, image.data(), 0x8000);
        nes_chr_flash_data(0x0000, tiles.data(), 0x2000);
        nes_cpu_write_data(0x6000, ram.data(), 0x2000);

        Bytes prg_back(0x8000), chr_back(0x2000), ram_back(0x2000);
        read_cpu_synced(0x8000, prg_back.data(), 0x8000);
        read_ppu_synced(0x0000, chr_back.data(), 0x2000);
        nes_cpu_read(0x6000, ram_back.data(), 0x2000);
        EXPECT_EQ(prg_back, image);
        EXPECT_EQ(chr_back, tiles);
        EXPECT_EQ(ram_back, ram);
        EXPECT_TRUE(cart->rejected().empty());
    }
}

}  // namespace
