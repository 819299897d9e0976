// What the client knows about the device it last opened, and how it finds it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane {

// Paths are UTF-16, at most 259 units plus the terminator.
constexpr std::size_t kPathUnits = 260;
// Identity texts: 64 units of room, at most 61 characters kept.
constexpr std::size_t kTextUnits = 64;
constexpr std::size_t kMaxTextChars = 61;
// A mount root plus the longest device file name ("X-DRIVER.DMP") must fit a path.
constexpr std::size_t kDriveRootUnits = kPathUnits - 12;

struct DeviceState {
    uint8_t link_is_hid = 0;
    uint8_t device_in_boot = 0;
    uint8_t has_boot_info = 0;
    uint8_t cmd_file_counter = 0;  // 0 to 3: number of the next command file
    int32_t device_build = 0;
    char16_t device_id[kTextUnits] = {};
    char16_t drive_root[kDriveRootUnits] = {};  // e.g. u"/media/user/LABEL/"
    char16_t driver_label[kTextUnits] = {};
    char16_t bootloader_id[kTextUnits] = {};
    uint8_t device_value[8] = {};
};

// The one record of the open device; refilled by every open_device().
extern DeviceState device_state;

// Back to the state at program start (for tests): the record cleared and the HID
// list closed (through the platform installed now).
void reset_device_state();

// Finds the device, raw HID first, then the removable drives; fills device_state.
bool open_device();
// open_device() as 1 or 0.
int device_ready();
// The drive scan of open_device().
bool find_device_drive();

}  // namespace orvane
