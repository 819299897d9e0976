// The MD row's slot functions against the simulated cartridge: the commands and
// data-file reads each block causes, and the images they bring back.
#include <algorithm>

#include "md/md_commands.h"
#include "md/md_slots.h"
#include "md_fixture.h"

using namespace mdtest;
using orvane::md_read_rom_block;
using orvane::md_read_save_block;
using orvane::md_write_save_block;

namespace {

using Reads = std::vector<std::pair<uint64_t, std::size_t>>;
using Commands = std::vector<MdCommand>;

const MdCommand kPrepare{0x01, 0, 0, 0};

class MdSlots : public MdFixture {
protected:
    // A Dump as DumpThread runs it: the prepare, then 64 KiB blocks. For each block the
    // register writes that went before it and the data-file reads it made are checked
    // against `expect(address, writes, reads)`.
    template <class Expect>
    std::vector<uint8_t> dump(int32_t mmc_type, std::size_t size, Expect expect) {
        orvane::run_mmc_type = mmc_type;
        clear();
        EXPECT_EQ(orvane::md_rom_init(), 0x10000);
        EXPECT_EQ(orvane::md_read_mode, mmc_type);
        EXPECT_EQ(md_commands(), Commands{kPrepare});
        std::vector<uint8_t> image(size, 0xEE);
        for (uint32_t a = 0; a < size; a += 0x10000) {
            clear();
            EXPECT_EQ(md_read_rom_block(a, image.data() + a, 0x10000), 1) << std::hex << a;
            expect(a, md_commands(), data_reads());
        }
        return image;
    }
};

TEST_F(MdSlots, NormalDumpOf4MiB) {
    const auto rom = pattern(0x400000, 11);
    insert(rom);
    int reads = 0;
    const auto image = dump(orvane::kMdModeNormal, rom.size(),
                            [&](uint32_t a, const Commands& writes, const Reads& r) {
        EXPECT_EQ(writes, a == 0 ? Commands{word(0xA130F1, 0)} : Commands{}) << std::hex << a;
        EXPECT_EQ(r, (Reads{{a, 0x10000}})) << std::hex << a;
        reads += int(r.size());
    });
    EXPECT_EQ(reads, 64);
    EXPECT_TRUE(image == rom);
}

TEST_F(MdSlots, Ssf2DumpOf5MiBSwitchesBanksIntoTheSecondWindow) {
    const auto rom = pattern(0x500000, 12);
    insert(rom, sim::MdMapper::Ssf2);
    const auto image = dump(orvane::kMdModeSsf2, rom.size(),
                            [](uint32_t a, const Commands& writes, const Reads& r) {
        const bool bank_start = a >= 0x80000 && a % 0x80000 == 0;
        EXPECT_EQ(writes, bank_start ? Commands{word(0xA130F3, uint16_t(a >> 19))} : Commands{})
            << std::hex << a;
        const uint32_t at = a < 0x80000 ? a : ((a & 0x7FFFF) | 0x80000);
        EXPECT_EQ(r, (Reads{{at, 0x10000}})) << std::hex << a;
    });
    EXPECT_TRUE(image == rom);
}

TEST_F(MdSlots, HomeMultiDumpUnlocksOnceAndReadsEveryBankAtZero) {
    const auto rom = pattern(0x200000, 13);
    insert(rom, sim::MdMapper::HomeMultiV1);
    const auto image = dump(orvane::kMdModeHomeMultiV1, rom.size(),
                            [](uint32_t a, const Commands& writes, const Reads& r) {
        Commands want;
        if (a == 0)
            for (uint16_t v : {0x00, 0x55, 0xAA, 0xA5, 0xFF}) want.push_back(word(0xA13080, v));
        if (a % 0x80000 == 0) want.push_back(word(0xA130E0, uint16_t(a >> 19)));
        EXPECT_EQ(writes, want) << std::hex << a;
        EXPECT_EQ(r, (Reads{{a & 0x7FFFF, 0x10000}})) << std::hex << a;
    });
    EXPECT_TRUE(image == rom);
}

TEST_F(MdSlots, RomPastTheCartridgeAreaWithoutBankingFails) {
    // NORMAL on a 5 MiB SSF2 cartridge: the first 4 MiB are there, the rest lies beyond the
    // data file, and those blocks must not pass for data.
    const auto rom = pattern(0x500000, 14);
    insert(rom, sim::MdMapper::Ssf2);
    orvane::run_mmc_type = orvane::kMdModeNormal;
    ASSERT_EQ(orvane::md_rom_init(), 0x10000);
    std::vector<uint8_t> image(rom.size());
    for (uint32_t a = 0; a < rom.size(); a += 0x10000)
        EXPECT_EQ(md_read_rom_block(a, image.data() + a, 0x10000), a < 0x400000 ? 1 : 0) << std::hex << a;
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 0x400000, rom.begin()));
}

TEST_F(MdSlots, SaveReadsThroughTheSaveWindow) {
    insert(pattern(0x100000, 15), sim::MdMapper::Plain, sim::MdSaveType::Sram, 0x10000);
    cart->set_save(pattern(0x10000, 16));
    ASSERT_EQ(orvane::md_save_init(), 2048);

    // 2048-byte chunks are KiB-aligned: all direct reads.
    clear();
    std::vector<uint8_t> save(0x10000, 0xEE);
    for (uint32_t off = 0; off < save.size(); off += 2048)
        EXPECT_EQ(md_read_save_block(off, save.data() + off, 2048), 1);
    EXPECT_EQ(md_commands(), Commands{word(0xA130F1, 1)});
    Reads want;
    for (uint32_t off = 0; off < 0x10000; off += 2048) want.push_back({0x200000 + off, 2048});
    EXPECT_EQ(data_reads(), want);
    EXPECT_EQ(save, cart->save());

    // 0x200 bytes in one call are not KiB-aligned: one 13 03 through the status file.
    clear();
    std::vector<uint8_t> small(0x200);
    EXPECT_EQ(md_read_save_block(0, small.data(), 0x200), 1);
    EXPECT_EQ(md_commands(), (Commands{word(0xA130F1, 1), read_cmd(0x200000, 0x200)}));
    EXPECT_TRUE(data_reads().empty());
    EXPECT_TRUE(std::equal(small.begin(), small.end(), save.begin()));
}

