#include "device/device_state.h"
#include "device/hid_transport.h"
#include "fake_platform.h"
#include "test_util.h"

#include <cstring>

using namespace orvane;
using devtest::FakePlatform;

namespace {

class HidFake : public ::testing::Test {
protected:
    void SetUp() override { reset_device_state(); }
    void TearDown() override { reset_device_state(); }

    static std::vector<uint8_t> report_with_id(uint8_t first, std::size_t data_bytes = 64)
    {
        std::vector<uint8_t> r(data_bytes + 1, 0);
        for (std::size_t i = 1; i < r.size(); ++i)
            r[i] = uint8_t(first + i - 1);
        return r;
    }

    FakePlatform fake;
};

TEST_F(HidFake, OpenFiltersAndCountsPositions)
{
    fake.hid_devices = {
        FakePlatform::device("/dev/hidraw0", 0x046D, 0x5750),  // other vendor
        FakePlatform::device("/dev/hidraw1", 0x0483, 0x1234),  // other product
        FakePlatform::device("/dev/hidraw2"),                  // open fails
        FakePlatform::device("/dev/hidraw3", 0x0483, 0x5750, 0x0001, 6),
        FakePlatform::device("/dev/hidraw4"),
        FakePlatform::device("/dev/hidraw5"),
    };
    fake.open_fails_for = 2;

    EXPECT_EQ(hid_open(1, 0x0483, 0x5750, -1, -1), 1);
    EXPECT_EQ(fake.opened_paths, (std::vector<std::string>{"/dev/hidraw2", "/dev/hidraw3"}));

    fake.opened_paths.clear();
    EXPECT_EQ(hid_open(5, 0x0483, 0x5750, 0xFF00, 1), 2);
    EXPECT_EQ(fake.closed_handles, std::vector<int>{103});  // the earlier list is closed first
    EXPECT_EQ(fake.opened_paths, (std::vector<std::string>{"/dev/hidraw2", "/dev/hidraw4", "/dev/hidraw5"}));

    // Position 1 is the second device opened.
    uint8_t byte = 7;
    EXPECT_EQ(hid_send(1, &byte, 1, 100), 1);
    ASSERT_EQ(fake.writes.size(), 1u);
    EXPECT_EQ(fake.writes[0].handle, 105);
    EXPECT_EQ(hid_send(2, &byte, 1, 100), -1);
    EXPECT_EQ(hid_send(-1, &byte, 1, 100), -1);

    // Filters below 1 match anything.
    EXPECT_EQ(hid_open(10, 0, -1, 0, -1), 5);

    fake.closed_handles.clear();
    EXPECT_EQ(hid_open(0, 0x0483, 0x5750, -1, -1), 0);
    EXPECT_EQ(fake.closed_handles, (std::vector<int>{100, 101, 103, 104, 105}));
    EXPECT_EQ(hid_send(0, &byte, 1, 100), -1);
    EXPECT_EQ(hid_open(-3, 0, 0, 0, 0), 0);
}

TEST_F(HidFake, ReceiveLengthsAndReportId)
{
    fake.hid_devices = {FakePlatform::device("/dev/hidraw0")};
    ASSERT_EQ(hid_open(1, 0x0483, 0x5750, -1, -1), 1);

    // 65 bytes on the wire, the id first: 64 data bytes.
    fake.replies.push_back(report_with_id(0x40));
    uint8_t buffer[520];
    std::memset(buffer, 0xEE, sizeof buffer);
    EXPECT_EQ(hid_recv(0, buffer, 64, 100), 64);
    EXPECT_EQ(fake.reads.back().length, 65u);
    EXPECT_EQ(buffer[0], 0x40);
    EXPECT_EQ(buffer[63], 0x40 + 63);
    EXPECT_EQ(buffer[64], 0xEE);

    // Asked for 10: the rest of the report is dropped.
    fake.replies.push_back(report_with_id(0x10));
    std::memset(buffer, 0xEE, sizeof buffer);
    EXPECT_EQ(hid_recv(0, buffer, 10, 100), 10);
    EXPECT_EQ(fake.reads.back().length, 11u);
    EXPECT_EQ(buffer[9], 0x10 + 9);
    EXPECT_EQ(buffer[10], 0xEE);

    // 515 data bytes is the most one transfer holds.
    fake.replies.push_back(report_with_id(0, 515));
    EXPECT_EQ(hid_recv(0, buffer, 515, 100), 515);
    EXPECT_EQ(fake.reads.back().length, 516u);
    const std::size_t reads = fake.reads.size();
    EXPECT_EQ(hid_recv(0, buffer, 516, 100), -1);
    EXPECT_EQ(hid_recv(0, buffer, -1, 100), -1);
    EXPECT_EQ(hid_recv(0, nullptr, 64, 100), -1);
    EXPECT_EQ(hid_recv(1, buffer, 64, 100), -1);
    EXPECT_EQ(fake.reads.size(), reads);  // none of these reached the device

    // Time-out: 0 and the buffer untouched.
    std::memset(buffer, 0xEE, sizeof buffer);
    EXPECT_EQ(hid_recv(0, buffer, 64, 100), 0);
    EXPECT_EQ(buffer[0], 0xEE);

    // A transfer of the id alone delivers no data.
    fake.replies.push_back({0});
    EXPECT_EQ(hid_recv(0, buffer, 64, 100), 0);
}

TEST_F(HidFake, SendFramesWithReportIdZero)
{
    fake.hid_devices = {FakePlatform::device("/dev/hidraw0")};
    ASSERT_EQ(hid_open(1, 0x0483, 0x5750, -1, -1), 1);
    uint8_t report[515];
    for (std::size_t i = 0; i < sizeof report; ++i)
        report[i] = uint8_t(i + 1);

    EXPECT_EQ(hid_send(0, report, 64, 100), 64);
    ASSERT_EQ(fake.writes.size(), 1u);
    std::vector<uint8_t> expected(65);
    expected[0] = 0;
    std::memcpy(expected.data() + 1, report, 64);
    EXPECT_EQ(fake.writes[0].bytes, expected);

    EXPECT_EQ(hid_send(0, report, 515, 100), 515);
    EXPECT_EQ(fake.writes.back().length, 516u);
    EXPECT_EQ(hid_send(0, report, 516, 100), -1);
    EXPECT_EQ(fake.writes.size(), 2u);

    fake.write_result_hid = 0;  // time-out
    EXPECT_EQ(hid_send(0, report, 64, 100), 0);
    fake.write_result_hid = 33;  // a partial write counts its data bytes
    EXPECT_EQ(hid_send(0, report, 64, 100), 32);
}

TEST_F(HidFake, ErrorsPrintCodeAndSystemText)
{
    fake.hid_devices = {FakePlatform::device("/dev/hidraw0")};
    ASSERT_EQ(hid_open(1, 0x0483, 0x5750, -1, -1), 1);
    fake.error_text = "Input/output error";
    fake.read_error = 5;
    uint8_t buffer[64] = {};
    testing::internal::CaptureStdout();
    EXPECT_EQ(hid_recv(0, buffer, 64, 100), -1);
    fake.error_code = 19;
    fake.error_text = "No such device";
    fake.write_result_hid = -1;
    EXPECT_EQ(hid_send(0, buffer, 64, 100), -1);
    fake.error_code = -2;
    fake.error_text = std::string(300, 'x');
    print_win32_error();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "err 5: Input/output error\nerr 19: No such device\nerr -2: " + std::string(255, 'x') +
                  "\n");
}

