// A simulated MD cartridge in the device's MD slot (target 0x13).
//
// Bus model (cartridge addresses, as the data file DUMP.ROM and the 13 xx commands see
// them; the data file is the 4 MiB cartridge area 0x000000-0x3FFFFF):
//  - ROM, in eight slots of 512 KiB. Slot i shows bank i of the image unless a mapper
//    moves it; bytes beyond the image read as 0xFF.
//  - Mapper Ssf2: 0xA130F3 (and 0xA130F5 ... 0xA130FF for slots 2 to 7) selects the bank
//    shown in slot 1, i.e. the window 0x080000-0x0FFFFF. Slot 0 is fixed to bank 0.
//  - Mapper HomeMultiV1: the five writes 0x00, 0x55, 0xAA, 0xA5, 0xFF to 0xA13080, in
//    this order, unlock it; once unlocked, 0xA130E0 selects the bank that the whole cartridge
//    area starts with, so 0x000000-0x07FFFF shows that bank. Writes to 0xA130E0 while
//    locked are ignored; a wrong value in the sequence starts it again.
//  - 0xA130F1: bit 0 set maps the save memory into the save window 0x200000 onward
//    (byte n of the save at 0x200000 + n) over whatever ROM is there; bit 0 clear shows ROM.
//  - 13 01 (prepare) puts every register back to its power-on value: identity banks,
//    HOME MULTI locked, save window unmapped.
//
// Commands: 13 03 answers `length` (1 to 2048) bus bytes from the address through the
// status file. 13 06 writes the value (bytes 9-10) to the register at the address. 13 05
// writes its data bytes to the bus; only bytes inside the mapped save window are stored
// (ROM is read-only). Address mapping of 13 05: a block's address field is a byte address,
// except that a block following directly on a 13 05 block whose field plus half its data
// length equals this block's field continues right after that block's data. So the
// blocks of one md-style write (fields A, A + 250, A + 500 ... for 500 data bytes each)
// land back to back at A, A + 500, A + 1000 ..., and reading A onward returns them.
#pragma once

#include "sim/cartridge.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace sim {

enum class MdMapper { Plain, Ssf2, HomeMultiV1 };
enum class MdSaveType { None, Sram, Eep, Fram };

constexpr uint32_t kMdBusSize = 0x400000;
constexpr uint32_t kMdSaveWindow = 0x200000;

class MdCartridge : public Cartridge {
public:
    MdCartridge(std::vector<uint8_t> rom, MdMapper mapper = MdMapper::Plain,
                MdSaveType save_type = MdSaveType::None, std::size_t save_size = 0);

    uint8_t target() const override { return kTargetMd; }
    bool execute(const uint8_t* block, SimDevice& dev) override;
    long read_data(uint64_t offset, uint8_t* dst, std::size_t len) override;
    uint64_t data_size() const override;

    // The save memory as it stands (filled with 0xFF at insertion).
    std::vector<uint8_t> save() const;
    void set_save(std::vector<uint8_t> bytes);
    MdSaveType save_type() const { return save_type_; }

    // Cuts the data file to `length` bytes (a failing or short device); nullopt restores it.
    void set_data_file_length(std::optional<uint64_t> length);

    // Every read of the data file, as (offset, length) asked for.
    struct DataRead {
        uint64_t offset;
        std::size_t length;
    };
    std::vector<DataRead> data_reads() const;
    void clear_data_reads();

private:
    uint8_t bus_byte(uint32_t address) const;
    void write_register(uint32_t address, uint16_t value);
    void reset_registers();

    mutable std::mutex mutex_;
    std::vector<uint8_t> rom_;
    MdMapper mapper_;
    MdSaveType save_type_;
    std::vector<uint8_t> save_;
    std::optional<uint64_t> data_file_length_;
    std::vector<DataRead> data_reads_;

    uint16_t mapper_reg_ = 0;      // 0xA130F1
    uint8_t slot_bank_[8] = {};    // SSF2 slots
    int unlock_step_ = 0;          // HOME MULTI V1 sequence progress, 5 = unlocked
    uint16_t home_bank_ = 0;       // 0xA130E0
    // Last 13 05 block, for the address mapping above.
    bool last_was_write_ = false;
    uint32_t last_write_field_ = 0;
    uint32_t last_write_half_ = 0;
    uint64_t last_write_end_ = 0;
};

}  // namespace sim
