// The built-in MD game lists. The arrays are generated at build time from
// md_rom_list.tsv and md_detail_list.tsv, which gen_md_lists checks against the limits below.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane {

// One cartridge image.
struct MdRomEntry {
    const char16_t* title;  // English title with region and release tags
    uint32_t rom_size;      // bytes, not always a multiple of 128 KiB
    uint32_t image_key;     // joins the row to md_detail_list
    uint32_t head_crc;      // CRC-32 of the cartridge's first 8192 bytes
};

// Save types of MdDetailEntry::save_type.
constexpr uint8_t kMdSaveNo = 0;
constexpr uint8_t kMdSaveSram = 1;
constexpr uint8_t kMdSaveEep = 2;
constexpr uint8_t kMdSaveFram = 3;
constexpr uint8_t kMdSaveUnknown = 4;

struct MdDetailEntry {
    const char16_t* jp_title;
    uint32_t image_key;
    uint32_t rom_size;
    uint8_t save_type;
    uint16_t save_bytes;
    const char16_t* product_id;  // "-" when there is none
};

// Field limits, in UTF-16 units.
constexpr std::size_t kMdTitleMaxUnits = 109;
constexpr std::size_t kMdJpTitleMaxUnits = 59;
constexpr std::size_t kMdProductIdMaxUnits = 10;

// Sorted by head_crc, ascending; rows sharing a head_crc stand in the order of the data file.
extern const MdRomEntry md_rom_list[];
extern const std::size_t md_rom_list_size;
// In no particular order; searched linearly.
extern const MdDetailEntry md_detail_list[];
extern const std::size_t md_detail_list_size;

}  // namespace orvane
