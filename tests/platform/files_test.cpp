#include "platform/linux_platform.h"
#include "recording_file_calls.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

using plat::LinuxPlatform;
using plat_test::RecordingFileCalls;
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

namespace {

// Where the drive's sector size comes from.
enum class AlignSource { Statx512, Statx4096, Sysfs4096, NoneReported };

struct Span {
    uint64_t offset;
    std::size_t length;
};

// A drive root holding DUMP.ROM, read through the recording stand-in with the sector
// rule of the source under test.
class SectorReads : public ::testing::TestWithParam<AlignSource> {
protected:
    static constexpr std::size_t kSize = 0x210000 + 100;

    void SetUp() override {
        content = pattern(kSize);
        write_file(path, content);
        switch (GetParam()) {
        case AlignSource::Statx512: calls.reported_align = 512; break;
        case AlignSource::Statx4096: calls.reported_align = 4096; break;
        case AlignSource::Sysfs4096: {
            // A partition: its own directory has no queue/, the whole disk's has.
            const std::string disk = sys.path() + "/devices/pci0/usb1/1-1/host6/block/sdz";
            write_file(disk + "/queue/logical_block_size", "4096\n");
            plat_test::make_dirs(disk + "/sdz1");
            plat_test::make_link(disk + "/sdz1", sys.path() + "/dev/block/8:17");
            calls.dev_major = 8;
            calls.dev_minor = 17;
            break;
        }
        case AlignSource::NoneReported: break;
        }
        align = GetParam() == AlignSource::Statx512 || GetParam() == AlignSource::NoneReported ? 512 : 4096;
        calls.rule = align;
        p.set_file_calls(&calls);
    }
    plat::LinuxPaths fake_sys() {
        plat::LinuxPaths paths;
        paths.sys = sys.path();
        return paths;
    }

    TempDir tmp, sys;
    std::string path = tmp / "DUMP.ROM";
    std::string content;
    RecordingFileCalls calls;
    LinuxPlatform p{fake_sys()};
    std::size_t align = 0;
};

}  // namespace

