// The firmware image the program carries for "Update", with the checksums the device
// must report for each KiB of it once written. Build-time data (gen_firmware): the
// build embeds an image only when ORVANE_FIRMWARE_IMAGE names one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane {

constexpr std::size_t kFirmwareImageSize = 0x8800;  // 34,816 bytes
constexpr std::size_t kFirmwareBlockSize = 1024;
constexpr std::size_t kFirmwareBlockCount = kFirmwareImageSize / kFirmwareBlockSize;

struct FirmwareData {
    const uint8_t* image;         // kFirmwareImageSize bytes
    const uint16_t* crc16_table;  // per KiB: CRC-16/XMODEM, as the drive link reports it
    const uint32_t* crc32_table;  // per KiB: CRC-32, as raw HID reports it
};

// All three null when the build carries no image.
extern const FirmwareData builtin_firmware;

}  // namespace orvane
