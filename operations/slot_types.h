// The per-system function slots the workers and the window call, and one row of
// the table of systems. A null slot means the system does not support the operation.
#pragma once

#include <cstdint>

namespace orvane {

// Prints the inserted cartridge's information.
using InfoFn = void (*)();
// Opens and prepares the device for one run; the chunk size in bytes, 0 when unusable.
using ChunkInitFn = int32_t (*)();
// Moves exactly `length` bytes between `buffer` and the cartridge region at `address`.
using BlockFn = int32_t (*)(uint32_t address, uint8_t* buffer, int32_t length);
// (0, null, 0) flash size; (offset, null, length) erase; (offset, data, n) write.
using FlashOpFn = int32_t (*)(uint32_t address, uint8_t* data, int32_t length);
// Chooses the boot loader, reboots into it when needed; the image size, 0 for none.
using UpdatePrepareFn = int32_t (*)();
// kind 0 check boot loader, 1 erase-check, 2 restart, otherwise write the KiB at offset.
using UpdateStepFn = int32_t (*)(int32_t offset, void* unused, int32_t kind);

struct SystemEntry {
    int32_t system_id;
    char icon[20];
    char name[10];
    char tooltip[10];
    InfoFn info;
    ChunkInitFn rom_init;
    BlockFn rom_read_block;
    const char* rom_filter;
    ChunkInitFn save_init;
    BlockFn save_read_block;
    BlockFn save_write_block;
    const char* save_filter;
    ChunkInitFn flash_init;
    FlashOpFn flash_op;
    UpdatePrepareFn prepare_update;
    UpdateStepFn update_step;
};

}  // namespace orvane
