// CRC-32 and the helpers that read and write the user's image files on the host.
#pragma once

#include <cstdint>

class QString;

namespace orvane {

// The standard reflected CRC-32 (zlib, PNG); 0 for no bytes.
uint32_t crc32(const uint8_t* data, uint32_t length);

// Paths are UTF-16, at most 259 units plus the terminator; a longer one gives 0.
// The two reads take only a regular file: a FIFO, a device, a socket or a directory
// cannot be read, and none of them makes the call wait.
uint32_t read_file_region(const char16_t* path, uint8_t* buffer, uint32_t length, uint32_t offset);
uint32_t file_size(const char16_t* path);
// All or nothing: a write that fails leaves an existing file as it was and no new one.
uint32_t write_whole_file(const char16_t* path, const uint8_t* buffer, uint32_t length);

// Why the last of the three helpers above called on this thread failed, in the system's
// own words ("No space left on device"); empty after a success and after a failure the
// system gave no reason for (a path too long, a file shorter than asked, a FIFO).
QString host_file_error();

}  // namespace orvane
