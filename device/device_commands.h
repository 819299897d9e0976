// Commands to the device itself: its own flash and its reboots. Each goes out as a
// command file of target 0xF0 on the drive link or as a HID report over raw HID,
// chosen by device_state.link_is_hid.
#pragma once

#include <cstdint>

namespace orvane {

// Drive: the bytes written (512, 0 when the file cannot be created). HID: 1.
int erase_flash_sector(uint32_t address);
// Checksum of the KiB at `address`: CRC-16/XMODEM on the drive link (0 when the
// answer cannot be read), CRC-32 over raw HID (0 from a silent device).
uint32_t read_sector_checksum(uint32_t address);
// Drive: one command file of 256-byte blocks; the bytes written. HID: 56-byte
// reports, one reply read after each; 1. 0 for a null `data` with a count.
int write_flash(uint32_t address, const uint8_t* data, uint32_t count);
// F0 0A as a command file on either link; the bytes written.
int send_device_command_0a();
// Into the boot loader when the low 8 bits of `to_bootloader` are non-zero, else into
// the firmware. Drive: two command files, the bytes written of the second. HID: 1.
int reboot_device(int to_bootloader);

}  // namespace orvane
