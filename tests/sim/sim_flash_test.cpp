// The simulated device's own flash, boot loaders and reboots, driven with raw command
// blocks and HID reports: what it refuses is what lets it catch a faulty client.
#include "sim/sim_crc.h"
#include "sim/sim_flash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using sim::BlockStatus;
using sim::kFlashFirmwareBase;
using Bytes = std::vector<uint8_t>;

const std::array<uint8_t, 8> kValue = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// A framed F0 block; `fill` sets its parameters before the CRC is stamped.
template <class Fill>
Bytes f0(uint8_t command, Fill fill) {
    Bytes b(512, 0);
    b[0] = 0x5A;
    b[1] = 0xF0;
    b[2] = command;
    fill(b.data());
    const uint16_t crc = sim::crc16_xmodem(b.data(), 510);
    b[510] = uint8_t(crc >> 8);
    b[511] = uint8_t(crc);
    return b;
}
Bytes f0_addr(uint8_t command, uint32_t address) {
    return f0(command, [&](uint8_t* b) { put32(b + 3, address); });
}
Bytes f0_write(uint32_t address, const Bytes& data) {
    return f0(0xE4, [&](uint8_t* b) {
        put32(b + 3, address);
        b[7] = uint8_t(data.size());
        b[8] = uint8_t(data.size() >> 8);
        std::memcpy(b + 12, data.data(), data.size());
    });
}
Bytes f0_reboot(uint8_t command, uint8_t flag) {
    return f0(command, [&](uint8_t* b) { b[3] = b[4] = flag; });
}

class SimFlash : public ::testing::Test {
protected:
    void make(sim::BootLoader loader) {
        dev = std::make_unique<sim::SimFlashDevice>(loader);
        dev->set_device_value(kValue);
    }
    BlockStatus run(const Bytes& block) {
        dev->clear_log();
        if (dev->write_file("CMD0.CMD", block.data(), block.size()) < 0) return BlockStatus::Partial;
        return dev->command_log().at(0).blocks.at(0);
    }
    std::optional<sim::HidReport> hid(std::initializer_list<uint8_t> head, const Bytes& tail = {}) {
        Bytes out(65, 0);  // report id 0 first
        std::copy(head.begin(), head.end(), out.begin() + 1);
        std::copy(tail.begin(), tail.end(), out.begin() + 1 + head.size());
        return dev->hid_report(out.data(), out.size());
    }
    uint16_t drive_checksum(uint32_t address) {
        EXPECT_EQ(run(f0_addr(0xE2, address)), BlockStatus::Executed);
        const Bytes r = dev->reply_area();
        return uint16_t(r[0] | r[1] << 8);
    }

    std::unique_ptr<sim::SimFlashDevice> dev;
};

TEST_F(SimFlash, DriveBootLoaderErasesWritesAndChecksPerKib) {
    make(sim::BootLoader::Drive400);
    const uint32_t at = kFlashFirmwareBase + 0x400;
    // The firmware does not touch its own flash.
    EXPECT_EQ(run(f0_addr(0xE0, at)), BlockStatus::Unhandled);

    ASSERT_EQ(run(f0_reboot(0x07, 1)), BlockStatus::Executed);
    ASSERT_EQ(run(f0_reboot(0xFF, 1)), BlockStatus::Executed);
    ASSERT_TRUE(dev->in_bootloader());
    EXPECT_EQ(dev->identity(), "BOOT_GEN_V2_400");
    EXPECT_TRUE(dev->drive_present());

    const Bytes neighbour = dev->flash(at + 0x400, 1024);
    EXPECT_EQ(run(f0_addr(0xE0, at + 0x123)), BlockStatus::Executed);  // the KiB holding the address
    EXPECT_EQ(dev->flash(at, 1024), Bytes(1024, 0xFF));
    EXPECT_EQ(dev->flash(at + 0x400, 1024), neighbour);
    EXPECT_EQ(drive_checksum(at), 0xC084);
    // The boot loader's own 16 KiB stay as they are.
    const Bytes boot = dev->flash(sim::kFlashBase, 1024);
    EXPECT_EQ(run(f0_addr(0xE0, sim::kFlashBase)), BlockStatus::Unhandled);
    EXPECT_EQ(dev->flash(sim::kFlashBase, 1024), boot);

    // Data arrives masked with the device value and is stored plain; bits only clear.
    Bytes plain(256);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(0xF0 | (i & 0x0F));
    Bytes wire(plain);
    for (std::size_t i = 0; i < wire.size(); ++i) wire[i] ^= kValue[i % 8];
    EXPECT_EQ(run(f0_write(at, wire)), BlockStatus::Executed);
    EXPECT_EQ(dev->flash(at, 256), plain);
    Bytes zeros_high(256, uint8_t(0x0F));
    for (std::size_t i = 0; i < zeros_high.size(); ++i) zeros_high[i] ^= kValue[i % 8];
    EXPECT_EQ(run(f0_write(at, zeros_high)), BlockStatus::Executed);
    Bytes anded(256);
    for (std::size_t i = 0; i < anded.size(); ++i) anded[i] = plain[i] & 0x0F;
    EXPECT_EQ(dev->flash(at, 256), anded);
    Bytes kib = dev->flash(at, 1024);
    EXPECT_EQ(drive_checksum(at), sim::flash_crc16(kib.data(), kib.size()));

    // Back into the firmware takes both files with the same flag.
    EXPECT_EQ(run(f0_reboot(0xFF, 0)), BlockStatus::Unhandled);
    EXPECT_TRUE(dev->in_bootloader());
    EXPECT_EQ(run(f0_reboot(0x07, 0)), BlockStatus::Executed);
    EXPECT_EQ(run(f0_reboot(0xFF, 1)), BlockStatus::Unhandled);
    EXPECT_TRUE(dev->in_bootloader());
    run(f0_reboot(0x07, 0));
    run(f0_reboot(0xFF, 0));
    EXPECT_FALSE(dev->in_bootloader());
    EXPECT_EQ(dev->identity(), "GEN_PCB02_FW319");
    EXPECT_EQ(dev->reboots(), (std::vector<bool>{true, false}));
}

