#include "device/host_files.h"
#include "device/wide_path.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <vector>

using namespace orvane;

namespace {

TEST(Crc32, CheckValues)
{
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc32(digits, 0), 0u);
    EXPECT_EQ(crc32(nullptr, 0), 0u);
    EXPECT_EQ(crc32(digits, 9), 0xCBF43926u);
    const std::vector<uint8_t> erased(1024, 0xFF);
    EXPECT_EQ(crc32(erased.data(), 1024), 0xB83AFFF4u);
}

class HostFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // A path in the temporary directory, as the window hands it over.
    std::u16string path(const QString& name) const
    {
        const QString full = dir.filePath(name);
        return std::u16string(reinterpret_cast<const char16_t*>(full.utf16()), std::size_t(full.size()));
    }
    void put(const QString& name, const QByteArray& bytes) const
    {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    QByteArray get(const QString& name) const
    {
        QFile f(dir.filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir dir;
};

TEST_F(HostFiles, ReadRegion)
{
    put("six.bin", QByteArray("abcdef"));
    const std::u16string six = path("six.bin");
    uint8_t buffer[16];
    std::memset(buffer, 0xEE, sizeof buffer);

    EXPECT_EQ(read_file_region(six.c_str(), buffer, 10, 0), 6u);
    EXPECT_EQ(std::memcmp(buffer, "abcdef", 6), 0);
    EXPECT_EQ(buffer[6], 0xEE);
    EXPECT_EQ(read_file_region(six.c_str(), buffer, 3, 2), 3u);
    EXPECT_EQ(std::memcmp(buffer, "cde", 3), 0);
    EXPECT_EQ(read_file_region(six.c_str(), buffer, 4, 6), 0u);
    EXPECT_EQ(read_file_region(six.c_str(), buffer, 4, 100), 0u);
    EXPECT_EQ(read_file_region(six.c_str(), nullptr, 4, 0), 0u);
    EXPECT_EQ(read_file_region(path("missing.bin").c_str(), buffer, 4, 0), 0u);
    EXPECT_EQ(read_file_region(nullptr, buffer, 4, 0), 0u);
}

TEST_F(HostFiles, Size)
{
    put("six.bin", QByteArray("abcdef"));
    put("empty.bin", QByteArray());
    EXPECT_EQ(file_size(path("six.bin").c_str()), 6u);
    EXPECT_EQ(file_size(path("empty.bin").c_str()), 0u);
    EXPECT_EQ(file_size(path("missing.bin").c_str()), 0u);
    EXPECT_EQ(file_size(path("").c_str()), 0u);  // the directory itself
}

TEST_F(HostFiles, SizeKeepsLow32Bits)
{
    // A sparse file: 4 GiB + 5 bytes without using the space.
    QFile f(dir.filePath("big.bin"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    if (!f.resize(qint64(4) * 1024 * 1024 * 1024 + 5))
        GTEST_SKIP() << "file system refuses a 4 GiB sparse file";
    f.close();
    EXPECT_EQ(file_size(path("big.bin").c_str()), 5u);
}

TEST_F(HostFiles, WriteWholeFile)
{
    put("old.bin", QByteArray(100, 'o'));
    const uint8_t data[] = {1, 2, 3};
    EXPECT_EQ(write_whole_file(path("old.bin").c_str(), data, 3), 3u);
    EXPECT_EQ(get("old.bin"), QByteArray("\x01\x02\x03", 3));

    EXPECT_EQ(write_whole_file(path("new.bin").c_str(), data, 2), 2u);
    EXPECT_EQ(get("new.bin"), QByteArray("\x01\x02", 2));

    // Length 0 leaves an empty file and reads as a failure.
    EXPECT_EQ(write_whole_file(path("new.bin").c_str(), data, 0), 0u);
    EXPECT_EQ(get("new.bin"), QByteArray());

    // No source: the existing file is kept.
    EXPECT_EQ(write_whole_file(path("old.bin").c_str(), nullptr, 3), 0u);
    EXPECT_EQ(get("old.bin"), QByteArray("\x01\x02\x03", 3));

    EXPECT_EQ(write_whole_file(path("no/such/dir.bin").c_str(), data, 3), 0u);
}

TEST_F(HostFiles, ReasonOfTheLastFailure)
{
    // The system's own words where it gave a reason, nothing after a success or where it
    // gave none; each call starts afresh.
    put("six.bin", QByteArray("abcdef"));
    uint8_t buffer[8];
    const uint8_t data[] = {1, 2, 3};
    EXPECT_EQ(read_file_region(path("missing.bin").c_str(), buffer, 4, 0), 0u);
    EXPECT_EQ(host_file_error(), QString::fromLocal8Bit(std::strerror(ENOENT)));
    EXPECT_EQ(read_file_region(path("six.bin").c_str(), buffer, 8, 0), 6u);
    EXPECT_EQ(host_file_error(), QString());
    EXPECT_EQ(write_whole_file(path("").c_str(), data, 3), 0u);  // the directory itself
    EXPECT_EQ(host_file_error(), QString::fromLocal8Bit(std::strerror(EISDIR)));
    EXPECT_EQ(file_size(std::u16string(300, u'a').c_str()), 0u);
    EXPECT_EQ(host_file_error(), QString());
    EXPECT_EQ(file_size(path("no/such.bin").c_str()), 0u);
    EXPECT_EQ(host_file_error(), QString::fromLocal8Bit(std::strerror(ENOENT)));
    EXPECT_EQ(write_whole_file(path("six.bin").c_str(), nullptr, 3), 0u);
    EXPECT_EQ(host_file_error(), QString());
}

TEST_F(HostFiles, NonAsciiPath)
{
    const QString name = QString::fromUtf8("D\xC3\xA9j\xC3\xA0 vu \xF0\x9F\x8E\xAE.bin");
    const uint8_t data[] = {9, 8, 7};
    EXPECT_EQ(write_whole_file(path(name).c_str(), data, 3), 3u);
    EXPECT_TRUE(QFile::exists(dir.filePath(name)));
    EXPECT_EQ(file_size(path(name).c_str()), 3u);
}

TEST_F(HostFiles, PathOf260UnitsOrMoreGivesZero)
{
    // 259 units are allowed; 260 are not, even where the system would take them.
    const std::u16string base = path("") + u"/";
    const std::u16string at_limit = base + std::u16string(259 - base.size(), u'a');
    const std::u16string over = at_limit + u"a";
    ASSERT_EQ(at_limit.size(), 259u);
    const uint8_t data[] = {1};
    uint8_t buffer[1];
    if (base.size() + 1 < 259 && 259 - base.size() <= 255) {
        EXPECT_EQ(write_whole_file(at_limit.c_str(), data, 1), 1u);
        EXPECT_EQ(file_size(at_limit.c_str()), 1u);
    }
    EXPECT_EQ(write_whole_file(over.c_str(), data, 1), 0u);
    EXPECT_EQ(read_file_region(over.c_str(), buffer, 1, 0), 0u);
    EXPECT_EQ(file_size(over.c_str()), 0u);
    const std::u16string much_longer = over + std::u16string(1000, u'b');
    EXPECT_EQ(file_size(much_longer.c_str()), 0u);
}

TEST(WidePath, Conversions)
{
    std::string utf8;
    EXPECT_TRUE(path_to_utf8(u"/media/\u00FC/\U0001F3AE", utf8));
    EXPECT_EQ(utf8, "/media/\xC3\xBC/\xF0\x9F\x8E\xAE");
    EXPECT_FALSE(path_to_utf8(nullptr, utf8));

    char16_t out[4];
    EXPECT_TRUE(utf8_to_wide("\xC3\xBC" "ab", out, 4));
    EXPECT_EQ(std::u16string(out), u"\u00FCab");
    EXPECT_FALSE(utf8_to_wide("abcd", out, 4));
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(wide_to_qstring(u"\u00FCx"), QString::fromUtf8("\xC3\xBCx"));
}

}  // namespace
