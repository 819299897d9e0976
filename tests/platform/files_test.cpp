#include "platform/linux_platform.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

using plat::LinuxPlatform;
using plat_test::read_file;
using plat_test::TempDir;
using plat_test::write_file;

namespace {

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = char((i * 131 + i / 251) & 0xFF);
    return s;
}

}  // namespace

// Both paths: O_DIRECT, and the buffered one used where a file system refuses it.
class UncachedRead : public ::testing::TestWithParam<bool> {};

TEST_P(UncachedRead, DeliversAnyRangeIntoAnyBuffer) {
    TempDir tmp;
    constexpr std::size_t kMiB = std::size_t(1) << 20;
    const std::size_t size = 3 * kMiB + 1234;  // more than one bounce chunk
    const std::string content = pattern(size), path = tmp / "DUMP.ROM";
    write_file(path, content);
    LinuxPlatform p;
    p.set_direct_io(GetParam());

    const struct {
        uint64_t offset;
        std::size_t length;
        long expected;
    } cases[] = {
        {0, 1024, 1024},
        {8192, 1024, 1024},
        {8195, 1000, 1000},  // unaligned offset and length
        {4095, 2, 2},  // straddles a sector boundary
        {1, 1, 1},
        {7, 3 * kMiB, long(3 * kMiB)},  // several chunks, unaligned
        {size - 10, 100, 10},  // short at end of file
        {size - 5000, 65536, 5000},
        {size, 16, 0},  // at end of file
        {size + 40000, 16, 0},  // past it
        {100, 0, 0},
    };
    for (const auto& c : cases) {
        std::vector<char> buf(c.length + 9, '\x5C');
        char* dst = buf.data() + 1;  // deliberately unaligned
        ASSERT_EQ(p.read_uncached(path, c.offset, dst, c.length), c.expected)
            << c.offset << "+" << c.length;
        EXPECT_EQ(std::memcmp(dst, content.data() + std::min<uint64_t>(c.offset, size), std::size_t(c.expected)), 0)
            << c.offset << "+" << c.length;
        EXPECT_EQ(buf[0], '\x5C');
        for (std::size_t i = std::size_t(c.expected); i < c.length + 8; ++i)
            ASSERT_EQ(dst[i], '\x5C') << "written beyond the delivered bytes at " << i;
    }
}

TEST_P(UncachedRead, MissingFileGivesMinusOneWithTheError) {
    TempDir tmp;
    LinuxPlatform p;
    p.set_direct_io(GetParam());
    char buf[16];
    EXPECT_EQ(p.read_uncached(tmp / "X-DRIVER.DMP", 0, buf, sizeof buf), -1);
    EXPECT_EQ(p.last_error_code(), ENOENT);
    EXPECT_EQ(p.last_error_text(), std::strerror(ENOENT));
}

INSTANTIATE_TEST_SUITE_P(Paths, UncachedRead, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Direct" : "Buffered"; });

TEST(UncachedRead, DirectoryIsRefused) {
    TempDir tmp;
    char buf[512];
    EXPECT_EQ(LinuxPlatform().read_uncached(tmp.path(), 0, buf, sizeof buf), -1);
}

TEST(DurableWrite, ReplacesTheWholeFile) {
    TempDir tmp;
    LinuxPlatform p;
    const std::string path = tmp / "CMD0.CMD";
    write_file(path, std::string(5000, 'o'));
    const std::string block = pattern(512);
    EXPECT_EQ(p.write_durable(path, block.data(), block.size()), 512);
    EXPECT_EQ(read_file(path), block);

    // An empty command still creates an empty file.
    EXPECT_EQ(p.write_durable(path, nullptr, 0), 0);
    EXPECT_EQ(read_file(path), "");
    EXPECT_EQ(p.write_durable(tmp / "CMD1.CMD", block.data(), 0), 0);
    EXPECT_EQ(::access((tmp / "CMD1.CMD").c_str(), F_OK), 0);
}

TEST(DurableWrite, MissingDirectoryGivesMinusOneWithTheError) {
    TempDir tmp;
    LinuxPlatform p;
    const char data[4] = {1, 2, 3, 4};
    EXPECT_EQ(p.write_durable(tmp / "gone/CMD0.CMD", data, sizeof data), -1);
    EXPECT_EQ(p.last_error_code(), ENOENT);
    EXPECT_EQ(p.last_error_text(), std::strerror(ENOENT));
}

TEST(UncachedRead, FallsBackWhereOpenRefusesDirectIo) {
    // procfs refuses O_DIRECT at open, as ramfs and older tmpfs do.
    char buf[64] = {};
    EXPECT_EQ(LinuxPlatform().read_uncached("/proc/sys/kernel/ostype", 0, buf, sizeof buf), 6);
    EXPECT_STREQ(buf, "Linux\n");
}