class HidSim : public devtest::SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        dev->set_hid_present(true);
        ASSERT_EQ(hid_open(1, 0x0483, 0x5750, -1, -1), 1);
    }
};

TEST_F(HidSim, IdentityRoundTrip)
{
    dev->set_identity("BOOT_GEN_V2_400");
    uint8_t report[64] = {0x11};
    uint8_t reply[64] = {};
    EXPECT_EQ(hid_send(0, report, 64, 100), 64);
    EXPECT_EQ(hid_recv(0, reply, 64, 100), 64);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply)), "BOOT_GEN_V2_400");
    ASSERT_EQ(dev->hid_log().size(), 1u);
    EXPECT_EQ(dev->hid_log()[0].bytes.size(), 65u);
    EXPECT_EQ(dev->hid_log()[0].bytes[0], 0);
    EXPECT_EQ(dev->hid_log()[0].bytes[1], 0x11);
}

TEST_F(HidSim, SilentDeviceTimesOut)
{
    dev->set_hid_silent(true);
    uint8_t report[64] = {0x10};
    uint8_t reply[64];
    std::memset(reply, 0xEE, sizeof reply);
    EXPECT_EQ(hid_send(0, report, 64, 100), 64);
    EXPECT_EQ(hid_recv(0, reply, 64, 100), 0);
    EXPECT_EQ(reply[0], 0xEE);
}

TEST_F(HidSim, DeviceVanishingAfterOpenFails)
{
    dev->set_hid_present(false);
    uint8_t report[64] = {0x11};
    testing::internal::CaptureStdout();
    EXPECT_EQ(hid_send(0, report, 64, 100), -1);
    EXPECT_EQ(hid_recv(0, report, 64, 100), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("err ", 0), 0u) << out;
}

}  // namespace
