#include "device/device_files.h"
#include "device/device_state.h"
#include "fake_platform.h"
#include "test_util.h"

#include <cstring>
#include <numeric>

using namespace orvane;

namespace {

// The device found on its drive, with the log of that open cleared.
class DeviceFiles : public devtest::SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        ASSERT_TRUE(open_device());
        dev->clear_log();
        device_state.cmd_file_counter = 0;
    }
};

TEST(Crc16, CheckValues)
{
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc16_xmodem(digits, 9), 0x31C3);
    EXPECT_EQ(crc16_xmodem(digits, 0), 0);
    const std::vector<uint8_t> erased(1024, 0xFF);
    EXPECT_EQ(crc16_xmodem(erased.data(), erased.size()), 0xC084);
}

TEST_F(DeviceFiles, F00ABlockIsFramedByteForByte)
{
    uint8_t block[512] = {};
    block[1] = 0xF0;
    block[2] = 0x0A;
    EXPECT_EQ(write_command_file(block, 512), 512u);

    std::vector<uint8_t> expected(512, 0);
    expected[0] = 0x5A;
    expected[1] = 0xF0;
    expected[2] = 0x0A;
    expected[510] = 0xB2;
    expected[511] = 0xE2;
    EXPECT_EQ(std::vector<uint8_t>(block, block + 512), expected);  // stamped in place
    const auto log = dev->command_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].name, "CMD0.CMD");
    EXPECT_EQ(log[0].bytes, expected);
}

TEST_F(DeviceFiles, TwoBlocksAreOneFileEachBlockFramed)
{
    std::vector<uint8_t> buffer(1024);
    std::iota(buffer.begin(), buffer.end(), uint8_t(0));
    buffer[1] = 0x13;
    buffer[513] = 0x13;
    EXPECT_EQ(send_command(buffer.data(), 1024), 1024u);

    const auto log = dev->command_log();
    ASSERT_EQ(log.size(), 1u);
    ASSERT_EQ(log[0].bytes.size(), 1024u);
    EXPECT_EQ(log[0].bytes, buffer);
    for (std::size_t n : {0u, 512u}) {
        EXPECT_EQ(buffer[n], 0x5A);
        const uint16_t crc = crc16_xmodem(buffer.data() + n, 510);
        EXPECT_EQ(buffer[n + 510], crc >> 8);
        EXPECT_EQ(buffer[n + 511], crc & 0xFF);
    }
    ASSERT_EQ(log[0].blocks.size(), 2u);
    EXPECT_TRUE(sim::accepted(log[0].blocks[0]));
    EXPECT_TRUE(sim::accepted(log[0].blocks[1]));
}

TEST_F(DeviceFiles, CounterRotatesAndFifthFileReplacesFirst)
{
    for (uint8_t i = 0; i < 5; ++i) {
        uint8_t block[512] = {};
        block[1] = 0xF0;
        block[2] = 0x0A;
        block[3] = i;
        EXPECT_EQ(write_command_file(block, 512), 512u);
        EXPECT_EQ(device_state.cmd_file_counter, (i + 1) % 4);
    }
    const auto log = dev->command_log();
    ASSERT_EQ(log.size(), 5u);
    const char* names[] = {"CMD0.CMD", "CMD1.CMD", "CMD2.CMD", "CMD3.CMD", "CMD0.CMD"};
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(log[i].name, names[i]);
    uint8_t third = 0xEE;
    ASSERT_EQ(dev->read_file("CMD0.CMD", 3, &third, 1), 1);
    EXPECT_EQ(third, 4);  // the fifth block's byte 3
}

TEST_F(DeviceFiles, EmptyCommandFile)
{
    uint8_t untouched[4] = {1, 2, 3, 4};
    EXPECT_EQ(write_command_file(untouched, 0), 0u);
    EXPECT_EQ(std::vector<uint8_t>(untouched, untouched + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(device_state.cmd_file_counter, 1);
    const auto log = dev->command_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].name, "CMD0.CMD");
    EXPECT_TRUE(log[0].bytes.empty());
    EXPECT_EQ(dev->file_size("CMD0.CMD"), 0);
}

TEST_F(DeviceFiles, PartBlockIsWrittenButNotFramed)
{
    // Only whole blocks are stamped; the bytes behind the last one stay as they are.
    std::vector<uint8_t> buffer(600, 0x11);
    std::vector<uint8_t> guard = buffer;
    EXPECT_EQ(write_command_file(buffer.data(), 600), 600u);
    EXPECT_EQ(buffer[0], 0x5A);
    EXPECT_TRUE(std::equal(buffer.begin() + 512, buffer.end(), guard.begin() + 512));
}

TEST_F(DeviceFiles, UncreatableFileGivesZeroAndUsesUpANumber)
{
    dev->set_drive_present(false);
    uint8_t block[512] = {};
    EXPECT_EQ(write_command_file(block, 512), 0u);
    EXPECT_EQ(device_state.cmd_file_counter, 1);
    EXPECT_EQ(block[0], 0x5A);
}

TEST_F(DeviceFiles, NoDriveFoundYetWritesNothing)
{
    // An empty root would put command files in the working directory.
    reset_device_state();
    devtest::FakePlatform fake;
    uint8_t block[512] = {};
    uint8_t answer[2] = {0xAA, 0xBB};
    EXPECT_EQ(write_command_file(block, 512), 0u);
    EXPECT_EQ(device_state.cmd_file_counter, 1);
    EXPECT_EQ(read_status_file(0, answer, 2), 0u);
    EXPECT_EQ(answer[0], 0);
    EXPECT_EQ(answer[1], 0);
    EXPECT_TRUE(fake.written_paths.empty());
    EXPECT_TRUE(fake.read_paths.empty());
}