TEST_P(SectorReads, SectorMultiplesGoOutExactlyOthersAreWidened) {
    constexpr std::size_t kMiB = std::size_t(1) << 20;
    const struct {
        const char* what;
        uint64_t offset;
        std::size_t length;
        bool aligned_buffer;
        std::vector<Span> at512, at4096;  // the preads that reach the file
        long expected;
    } cases[] = {
        {"status record", 8192, 1024, true, {{8192, 1024}}, {{8192, 4096}}, 1024},
        {"answer", 0, 1024, true, {{0, 1024}}, {{0, 4096}}, 1024},
        {"save chunk", 0x200800, 2048, true, {{0x200800, 2048}}, {{0x200000, 4096}}, 2048},
        {"ROM block", 0x10000, 0x10000, true, {{0x10000, 0x10000}}, {{0x10000, 0x10000}}, 0x10000},
        {"unaligned buffer", 8192, 1024, false, {{8192, 1024}}, {{8192, 4096}}, 1024},
        {"unaligned range", 8195, 1000, true, {{8192, 1024}}, {{8192, 4096}}, 1000},
        {"across a sector", 4095, 2, true, {{3584, 1024}}, {{0, 8192}}, 2},
        {"several bounce chunks", 7, 2 * kMiB, true,
         {{0, kMiB}, {kMiB, kMiB}, {2 * kMiB, 512}},
         {{0, kMiB}, {kMiB, kMiB}, {2 * kMiB, 4096}}, long(2 * kMiB)},
        {"short at end of file", 0x210000, 1024, true, {{0x210000, 1024}}, {{0x210000, 4096}}, 100},
        {"ends inside the last sector", 0x210000 - 512, 0x10000, true,
         {{0x210000 - 512, 0x10000}}, {{0x20F000, 0x11000}}, 612},
        {"past the end", 0x220000, 1024, true, {{0x220000, 1024}}, {{0x220000, 4096}}, 0},
        {"nothing", 100, 0, true, {}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        void* raw = nullptr;
        ASSERT_EQ(::posix_memalign(&raw, plat::kUncachedBufferAlign, c.length + 16), 0);
        std::unique_ptr<char, decltype(&std::free)> owner(static_cast<char*>(raw), &std::free);
        char* dst = owner.get() + (c.aligned_buffer ? 0 : 1);
        std::memset(owner.get(), 0x5C, c.length + 16);
        calls.reads.clear();

        ASSERT_EQ(p.read_uncached(path, c.offset, dst, c.length), c.expected);
        const std::vector<Span>& want = align == 512 ? c.at512 : c.at4096;
        ASSERT_EQ(calls.reads.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(calls.reads[i].offset, want[i].offset) << "read " << i;
            EXPECT_EQ(calls.reads[i].length, want[i].length) << "read " << i;
        }
        // A read that fits goes straight into the caller's buffer.
        if (c.aligned_buffer && !want.empty() && want[0].offset == c.offset && want[0].length == c.length) {
            EXPECT_EQ(calls.reads[0].buffer, dst);
        }
        EXPECT_EQ(std::memcmp(dst, content.data() + std::min<uint64_t>(c.offset, kSize), std::size_t(c.expected)), 0);
        for (std::size_t i = std::size_t(c.expected); i < c.length + 8; ++i)
            ASSERT_EQ(dst[i], '\x5C') << "written beyond the delivered bytes at " << i;
    }
}

TEST_P(SectorReads, SectorSizeIsAskedOncePerDriveRoot) {
    alignas(4096) static char buf[4096];
    for (int i = 0; i < 5; ++i) ASSERT_EQ(p.read_uncached(path, 0x10000 * i, buf, 1024), 1024);
    EXPECT_EQ(calls.statx_calls, 1);

    // Another root is another drive.
    TempDir other;
    write_file(other / "DUMP.ROM", content);
    ASSERT_EQ(p.read_uncached(other / "DUMP.ROM", 0, buf, 1024), 1024);
    EXPECT_EQ(calls.statx_calls, 2);

    // A new list of volumes may have a new medium at the same place.
    ::setenv("ORVANE_DRIVES", tmp.path().c_str(), 1);
    p.removable_volumes();
    ::unsetenv("ORVANE_DRIVES");
    ASSERT_EQ(p.read_uncached(path, 0, buf, 1024), 1024);
    EXPECT_EQ(calls.statx_calls, 3);
}

INSTANTIATE_TEST_SUITE_P(Sources, SectorReads,
                         ::testing::Values(AlignSource::Statx512, AlignSource::Statx4096, AlignSource::Sysfs4096,
                                           AlignSource::NoneReported),
                         [](const auto& info) {
                             switch (info.param) {
                             case AlignSource::Statx512: return "Statx512";
                             case AlignSource::Statx4096: return "Statx4096";
                             case AlignSource::Sysfs4096: return "Sysfs4096";
                             default: return "NoneReportedMeans512";
                             }
                         });

TEST(UncachedRead, RefusedDirectIoReadsAsAskedAndDropsTheCacheFirst) {
    TempDir tmp;
    const std::string content = pattern(9216), path = tmp / "X-DRIVER.DMP";
    write_file(path, content);
    RecordingFileCalls calls;
    calls.refuse_direct = true;
    LinuxPlatform p;
    p.set_file_calls(&calls);

    char buf[1100];
    ASSERT_EQ(p.read_uncached(path, 8195, buf + 1, 1000), 1000);
    EXPECT_EQ(std::memcmp(buf + 1, content.data() + 8195, 1000), 0);
    ASSERT_EQ(p.read_uncached(path, 0, buf, 2), 2);
    // The refusal is learned once; every read first drops the whole pages its range touches
    // (the kernel keeps a page only partly inside the range given).
    const long page = ::sysconf(_SC_PAGESIZE);
    const auto pages = [page](long pos, long len) {
        const long first = pos / page * page, end = (pos + len + page - 1) / page * page;
        return std::to_string(first) + "+" + std::to_string(end - first);
    };
    const std::vector<std::string> want = {
        "open X-DRIVER.DMP direct", "open X-DRIVER.DMP", "fadvise X-DRIVER.DMP " + pages(8195, 1000),
        "close X-DRIVER.DMP", "open X-DRIVER.DMP", "fadvise X-DRIVER.DMP " + pages(0, 2), "close X-DRIVER.DMP"};
    EXPECT_EQ(calls.events, want);
    const std::vector<RecordingFileCalls::Read> reads = {{"X-DRIVER.DMP", 8195, 1000, nullptr},
                                                         {"X-DRIVER.DMP", 0, 2, nullptr}};
    EXPECT_EQ(calls.reads, reads);
}

TEST(DurableWrite, FileIsFlushedBeforeCloseAndTheDirectoryOnlyForANewName) {
    TempDir tmp;
    RecordingFileCalls calls;
    LinuxPlatform p;
    p.set_file_calls(&calls);
    const std::string block = pattern(512), dir = plat::base_name(tmp.path());

    ASSERT_EQ(p.write_durable(tmp / "CMD0.CMD", block.data(), block.size()), 512);
    ASSERT_EQ(p.write_durable(tmp / "CMD0.CMD", block.data(), block.size()), 512);
    const std::vector<std::string> want = {
        // new: created, flushed, closed, then its directory entry flushed
        "open CMD0.CMD", "open CMD0.CMD", "fsync CMD0.CMD", "close CMD0.CMD", "open " + dir, "fsync " + dir,
        "close " + dir,
        // existing: replaced in place, flushed, closed
        "open CMD0.CMD", "fsync CMD0.CMD", "close CMD0.CMD"};
    EXPECT_EQ(calls.events, want);
    EXPECT_EQ(read_file(tmp / "CMD0.CMD"), block);
}
