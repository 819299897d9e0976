// A simulated NES cartridge in the device's NES slot (target 0x0E): a mapper-0 board
// with rewritable PRG and CHR flash, optional PRG-RAM, and the device firmware's side of
// the 0E commands.
//
// Buses (16-bit addresses; the PPU takes the low 14 bits):
//  - CPU 0x6000-0x7FFF: PRG-RAM, repeated when smaller than 8 KiB; open bus without it.
//  - CPU 0x8000-0xFFFF: PRG flash, repeated when smaller than 32 KiB.
//  - PPU 0x0000-0x1FFF: CHR flash, or 8 KiB of CHR-RAM when the cartridge has no CHR.
//  - Everything else is open bus: a read gives the address's high byte, a write is dropped.
// The data file, and the read of a 0E 13 batch, show one 64 KiB view: offsets 0x0000-0x3FFF
// are PPU space, 0x4000-0xFFFF CPU space, so PRG, PRG-RAM and CHR all have a place.
//
// Protocol level: the cartridge takes it from the identity the device shows now, by its
// own reading of it ("NES_L072_FW4" 403; "NES_PCB02_FW<n>" n; "GEN_PCB02_FW" with a build
// of 20210926 or later 403; anything else 0). Below 403 the first eight payload bytes of
// 0E 09 / 0E 0A are deciphered with the device value before they are programmed.
//
// Flash: 0E 06 CPU writes reach the PRG chip's command decoder, 0E 08 PPU writes the CHR
// chip's. Commands are matched on the chip address's low 11 bits (0x555 / 0x2AA), so
// both the 0x5555 / 0x2AAA and the 0x555 / 0x2AA conventions work: AA 55 80 AA 55 10 erases
// the chip, AA 55 80 AA 55 30 the 4 KiB sector at the address, AA 55 A0 then one write
// programs a byte, F0 resets. Programming only clears bits (0E 09 / 0E 0A data too).
//
// A block whose fields are out of range or whose unused bytes are not zero is ignored;
// it is listed in rejected() and the device logs it as unhandled.
#pragma once

#include "sim/cartridge.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim {

enum class NesMirroring { Horizontal, Vertical };

// One bus write the cartridge received: every data byte of 0E 05, a single write of
// 0E 06 / 08 / 0D, or an entry of a 0E 13 batch (command 0x13).
struct NesWrite {
    uint8_t command;
    uint16_t address;
    uint8_t value;
    bool operator==(const NesWrite& o) const {
        return command == o.command && address == o.address && value == o.value;
    }
};

// One read answered through the status file (0E 04, 0E 07, 0E 13).
struct NesRead {
    uint8_t command;
    uint16_t address;
    uint16_t length;
    bool operator==(const NesRead& o) const {
        return command == o.command && address == o.address && length == o.length;
    }
};

// One 0E 09 / 0E 0A block: its data as the cartridge took it, deciphered where it was.
struct NesFlashData {
    uint8_t command;
    uint16_t address;
    std::vector<uint8_t> data;
};

struct NesRejected {
    uint8_t command;
    std::string reason;
};

constexpr uint32_t kNesDataFileSize = 0x10000;

class NesCartridge : public Cartridge {
public:
    NesCartridge(std::vector<uint8_t> prg, std::vector<uint8_t> chr, std::size_t prg_ram_size = 0,
                 NesMirroring mirroring = NesMirroring::Vertical);

    uint8_t target() const override { return kTargetNes; }
    bool execute(const uint8_t* block, SimDevice& dev) override;
    long read_data(uint64_t offset, uint8_t* dst, std::size_t len) override;
    uint64_t data_size() const override { return kNesDataFileSize; }

    // The memories as they stand.
    std::vector<uint8_t> prg() const;
    std::vector<uint8_t> chr() const;  // the CHR-RAM when the cartridge has no CHR
    std::vector<uint8_t> prg_ram() const;
    void set_prg_ram(std::vector<uint8_t> bytes);  // cut or padded with 0xFF to its size

    // The flash as an iNES image: header (PRG in 16 KiB and CHR in 8 KiB units, mirroring,
    // battery when there is PRG-RAM, mapper 0), PRG, CHR; no CHR with CHR-RAM.
    std::vector<uint8_t> ines_image() const;

    // The level the last command was executed at.
    int protocol_level() const;

    // What the cartridge received since the last clear_records().
    std::vector<NesWrite> writes() const;
    std::vector<NesRead> reads() const;
    std::vector<NesFlashData> flash_data() const;
    std::vector<std::array<uint16_t, 4>> flash_configs() const;  // 0E 0B parameters
    std::vector<NesRejected> rejected() const;
    // (offset, length) of every data-file read.
    std::vector<std::pair<uint64_t, std::size_t>> data_reads() const;
    void clear_records();

private:
    struct Flash {
        std::vector<uint8_t> bytes;
        int step = 0;              // position in the unlock sequence
        bool program_next = false;  // AA 55 A0 seen: the next write programs
    };

    bool run(const uint8_t* block, SimDevice& dev);
    bool reject(uint8_t command, const char* reason);
    uint8_t cpu_byte(uint16_t address) const;
    uint8_t ppu_byte(uint16_t address) const;
    uint8_t view_byte(uint16_t address) const;
    void cpu_write(uint8_t command, uint16_t address, uint8_t value);
    void ppu_write(uint16_t address, uint8_t value);
    static void flash_command(Flash& chip, uint32_t chip_address, uint8_t value);
    static void program(Flash& chip, uint32_t chip_address, uint8_t value);

    mutable std::mutex mutex_;
    Flash prg_;
    Flash chr_;
    bool chr_is_ram_;
    std::vector<uint8_t> prg_ram_;
    NesMirroring mirroring_;
    int level_ = 0;
    std::array<uint8_t, 8> device_value_{};  // the key of the flash-data cipher

    std::vector<NesWrite> writes_;
    std::vector<NesRead> reads_;
    std::vector<NesFlashData> flash_data_;
    std::vector<std::array<uint16_t, 4>> flash_configs_;
    std::vector<NesRejected> rejected_;
    std::vector<std::pair<uint64_t, std::size_t>> data_reads_;
};

// A cartridge from an iNES image: its PRG and CHR become the flash (a trainer is
// skipped; the mapper number is not looked at), byte 6 bit 0 the mirroring, and the
// battery bit 8 KiB of PRG-RAM unless `prg_ram_size` names another size. nullptr when
// the image is not iNES or is shorter than its header says.
std::shared_ptr<NesCartridge> nes_cartridge_from_ines(const std::vector<uint8_t>& image,
                                                      std::optional<std::size_t> prg_ram_size = std::nullopt);

// The protocol level of a device whose status record is `record` (identity at 0, build
// digits at 1016), as the simulated firmware reads it.
int nes_protocol_level(const std::vector<uint8_t>& record);

}  // namespace sim
