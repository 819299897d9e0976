// The simulated NES cartridge, driven with raw 0E blocks: its buses, its flash chips and
// what it refuses, so that it can catch a faulty client.
#include "sim/nes_cartridge.h"
#include "sim/sim_blowfish.h"
#include "sim/sim_crc.h"
#include "sim/sim_device.h"
#include "tests/sim/nes_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using sim::BlockStatus;
using sim::NesWrite;
using Bytes = std::vector<uint8_t>;

const std::array<uint8_t, 8> kValue = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

Bytes pattern(std::size_t size, uint8_t seed) {
    Bytes v(size);
    for (std::size_t i = 0; i < size; ++i) v[i] = uint8_t(i * 7 + seed + (i >> 8));
    return v;
}

using nestest::nes_block;
using nestest::stamp_crc;

Bytes single(uint8_t command, uint16_t address, uint8_t value) { return nes_block(command, address, 1, {value}); }

class NesCart : public ::testing::Test {
protected:
    void SetUp() override {
        dev->set_device_value(kValue);
        dev->set_identity("NES_L072_FW4");
        dev->insert(cart);
    }
    BlockStatus run(const Bytes& block) {
        dev->clear_log();
        dev->write_file("CMD0.CMD", block.data(), block.size());
        return dev->command_log().at(0).blocks.at(0);
    }
    void run_all(const std::vector<Bytes>& blocks) {
        for (const Bytes& b : blocks) ASSERT_EQ(run(b), BlockStatus::Executed);
    }
    Bytes reply(std::size_t n) const {
        Bytes r = dev->reply_area();
        r.resize(n);
        return r;
    }
    Bytes data_file(uint64_t offset, std::size_t n) const {
        Bytes out(n);
        out.resize(std::size_t(std::max(0L, dev->read_file("DUMP.ROM", offset, out.data(), n))));
        return out;
    }
    // The unlock sequence and a last command, as 0E 06 (CPU) or 0E 08 (PPU) writes.
    std::vector<Bytes> erase(uint8_t command, uint16_t a555, uint16_t a2aa, uint16_t last_address,
                             uint8_t last) {
        return {single(command, a555, 0xAA), single(command, a2aa, 0x55), single(command, a555, 0x80),
                single(command, a555, 0xAA), single(command, a2aa, 0x55), single(command, last_address, last)};
    }

    Bytes prg = pattern(0x8000, 3);
    Bytes chr = pattern(0x2000, 9);
    std::shared_ptr<sim::SimDevice> dev = std::make_shared<sim::SimDevice>();
    std::shared_ptr<sim::NesCartridge> cart = std::make_shared<sim::NesCartridge>(prg, chr, 0x2000);
};

TEST(SimBlowfish, PublishedVectorsBothWays) {
    struct Case {
        std::array<uint8_t, 8> key;
        uint32_t plain[2];
        uint32_t cipher[2];
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, {0, 0}, {0x4EF99745, 0x6198DD78}},
        {{0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}, {0x01234567, 0x89ABCDEF}, {0x0ACEAB0F, 0xC6A0A28D}},
        {{0x7C, 0xA1, 0x10, 0x45, 0x4A, 0x1A, 0x6E, 0x57}, {0x01A1D6D0, 0x39776742}, {0x59C68245, 0xEB05282B}},
    };
    for (const Case& c : cases) {
        const sim::Blowfish bf(c.key);
        uint32_t l = c.plain[0], r = c.plain[1];
        bf.encrypt(l, r);
        EXPECT_EQ(l, c.cipher[0]);
        EXPECT_EQ(r, c.cipher[1]);
        bf.decrypt(l, r);
        EXPECT_EQ(l, c.plain[0]);
        EXPECT_EQ(r, c.plain[1]);
    }
    // Little-endian halves: the vector's bytes reversed within each half.
    uint8_t bytes[8] = {0x0F, 0xAB, 0xCE, 0x0A, 0x8D, 0xA2, 0xA0, 0xC6};
    sim::Blowfish(cases[1].key).decipher_le(bytes);
    const uint8_t plain[8] = {0x67, 0x45, 0x23, 0x01, 0xEF, 0xCD, 0xAB, 0x89};
    EXPECT_EQ(std::memcmp(bytes, plain, 8), 0);
}

