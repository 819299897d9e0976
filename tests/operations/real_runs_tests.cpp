// Dump, SAVE Read and SAVE Write through the MD slot functions against the simulated
// device: the files must match the simulated cartridge byte for byte.
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

#include "device/device_state.h"
#include "md/md_slots.h"
#include "operations/dump_thread.h"
#include "operations/read_thread.h"
#include "operations/sram_thread.h"
#include "sim/md_cartridge.h"
#include "sim/sim_platform.h"
#include "trace.h"

using namespace optest;
using Trace = std::vector<std::string>;

namespace {

class RealRun : public ::testing::Test {
protected:
    void SetUp() override {
        reset_fake();
        orvane::reset_device_state();
        orvane::reset_md_slot_state();
        dev = std::make_shared<sim::SimDevice>();
        dev->set_sector_size(512);
        sp->add_drive(dev);
        ASSERT_TRUE(dir.isValid());
        file = dir.filePath("out.bin");
    }
    void TearDown() override {
        orvane::reset_device_state();
        orvane::reset_md_slot_state();
    }
    std::shared_ptr<sim::MdCartridge> insert(std::vector<uint8_t> rom, sim::MdMapper mapper,
                                             sim::MdSaveType type = sim::MdSaveType::None,
                                             std::size_t save_size = 0) {
        cart = std::make_shared<sim::MdCartridge>(std::move(rom), mapper, type, save_size);
        dev->insert(cart);
        return cart;
    }
    sim::ScopedSimPlatform sp;
    std::shared_ptr<sim::SimDevice> dev;
    std::shared_ptr<sim::MdCartridge> cart;
    QTemporaryDir dir;
    QString file;
};

TEST_F(RealRun, DumpMatchesTheCartridge) {
    struct Case {
        const char* what;
        std::size_t size;
        sim::MdMapper mapper;
        int32_t mmc_type;
    };
    for (const Case c : {Case{"plain 2 MiB", 0x200000, sim::MdMapper::Plain, orvane::kMdModeNormal},
                         Case{"SSF2 5 MiB", 0x500000, sim::MdMapper::Ssf2, orvane::kMdModeSsf2}}) {
        SCOPED_TRACE(c.what);
        reset_fake();
        const auto rom = pattern(c.size, 21);
        insert(rom, c.mapper);
        orvane::run_mmc_type = c.mmc_type;
        DumpThread worker;
        record_signals(&worker);
        worker.file_name = file;
        worker.size = static_cast<int>(c.size);
        worker.init = orvane::md_rom_init;
        worker.read = orvane::md_read_rom_block;
        worker.run();
        ASSERT_GE(trace.size(), 3u);
        EXPECT_EQ(trace[trace.size() - 4],
                  "msg:Save file " + std::to_string(c.size) + " Bytes(CRC32:0x" + hex_crc32(rom) + "):");
        EXPECT_EQ(trace.back(), "error(1)");
        EXPECT_TRUE(read_all(file) == rom);
    }
}

TEST_F(RealRun, ShortDeviceReadFailsTheDumpAndWritesNoFile) {
    insert(pattern(0x100000, 22), sim::MdMapper::Plain);
    cart->set_data_file_length(0x30000 + 100);  // the device stops delivering inside block 3
    orvane::run_mmc_type = orvane::kMdModeNormal;
    DumpThread worker;
    record_signals(&worker);
    worker.file_name = file;
    worker.size = 0x100000;
    worker.init = orvane::md_rom_init;
    worker.read = orvane::md_read_rom_block;
    worker.run();
    ASSERT_GE(trace.size(), 3u);
    EXPECT_EQ(Trace(trace.end() - 3, trace.end()), (Trace{"err:Read error : 196608", progress(1, 1), "error(0)"}));
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(RealRun, SaveReadAndWriteWithVerify) {
    struct Case {
        const char* what;
        sim::MdSaveType type;
        std::size_t size;
    };
    for (const Case c : {Case{"SRAM 16 KiB", sim::MdSaveType::Sram, 0x4000},
                         Case{"EEP 512 bytes", sim::MdSaveType::Eep, 0x200},
                         Case{"FRAM 1 KiB", sim::MdSaveType::Fram, 0x400}}) {
        SCOPED_TRACE(c.what);
        reset_fake();
        orvane::reset_device_state();
        insert(pattern(0x80000, 23), sim::MdMapper::Plain, c.type, c.size);
        const auto original = pattern(c.size, 24);
        cart->set_save(original);

        ReadThread reader;
        record_signals(&reader);
        reader.file_name = file;
        reader.size = static_cast<int>(c.size);
        reader.init = orvane::md_save_init;
        reader.read = orvane::md_read_save_block;
        reader.run();
        EXPECT_EQ(trace.back(), "error(1)");
        EXPECT_TRUE(read_all(file) == original);

        // Write a different save back and read it back through the verify.
        reset_fake();
        const auto replacement = pattern(c.size, 25);
        const QString source = dir.filePath("in.srm");
        write_all(source, replacement);
        SRAMThread writer;
        record_signals(&writer);
        writer.file_name = source;
        writer.size = static_cast<int>(c.size);
        writer.verify = 1;
        writer.init = orvane::md_save_init;
        writer.read = orvane::md_read_save_block;
        writer.write = orvane::md_write_save_block;
        writer.run();
        ASSERT_GE(trace.size(), 3u);
        EXPECT_EQ(trace[trace.size() - 3], "msg:Check success.");
        EXPECT_EQ(trace.back(), "error(1)");
        const auto saved = cart->save();
        ASSERT_GE(saved.size(), c.size);
        EXPECT_TRUE(std::equal(replacement.begin(), replacement.end(), saved.begin()));
    }
}

}  // namespace
