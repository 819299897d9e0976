#include "host_files.h"

#include "device/wide_path.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane {

namespace {

constexpr std::array<uint32_t, 256> make_crc32_table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t reg = n;
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
        table[n] = reg;
    }
    return table;
}
constexpr std::array<uint32_t, 256> kCrc32Table = make_crc32_table();

// The system caps one read() or write() below 2 GiB; a transfer of up to 4 GiB - 1
// bytes is therefore done in pieces, stopping at the end of the file or an error.
uint32_t read_all(int fd, uint8_t* buffer, uint32_t length, off_t offset)
{
    uint32_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, buffer + done, length - done, offset + off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += uint32_t(n);
    }
    return done;
}

uint32_t write_all(int fd, const uint8_t* buffer, uint32_t length)
{
    uint32_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, buffer + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += uint32_t(n);
    }
    return done;
}

}  // namespace

uint32_t crc32(const uint8_t* data, uint32_t length)
{
    if (!data || length == 0)
        return 0;
    uint32_t reg = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < length; ++i)
        reg = (reg >> 8) ^ kCrc32Table[(reg ^ data[i]) & 0xFF];
    return ~reg;
}

uint32_t read_file_region(const char16_t* path, uint8_t* buffer, uint32_t length, uint32_t offset)
{
    std::string name;
    if (!buffer || !path_to_utf8(path, name))
        return 0;
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const uint32_t n = read_all(fd, buffer, length, off_t(offset));
    ::close(fd);
    return n;
}

// Linux has no sole-access open: a file another program holds open still gives
// its size here.
uint32_t file_size(const char16_t* path)
{
    std::string name;
    if (!path_to_utf8(path, name))
        return 0;
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat info {};
    const bool ok = ::fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode);
    ::close(fd);
    return ok ? uint32_t(uint64_t(info.st_size) & 0xFFFFFFFFu) : 0;
}

uint32_t write_whole_file(const char16_t* path, const uint8_t* buffer, uint32_t length)
{
    std::string name;
    // A missing source must not cost the user the file already there.
    if (!path_to_utf8(path, name) || (!buffer && length != 0))
        return 0;
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return 0;
    const uint32_t n = write_all(fd, buffer, length);
    // A failing close can mean the bytes never reached the disk (quota, NFS).
    if (::close(fd) != 0)
        return 0;
    return n;
}

}  // namespace orvane