TEST_F(MdSlots, SaveWrittenReadsBackIdentical) {
    struct Case {
        sim::MdSaveType type;
        std::size_t size;
    };
    const Case cases[] = {{sim::MdSaveType::Sram, 0x8000}, {sim::MdSaveType::Eep, 0x800},
                          {sim::MdSaveType::Fram, 0x2000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        insert(pattern(0x80000, 17), sim::MdMapper::Plain, c.type, c.size);
        const auto data = pattern(c.size, uint32_t(c.size));
        ASSERT_EQ(orvane::md_save_init(), 2048);
        clear();
        std::vector<uint8_t> src = data;
        for (uint32_t off = 0; off < c.size; off += 2048)
            EXPECT_EQ(md_write_save_block(off, src.data() + off, 2048), 1);

        // Offset 0: the register write, then one file of five blocks, fields 250 apart.
        const auto log = files();
        ASSERT_EQ(log.size(), 1 + c.size / 2048);
        const Commands first = md_commands();
        ASSERT_GE(first.size(), c.size > 2048 ? 7u : 6u);
        EXPECT_EQ(first[0], word(0xA130F1, 1));
        for (uint32_t k = 0; k < 5; ++k)
            EXPECT_EQ(first[1 + k], (MdCommand{0x05, 0x200000 + 250 * k, uint16_t(k < 4 ? 500 : 48), 0}));
        if (c.size > 2048) {
            EXPECT_EQ(first[6].address, 0x200000u + 2048);
        }
        EXPECT_EQ(cart->save(), data);

        std::vector<uint8_t> back(c.size, 0xEE);
        for (uint32_t off = 0; off < c.size; off += 2048)
            EXPECT_EQ(md_read_save_block(off, back.data() + off, 2048), 1);
        EXPECT_EQ(back, data);
    }
}

TEST_F(MdSlots, LengthZeroAndFlash) {
    insert(pattern(0x80000, 18), sim::MdMapper::Plain, sim::MdSaveType::Sram, 0x2000);
    ASSERT_EQ(orvane::md_save_init(), 2048);
    clear();
    uint8_t byte = 0xEE;
    EXPECT_EQ(md_read_rom_block(0, &byte, 0), 0);
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(md_read_save_block(0, &byte, 0), 1);
    EXPECT_EQ(md_commands(), Commands{word(0xA130F1, 1)});
    EXPECT_EQ(byte, 0xEE);
    // Nothing to write sends no command file at all, not an empty one.
    clear();
    EXPECT_EQ(md_write_save_block(0x800, &byte, 0), 1);
    EXPECT_TRUE(files().empty());

    // A device that opens still gets no Flash from the MD row.
    clear();
    EXPECT_EQ(orvane::md_flash_init(), 0);
    EXPECT_EQ(orvane::md_flash_op(0, nullptr, 0), 0);
    EXPECT_TRUE(md_commands().empty());
}

TEST_F(MdSlots, PreparesFailWithoutADevice) {
    insert(pattern(0x80000, 19));
    dev->set_drive_present(false);
    EXPECT_EQ(orvane::md_rom_init(), 0);
    EXPECT_EQ(orvane::md_save_init(), 0);
    EXPECT_TRUE(files().empty());
}

// A block whose bytes did not all come from the device gives 0, so that a worker can
// refuse to call the image a success.
TEST_F(MdSlots, ShortDeviceReadFailsTheBlock) {
    insert(pattern(0x400000, 20), sim::MdMapper::Plain, sim::MdSaveType::Sram, 0x2000);
    orvane::run_mmc_type = orvane::kMdModeNormal;
    ASSERT_EQ(orvane::md_rom_init(), 0x10000);
    std::vector<uint8_t> buf(0x10000);

    cart->set_data_file_length(0x30000);
    EXPECT_EQ(md_read_rom_block(0x20000, buf.data(), 0x10000), 1);  // ends at the cut
    EXPECT_EQ(md_read_rom_block(0x28000, buf.data(), 0x10000), 0);  // runs past it
    EXPECT_EQ(md_read_rom_block(0x30000, buf.data(), 0x10000), 0);  // wholly past it
    cart->set_data_file_length(std::nullopt);

    dev->set_drive_present(false);
    EXPECT_EQ(md_read_rom_block(0, buf.data(), 0x10000), 0);
    EXPECT_EQ(md_read_rom_block(0x12345, buf.data(), 5000), 0);  // 13 03 path
    EXPECT_EQ(md_read_save_block(0, buf.data(), 0x200), 0);
    EXPECT_EQ(md_read_save_block(0x800, buf.data(), 2048), 0);
    EXPECT_EQ(md_write_save_block(0x800, buf.data(), 2048), 0);
    // Reads of nothing keep their results.
    EXPECT_EQ(md_read_rom_block(0, buf.data(), 0), 0);
    EXPECT_EQ(md_read_save_block(0x800, buf.data(), 0), 1);
}

}  // namespace
