// The simulated device's own side: its flash memory, its firmware and its boot loader,
// and the reboots between them. A SimDevice that also executes the flash and reboot
// commands of target 0xF0 and answers the boot loader's HID reports.
//
// Flash: 128 KiB at 0x08000000. The boot loader owns the first 16 KiB and cannot be
// touched; the firmware region starts at 0x08004000. Erase works per KiB (all 0xFF);
// a write can only clear bits, as on NOR flash, and unmasks each byte with the
// device value (byte at address a XOR value[a % 8]). Flash commands run only while
// the device is in its boot loader.
#pragma once

#include "sim/sim_device.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sim {

constexpr uint32_t kFlashBase = 0x08000000;
constexpr uint32_t kFlashFirmwareBase = 0x08004000;
constexpr uint32_t kFlashEnd = 0x08020000;
constexpr uint32_t kFlashKib = 1024;

// Which boot loader the device carries.
enum class BootLoader {
    Drive400,  // "BOOT_GEN_V2_400": on the drive, F0 commands, CRC-16 checksums
    HidV002,   // "BOOT_GEN_V2_V002": raw HID only (the drive vanishes), CRC-32 checksums
};

// What a reboot into the boot loader does when told to fail.
enum class RebootFault {
    None,
    NoBootLoader,  // the device comes back in its firmware
    Gone,          // the device answers on neither link
};

// The checksums the device reports for a KiB, computed on their own (not the client's).
uint16_t flash_crc16(const uint8_t* data, std::size_t length);
uint32_t flash_crc32(const uint8_t* data, std::size_t length);

class SimFlashDevice : public SimDevice {
public:
    static constexpr const char* kBoot400 = "BOOT_GEN_V2_400";
    static constexpr const char* kBootV002 = "BOOT_GEN_V2_V002";

    // Starts in its firmware: identity "GEN_PCB02_FW319", build "20211008"; a device
    // with the HID boot loader names it in its status record (offset 256).
    explicit SimFlashDevice(BootLoader loader = BootLoader::Drive400);

    BootLoader boot_loader() const { return loader_; }

    // What the firmware shows (applied now when in the firmware, else at the next
    // reboot into it). nullopt: no boot-loader id in the record.
    void set_firmware(const std::string& identity, std::optional<std::string> bootloader_id,
                      const std::string& build_field);
    // Switches at once, as a reboot would (no fault applies).
    void start_in_bootloader();
    void start_in_firmware();
    bool in_bootloader() const;

    // ---- Flash ----
    // `length` bytes from `address`; bytes outside the flash read as 0.
    std::vector<uint8_t> flash(uint32_t address, std::size_t length) const;
    // Puts bytes straight into the flash (test set-up; no rule applies).
    void set_flash(uint32_t address, const std::vector<uint8_t>& bytes);
    // Erases of the KiB at `address` leave it as it is.
    void set_unerasable(uint32_t address, bool on = true);
    // Writes into the KiB at `address` store its first byte with bit 0 flipped, so its
    // checksum comes out wrong.
    void set_bad_write(uint32_t address, bool on = true);
    // How often the KiB at `address` was erased (by a command, faulty ones included).
    int erase_count(uint32_t address) const;

    // ---- Reboots and F0 0A ----
    void set_reboot_fault(RebootFault fault);
    // The flag of every reboot carried out, in order (true: into the boot loader).
    std::vector<bool> reboots() const;
    int command_0a_count() const;

protected:
    bool execute_device_block(const uint8_t* block) override;
    std::optional<HidReport> answer_hid(const uint8_t* report) override;

private:
    struct Profile {
        std::string identity;
        std::optional<std::string> bootloader_id;
        std::string build_field;
    };

    void enter_bootloader();
    void enter_firmware();
    void reboot(bool to_bootloader);
    void apply(const Profile& p);

    // The flash operations; false when the range leaves the region they may touch.
    bool erase_kib(uint32_t address);
    bool program(uint32_t address, const uint8_t* data, std::size_t length);
    bool kib_in_flash(uint32_t address) const;

    BootLoader loader_;
    Profile firmware_;
    bool in_boot_ = false;
    RebootFault reboot_fault_ = RebootFault::None;
    std::optional<uint8_t> pending_reboot_;  // F0 07 seen; F0 FF with the same flag reboots
    std::vector<uint8_t> flash_;
    std::set<uint32_t> unerasable_;
    std::set<uint32_t> bad_write_;
    std::map<uint32_t, int> erase_counts_;
    std::vector<bool> reboots_;
    int command_0a_count_ = 0;
};

}  // namespace sim
