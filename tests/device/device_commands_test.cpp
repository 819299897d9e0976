#include "device/device_commands.h"
#include "device/device_files.h"
#include "device/device_state.h"
#include "device/hid_transport.h"
#include "sim/sim_platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>

using namespace orvane;

namespace {

// Answers the flash commands the way the device does, with fixed values.
class FlashDevice : public sim::SimDevice {
public:
    bool vanish_on_checksum = false;

protected:
    bool execute_device_block(const uint8_t* block) override
    {
        switch (block[2]) {
        case 0xE2:
            if (vanish_on_checksum) {
                set_drive_present(false);
            } else {
                const uint8_t erased[] = {0x84, 0xC0};
                set_reply(erased, sizeof erased);
            }
            return true;
        case 0xE0: case 0xE4: case 0x07: case 0xFF: case 0x0A:
            return true;
        default:
            return SimDevice::execute_device_block(block);
        }
    }
    std::optional<sim::HidReport> answer_hid(const uint8_t* report) override
    {
        sim::HidReport reply{};
        switch (report[0]) {
        case 0x16:
            reply[0] = 0xF4, reply[1] = 0xFF, reply[2] = 0x3A, reply[3] = 0xB8;
            return reply;
        case 0x17: case 0x19:
            reply[0] = report[0];
            return reply;
        default:
            return SimDevice::answer_hid(report);
        }
    }
};

// A frame-less 512-byte block: target, command and the parameters from byte 3.
std::vector<uint8_t> block(uint8_t command, std::vector<uint8_t> params = {})
{
    std::vector<uint8_t> b(512, 0);
    b[1] = 0xF0;
    b[2] = command;
    std::copy(params.begin(), params.end(), b.begin() + 3);
    return b;
}

// What the device received, with marker and CRC checked and then blanked.
std::vector<uint8_t> unframed(const sim::CommandFileRecord& file)
{
    std::vector<uint8_t> bytes = file.bytes;
    for (std::size_t n = 0; n + 512 <= bytes.size(); n += 512) {
        EXPECT_EQ(bytes[n], 0x5A);
        bytes[n] = 0;
        bytes[n + 510] = bytes[n + 511] = 0;
    }
    for (sim::BlockStatus status : file.blocks)
        EXPECT_EQ(status, sim::BlockStatus::Executed);
    return bytes;
}

// A report as written to the node: report id 0, then the 64 bytes.
std::vector<uint8_t> report(std::vector<uint8_t> bytes)
{
    bytes.resize(64, 0);
    bytes.insert(bytes.begin(), 0);
    return bytes;
}

class DriveCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_device_state();
        sim->add_drive(dev);
        ASSERT_TRUE(open_device());
        ASSERT_EQ(device_state.link_is_hid, 0);
        dev->clear_log();
        device_state.cmd_file_counter = 0;
    }
    void TearDown() override { reset_device_state(); }

    sim::ScopedSimPlatform sim;
    std::shared_ptr<FlashDevice> dev = std::make_shared<FlashDevice>();
};

TEST_F(DriveCommands, EraseChecksumAnd0A)
{
    EXPECT_EQ(erase_flash_sector(0x08004400), 512);
    EXPECT_EQ(read_sector_checksum(0x08004000), 0xC084u);
    EXPECT_EQ(send_device_command_0a(), 512);

    const auto log = dev->command_log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(unframed(log[0]), block(0xE0, {0x00, 0x44, 0x00, 0x08}));
    EXPECT_EQ(unframed(log[1]), block(0xE2, {0x00, 0x40, 0x00, 0x08}));
    EXPECT_EQ(log[2].bytes[510], 0xB2);
    EXPECT_EQ(log[2].bytes[511], 0xE2);
    EXPECT_EQ(unframed(log[2]), block(0x0A));
    EXPECT_EQ(log[2].name, "CMD2.CMD");
}