TEST(SimNesLevel, FromTheRecord) {
    struct Case {
        const char* identity;
        const char* build;
        int level;
    };
    const Case cases[] = {
        {"NES_L072_FW4", "", 403},          {"NES_PCB02_FW402", "", 402},
        {"NES_PCB02_FW403", "", 403},       {"NES_PCB02_FW", "", 0},
        {"GEN_PCB02_FW_V13", "20210926", 403}, {"GEN_PCB02_FW_V13", "20210925", 0},
        {"GEN_PCB02_FW_V13", "        ", 0}, {"SOMETHING_ELSE", "20211008", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identity);
        Bytes record(1024, 0);
        std::memcpy(record.data(), c.identity, std::strlen(c.identity));
        std::memcpy(record.data() + 1016, c.build, std::min<std::size_t>(8, std::strlen(c.build)));
        EXPECT_EQ(sim::nes_protocol_level(record), c.level);
    }
}

TEST_F(NesCart, BusesAndTheDataFileView) {
    // CPU reads (0E 04) and PPU reads (0E 07) answer through the status file.
    ASSERT_EQ(run(nes_block(0x04, 0x8000, 16)), BlockStatus::Executed);
    EXPECT_EQ(reply(16), Bytes(prg.begin(), prg.begin() + 16));
    ASSERT_EQ(run(nes_block(0x07, 0x5000, 16)), BlockStatus::Executed);  // 14-bit PPU bus
    EXPECT_EQ(reply(16), Bytes(chr.begin() + 0x1000, chr.begin() + 0x1010));
    ASSERT_EQ(run(nes_block(0x04, 0x4FF0, 2)), BlockStatus::Executed);
    EXPECT_EQ(reply(2), (Bytes{0x4F, 0x4F}));  // open bus

    // One 64 KiB view: PPU space below 0x4000, CPU space above.
    EXPECT_EQ(data_file(0x0000, 0x2000), chr);
    EXPECT_EQ(data_file(0x8000, 0x8000), prg);
    EXPECT_EQ(data_file(0x6000, 4), Bytes(4, 0xFF));  // fresh PRG-RAM
    EXPECT_EQ(data_file(0xFFFF, 16).size(), 1u);
    EXPECT_EQ(dev->file_size("DUMP.ROM"), 0x10000);
}

TEST_F(NesCart, WritesReachTheBusAndAreRecordedInOrder) {
    const Bytes data = pattern(300, 1);
    run_all({nes_block(0x05, 0x6000, 300, data), single(0x0D, 0x6100, 0x42), single(0x06, 0x8000, 0x01),
             single(0x08, 0x2005, 0x07), nes_block(0x13, 0x6000, 4, {0x02, 0x60, 0x99, 0, 0x00, 0x80, 0x33, 0}, 2)});

    const auto w = cart->writes();
    ASSERT_EQ(w.size(), 300u + 3 + 2);
    EXPECT_EQ(w[0], (NesWrite{0x05, 0x6000, data[0]}));
    EXPECT_EQ(w[299], (NesWrite{0x05, 0x612B, data[299]}));
    EXPECT_EQ(w[300], (NesWrite{0x0D, 0x6100, 0x42}));
    EXPECT_EQ(w[301], (NesWrite{0x06, 0x8000, 0x01}));
    EXPECT_EQ(w[302], (NesWrite{0x08, 0x2005, 0x07}));
    EXPECT_EQ(w[303], (NesWrite{0x13, 0x6002, 0x99}));
    EXPECT_EQ(w[304], (NesWrite{0x13, 0x8000, 0x33}));

    // PRG-RAM keeps what was written; the batch's read comes after its writes.
    Bytes ram = cart->prg_ram();
    EXPECT_EQ(Bytes(ram.begin(), ram.begin() + 2), (Bytes{data[0], data[1]}));
    EXPECT_EQ(ram[0x100], 0x42);
    EXPECT_EQ(reply(4), (Bytes{data[0], data[1], 0x99, data[3]}));
    // A plain write to the flash changes nothing there.
    EXPECT_EQ(cart->prg(), prg);
}

