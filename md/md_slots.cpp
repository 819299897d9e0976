#include "md/md_slots.h"

#include "device/device_state.h"
#include "md/md_commands.h"

namespace orvane {

int32_t run_mmc_type = -1;
int32_t md_read_mode = kMdModeNormal;

void reset_md_slot_state() {
    run_mmc_type = -1;
    md_read_mode = kMdModeNormal;
}

namespace {

// A transfer counts only when every byte came from the device; a register write that did
// not reach it would have read the wrong bank.
int32_t read_result(bool registers_sent, uint32_t delivered, uint32_t length) {
    return registers_sent && delivered == length ? 1 : 0;
}

}  // namespace

int32_t md_rom_init() {
    if (device_ready() == 0) {
        return 0;
    }
    md_prepare();
    md_read_mode = run_mmc_type;
    return kMdRomChunk;
}

int32_t md_read_rom_block(uint32_t address, uint8_t* buffer, int32_t length) {
    if (length <= 0) {
        return 0;
    }
    bool sent = true;
    uint32_t read_address = address;
    switch (md_read_mode) {
    case kMdModeNormal:
        if (address == 0) {
            sent = md_write_word(kMdRegMapper, 0);
        }
        break;
    case kMdModeSsf2:
        // Bank 0 sits at its own addresses; the others are shown in the second window.
        if (address >= kMdBankSize) {
            if (address % kMdBankSize == 0) {
                sent = md_write_word(kMdRegSsf2Bank, static_cast<uint16_t>(address >> 19));
            }
            read_address = (address & 0x7FFFF) | 0x80000;
        }
        break;
    default:  // HOME MULTI V1, and any value the panel does not know
        if (address == 0) {
            static constexpr uint16_t kUnlock[] = {0x00, 0x55, 0xAA, 0xA5, 0xFF};
            for (uint16_t v : kUnlock) {
                sent = md_write_word(kMdRegHomeUnlock, v) && sent;
            }
        }
        if (address % kMdBankSize == 0) {
            sent = md_write_word(kMdRegHomeBank, static_cast<uint16_t>(address >> 19)) && sent;
        }
        read_address = address & 0x7FFFF;
        break;
    }
    const uint32_t n = static_cast<uint32_t>(length);
    return read_result(sent, md_read(read_address, buffer, n), n);
}

int32_t md_save_init() {
    if (device_ready() == 0) {
        return 0;
    }
    md_prepare();
    return kMdSaveChunk;
}

int32_t md_read_save_block(uint32_t offset, uint8_t* buffer, int32_t length) {
    if (length < 0) {
        return 0;
    }
    bool sent = true;
    if (offset == 0) {
        sent = md_write_word(kMdRegMapper, 1);
    }
    const uint32_t n = static_cast<uint32_t>(length);
    const uint32_t delivered = md_read(offset | kMdSaveWindow, buffer, n);
    if (n == 0) {
        return 1;
    }
    return read_result(sent, delivered, n);
}

int32_t md_write_save_block(uint32_t offset, uint8_t* buffer, int32_t length) {
    if (length < 0) {
        return 0;
    }
    bool sent = true;
    if (offset == 0) {
        sent = md_write_word(kMdRegMapper, 1);
    }
    sent = md_write(offset | kMdSaveWindow, buffer, static_cast<uint32_t>(length)) && sent;
    if (length == 0) {
        return 1;
    }
    return sent ? 1 : 0;
}

int32_t md_flash_init() {
    device_ready();
    return 0;
}

int32_t md_flash_op(uint32_t /*address*/, uint8_t* /*data*/, int32_t /*length*/) {
    return 0;
}

}  // namespace orvane
