// The MD row's slot functions: prepares that open the device and give the chunk size,
// and block functions that move ROM and save data through the cartridge's banking.
#pragma once

#include <cstdint>

namespace orvane {

// MMC TYPE values of the MD panel: the ROM bank-switching modes.
constexpr int32_t kMdModeNormal = 1;
constexpr int32_t kMdModeSsf2 = 2;
constexpr int32_t kMdModeHomeMultiV1 = 3;

// Cartridge registers written with md_write_word.
constexpr uint32_t kMdRegMapper = 0xA130F1;    // 0 ROM, 1 save memory in the save window
constexpr uint32_t kMdRegSsf2Bank = 0xA130F3;  // SSF2 bank shown at 0x080000-0x0FFFFF
constexpr uint32_t kMdRegHomeUnlock = 0xA13080;
constexpr uint32_t kMdRegHomeBank = 0xA130E0;  // HOME MULTI V1 bank shown at 0x000000-0x07FFFF
constexpr uint32_t kMdSaveWindow = 0x200000;
constexpr uint32_t kMdBankSize = 0x80000;      // 512 KiB

constexpr int32_t kMdRomChunk = 0x10000;
constexpr int32_t kMdSaveChunk = 2048;

// The MMC TYPE latched for the next Dump; -1 until the window first sets it. Written on
// the GUI thread before the worker starts (QThread::start orders it), read by md_rom_init.
extern int32_t run_mmc_type;
// Bank-switching mode of the current ROM read; 1 at start, set by md_rom_init.
extern int32_t md_read_mode;
// Both back to their values at program start (for tests).
void reset_md_slot_state();

// Block functions return 1 when all `length` bytes moved, and 0 when the device link
// delivered fewer bytes than asked or a command of the block could not be written, so
// that a worker does not report a corrupted image as a success. A negative length moves
// nothing and gives 0. For a length of 0 the ROM read gives 0, the save functions 1.
int32_t md_rom_init();
int32_t md_read_rom_block(uint32_t address, uint8_t* buffer, int32_t length);
int32_t md_save_init();
int32_t md_read_save_block(uint32_t offset, uint8_t* buffer, int32_t length);
int32_t md_write_save_block(uint32_t offset, uint8_t* buffer, int32_t length);
// The MD row does not write rewritable cartridges: both always give 0.
int32_t md_flash_init();
int32_t md_flash_op(uint32_t address, uint8_t* data, int32_t length);

}  // namespace orvane
