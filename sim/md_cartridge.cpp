#include "sim/md_cartridge.h"

#include "sim/sim_device.h"

#include <algorithm>

namespace sim {

namespace {

constexpr uint32_t kSlotSize = 0x80000;
constexpr uint8_t kUnlock[5] = {0x00, 0x55, 0xAA, 0xA5, 0xFF};

uint32_t get_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

MdCartridge::MdCartridge(std::vector<uint8_t> rom, MdMapper mapper, MdSaveType save_type,
                         std::size_t save_size)
    : rom_(std::move(rom)),
      mapper_(mapper),
      save_type_(save_type),
      save_(save_type == MdSaveType::None ? 0 : save_size, 0xFF) {
    reset_registers();
}

void MdCartridge::reset_registers() {
    mapper_reg_ = 0;
    for (uint8_t i = 0; i < 8; ++i) slot_bank_[i] = i;
    unlock_step_ = 0;
    home_bank_ = 0;
    last_was_write_ = false;
}

uint8_t MdCartridge::bus_byte(uint32_t address) const {
    if ((mapper_reg_ & 1) && address >= kMdSaveWindow && address - kMdSaveWindow < save_.size())
        return save_[address - kMdSaveWindow];
    if (address >= kMdBusSize) return 0xFF;  // outside the cartridge area
    uint64_t rom_address = address;
    if (mapper_ == MdMapper::Ssf2) {
        rom_address = static_cast<uint64_t>(slot_bank_[address / kSlotSize]) * kSlotSize +
                      (address % kSlotSize);
    } else if (mapper_ == MdMapper::HomeMultiV1 && unlock_step_ == 5) {
        rom_address = static_cast<uint64_t>(home_bank_) * kSlotSize + address;
    }
    return rom_address < rom_.size() ? rom_[rom_address] : 0xFF;
}

void MdCartridge::write_register(uint32_t address, uint16_t value) {
    if (address == 0xA130F1) {
        mapper_reg_ = value;
    } else if (mapper_ == MdMapper::Ssf2 && address >= 0xA130F3 && address <= 0xA130FF &&
               (address & 1)) {
        slot_bank_[(address - 0xA130F1) / 2] = static_cast<uint8_t>(value);
    } else if (mapper_ == MdMapper::HomeMultiV1 && address == 0xA13080) {
        if (unlock_step_ < 5) {
            if (value == kUnlock[unlock_step_])
                ++unlock_step_;
            else
                unlock_step_ = value == kUnlock[0] ? 1 : 0;
        }
    } else if (mapper_ == MdMapper::HomeMultiV1 && address == 0xA130E0) {
        if (unlock_step_ == 5) home_bank_ = value;
    }
}

bool MdCartridge::execute(const uint8_t* block, SimDevice& dev) {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint32_t address = get_u32(block + 3);
    const uint16_t length = get_u16(block + 7);
    const bool was_write = last_was_write_;
    last_was_write_ = false;

    switch (block[2]) {
    case 0x01:
        reset_registers();
        return true;
    case 0x03: {
        if (length == 0 || length > 2048) return false;
        std::vector<uint8_t> answer(length);
        for (uint32_t i = 0; i < length; ++i) answer[i] = bus_byte(address + i);
        dev.set_reply(answer);
        return true;
    }
    case 0x05: {
        if (length == 0 || length > 500) return false;
        uint64_t start = address;
        if (was_write && address == last_write_field_ + last_write_half_) start = last_write_end_;
        for (uint32_t i = 0; i < length; ++i) {
            const uint64_t a = start + i;
            if ((mapper_reg_ & 1) && a >= kMdSaveWindow && a - kMdSaveWindow < save_.size())
                save_[a - kMdSaveWindow] = block[9 + i];
        }
        last_was_write_ = true;
        last_write_field_ = address;
        last_write_half_ = length >> 1;
        last_write_end_ = start + length;
        return true;
    }
    case 0x06:
        if (length != 2) return false;
        write_register(address, get_u16(block + 9));
        return true;
    default:
        return false;
    }
}

long MdCartridge::read_data(uint64_t offset, uint8_t* dst, std::size_t len) {
    std::lock_guard<std::mutex> lock(mutex_);
    data_reads_.push_back({offset, len});
    const uint64_t size = data_file_length_.value_or(kMdBusSize);
    if (offset >= size) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(len, size - offset));
    for (std::size_t i = 0; i < n; ++i) dst[i] = bus_byte(static_cast<uint32_t>(offset + i));
    return static_cast<long>(n);
}

uint64_t MdCartridge::data_size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_file_length_.value_or(kMdBusSize);
}

std::vector<uint8_t> MdCartridge::save() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return save_;
}

void MdCartridge::set_save(std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    save_ = std::move(bytes);
}

void MdCartridge::set_data_file_length(std::optional<uint64_t> length) {
    std::lock_guard<std::mutex> lock(mutex_);
    data_file_length_ = length;
}

std::vector<MdCartridge::DataRead> MdCartridge::data_reads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_reads_;
}

void MdCartridge::clear_data_reads() {
    std::lock_guard<std::mutex> lock(mutex_);
    data_reads_.clear();
}

}  // namespace sim
