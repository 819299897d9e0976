// The reads that reach the device's files through the real Linux platform layer: a drive
// root in a temporary directory, the recording stand-in below it. Like the FUSE drive it
// reports no sector size and has no block device, so the 512-byte sector holds.
#include "device/device_files.h"
#include "device/device_state.h"
#include "tests/platform/recording_file_calls.h"
#include "tests/platform/test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace orvane;
using Read = plat_test::RecordingFileCalls::Read;

namespace {

class DriveReads : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string status(9216, '\0');
        const std::string id = "GEN_PCB02_FW_TEST";
        status.replace(8192, id.size(), id);
        plat_test::write_file(root / "X-DRIVER.DMP", status);
        data.resize(0x210000);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = char((i * 7 + i / 509) & 0xFF);
        plat_test::write_file(root / "DUMP.ROM", data);

        calls.rule = 512;
        linux_platform.set_file_calls(&calls);
        previous = &plat::platform();
        plat::set_platform(&linux_platform);
        reset_device_state();
    }
    void TearDown() override
    {
        plat::set_platform(previous);
        reset_device_state();
    }
    plat::LinuxPaths no_hid()
    {
        plat::LinuxPaths paths;
        paths.sys = sys.path();  // no hidraw nodes: the drive is the only link
        return paths;
    }

    plat_test::TempDir root, sys;
    plat_test::ScopedEnv drives{"ORVANE_DRIVES", root.path().c_str()};
    std::string data;
    plat_test::RecordingFileCalls calls;
    plat::LinuxPlatform linux_platform{no_hid()};
    plat::Platform* previous = nullptr;
};

TEST_F(DriveReads, StatusRecordIsOneKiBAt8192AndTheAnswerOneKiBAt0)
{
    ASSERT_TRUE(open_device());
    EXPECT_EQ(std::u16string(device_state.device_id), u"GEN_PCB02_FW_TEST");
    const std::vector<Read> want = {{"X-DRIVER.DMP", 8192, 1024, nullptr},  // the record
                                    {"X-DRIVER.DMP", 0, 1024, nullptr}};    // the F0 04 answer
    EXPECT_EQ(calls.reads, want);

    calls.reads.clear();
    uint8_t answer[2] = {};
    EXPECT_EQ(read_status_file(0, answer, 2), 2u);
    EXPECT_EQ(calls.reads, std::vector<Read>({{"X-DRIVER.DMP", 0, 1024, nullptr}}));
}

TEST_F(DriveReads, SaveChunkAndRomBlockAreOneReadEachStraightIntoTheBuffer)
{
    ASSERT_TRUE(open_device());
    alignas(plat::kUncachedBufferAlign) static uint8_t buffer[0x10000];
    const struct {
        uint32_t offset, length;
    } cases[] = {{0x200000, 2048}, {0x200800, 2048}, {0x10000, 0x10000}};
    for (const auto& c : cases) {
        calls.reads.clear();
        ASSERT_EQ(read_dump_file(c.offset, buffer, c.length), c.length);
        ASSERT_EQ(calls.reads, std::vector<Read>({{"DUMP.ROM", c.offset, c.length, nullptr}}));
        EXPECT_EQ(calls.reads[0].buffer, buffer);
        EXPECT_EQ(std::memcmp(buffer, data.data() + c.offset, c.length), 0);
    }
}

}  // namespace
