// Command files, the status file and the data file on the device's drive.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane {

constexpr std::size_t kCommandBlockSize = 512;
constexpr uint8_t kCommandMarker = 0x5A;

// CRC-16/XMODEM: polynomial 0x1021, initial 0, no reflection, no final XOR.
uint16_t crc16_xmodem(const uint8_t* data, std::size_t length);

// Stamps marker and CRC into every 512-byte block of `buffer`, writes the `length`
// bytes as the next command file (CMD0.CMD ... CMD3.CMD) and returns the bytes
// written, 0 when the file cannot be created or no drive has been found yet (an empty
// root would address the working directory). Only whole blocks are stamped.
uint32_t write_command_file(uint8_t* buffer, uint32_t length);
// The entry the cartridge command sets use: write_command_file() as it is.
uint32_t send_command(uint8_t* buffer, uint32_t length);

// `length` bytes at `offset` of the status file ("X-DRIVER.DMP") or the data file
// ("DUMP.ROM"); returns a count, 0 on failure. Below 1024 bytes a whole KiB is read
// and `length` bytes are always stored (zero where nothing came).
uint32_t read_status_file(uint32_t offset, uint8_t* destination, uint32_t length);
uint32_t read_dump_file(uint32_t offset, uint8_t* destination, uint32_t length);

// `length` bytes at `offset` of any file, bypassing the host's page cache.
// 0 when `buffer` is null or the file cannot be opened, else the bytes delivered.
uint32_t read_file_direct(const char16_t* path, uint8_t* buffer, uint32_t length, uint32_t offset);

}  // namespace orvane
