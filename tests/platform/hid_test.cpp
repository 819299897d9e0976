#include "platform/linux_platform.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

using plat::HidInfo;
using plat::LinuxPaths;
using plat::LinuxPlatform;
using plat_test::TempDir;
using plat_test::write_file;

namespace {

using Bytes = std::vector<uint8_t>;

std::string as_string(const Bytes& b) { return std::string(b.begin(), b.end()); }

Bytes report(uint8_t first, std::size_t size) {
    Bytes r(size);
    for (std::size_t i = 0; i < size; ++i) r[i] = uint8_t(first + i);
    return r;
}

const Bytes kVendorDescriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26,
                                 0xFF, 0x00, 0x75, 0x08, 0x95, 0x40, 0x09, 0x01, 0x81, 0x02,
                                 0x09, 0x01, 0x91, 0x02, 0xC0};

}  // namespace

TEST(ReportDescriptor, TopLevelUsage) {
    const struct {
        const char* what;
        Bytes descriptor;
        bool ok;
        uint16_t page, usage;
    } cases[] = {
        {"vendor page", kVendorDescriptor, true, 0xFF00, 0x0001},
        {"mouse", {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00}, true, 0x0001, 0x0002},
        {"4-byte usage carries its page", {0x05, 0x0C, 0x0B, 0x06, 0x00, 0x01, 0x00, 0xA1, 0x01}, true, 0x0001, 0x0006},
        {"long item skipped", {0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01}, true, 0xFF00, 0x0001},
        {"first usage names the collection", {0x05, 0x01, 0x09, 0x06, 0x09, 0x07, 0xA1, 0x01}, true, 0x0001, 0x0006},
        {"truncated item", {0x06, 0x00}, false, 0, 0},
        {"truncated long item", {0xFE, 0x05, 0x10, 0xAA}, false, 0, 0},
        {"no collection", {0x06, 0x00, 0xFF, 0x09, 0x01}, false, 0, 0},
        {"collection without usage", {0x06, 0x00, 0xFF, 0xA1, 0x01}, false, 0, 0},
        {"empty", {}, false, 0, 0},
    };
    for (const auto& c : cases) {
        uint16_t page = 0xABCD, usage = 0xABCD;
        EXPECT_EQ(plat::top_level_usage(c.descriptor.data(), c.descriptor.size(), page, usage), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(page, c.page) << c.what;
            EXPECT_EQ(usage, c.usage) << c.what;
        }
    }
}

TEST(ReportDescriptor, ReportIds) {
    Bytes numbered = kVendorDescriptor;
    numbered.insert(numbered.begin() + 7, {0x85, 0x02});
    EXPECT_TRUE(plat::uses_report_ids(numbered.data(), numbered.size()));
    EXPECT_FALSE(plat::uses_report_ids(kVendorDescriptor.data(), kVendorDescriptor.size()));
}

// A fake /sys/class/hidraw and /dev whose nodes are FIFOs standing in for hidraw.
class FakeHidraw : public ::testing::Test {
protected:
    void SetUp() override {
        paths.sys = tmp / "sys";
        paths.dev = tmp / "dev";
        plat_test::make_dirs(paths.dev);
    }
    void node(const std::string& name, const std::string& uevent, const Bytes* descriptor) {
        const std::string dir = paths.sys + "/class/hidraw/" + name + "/device";
        write_file(dir + "/uevent", uevent);
        if (descriptor) write_file(dir + "/report_descriptor", as_string(*descriptor));
        ASSERT_EQ(::mkfifo((paths.dev + "/" + name).c_str(), 0600), 0);
    }
    TempDir tmp;
    LinuxPaths paths;
};