TEST_F(SimFlash, HidBootLoaderTakesReportsAndTheDriveVanishes) {
    make(sim::BootLoader::HidV002);
    run(f0_reboot(0x07, 1));
    run(f0_reboot(0xFF, 1));
    ASSERT_TRUE(dev->in_bootloader());
    EXPECT_FALSE(dev->drive_present());
    EXPECT_TRUE(dev->hid_present());
    auto id = hid({0x11});
    ASSERT_TRUE(id);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(id->data())), "BOOT_GEN_V2_V002");

    const uint32_t at = kFlashFirmwareBase + 0x800;
    // Erase carries the whole address: the low 24 bits alone name no flash.
    EXPECT_TRUE(hid({0x17, 0x00, 0x48, 0x00, 0x00}));
    EXPECT_NE(dev->flash(at, 1024), Bytes(1024, 0xFF));
    EXPECT_TRUE(hid({0x17, 0x00, 0x48, 0x00, 0x08}));
    EXPECT_EQ(dev->flash(at, 1024), Bytes(1024, 0xFF));
    auto crc = hid({0x16, 0x00, 0x48, 0x00});
    ASSERT_TRUE(crc);
    EXPECT_EQ(Bytes(crc->begin(), crc->begin() + 4), (Bytes{0xF4, 0xFF, 0x3A, 0xB8}));

    // Checksum and write take the low 24 bits; data is unmasked by its address.
    Bytes data(56);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 3) ^ kValue[(i + 8) % 8];
    EXPECT_TRUE(hid({0x19, 0x08, 0x48, 0x00, 56, 0}, data));
    const Bytes stored = dev->flash(at + 8, 56);
    for (std::size_t i = 0; i < stored.size(); ++i) ASSERT_EQ(stored[i], uint8_t(i * 3)) << i;
    const Bytes kib = dev->flash(at, 1024);
    crc = hid({0x16, 0x00, 0x48, 0x00});
    uint32_t reported = 0;
    for (int i = 0; i < 4; ++i) reported |= uint32_t((*crc)[i]) << (8 * i);
    EXPECT_EQ(reported, sim::flash_crc32(kib.data(), kib.size()));

    EXPECT_FALSE(hid({0x14}));  // into the firmware: no answer, the drive returns
    EXPECT_FALSE(dev->in_bootloader());
    EXPECT_TRUE(dev->drive_present());
    EXPECT_FALSE(dev->hid_present());
}

TEST_F(SimFlash, FaultsOnRequest) {
    make(sim::BootLoader::Drive400);
    dev->start_in_bootloader();
    const uint32_t at = kFlashFirmwareBase;
    dev->set_unerasable(at + 5);
    const Bytes before = dev->flash(at, 1024);
    EXPECT_EQ(run(f0_addr(0xE0, at)), BlockStatus::Executed);
    EXPECT_EQ(dev->flash(at, 1024), before);
    EXPECT_EQ(dev->erase_count(at), 1);

    dev->set_bad_write(at + 0x400);
    run(f0_addr(0xE0, at + 0x400));
    Bytes wire(256, 0x00);
    for (std::size_t i = 0; i < wire.size(); ++i) wire[i] ^= kValue[i % 8];
    run(f0_write(at + 0x400, wire));
    Bytes want(256, 0x00);
    want[0] = 0x01;
    EXPECT_EQ(dev->flash(at + 0x400, 256), want);

    struct Case {
        sim::RebootFault fault;
        bool in_boot, drive, hid;
    };
    for (const Case& c : {Case{sim::RebootFault::NoBootLoader, false, true, false},
                          Case{sim::RebootFault::Gone, false, false, false}}) {
        make(sim::BootLoader::HidV002);
        dev->set_reboot_fault(c.fault);
        run(f0_reboot(0x07, 1));
        run(f0_reboot(0xFF, 1));
        EXPECT_EQ(dev->in_bootloader(), c.in_boot);
        EXPECT_EQ(dev->drive_present(), c.drive);
        EXPECT_EQ(dev->hid_present(), c.hid);
        EXPECT_EQ(dev->reboots(), std::vector<bool>{true});
    }
}

}  // namespace
