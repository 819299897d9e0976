#include "sim/sim_flash.h"

#include "sim/sim_crc.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

// The old firmware that sits in the device before an update: 34 KiB, none of them erased.
constexpr uint32_t kOldFirmwareSize = 0x8800;

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint32_t le24(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The HID checksum and write reports carry the low 24 bits; the flash lives at 0x08xxxxxx.
uint32_t hid_address(const uint8_t* p) { return (kFlashBase & 0xFF000000u) | le24(p); }

uint32_t kib_of(uint32_t address) { return address & ~(kFlashKib - 1); }

void mark_kib(std::set<uint32_t>& kibs, uint32_t address, bool on) {
    if (on)
        kibs.insert(kib_of(address));
    else
        kibs.erase(kib_of(address));
}

}  // namespace

uint16_t flash_crc16(const uint8_t* data, std::size_t length) { return crc16_xmodem(data, length); }

uint32_t flash_crc32(const uint8_t* data, std::size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

SimFlashDevice::SimFlashDevice(BootLoader loader)
    : loader_(loader), flash_(kFlashEnd - kFlashBase, 0xFF) {
    firmware_.identity = "GEN_PCB02_FW319";
    if (loader_ == BootLoader::HidV002) firmware_.bootloader_id = kBootV002;
    firmware_.build_field = "20211008";
    // Boot loader and old firmware: plain patterns, so that no KiB of them reads as erased.
    for (uint32_t i = 0; i < kFlashFirmwareBase - kFlashBase; ++i) flash_[i] = uint8_t(i * 7 + 1);
    for (uint32_t i = 0; i < kOldFirmwareSize; ++i)
        flash_[kFlashFirmwareBase - kFlashBase + i] = uint8_t((i >> 3) ^ (i * 13) ^ 0x5A) & 0x7F;
    enter_firmware();
}

void SimFlashDevice::set_firmware(const std::string& identity, std::optional<std::string> bootloader_id,
                                  const std::string& build_field) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    firmware_ = {identity, std::move(bootloader_id), build_field};
    if (!in_boot_) apply(firmware_);
}

void SimFlashDevice::start_in_bootloader() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    enter_bootloader();
}

void SimFlashDevice::start_in_firmware() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    enter_firmware();
}

bool SimFlashDevice::in_bootloader() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return in_boot_;
}

void SimFlashDevice::apply(const Profile& p) {
    set_identity(p.identity);
    set_bootloader_id(p.bootloader_id);
    set_build_field(p.build_field);
}

void SimFlashDevice::enter_bootloader() {
    in_boot_ = true;
    pending_reboot_.reset();
    if (loader_ == BootLoader::Drive400) {
        // Keeps the drive, with its own identity and no build number.
        apply({kBoot400, std::nullopt, "        "});
        set_drive_present(true);
        set_hid_present(false);
    } else {
        // Leaves USB mass storage: only the HID face answers.
        apply({kBootV002, std::nullopt, "        "});
        set_drive_present(false);
        set_hid_present(true);
    }
}

void SimFlashDevice::enter_firmware() {
    in_boot_ = false;
    pending_reboot_.reset();
    apply(firmware_);
    set_drive_present(true);
    set_hid_present(false);
}

void SimFlashDevice::reboot(bool to_bootloader) {
    reboots_.push_back(to_bootloader);
    if (!to_bootloader) return enter_firmware();
    switch (reboot_fault_) {
    case RebootFault::None:
        return enter_bootloader();
    case RebootFault::NoBootLoader:
        return enter_firmware();
    case RebootFault::Gone:
        in_boot_ = false;
        pending_reboot_.reset();
        set_drive_present(false);
        set_hid_present(false);
        return;
    }
}

std::vector<uint8_t> SimFlashDevice::flash(uint32_t address, std::size_t length) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<uint8_t> out(length, 0);
    for (std::size_t i = 0; i < length; ++i) {
        const uint64_t a = uint64_t(address) + i;
        if (a >= kFlashBase && a < kFlashEnd) out[i] = flash_[a - kFlashBase];
    }
    return out;
}

void SimFlashDevice::set_flash(uint32_t address, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const uint64_t a = uint64_t(address) + i;
        if (a >= kFlashBase && a < kFlashEnd) flash_[a - kFlashBase] = bytes[i];
    }
}

void SimFlashDevice::set_unerasable(uint32_t address, bool on) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    mark_kib(unerasable_, address, on);
}

void SimFlashDevice::set_bad_write(uint32_t address, bool on) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    mark_kib(bad_write_, address, on);
}

