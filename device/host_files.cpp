#include "host_files.h"

#include "device/wide_path.h"
#include "platform/platform.h"

#include <QString>

#include <array>
#include <string>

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

// The system's reason for the last failure of a file helper on this thread.
thread_local int t_file_error = 0;

// The bytes a platform call moved, as the helpers count them; its reason is kept.
uint32_t count_of(const plat::FileResult& result)
{
    t_file_error = result.error;
    return result.bytes < 0 ? 0 : uint32_t(uint64_t(result.bytes) & 0xFFFFFFFFu);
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
    t_file_error = 0;
    std::string name;
    if (!buffer || !path_to_utf8(path, name))
        return 0;
    return count_of(plat::platform().read_file(name, offset, buffer, length));
}

// Linux has no sole-access open: a file another program holds open still gives
// its size here. The size keeps its low 32 bits.
uint32_t file_size(const char16_t* path)
{
    t_file_error = 0;
    std::string name;
    if (!path_to_utf8(path, name))
        return 0;
    return count_of(plat::platform().regular_file_size(name));
}

uint32_t write_whole_file(const char16_t* path, const uint8_t* buffer, uint32_t length)
{
    t_file_error = 0;
    std::string name;
    // A missing source must not cost the user the file already there.
    if (!path_to_utf8(path, name) || (!buffer && length != 0))
        return 0;
    return count_of(plat::platform().replace_file(name, buffer, length));
}

QString host_file_error()
{
    return QString::fromLocal8Bit(plat::error_text(t_file_error).c_str());
}

}  // namespace orvane
