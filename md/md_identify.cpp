#include "md/md_identify.h"

#include <QByteArray>
#include <QString>
#include <cstring>

#include "device/host_files.h"
#include "device/log_lines.h"
#include "md/md_buffers.h"
#include "md/md_commands.h"
#include "md/md_panel_link.h"
#include "md/md_slots.h"

namespace orvane {

namespace {

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Checksums of the cartridges that need SSF2 banking, all of 32 Mbit by their header.
constexpr uint32_t kSsf2HeaderSize = 0x400000;
constexpr uint16_t kSsf2Checksums[] = {0xE41D, 0xE017, 0xCE25};

// The RAM TYPE values of the MD panel.
constexpr int32_t kRamTypeSram = 1;
constexpr int32_t kRamTypeEep = 2;
constexpr int32_t kRamTypeFram = 3;
constexpr int32_t kRamTypeUnknown = 4;

struct SaveWord {
    const char* word;
    int32_t ram_type;
};
// Indexed by MdDetailEntry::save_type. A cartridge without save memory selects UNKNOW,
// which leaves RAM SIZE empty.
constexpr SaveWord kSaveWords[] = {
    {"NO", kRamTypeUnknown},
    {"SRAM", kRamTypeSram},
    {"EEP", kRamTypeEep},
    {"FRAM", kRamTypeFram},
    {"UNKNOW", kRamTypeUnknown},
};

QByteArray utf8_of(const char16_t* text) {
    return text ? QString::fromUtf16(text).toUtf8() : QByteArray();
}

void print_listed(const MdRomEntry& rom, const MdDetailEntry* detail, const uint8_t* head) {
    log_ok(QStringLiteral("--MD Cartridge information--"));
    log_msg(md_text_line("Title: %s", utf8_of(rom.title).constData()));
    if (detail) {
        // Built as a string: the title is printed whole, without the text buffer's cut.
        log_msg(QStringLiteral("Description: %1")
                    .arg(detail->jp_title ? QString::fromUtf16(detail->jp_title) : QString()));
    }
    log_msg(md_text_line("ROM Size: %d Mbit", static_cast<int>(rom.rom_size >> 17)));
    md_select_rom_size(static_cast<int32_t>(rom.rom_size));

    if (detail) {
        const char* word = "";
        if (detail->save_type < sizeof(kSaveWords) / sizeof(kSaveWords[0])) {
            word = kSaveWords[detail->save_type].word;
            md_select_ram_type(kSaveWords[detail->save_type].ram_type);
        }
        log_msg(md_text_line("Save Type: %s", word));
        // The panel's RAM SIZE values count twice the save bytes (the save window's width).
        md_select_ram_size(2 * static_cast<int32_t>(detail->save_bytes));
        log_msg(md_text_line("SAVE Size: %d Kbit", detail->save_bytes >> 7));
        log_msg(md_text_line("ID: %s", utf8_of(detail->product_id).constData()));
    }

    md_select_mmc_type(kMdModeNormal);
    // The header decides, not the list: some dumps list a different size.
    if (md_header_size(head) == kSsf2HeaderSize) {
        const uint16_t checksum = md_header_checksum(head);
        for (uint16_t c : kSsf2Checksums) {
            if (checksum == c) {
                md_select_mmc_type(kMdModeSsf2);
                break;
            }
        }
    }
}

void print_unlisted(const uint8_t* head) {
    const uint32_t size = md_header_size(head);
    if (md_header_rom_start(head) != 0 || size == 0) {
        log_err(md_text_line("Can not auto detect cartridge information."));
        return;
    }
    // The title runs to the first zero byte, past its own 48 bytes if need be; the zero
    // ROM start field at 0x1A0 ends it at 128 bytes.
    const uint8_t* title = head + kMdHeaderTitle;
    const void* zero = std::memchr(title, 0, kMdHeadSize - kMdHeaderTitle);
    const int length = static_cast<int>(zero ? static_cast<const uint8_t*>(zero) - title
                                             : kMdHeadSize - kMdHeaderTitle);
    log_ok(QStringLiteral("--MD Cartridge information--"));
    log_msg(md_text_line("Title: %.*s", length, reinterpret_cast<const char*>(title)));
    log_msg(md_text_line("ROM Size: %d Mbit", static_cast<int>(size >> 17)));
    md_select_rom_size(static_cast<int32_t>(size));
}

}  // namespace

MdLists md_shipped_lists() {
    return {md_rom_list, md_rom_list_size, md_detail_list, md_detail_list_size};
}

const MdRomEntry* md_find_rom(const MdRomEntry* rows, std::size_t count, uint32_t head_crc) {
    if (!rows) return nullptr;
    // Signed bounds: hi runs to -1 when the value is below the first row.
    long long lo = 0;
    long long hi = static_cast<long long>(count) - 1;
    while (lo <= hi) {
        const long long mid = (lo + hi) / 2;
        const uint32_t probe = rows[mid].head_crc;
        if (probe == head_crc) return &rows[mid];
        if (probe > head_crc)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return nullptr;
}

const MdDetailEntry* md_find_detail(const MdDetailEntry* rows, std::size_t count, uint32_t image_key) {
    if (!rows) return nullptr;
    for (std::size_t i = 0; i < count; ++i)
        if (rows[i].image_key == image_key) return &rows[i];
    return nullptr;
}

uint32_t md_header_size(const uint8_t* head) {
    return (be32(head + kMdHeaderRomEnd) + 1u) & 0xFFFFFFFEu;
}

uint16_t md_header_checksum(const uint8_t* head) {
    return static_cast<uint16_t>(head[kMdHeaderChecksum] << 8 | head[kMdHeaderChecksum + 1]);
}

uint32_t md_header_rom_start(const uint8_t* head) { return be32(head + kMdHeaderRomStart); }

void md_detect_cartridge_with(const MdLists& lists) {
    // Cleared first, so that a failed read cannot show the previous cartridge's head.
    std::memset(md_work_buffer, 0, kMdWorkBufferSize);
    md_prepare();
    const bool whole = md_read(0, md_work_buffer, kMdHeadSize) == kMdHeadSize;
    if (!whole) std::memset(md_work_buffer, 0, kMdWorkBufferSize);  // as an empty slot

    const MdRomEntry* rom =
        whole ? md_find_rom(lists.rom, lists.rom_count, crc32(md_work_buffer, kMdHeadSize)) : nullptr;

    std::memset(md_text_buffer, 0, kMdTextBufferSize);
    if (rom)
        print_listed(*rom, md_find_detail(lists.detail, lists.detail_count, rom->image_key),
                     md_work_buffer);
    else
        print_unlisted(md_work_buffer);
    log_msg(md_text_line("%s", ""));
}

void md_detect_cartridge() { md_detect_cartridge_with(md_shipped_lists()); }

}  // namespace orvane