TEST_F(DeviceFiles, ShortStatusReads)
{
    const uint8_t reply[] = {0x84, 0xC0, 0x77, 0x66};
    dev->set_reply(reply, sizeof reply);
    uint8_t answer[8];
    std::memset(answer, 0xEE, sizeof answer);
    EXPECT_EQ(read_status_file(0, answer, 2), 2u);
    EXPECT_EQ(answer[0], 0x84);
    EXPECT_EQ(answer[1], 0xC0);
    EXPECT_EQ(answer[2], 0xEE);  // only `length` bytes are written

    // Fewer bytes delivered than asked: still `length`, zero behind what came.
    dev->set_status_file_length(1);
    std::memset(answer, 0xEE, sizeof answer);
    EXPECT_EQ(read_status_file(0, answer, 4), 4u);
    EXPECT_EQ(std::vector<uint8_t>(answer, answer + 5), (std::vector<uint8_t>{0x84, 0, 0, 0, 0xEE}));

    // Nothing delivered (offset past the end), then no file at all: 0 and zeros.
    std::memset(answer, 0xEE, sizeof answer);
    EXPECT_EQ(read_status_file(4096, answer, 4), 0u);
    EXPECT_EQ(std::vector<uint8_t>(answer, answer + 5), (std::vector<uint8_t>{0, 0, 0, 0, 0xEE}));
    dev->set_drive_present(false);
    std::memset(answer, 0xEE, sizeof answer);
    EXPECT_EQ(read_status_file(0, answer, 2), 0u);
    EXPECT_EQ(answer[0], 0);
    EXPECT_EQ(answer[1], 0);
    EXPECT_EQ(answer[2], 0xEE);
    EXPECT_EQ(read_status_file(0, nullptr, 2), 0u);
}

TEST_F(DeviceFiles, SmallReadsTakeAWholeKiBAtTheOffset)
{
    reset_device_state();
    devtest::FakePlatform fake;
    fake.volumes = {{"/dev-a/", "A"}};
    const char16_t root[] = u"/dev-a/";
    std::memcpy(device_state.drive_root, root, sizeof root);
    std::vector<std::pair<uint64_t, std::size_t>> reads;
    fake.on_read = [&](const std::string& path, uint64_t offset, void* buffer, std::size_t n) {
        EXPECT_EQ(path, "/dev-a/DUMP.ROM");
        reads.emplace_back(offset, n);
        std::memset(buffer, 0x42, n);
        return long(n);
    };
    uint8_t small[10] = {};
    EXPECT_EQ(read_dump_file(2048, small, 10), 10u);
    EXPECT_EQ(small[9], 0x42);
    std::vector<uint8_t> big(4096);
    EXPECT_EQ(read_dump_file(8192, big.data(), 4096), 4096u);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0], (std::pair<uint64_t, std::size_t>{2048, 1024}));
    EXPECT_EQ(reads[1], (std::pair<uint64_t, std::size_t>{8192, 4096}));
    reset_device_state();
}

TEST_F(DeviceFiles, DataFileReadsStraightIntoDestination)
{
    std::vector<uint8_t> rom(3 * 65536 + 1024);
    for (std::size_t i = 0; i < rom.size(); ++i)
        rom[i] = uint8_t(i * 7 + (i >> 10));
    dev->insert(std::make_shared<sim::BytesCartridge>(rom));

    std::vector<uint8_t> chunk(65536, 0xEE);
    EXPECT_EQ(read_dump_file(65536, chunk.data(), 65536), 65536u);
    EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), rom.begin() + 65536));

    // Short at the end of the file: the count delivered, nothing written beyond it.
    std::fill(chunk.begin(), chunk.end(), 0xEE);
    EXPECT_EQ(read_dump_file(3 * 65536, chunk.data(), 65536), 1024u);
    EXPECT_TRUE(std::equal(chunk.begin(), chunk.begin() + 1024, rom.begin() + 3 * 65536));
    EXPECT_EQ(chunk[1024], 0xEE);

    // No drive: 0, destination untouched.
    dev->set_drive_present(false);
    std::fill(chunk.begin(), chunk.end(), 0xEE);
    EXPECT_EQ(read_dump_file(0, chunk.data(), 2048), 0u);
    EXPECT_EQ(chunk[0], 0xEE);
}

TEST(ReadFileDirect, BadInputAndRefusedReads)
{
    devtest::FakePlatform fake;
    uint8_t buffer[1024];
    fake.on_read = [](const std::string& path, uint64_t, void*, std::size_t) {
        return path == "/ok/file" ? 512L : -1L;  // everything else refused (EINVAL)
    };
    EXPECT_EQ(read_file_direct(u"/ok/file", buffer, 1024, 0), 512u);
    EXPECT_EQ(read_file_direct(u"/ok/file", nullptr, 1024, 0), 0u);
    EXPECT_EQ(read_file_direct(nullptr, buffer, 1024, 0), 0u);
    EXPECT_EQ(read_file_direct(u"/ok/unaligned", buffer, 100, 3), 0u);
    // 259 units is the most a path may have.
    std::u16string limit = u"/" + std::u16string(258, u'p');
    std::u16string over = limit + u"p";
    fake.read_paths.clear();
    EXPECT_EQ(read_file_direct(limit.c_str(), buffer, 1024, 0), 0u);
    EXPECT_EQ(read_file_direct(over.c_str(), buffer, 1024, 0), 0u);
    EXPECT_EQ(fake.read_paths.size(), 1u);
}

}  // namespace