int SimFlashDevice::erase_count(uint32_t address) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = erase_counts_.find(kib_of(address));
    return it == erase_counts_.end() ? 0 : it->second;
}

void SimFlashDevice::set_reboot_fault(RebootFault fault) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    reboot_fault_ = fault;
}

std::vector<bool> SimFlashDevice::reboots() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return reboots_;
}

int SimFlashDevice::command_0a_count() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return command_0a_count_;
}

bool SimFlashDevice::kib_in_flash(uint32_t address) const {
    return address >= kFlashBase && address <= kFlashEnd - kFlashKib;
}

bool SimFlashDevice::erase_kib(uint32_t address) {
    if (address < kFlashFirmwareBase || address >= kFlashEnd) return false;
    const uint32_t kib = kib_of(address);
    ++erase_counts_[kib];
    if (unerasable_.count(kib) == 0)
        std::fill_n(flash_.begin() + (kib - kFlashBase), kFlashKib, uint8_t(0xFF));
    return true;
}

bool SimFlashDevice::program(uint32_t address, const uint8_t* data, std::size_t length) {
    if (address < kFlashFirmwareBase || uint64_t(address) + length > kFlashEnd) return false;
    const std::array<uint8_t, 8> mask = device_value();
    for (std::size_t i = 0; i < length; ++i) {
        const uint32_t a = address + uint32_t(i);
        uint8_t value = uint8_t(data[i] ^ mask[a % 8]);
        if (a == kib_of(a) && bad_write_.count(a) != 0) value ^= 0x01;
        flash_[a - kFlashBase] &= value;  // programming only clears bits
    }
    return true;
}

bool SimFlashDevice::execute_device_block(const uint8_t* block) {
    const uint8_t command = block[2];
    if (command != 0xFF) {
        const bool reboot_first = command == 0x07;
        const uint8_t flag = block[3];
        pending_reboot_.reset();
        if (reboot_first) {
            // Both flag bytes must agree; the second file carries the same flag.
            if (block[4] != flag) return false;
            pending_reboot_ = flag;
            return true;
        }
    }
    switch (command) {
    case 0xFF: {
        const std::optional<uint8_t> armed = pending_reboot_;
        pending_reboot_.reset();
        if (!armed || block[3] != *armed || block[4] != *armed) return false;
        reboot(*armed != 0);
        return true;
    }
    case 0x0A:
        ++command_0a_count_;
        return true;
    case 0xE0:
        return in_boot_ && erase_kib(le32(block + 3));
    case 0xE2: {
        const uint32_t address = le32(block + 3);
        if (!in_boot_ || !kib_in_flash(address)) return false;
        const uint16_t crc = flash_crc16(flash_.data() + (address - kFlashBase), kFlashKib);
        const uint8_t answer[2] = {uint8_t(crc), uint8_t(crc >> 8)};
        set_reply(answer, sizeof answer);
        return true;
    }
    case 0xE4: {
        const uint16_t length = le16(block + 7);
        // Data sits in bytes 12 ... 509; the three bytes before it are zero.
        if (!in_boot_ || length == 0 || length > 256 || block[9] || block[10] || block[11]) return false;
        return program(le32(block + 3), block + 12, length);
    }
    default:
        return SimDevice::execute_device_block(block);
    }
}

std::optional<HidReport> SimFlashDevice::answer_hid(const uint8_t* report) {
    HidReport reply{};
    switch (report[0]) {
    case 0x14: {
        // "TOOB" in bytes 4 to 7 asks for the boot loader; anything else for the firmware.
        reboot(std::memcmp(report + 4, "TOOB", 4) == 0);
        return std::nullopt;
    }
    case 0x16: {
        const uint32_t address = hid_address(report + 1);
        if (in_boot_ && report[4] == 0 && kib_in_flash(address)) {
            const uint32_t crc = flash_crc32(flash_.data() + (address - kFlashBase), kFlashKib);
            for (int i = 0; i < 4; ++i) reply[i] = uint8_t(crc >> (8 * i));
        }
        return reply;
    }
    case 0x17:
        if (in_boot_) erase_kib(le32(report + 1));
        return reply;
    case 0x19: {
        const uint16_t length = le16(report + 4);
        if (in_boot_ && length > 0 && length <= kHidReportSize - 6)
            program(hid_address(report + 1), report + 6, length);
        return reply;
    }
    default:
        return SimDevice::answer_hid(report);
    }
}

}  // namespace sim
