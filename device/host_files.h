// CRC-32 and the helpers that read and write the user's image files on the host.
#pragma once

#include <cstdint>

namespace orvane {

// The standard reflected CRC-32 (zlib, PNG); 0 for no bytes.
uint32_t crc32(const uint8_t* data, uint32_t length);

// Paths are UTF-16, at most 259 units plus the terminator; a longer one gives 0.
uint32_t read_file_region(const char16_t* path, uint8_t* buffer, uint32_t length, uint32_t offset);
uint32_t file_size(const char16_t* path);
uint32_t write_whole_file(const char16_t* path, const uint8_t* buffer, uint32_t length);

}  // namespace orvane