TEST_F(FakeHidraw, EnumeratesInNodeOrder) {
    const Bytes mouse = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01};
    node("hidraw10", "DRIVER=hid-generic\nHID_ID=0003:0000046D:0000C077\nHID_NAME=Mouse\n", &mouse);
    node("hidraw2", "HID_ID=0003:00000483:00005750\nHID_NAME=Reader\n", &kVendorDescriptor);
    node("hidraw3", "HID_NAME=no id\n", &kVendorDescriptor);
    node("hidraw4", "HID_ID=0005:00001234:0000ABCD\n", nullptr);
    write_file(paths.sys + "/class/hidraw/hidrawx/device/uevent", "HID_ID=0003:00000001:00000001\n");

    const auto found = LinuxPlatform(paths).hid_enumerate();
    ASSERT_EQ(found.size(), 3u);
    const struct {
        const char* name;
        uint16_t vid, pid, page, usage;
    } expected[] = {
        {"hidraw2", 0x0483, 0x5750, 0xFF00, 0x0001},
        {"hidraw4", 0x1234, 0xABCD, 0, 0},  // no descriptor: no usage known
        {"hidraw10", 0x046D, 0xC077, 0x0001, 0x0002},
    };
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].path, paths.dev + "/" + expected[i].name);
        EXPECT_EQ(found[i].vendor_id, expected[i].vid) << i;
        EXPECT_EQ(found[i].product_id, expected[i].pid) << i;
        EXPECT_EQ(found[i].usage_page, expected[i].page) << i;
        EXPECT_EQ(found[i].usage, expected[i].usage) << i;
    }
}