TEST_F(DriveCommands, ChecksumWhoseAnswerCannotBeReadIsZero)
{
    dev->vanish_on_checksum = true;
    EXPECT_EQ(read_sector_checksum(0x08004000), 0u);
    EXPECT_EQ(erase_flash_sector(0x08004000), 0);  // the drive is gone now
    EXPECT_EQ(device_state.cmd_file_counter, 2);
}

TEST_F(DriveCommands, WriteFlashBlocks)
{
    std::vector<uint8_t> data(1024);
    std::iota(data.begin(), data.end(), uint8_t(1));
    const uint32_t a = 0x08004800;

    EXPECT_EQ(write_flash(a, data.data(), 1024), 2048);
    EXPECT_EQ(write_flash(a, data.data(), 300), 1024);
    EXPECT_EQ(write_flash(a, data.data(), 0), 0);
    EXPECT_EQ(write_flash(a, nullptr, 16), 0);

    const auto log = dev->command_log();
    ASSERT_EQ(log.size(), 3u);  // the null source writes nothing
    auto expected = [&](uint32_t count) {
        std::vector<uint8_t> file;
        for (uint32_t offset = 0; offset < count; offset += 256) {
            const uint32_t chunk = std::min(256u, count - offset);
            const uint32_t at = a + offset;
            std::vector<uint8_t> b = block(0xE4, {uint8_t(at), uint8_t(at >> 8), uint8_t(at >> 16),
                                                  uint8_t(at >> 24), uint8_t(chunk), uint8_t(chunk >> 8)});
            std::copy(data.begin() + offset, data.begin() + offset + chunk, b.begin() + 12);
            file.insert(file.end(), b.begin(), b.end());
        }
        return file;
    };
    ASSERT_EQ(log[0].bytes.size(), 2048u);
    EXPECT_EQ(unframed(log[0]), expected(1024));
    ASSERT_EQ(log[1].bytes.size(), 1024u);
    EXPECT_EQ(unframed(log[1]), expected(300));
    EXPECT_EQ(log[1].bytes[512 + 7], 44);
    EXPECT_EQ(log[1].bytes[512 + 3], 0x00);
    EXPECT_EQ(log[1].bytes[512 + 4], 0x49);  // a + 256
    EXPECT_TRUE(log[2].bytes.empty());
}

TEST_F(DriveCommands, RebootWritesTwoFilesInARow)
{
    EXPECT_EQ(reboot_device(1), 512);
    EXPECT_EQ(reboot_device(0x100), 512);  // only the low 8 bits count
    const auto log = dev->command_log();
    ASSERT_EQ(log.size(), 4u);
    const char* names[] = {"CMD0.CMD", "CMD1.CMD", "CMD2.CMD", "CMD3.CMD"};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(log[i].name, names[i]);
    EXPECT_EQ(unframed(log[0]), block(0x07, {1, 1}));
    EXPECT_EQ(unframed(log[1]), block(0xFF, {1, 1}));
    EXPECT_EQ(unframed(log[2]), block(0x07, {0, 0}));
    EXPECT_EQ(unframed(log[3]), block(0xFF, {0, 0}));

    dev->set_drive_present(false);
    EXPECT_EQ(reboot_device(1), 0);
}

class HidCommands : public DriveCommands {
protected:
    void SetUp() override
    {
        DriveCommands::SetUp();
        dev->set_hid_present(true);
        ASSERT_TRUE(open_device());
        ASSERT_EQ(device_state.link_is_hid, 1);
        dev->clear_log();
        sim->clear_hid_waits();
        device_state.cmd_file_counter = 0;
    }
    // Every answer has been read: nothing is left waiting.
    void expect_no_reply_left()
    {
        uint8_t left[64];
        EXPECT_EQ(hid_recv(0, left, 64, 0), 0);
    }
};

