// The MD cartridge slot's command set (target 0x13): the bytes the device receives.
//
// Addresses are cartridge bus addresses as the device takes them: ROM from 0, the bank
// and control registers at 0xA13080, 0xA130E0, 0xA130F1, 0xA130F3, save memory from
// 0x200000. They are passed on unchanged.
#pragma once

#include <cstdint>

namespace orvane {

constexpr uint8_t kMdTarget = 0x13;
constexpr uint8_t kMdCmdPrepare = 0x01;
constexpr uint8_t kMdCmdRead = 0x03;
constexpr uint8_t kMdCmdWrite = 0x05;
constexpr uint8_t kMdCmdWriteWord = 0x06;

// Largest piece one 13 03 command returns through the status file.
constexpr uint32_t kMdReadPiece = 2048;
// Data bytes one 13 05 block carries.
constexpr uint32_t kMdWriteBlockData = 500;

// One 13 01 block: prepare the slot. True when the command file was written whole.
bool md_prepare();

// Writes exactly `length` bytes to `destination`. An address and length that are both
// multiples of 1 KiB come straight from the data file; anything else is fetched in
// 13 03 pieces of at most 2048 bytes through the status file.
// Returns the bytes the device link delivered; a piece whose command file could not be
// written counts as not delivered, since the status file then holds an older answer.
// A result below `length` means the destination does not hold the cartridge's bytes.
uint32_t md_read(uint32_t address, uint8_t* destination, uint32_t length);

// Sends `count` bytes from `source` as 13 05 blocks of 500 data bytes, all in one
// command file; each block's address field advances by half the previous block's data
// length. Nothing is sent for a count of 0. True when the command file was written whole.
bool md_write(uint32_t address, const uint8_t* source, uint32_t count);

// One 13 06 block writing `value` to the 16-bit register at `address`.
// True when the command file was written whole.
bool md_write_word(uint32_t address, uint16_t value);

}  // namespace orvane