TEST_F(NesCart, FlashCommandsEraseAndProgram) {
    // Chip erase of PRG through 0E 06, with 0x5555 / 0x2AAA chip addresses.
    run_all(erase(0x06, 0xD555, 0xAAAA, 0xD555, 0x10));
    EXPECT_EQ(cart->prg(), Bytes(0x8000, 0xFF));
    EXPECT_EQ(cart->chr(), chr);

    // Byte program, then 0E 09 data: both only clear bits.
    run_all({single(0x06, 0x8555, 0xAA), single(0x06, 0x82AA, 0x55), single(0x06, 0x8555, 0xA0),
             single(0x06, 0x9000, 0x5A)});
    run_all({nes_block(0x09, 0x9000, 2, {0x0F, 0x33})});
    Bytes p = cart->prg();
    EXPECT_EQ(p[0x1000], 0x0A);
    EXPECT_EQ(p[0x1001], 0x33);

    // Sector erase of CHR through 0E 08, with 0x555 / 0x2AA chip addresses: 4 KiB only.
    run_all(erase(0x08, 0x0555, 0x02AA, 0x1234, 0x30));
    Bytes c = cart->chr();
    EXPECT_EQ(Bytes(c.begin() + 0x1000, c.end()), Bytes(0x1000, 0xFF));
    EXPECT_EQ(Bytes(c.begin(), c.begin() + 0x1000), Bytes(chr.begin(), chr.begin() + 0x1000));

    // A wrong step ends the sequence: nothing is erased.
    run_all({single(0x06, 0xD555, 0xAA), single(0x06, 0xAAAA, 0x54), single(0x06, 0xD555, 0x80),
             single(0x06, 0xD555, 0xAA), single(0x06, 0xAAAA, 0x55), single(0x06, 0xD555, 0x10)});
    EXPECT_EQ(cart->prg()[0x1000], 0x0A);
}

TEST_F(NesCart, OldFirmwareDeciphersTheFirstEightBytes) {
    dev->set_identity("NES_PCB02_FW402");
    run_all(erase(0x06, 0xD555, 0xAAAA, 0xD555, 0x10));
    const Bytes plain = pattern(20, 5);
    Bytes sent = plain;
    // What the client sends: bytes 0-7 enciphered with little-endian halves.
    const sim::Blowfish bf(kValue);
    auto le = [](const uint8_t* b) { return uint32_t(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24); };
    uint32_t l = le(sent.data()), r = le(sent.data() + 4);
    bf.encrypt(l, r);
    for (int i = 0; i < 4; ++i) {
        sent[i] = uint8_t(l >> (8 * i));
        sent[4 + i] = uint8_t(r >> (8 * i));
    }
    ASSERT_EQ(run(nes_block(0x09, 0x8000, 20, sent)), BlockStatus::Executed);
    EXPECT_EQ(cart->protocol_level(), 402);
    ASSERT_EQ(cart->flash_data().size(), 1u);
    EXPECT_EQ(cart->flash_data()[0].data, plain);
    const Bytes p = cart->prg();
    EXPECT_EQ(Bytes(p.begin(), p.begin() + 20), plain);
}

TEST_F(NesCart, MalformedBlocksAreRecordedAndIgnored) {
    struct Case {
        const char* what;
        Bytes block;
    };
    Bytes high_address = nes_block(0x04, 0x8000, 16);
    high_address[6] = 1;
    stamp_crc(high_address);
    Bytes stray = nes_block(0x05, 0x6000, 2, {1, 2, 3});
    Bytes entry = nes_block(0x13, 0x8000, 1, {0x00, 0x60, 1, 7}, 1);
    const Case cases[] = {
        {"read of 0", nes_block(0x04, 0x8000, 0)},
        {"read of 2049", nes_block(0x07, 0x0000, 2049)},
        {"read past 0xFFFF", nes_block(0x04, 0xFC00, 2048)},
        {"address above 16 bits", high_address},
        {"byte after the data", stray},
        {"data of 499", nes_block(0x05, 0x6000, 499)},
        {"single write of 2", nes_block(0x06, 0x8000, 2, {1, 2})},
        {"125 entries", nes_block(0x13, 0x8000, 1, {}, 125)},
        {"entry byte 3", entry},
        {"PRG flash below 0x8000", nes_block(0x09, 0x6000, 1, {0})},
        {"CHR flash past 8 KiB", nes_block(0x0A, 0x1FFF, 2, {0, 0})},
        {"configure high byte", nes_block(0x0B, 0, 0, {1, 0, 1, 0})},
        {"unknown command", nes_block(0x02, 0, 0)},
    };
    dev->set_reply(Bytes(4, 0xC7));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cart->clear_records();
        EXPECT_EQ(run(c.block), BlockStatus::Unhandled);
        EXPECT_EQ(cart->rejected().size(), 1u);
        EXPECT_TRUE(cart->writes().empty());
        EXPECT_TRUE(cart->reads().empty());
    }
    EXPECT_EQ(reply(4), Bytes(4, 0xC7));
    EXPECT_EQ(cart->prg(), prg);
    EXPECT_EQ(cart->chr(), chr);
    EXPECT_EQ(cart->prg_ram(), Bytes(0x2000, 0xFF));
}