TEST_F(HidCommands, EraseAndChecksumReports)
{
    EXPECT_EQ(erase_flash_sector(0x08004400), 1);
    EXPECT_EQ(read_sector_checksum(0x08004000), 0xB83AFFF4u);
    // Each report and each answer waits 100 ms.
    const sim::HidWait send{false, 100}, receive{true, 100};
    EXPECT_EQ(sim->hid_waits(), (std::vector<sim::HidWait>{send, receive, send, receive}));
    expect_no_reply_left();
    const auto log = dev->hid_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].bytes, report({0x17, 0x00, 0x44, 0x00, 0x08}));
    EXPECT_EQ(log[1].bytes, report({0x16, 0x00, 0x40, 0x00, 0x00}));
    EXPECT_TRUE(dev->command_log().empty());
}

TEST_F(HidCommands, WriteFlashReports)
{
    std::vector<uint8_t> data(1024);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 3 + 1);
    const uint32_t a = 0x08004C00;
    EXPECT_EQ(write_flash(a, data.data(), 1024), 1);
    expect_no_reply_left();

    const auto log = dev->hid_log();
    ASSERT_EQ(log.size(), 19u);
    std::vector<uint8_t> previous;
    for (std::size_t i = 0; i < 19; ++i) {
        const uint32_t offset = uint32_t(i * 56);
        const uint32_t chunk = i < 18 ? 56 : 16;
        const uint32_t at = a + offset;
        std::vector<uint8_t> expected = {0x19, uint8_t(at), uint8_t(at >> 8), uint8_t(at >> 16),
                                         uint8_t(chunk), 0};
        expected.insert(expected.end(), data.begin() + offset, data.begin() + offset + chunk);
        expected = report(expected);
        if (i == 18)  // behind the short chunk: the bytes of the report before
            std::copy(previous.begin() + 1 + 6 + 16, previous.end(), expected.begin() + 1 + 6 + 16);
        EXPECT_EQ(log[i].bytes, expected) << "report " << i;
        previous = log[i].bytes;
    }
    // The last at a + 1008 = 0x08004FF0, 16 bytes.
    EXPECT_EQ(std::vector<uint8_t>(log[18].bytes.begin(), log[18].bytes.begin() + 7),
              (std::vector<uint8_t>{0, 0x19, 0xF0, 0x4F, 0x00, 16, 0}));

    dev->clear_log();
    EXPECT_EQ(write_flash(a, data.data(), 0), 1);
    EXPECT_TRUE(dev->hid_log().empty());
}

TEST_F(HidCommands, RebootAnd0A)
{
    EXPECT_EQ(reboot_device(0), 1);
    EXPECT_EQ(reboot_device(1), 1);
    const auto log = dev->hid_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].bytes, report({0x14}));
    EXPECT_EQ(log[1].bytes, report({0x14, 0, 0, 0, 'T', 'O', 'O', 'B'}));

    // F0 0A has no HID form: it goes to the drive the last scan found.
    EXPECT_EQ(send_device_command_0a(), 512);
    ASSERT_EQ(dev->command_log().size(), 1u);
    EXPECT_EQ(unframed(dev->command_log()[0]), block(0x0A));
    EXPECT_EQ(dev->hid_log().size(), 2u);
}

TEST_F(HidCommands, F00ANeverLandsInAnUnmountedRoot)
{
    // The drive has gone from the volume list (unmounted after the reboot), while its
    // old root would still take a file: the command is not written there.
    sim->set_volumes(std::vector<plat::Volume>{});
    const uint8_t counter = device_state.cmd_file_counter;
    EXPECT_EQ(send_device_command_0a(), 0u);
    EXPECT_TRUE(dev->command_log().empty());
    EXPECT_EQ(device_state.cmd_file_counter, (counter + 1) % 4);
}

TEST_F(HidCommands, SilentDevice)
{
    dev->set_hid_silent(true);
    const uint8_t data[100] = {};
    EXPECT_EQ(read_sector_checksum(0x08004000), 0u);
    EXPECT_EQ(erase_flash_sector(0x08004000), 1);
    EXPECT_EQ(write_flash(0x08004000, data, 100), 1);
    EXPECT_EQ(dev->hid_log().size(), 4u);
}

}  // namespace
