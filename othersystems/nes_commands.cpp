#include "othersystems/nes_commands.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "device/byte_order.h"
#include "device/device_files.h"
#include "device/device_state.h"
#include "othersystems/blowfish.h"

namespace orvane {

int32_t nes_firmware_level = 0;
uint8_t write_mode = 0;
PendingWrites pending_writes = {};

namespace {

using Block = std::array<uint8_t, kCommandBlockSize>;

constexpr std::size_t kAddressField = 4;
constexpr std::size_t kLengthField = 8;
constexpr std::size_t kPayload = 12;
constexpr std::size_t kRecordOffset = 8192;
constexpr std::size_t kRecordSize = 1024;
constexpr std::size_t kQueryAnswerSize = 1024;
constexpr uint32_t kGenNewProtocolBuild = 20210926;

bool new_protocol() { return nes_firmware_level >= kNesNewProtocolLevel; }

void set_header(uint8_t* block, uint8_t command, uint32_t address, uint32_t length) {
    block[1] = kNesTarget;
    block[2] = command;
    put_le16(block + kAddressField, uint16_t(address));
    put_le16(block + kLengthField, uint16_t(length));
}

void send_block(Block& block) { send_command(block.data(), kCommandBlockSize); }

void send_single_write(uint8_t command, uint16_t address, uint8_t value) {
    Block block{};
    set_header(block.data(), command, address, 1);
    block[kPayload] = value;
    send_block(block);
}

// Reads `length` bytes through the status file, 2048 at a time: only the address and
// the chunk length of `block` are rewritten, the rest (a batch's write list) goes again.
void read_in_chunks(Block& block, uint32_t address, uint8_t* destination, uint32_t length) {
    for (uint32_t pos = 0; pos < length; pos += kNesReadChunk) {
        const uint32_t n = std::min(kNesReadChunk, length - pos);
        put_le16(block.data() + kAddressField, uint16_t(address + pos));
        put_le16(block.data() + kLengthField, uint16_t(n));
        send_block(block);
        // No pause: the device has the answer ready once the command file is written.
        read_status_file(0, destination ? destination + pos : nullptr, n);
    }
}

void space_read(uint8_t command, uint32_t address, uint8_t* destination, uint32_t length) {
    length &= 0xFFFF;
    if (length == 0) return;
    if (new_protocol()) {
        // Both spaces come from the same data file offsets; the device decides what it shows.
        read_dump_file(address & 0xFFFF, destination, length);
        return;
    }
    Block block{};
    set_header(block.data(), command, address, 0);
    read_in_chunks(block, address, destination, length);
}

void data_write(uint8_t command, uint32_t address, const uint8_t* source, uint32_t count) {
    count &= 0xFFFF;
    const uint32_t blocks = (count + kNesBlockData - 1) / kNesBlockData;
    std::vector<uint8_t> buffer(std::size_t(blocks) * kCommandBlockSize, 0);
    const bool encipher = (command == kNesCmdPrgFlash || command == kNesCmdChrFlash) && !new_protocol();
    for (uint32_t k = 0; k < blocks; ++k) {
        const uint32_t pos = kNesBlockData * k;
        const uint32_t n = std::min(kNesBlockData, count - pos);
        uint8_t* block = buffer.data() + std::size_t(k) * kCommandBlockSize;
        set_header(block, command, address + pos, n);
        std::copy(source + pos, source + pos + n, block + kPayload);
        // Old firmware deciphers the first eight payload bytes, padding zeros included.
        if (encipher) blowfish_encrypt(block + kPayload, 8);
    }
    send_command(buffer.data(), uint32_t(buffer.size()));
}

void send_singles(uint8_t command) {
    for (uint32_t i = 0; i < pending_writes.count; ++i)
        send_single_write(command, pending_writes.addresses[i], pending_writes.values[i]);
    pending_writes.count = 0;
}

// The pending writes as CPU writes with no read: one batch from level 403 on, else
// single writes of `single_command`.
void send_pending(uint8_t single_command) {
    if (new_protocol()) {
        nes_batch(0, nullptr, 0, pending_writes.addresses, pending_writes.values, pending_writes.count);
        pending_writes.count = 0;
    } else {
        send_singles(single_command);
    }
}

// The single write a synchronised read sends its pending writes as, below level 403.
uint8_t synced_single_command() { return write_mode == 2 ? kNesCmdCpuWriteSynced : kNesCmdCpuWrite; }

void synced_read(uint8_t command, uint32_t address, uint8_t* destination, uint32_t length) {
    if (write_mode == 0) {
        space_read(command, address, destination, length);
        return;
    }
    if (new_protocol()) {
        nes_batch(address, destination, length, pending_writes.addresses, pending_writes.values,
                  pending_writes.count);
        pending_writes.count = 0;
        return;
    }
    send_singles(synced_single_command());
    space_read(command, address, destination, length);
}

bool starts_with(const uint8_t* record, const char* prefix) {
    return std::memcmp(record, prefix, std::strlen(prefix)) == 0;
}

// The decimal digits at `text`, 0 when there are none; saturates rather than overflows.
int32_t leading_number(const uint8_t* text, std::size_t room) {
    int64_t value = 0;
    for (std::size_t i = 0; i < room && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min<int64_t>(value * 10 + (text[i] - '0'), INT32_MAX);
    return int32_t(value);
}

}  // namespace

void reset_nes_state() {
    nes_firmware_level = 0;
    write_mode = 0;
    pending_writes = {};
    blowfish_context = {};
}

int32_t nes_identify_firmware() {
    Block block{};
    set_header(block.data(), kNesCmdIdentify, 0, 0);
    send_block(block);

    // Zeroed first: a record that cannot be read matches no identity.
    uint8_t record[kRecordSize] = {};
    read_status_file(kRecordOffset, record, kRecordSize);
    constexpr std::size_t kPrefix = 12;
    if (starts_with(record, "NES_L072_FW4")) {
        nes_firmware_level = kNesNewProtocolLevel;
    } else if (starts_with(record, "NES_PCB02_FW")) {
        nes_firmware_level = leading_number(record + kPrefix, kRecordSize - kPrefix);
        if (nes_firmware_level < kNesNewProtocolLevel) set_cipher_key(device_state.device_value);
    } else if (starts_with(record, "GEN_PCB02_FW") &&
               uint32_t(device_state.device_build) >= kGenNewProtocolBuild) {
        nes_firmware_level = kNesNewProtocolLevel;
    }
    return nes_firmware_level;
}

void nes_cpu_read(uint32_t address, uint8_t* destination, uint32_t length) {
    space_read(kNesCmdCpuRead, address, destination, length);
}

void nes_ppu_read(uint32_t address, uint8_t* destination, uint32_t length) {
    space_read(kNesCmdPpuRead, address, destination, length);
}

void nes_cpu_write_data(uint32_t address, const uint8_t* source, uint32_t count) {
    data_write(kNesCmdCpuWrite, address, source, count);
}

void nes_prg_flash_data(uint32_t address, const uint8_t* source, uint32_t count) {
    data_write(kNesCmdPrgFlash, address, source, count);
}

void nes_chr_flash_data(uint32_t address, const uint8_t* source, uint32_t count) {
    data_write(kNesCmdChrFlash, address, source, count);
}

void nes_flash_configure(uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4) {
    Block block{};
    set_header(block.data(), kNesCmdFlashConfigure, 0, 0);
    const uint32_t params[4] = {p1, p2, p3, p4};
    for (std::size_t i = 0; i < 4; ++i) put_le16(block.data() + kPayload + 4 * i, uint16_t(params[i]));
    send_block(block);
}

uint8_t nes_query() {
    Block block{};
    set_header(block.data(), kNesCmdQuery, 0, 0);
    send_block(block);
    uint8_t answer[kQueryAnswerSize] = {};
    read_status_file(0, answer, kQueryAnswerSize);
    return answer[0];
}

void nes_batch(uint32_t address, uint8_t* destination, uint32_t length, const uint16_t* addresses,
               const uint8_t* values, uint32_t count) {
    const uint8_t n = uint8_t(std::min<uint32_t>(uint8_t(count), kNesMaxWrites));
    Block block{};
    set_header(block.data(), kNesCmdBatch, 0, 0);
    block[3] = n;
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t* entry = block.data() + kPayload + 4 * i;
        put_le16(entry, addresses[i]);
        entry[2] = values[i];
    }
    length &= 0xFFFF;
    if (length == 0) {
        // No read: the device still wants a length, and nothing is read back.
        put_le16(block.data() + kLengthField, 1);
        send_block(block);
        return;
    }
    read_in_chunks(block, address, destination, length);
}

void queue_write(uint32_t address, uint32_t value) {
    if (pending_writes.count == kNesMaxWrites) send_pending(synced_single_command());
    pending_writes.addresses[pending_writes.count] = uint16_t(address);
    pending_writes.values[pending_writes.count] = uint8_t(value);
    ++pending_writes.count;
}

void flush_writes() {
    if (write_mode != 0) return;
    send_pending(kNesCmdCpuWrite);
}

void flush_writes_flash() { send_singles(kNesCmdCpuWriteFlash); }

void flush_writes_ppu() { send_singles(kNesCmdPpuWrite); }

void read_cpu_synced(uint32_t address, uint8_t* destination, uint32_t length) {
    synced_read(kNesCmdCpuRead, address, destination, length);
}

void read_ppu_synced(uint32_t address, uint8_t* destination, uint32_t length) {
    synced_read(kNesCmdPpuRead, address, destination, length);
}

void set_write_mode(uint8_t mode) {
    if (mode == 0 || mode == 1 || (mode == 2 && write_mode == 0)) write_mode = mode;
}

}  // namespace orvane