TEST_F(NesCart, QueryAndConfigure) {
    ASSERT_EQ(run(nes_block(0x12, 0, 0)), BlockStatus::Executed);
    EXPECT_EQ(dev->reply_area()[0], 0x0A);  // vertical mirroring
    ASSERT_EQ(run(nes_block(0x0B, 0, 0, {0x34, 0x12, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0xFF, 0xFF})),
              BlockStatus::Executed);
    ASSERT_EQ(cart->flash_configs().size(), 1u);
    EXPECT_EQ(cart->flash_configs()[0], (std::array<uint16_t, 4>{0x1234, 2, 3, 0xFFFF}));

    auto horizontal = std::make_shared<sim::NesCartridge>(prg, chr, 0, sim::NesMirroring::Horizontal);
    dev->insert(horizontal);
    ASSERT_EQ(run(nes_block(0x12, 0, 0)), BlockStatus::Executed);
    EXPECT_EQ(dev->reply_area()[0], 0x05);
}

TEST(SimNesCartridge, WithoutChrHasChrRam) {
    auto dev = std::make_shared<sim::SimDevice>();
    auto cart = std::make_shared<sim::NesCartridge>(pattern(0x4000, 1), Bytes{});
    dev->insert(cart);
    const Bytes b = single(0x08, 0x0010, 0x77);
    dev->write_file("CMD0.CMD", b.data(), b.size());
    EXPECT_EQ(cart->chr().size(), 0x2000u);
    EXPECT_EQ(cart->chr()[0x10], 0x77);
    // 16 KiB of PRG shows twice in 0x8000-0xFFFF; no PRG-RAM is open bus.
    const Bytes prg = cart->prg();
    Bytes high(4);
    dev->read_file("DUMP.ROM", 0xC000, high.data(), 4);
    EXPECT_EQ(high, Bytes(prg.begin(), prg.begin() + 4));
    dev->read_file("DUMP.ROM", 0x6001, high.data(), 1);
    EXPECT_EQ(high[0], 0x60);
}

TEST(SimNesCartridge, FromAndToInes) {
    const Bytes prg = pattern(0x4000, 1), chr = pattern(0x2000, 2);
    Bytes image = {'N', 'E', 'S', 0x1A, 1, 1, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // trainer, battery, vertical
    image.resize(16 + 512, 0xEE);
    image.insert(image.end(), prg.begin(), prg.end());
    image.insert(image.end(), chr.begin(), chr.end());

    auto cart = sim::nes_cartridge_from_ines(image);
    ASSERT_TRUE(cart);
    EXPECT_EQ(cart->prg(), prg);
    EXPECT_EQ(cart->chr(), chr);
    EXPECT_EQ(cart->prg_ram().size(), 0x2000u);
    Bytes expected = {'N', 'E', 'S', 0x1A, 1, 1, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    expected.insert(expected.end(), prg.begin(), prg.end());
    expected.insert(expected.end(), chr.begin(), chr.end());
    EXPECT_EQ(cart->ines_image(), expected);
    EXPECT_EQ(sim::nes_cartridge_from_ines(image, 0)->prg_ram().size(), 0u);

    Bytes short_image(image.begin(), image.end() - 1);
    EXPECT_FALSE(sim::nes_cartridge_from_ines(short_image));
    image[3] = 0;
    EXPECT_FALSE(sim::nes_cartridge_from_ines(image));
}

}  // namespace
