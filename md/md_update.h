// The MD row's firmware update: which boot loader the device must run, the reboot into
// it, and the per-KiB erase check and masked write through the device-level commands.
#pragma once

#include <cstdint>

namespace orvane {

// One KiB of the image at `offset` (0, 1024 ... 0x8400); 1 success, 0 failure.
using UpdateBlockFn = int32_t (*)(uint32_t offset);

// Where block n of the image belongs in the device's flash: kFirmwareFlashBase + n KiB.
constexpr uint32_t kFirmwareFlashBase = 0x08004000;
constexpr int32_t kFirmwareUpdateSize = 0x8800;

// Process-wide; set again by every md_prepare_update. The image and its tables start as
// the ones the build carries (null when it carries none).
struct UpdateState {
    const uint8_t* update_image;
    const uint16_t* crc16_table;
    const uint32_t* crc32_table;
    const char16_t* expected_bootloader;  // the placeholder until a rule chooses
    UpdateBlockFn erase_check;
    UpdateBlockFn write_block;
};
extern UpdateState update_state;

// Back to the state at program start (for tests).
void reset_update_state();

// Installs the image and its per-KiB checksum tables (34 entries each) that the update
// writes; the build's own at program start, a test's generated one in the tests.
void set_update_image(const uint8_t* image, const uint16_t* crc16_table, const uint32_t* crc32_table);

// The image size when the device needs and can take it (rebooting it into its boot
// loader first when it runs its firmware); 0 when there is nothing to update.
int32_t md_prepare_update();
// kind 0 reopen and check the boot loader, 1 erase-check the KiB at `offset`, 2 restart
// into the firmware, anything else write the KiB at `offset`. Non-zero on success.
int32_t md_update_step(int32_t offset, void* unused, int32_t kind);

// The block functions of the two boot loaders: CRC-16 over the drive link, CRC-32 over
// raw HID. Offsets outside the image give 0.
int32_t erase_check_crc16(uint32_t offset);
int32_t write_block_crc16(uint32_t offset);
int32_t erase_check_crc32(uint32_t offset);
int32_t write_block_crc32(uint32_t offset);

}  // namespace orvane
