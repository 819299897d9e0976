// The NES cartridge slot's command set (target 0x0E), the protocol level of the device's
// NES firmware, and the queue through which a mapper script's single bus writes pass.
//
// Addresses reach the device as their low 16 bits; lengths and counts are taken as
// their low 16 bits (0 to 65535). Nothing here reports a failure: an unwritten command
// file or a short reply goes unnoticed, and a destination then holds what the read left.
// Everything runs on the NES worker thread; the state below has no lock.
#pragma once

#include <cstdint>

namespace orvane {

constexpr uint8_t kNesTarget = 0x0E;
constexpr uint8_t kNesCmdIdentify = 0x01;
constexpr uint8_t kNesCmdCpuRead = 0x04;
constexpr uint8_t kNesCmdCpuWrite = 0x05;
constexpr uint8_t kNesCmdCpuWriteFlash = 0x06;
constexpr uint8_t kNesCmdPpuRead = 0x07;
constexpr uint8_t kNesCmdPpuWrite = 0x08;
constexpr uint8_t kNesCmdPrgFlash = 0x09;
constexpr uint8_t kNesCmdChrFlash = 0x0A;
constexpr uint8_t kNesCmdFlashConfigure = 0x0B;
constexpr uint8_t kNesCmdCpuWriteSynced = 0x0D;
constexpr uint8_t kNesCmdQuery = 0x12;
constexpr uint8_t kNesCmdBatch = 0x13;

// From this level on plain reads come from the data file and flash data is not enciphered.
constexpr int32_t kNesNewProtocolLevel = 403;
// Largest piece one read command returns through the status file.
constexpr uint32_t kNesReadChunk = 2048;
// Data bytes one 512-byte block carries (offsets 12 to 509).
constexpr uint32_t kNesBlockData = 498;
// Entries of the pending-write queue and of one batch block (offsets 12 to 507).
constexpr uint32_t kNesMaxWrites = 124;

struct PendingWrites {
    uint16_t addresses[kNesMaxWrites];
    uint8_t values[kNesMaxWrites];
    uint8_t count;  // entry i, i below count, is (addresses[i], values[i])
};

// Process-wide, zero at program start, kept from one NES job to the next.
extern int32_t nes_firmware_level;
extern uint8_t write_mode;  // 0: send at once; 1, 2: hold until the next synchronised read
extern PendingWrites pending_writes;

// Back to the state at program start, the cipher context included (for tests).
void reset_nes_state();

// Sends 0E 01, reads the status record again and sets the level from its identity:
// "NES_L072_FW4" gives 403; "NES_PCB02_FW" the number after it (0 with no digit), and
// below 403 keys the cipher with the device value; "GEN_PCB02_FW" gives 403 from build
// 20210926 on. Any other identity, or a record that cannot be read, keeps the level.
int32_t nes_identify_firmware();

// `length` bytes of CPU or PPU space into `destination`. From level 403 on straight from
// the data file at the 16-bit address; below it in 0E 04 / 0E 07 chunks of 2048 bytes,
// each one command file and one status-file read.
void nes_cpu_read(uint32_t address, uint8_t* destination, uint32_t length);
void nes_ppu_read(uint32_t address, uint8_t* destination, uint32_t length);

// `count` bytes from `source`, 498 to a block, all blocks of one call in one command
// file (a count of 0 sends an empty one). PRG and CHR flash data below level 403 has
// offsets 12 to 19 of every block enciphered.
void nes_cpu_write_data(uint32_t address, const uint8_t* source, uint32_t count);
void nes_prg_flash_data(uint32_t address, const uint8_t* source, uint32_t count);
void nes_chr_flash_data(uint32_t address, const uint8_t* source, uint32_t count);

// One 0E 0B block with the low 16 bits of the four parameters.
void nes_flash_configure(uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4);

// Sends 0E 12; returns the first byte of the 1024-byte answer.
uint8_t nes_query();

// The first min(count as a byte, 124) writes and, unless `length` is 0, a read of
// `length` bytes at `address` into `destination`, in 0E 13 blocks (one per 2048-byte
// chunk, each carrying the whole write list). The batch is the same at every level.
void nes_batch(uint32_t address, uint8_t* destination, uint32_t length, const uint16_t* addresses,
               const uint8_t* values, uint32_t count);

// Appends one write (low 16 bits of the address, low 8 of the value). A full queue is
// sent first, as the current mode sends it, so no write is lost.
void queue_write(uint32_t address, uint32_t value);
// Write mode 0 only: sends the pending writes as CPU writes (from level 403 on one
// batch, even an empty one; below it 0E 05 single writes) and empties the queue.
void flush_writes();
// Whatever the mode and level: each pending write as a 0E 06 / 0E 08 single write.
void flush_writes_flash();
void flush_writes_ppu();

// A CPU / PPU read that, in write mode 1 or 2, first sends the pending writes: from
// level 403 on together with the read in one batch, below it as single writes (0E 0D in
// mode 2, 0E 05 in mode 1).
void read_cpu_synced(uint32_t address, uint8_t* destination, uint32_t length);
void read_ppu_synced(uint32_t address, uint8_t* destination, uint32_t length);

// Modes 0 and 1 are always taken; 2 only from mode 0. Any other value changes nothing.
void set_write_mode(uint8_t mode);

}  // namespace orvane
