// Identifies the inserted MD cartridge from the CRC-32 of its first 8 KiB, prints what
// it found and presets the MD panel. GUI thread only, with the device already open.
#pragma once

#include <cstddef>
#include <cstdint>

#include "data/md_lists.h"

namespace orvane {

constexpr uint32_t kMdHeadSize = 8192;

// Header fields, offsets into the head (big-endian, as the cartridge stores them).
constexpr uint32_t kMdHeaderTitle = 0x120;
constexpr uint32_t kMdHeaderChecksum = 0x18E;
constexpr uint32_t kMdHeaderRomStart = 0x1A0;
constexpr uint32_t kMdHeaderRomEnd = 0x1A4;

// A pair of game lists for the identification to search.
struct MdLists {
    const MdRomEntry* rom = nullptr;
    std::size_t rom_count = 0;  // sorted by head_crc
    const MdDetailEntry* detail = nullptr;
    std::size_t detail_count = 0;
};

// md_rom_list and md_detail_list.
MdLists md_shipped_lists();

// Binary search over `count` rows sorted by head_crc. Among rows that share the value,
// the first one the halving probes wins. nullptr when no row has it.
const MdRomEntry* md_find_rom(const MdRomEntry* rows, std::size_t count, uint32_t head_crc);
// The first row in list order with the image key; nullptr when none has it.
const MdDetailEntry* md_find_detail(const MdDetailEntry* rows, std::size_t count, uint32_t image_key);

// (ROM end + 1) with bit 0 cleared, in 32 bits: 0 for an end of 0 or 0xFFFFFFFF.
uint32_t md_header_size(const uint8_t* head);
uint16_t md_header_checksum(const uint8_t* head);
uint32_t md_header_rom_start(const uint8_t* head);

// Reads the head into md_work_buffer, identifies it against `lists`, prints and presets.
void md_detect_cartridge_with(const MdLists& lists);
// The MD row's info slot: md_detect_cartridge_with(md_shipped_lists()).
void md_detect_cartridge();

}  // namespace orvane