TEST_F(FakeHidraw, UnnumberedReportsGainIdZero) {
    node("hidraw0", "HID_ID=0003:00000483:00005750\n", &kVendorDescriptor);
    LinuxPlatform p(paths);
    const int h = p.hid_open_path(paths.dev + "/hidraw0");
    ASSERT_GE(h, 0);
    uint8_t buf[516];
    std::memset(buf, 0xEE, sizeof buf);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(p.hid_read(h, buf, 65, 50), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
    EXPECT_EQ(buf[0], 0xEE);  // a time-out leaves the buffer alone

    // The "device" hands over the 64 data bytes only, as hidraw does.
    const int feed = ::open((paths.dev + "/hidraw0").c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(feed, 0);
    const Bytes data = report(0x40, 64);
    ASSERT_EQ(::write(feed, data.data(), data.size()), 64);
    ASSERT_EQ(p.hid_read(h, buf, 65, 100), 65);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(Bytes(buf + 1, buf + 65), data);
    EXPECT_EQ(buf[65], 0xEE);
    ::close(feed);

    p.hid_close(h);
    EXPECT_EQ(p.hid_read(h, buf, 65, 0), -1);
    EXPECT_EQ(p.last_error_code(), EBADF);
}

TEST_F(FakeHidraw, NumberedReportsKeepTheirOwnId) {
    Bytes numbered = kVendorDescriptor;
    numbered.insert(numbered.begin() + 7, {0x85, 0x01});
    node("hidraw3", "HID_ID=0003:00000483:00005750\n", &numbered);
    LinuxPlatform p(paths);
    const int h = p.hid_open_path(paths.dev + "/hidraw3");
    ASSERT_GE(h, 0);
    const int feed = ::open((paths.dev + "/hidraw3").c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(feed, 0);
    const Bytes data = {0x01, 0xAA, 0xBB, 0xCC};
    ASSERT_EQ(::write(feed, data.data(), data.size()), 4);
    uint8_t buf[65] = {};
    ASSERT_EQ(p.hid_read(h, buf, sizeof buf, 100), 4);
    EXPECT_EQ(Bytes(buf, buf + 4), data);
    ::close(feed);
    p.hid_close(h);
}

TEST(HidOpen, MissingNodeGivesMinusOneWithTheError) {
    TempDir tmp;
    LinuxPlatform p;
    EXPECT_EQ(p.hid_open_path(tmp / "hidraw9"), -1);
    EXPECT_EQ(p.last_error_code(), ENOENT);
    EXPECT_EQ(p.last_error_text(), std::strerror(ENOENT));

    // The last error belongs to the thread that failed.
    std::thread([&p] { EXPECT_EQ(p.hid_open_path("/nonexistent-dir/x/hidraw0"), -1); }).join();
    std::thread([&p] { EXPECT_EQ(p.last_error_code(), 0); }).join();
    EXPECT_EQ(p.last_error_code(), ENOENT);
}

// A packet socket keeps report boundaries and drops what does not fit, as hidraw does.
class HidSocket : public ::testing::Test {
protected:
    void SetUp() override {
        std::signal(SIGPIPE, SIG_IGN);
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
        h = p.adopt_hid_fd(fds[0]);
    }
    void TearDown() override {
        p.hid_close(h);
        if (fds[1] >= 0) ::close(fds[1]);
    }
    void device_sends(const Bytes& r) { ASSERT_EQ(::send(fds[1], r.data(), r.size(), 0), ssize_t(r.size())); }

    LinuxPlatform p;
    int fds[2] = {-1, -1};
    int h = -1;
};

TEST_F(HidSocket, ReadDeliversIdAndAsMuchAsFits) {
    const struct {
        std::size_t length;
        int expected;
    } cases[] = {{65, 65}, {516, 65}, {10, 10}, {2, 2}, {1, 1}};
    for (const auto& c : cases) {
        const Bytes data = report(uint8_t(c.length), 64);
        device_sends(data);
        device_sends(report(0x99, 64));  // the next report must stay whole
        Bytes buf(c.length + 1, 0xEE);
        ASSERT_EQ(p.hid_read(h, buf.data(), c.length, 100), c.expected) << c.length;
        EXPECT_EQ(buf[0], 0);
        EXPECT_EQ(Bytes(buf.begin() + 1, buf.begin() + c.expected), Bytes(data.begin(), data.begin() + c.expected - 1));
        EXPECT_EQ(buf[c.length], 0xEE);
        ASSERT_EQ(p.hid_read(h, buf.data(), c.length, 100), c.expected);
        if (c.length > 1) {
            EXPECT_EQ(buf[1], 0x99);
        }
    }
}

TEST_F(HidSocket, WriteSendsTheBufferAsGiven) {
    Bytes out = report(0x10, 65);
    out[0] = 0;
    ASSERT_EQ(p.hid_write(h, out.data(), out.size(), 100), 65);
    Bytes got(100);
    ASSERT_EQ(::recv(fds[1], got.data(), got.size(), 0), 65);
    got.resize(65);
    EXPECT_EQ(got, out);
}

TEST_F(HidSocket, WriteTimesOutWhenTheDeviceTakesNothing) {
    const int flags = ::fcntl(fds[0], F_GETFL);
    ASSERT_EQ(::fcntl(fds[0], F_SETFL, flags | O_NONBLOCK), 0);
    const Bytes r = report(0, 65);
    while (::send(fds[0], r.data(), r.size(), 0) > 0) {
    }
    ASSERT_EQ(errno, EAGAIN);
    ASSERT_EQ(::fcntl(fds[0], F_SETFL, flags), 0);
    EXPECT_EQ(p.hid_write(h, r.data(), r.size(), 20), 0);
}

TEST_F(HidSocket, GoneDeviceGivesMinusOne) {
    device_sends(report(1, 64));  // still delivered after the other end has gone
    ::close(fds[1]);
    fds[1] = -1;
    uint8_t buf[65];
    EXPECT_EQ(p.hid_read(h, buf, sizeof buf, 100), 65);
    EXPECT_EQ(p.hid_read(h, buf, sizeof buf, 100), -1);
    EXPECT_NE(p.last_error_code(), 0);
    EXPECT_FALSE(p.last_error_text().empty());
    EXPECT_EQ(p.hid_write(h, buf, sizeof buf, 100), -1);
    EXPECT_EQ(p.last_error_code(), EPIPE);
}

TEST(Instance, ReplaceableAndRestored) {
    plat::Platform& original = plat::platform();
    EXPECT_NE(dynamic_cast<LinuxPlatform*>(&original), nullptr);
    LinuxPlatform other;
    plat::set_platform(&other);
    EXPECT_EQ(&plat::platform(), &other);
    plat::set_platform(nullptr);
    EXPECT_EQ(&plat::platform(), &original);
}
