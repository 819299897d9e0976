#include "md/md_update.h"

#include <QByteArray>
#include <QString>
#include <cstring>

#include "data/firmware_image.h"
#include "device/device_commands.h"
#include "device/device_state.h"
#include "device/log_lines.h"
#include "md/md_buffers.h"

namespace orvane {

namespace {

static_assert(kFirmwareUpdateSize == int32_t(kFirmwareImageSize), "the update writes the whole image");

constexpr char16_t kPlaceholder[] = u"xxxxxxxxxxxxxxxx";
constexpr char16_t kBootCrc32[] = u"BOOT_GEN_V2_V002";
constexpr char16_t kBootCrc16[] = u"BOOT_GEN_V2_400";
// The first 12 characters of the MD firmware ids; the version after them is not compared.
constexpr char16_t kFirmwarePrefix[] = u"GEN_PCB02_FW";
constexpr std::size_t kFirmwarePrefixLength = 12;
// Firmware of this build or later is current.
constexpr uint32_t kCurrentBuild = 20220215;

constexpr uint32_t kErasedCrc16 = 0xC084;      // CRC-16/XMODEM of 1024 bytes of 0xFF
constexpr uint32_t kErasedCrc32 = 0xB83AFFF4;  // CRC-32 of 1024 bytes of 0xFF

bool same_text(const char16_t* a, const char16_t* b) {
    for (;; ++a, ++b) {
        if (*a != *b) return false;
        if (*a == 0) return true;
    }
}

bool is_md_firmware(const char16_t* id) {
    for (std::size_t i = 0; i < kFirmwarePrefixLength; ++i)
        if (id[i] != kFirmwarePrefix[i]) return false;
    return true;
}

QByteArray utf8_of(const char16_t* text) { return QString::fromUtf16(text).toUtf8(); }

// A block function reads a whole KiB of the image: anything past it would be overrun,
// and flash outside the image is not the update's to erase.
bool in_image(uint32_t offset) { return offset <= kFirmwareImageSize - kFirmwareBlockSize; }

// Erased already, or erased once now.
int32_t erase_check(uint32_t offset, uint32_t erased, uint32_t significant) {
    if (!in_image(offset)) return 0;
    const uint32_t address = kFirmwareFlashBase + offset;
    if ((read_sector_checksum(address) & significant) == erased) return 1;
    erase_flash_sector(address);
    return (read_sector_checksum(address) & significant) == erased ? 1 : 0;
}

// The image KiB at `offset` masked with the device value into `out`; the image stays as it is.
void mask_block(uint32_t offset, uint8_t* out) {
    const uint8_t* in = update_state.update_image + offset;
    for (std::size_t i = 0; i < kFirmwareBlockSize; ++i) out[i] = in[i] ^ device_state.device_value[i % 8];
}

UpdateState initial_state() {
    return {builtin_firmware.image, builtin_firmware.crc16_table, builtin_firmware.crc32_table,
            kPlaceholder, nullptr, nullptr};
}

}  // namespace

UpdateState update_state = initial_state();

void reset_update_state() { update_state = initial_state(); }

void set_update_image(const uint8_t* image, const uint16_t* crc16_table, const uint32_t* crc32_table) {
    update_state.update_image = image;
    update_state.crc16_table = crc16_table;
    update_state.crc32_table = crc32_table;
}

int32_t md_prepare_update() {
    update_state.expected_bootloader = kPlaceholder;
    update_state.erase_check = nullptr;
    update_state.write_block = nullptr;
    // Without an image there is nothing to write: rebooting into the boot loader and
    // erasing would leave the device without a firmware.
    if (!update_state.update_image || !update_state.crc16_table || !update_state.crc32_table) return 0;

    // The rules keep the image in the update state: the one this program carries.
    const DeviceState& ds = device_state;
    int32_t size = 0;
    if (same_text(ds.device_id, kBootCrc32) || (is_md_firmware(ds.device_id) && ds.has_boot_info)) {
        update_state.expected_bootloader = kBootCrc32;
        update_state.erase_check = erase_check_crc32;
        update_state.write_block = write_block_crc32;
        size = kFirmwareUpdateSize;
    }
    if (same_text(ds.device_id, kBootCrc16) || (is_md_firmware(ds.device_id) && !ds.has_boot_info)) {
        update_state.expected_bootloader = kBootCrc16;
        update_state.erase_check = erase_check_crc16;
        update_state.write_block = write_block_crc16;
        size = kFirmwareUpdateSize;
    }
    if (is_md_firmware(ds.device_id) && uint32_t(ds.device_build) >= kCurrentBuild) return 0;
    if (size == 0) return 0;
    if (!ds.device_in_boot) reboot_device(1);
    return kFirmwareUpdateSize;
}

int32_t md_update_step(int32_t offset, void* /*unused*/, int32_t kind) {
    switch (kind) {
    case 0:
        if (!device_ready()) return 0;
        if (!device_state.has_boot_info) send_device_command_0a();
        if (device_state.device_in_boot && same_text(device_state.device_id, update_state.expected_bootloader))
            return 1;
        log_msg(md_text_line("Unsupport Bootloader:%s(BOOT:%d)", utf8_of(device_state.device_id).constData(),
                             device_state.device_in_boot ? 1 : 0));
        return 0;
    case 1:
        return update_state.erase_check ? update_state.erase_check(uint32_t(offset)) : 0;
    case 2:
        reboot_device(0);
        return 1;
    default:
        return update_state.write_block ? update_state.write_block(uint32_t(offset)) : 0;
    }
}

int32_t erase_check_crc16(uint32_t offset) { return erase_check(offset, kErasedCrc16, 0xFFFF); }

int32_t erase_check_crc32(uint32_t offset) { return erase_check(offset, kErasedCrc32, 0xFFFFFFFF); }

int32_t write_block_crc16(uint32_t offset) {
    if (!in_image(offset) || !update_state.update_image || !update_state.crc16_table) return 0;
    const uint32_t address = kFirmwareFlashBase + offset;
    mask_block(offset, md_work_buffer);
    write_flash(address, md_work_buffer, uint32_t(kFirmwareBlockSize));
    const uint16_t crc = uint16_t(read_sector_checksum(address));
    if (crc == update_state.crc16_table[offset / kFirmwareBlockSize]) return 1;
    erase_flash_sector(kFirmwareFlashBase);
    log_msg(md_text_line("return crc16: %.4x(%d)", unsigned(crc), int(offset)));
    return 0;
}

int32_t write_block_crc32(uint32_t offset) {
    if (!in_image(offset) || !update_state.update_image || !update_state.crc32_table) return 0;
    const uint32_t address = kFirmwareFlashBase + offset;
    uint8_t block[kFirmwareBlockSize];
    mask_block(offset, block);
    write_flash(address, block, uint32_t(kFirmwareBlockSize));
    const uint32_t crc = read_sector_checksum(address);
    if (crc == update_state.crc32_table[offset / kFirmwareBlockSize]) return 1;
    erase_flash_sector(kFirmwareFlashBase);
    log_msg(md_text_line("return crc32: %.8x", unsigned(crc)));
    return 0;
}

}  // namespace orvane
