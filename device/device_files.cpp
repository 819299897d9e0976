#include "device_files.h"

#include "device/device_paths.h"
#include "device/device_state.h"
#include "device/wide_path.h"
#include "platform/platform.h"

#include <array>
#include <cstring>
#include <string>

namespace orvane {

namespace {

constexpr std::array<uint16_t, 256> make_crc16_table()
{
    std::array<uint16_t, 256> table{};
    for (unsigned n = 0; n < 256; ++n) {
        uint16_t reg = uint16_t(n << 8);
        for (int bit = 0; bit < 8; ++bit)
            reg = uint16_t((reg & 0x8000) ? (reg << 1) ^ 0x1021 : reg << 1);
        table[n] = reg;
    }
    return table;
}
constexpr std::array<uint16_t, 256> kCrc16Table = make_crc16_table();

constexpr std::size_t kSmallReadSize = 1024;

uint32_t read_device_file(const char16_t* name, uint32_t offset, uint8_t* destination,
                          uint32_t length)
{
    if (!destination)
        return 0;
    std::string path;
    const bool named = device_file_path(name, path);
    if (length >= kSmallReadSize) {
        if (!named)
            return 0;
        const long n = plat::platform().read_uncached(path, offset, destination, length);
        return n > 0 ? uint32_t(n) : 0;
    }
    // Answers are read a whole KiB at a time; the caller gets the bytes it asked
    // for, zero where nothing was delivered. Aligned, so the KiB needs no copy.
    alignas(plat::kUncachedBufferAlign) uint8_t block[kSmallReadSize] = {};
    long n = -1;
    if (named)
        n = plat::platform().read_uncached(path, offset, block, kSmallReadSize);
    std::memcpy(destination, block, length);
    return n >= 1 ? length : 0;
}

// Over raw HID the last scan's root may have been unmounted and be a plain directory
// of the host now; a command file must not land there. A device that shows its drive
// beside its HID face keeps it in the volume list.
bool drive_root_still_mounted()
{
    std::string root;
    if (!path_to_utf8(device_state.drive_root, root))
        return false;
    for (const plat::Volume& volume : plat::platform().removable_volumes())
        if (volume.root == root)
            return true;
    return false;
}

}  // namespace

bool device_file_path(const char16_t* name, std::string& path)
{
    if (device_state.link_is_hid && !drive_root_still_mounted())
        return false;
    const std::size_t root_units = wide_length(device_state.drive_root, kDriveRootUnits);
    const std::size_t name_units = wide_length(name, kPathUnits);
    if (root_units == 0 || root_units >= kDriveRootUnits || root_units + name_units >= kPathUnits)
        return false;
    char16_t full[kPathUnits] = {};
    std::memcpy(full, device_state.drive_root, root_units * sizeof(char16_t));
    std::memcpy(full + root_units, name, name_units * sizeof(char16_t));
    return path_to_utf8(full, path);
}

uint16_t crc16_xmodem(const uint8_t* data, std::size_t length)
{
    uint16_t crc = 0;
    for (std::size_t i = 0; i < length; ++i)
        crc = uint16_t((crc << 8) ^ kCrc16Table[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

uint32_t write_command_file(uint8_t* buffer, uint32_t length)
{
    // Only whole blocks are framed; a trailing part block would be overrun.
    if (buffer) {
        for (uint32_t n = 0; n + kCommandBlockSize <= length; n += kCommandBlockSize) {
            uint8_t* block = buffer + n;
            block[0] = kCommandMarker;
            const uint16_t crc = crc16_xmodem(block, 510);
            block[510] = uint8_t(crc >> 8);
            block[511] = uint8_t(crc & 0xFF);
        }
    }

    char16_t name[] = u"CMD0.CMD";
    name[3] = char16_t(u'0' + device_state.cmd_file_counter % 4);
    // The number is used up even when the file cannot be created.
    device_state.cmd_file_counter = uint8_t((device_state.cmd_file_counter + 1) % 4);

    std::string path;
    if (!device_file_path(name, path) || (!buffer && length != 0))
        return 0;
    static const uint8_t no_bytes = 0;
    const long written = plat::platform().write_durable(path, buffer ? buffer : &no_bytes, length);
    return written > 0 ? uint32_t(written) : 0;
}

uint32_t send_command(uint8_t* buffer, uint32_t length) { return write_command_file(buffer, length); }

uint32_t read_status_file(uint32_t offset, uint8_t* destination, uint32_t length)
{
    return read_device_file(kStatusFileName, offset, destination, length);
}

uint32_t read_dump_file(uint32_t offset, uint8_t* destination, uint32_t length)
{
    return read_device_file(kDataFileName, offset, destination, length);
}

uint32_t read_file_direct(const char16_t* path, uint8_t* buffer, uint32_t length, uint32_t offset)
{
    std::string utf8;
    if (!buffer || !path_to_utf8(path, utf8))
        return 0;
    const long n = plat::platform().read_uncached(utf8, offset, buffer, length);
    return n > 0 ? uint32_t(n) : 0;
}

}  // namespace orvane
