#include "md/md_commands.h"

#include <algorithm>
#include <array>
#include <vector>

#include "device/byte_order.h"
#include "device/device_files.h"

namespace orvane {

namespace {

using Block = std::array<uint8_t, kCommandBlockSize>;

void set_header(uint8_t* block, uint8_t command, uint32_t address, uint16_t length) {
    block[1] = kMdTarget;
    block[2] = command;
    put_le32(block + 3, address);
    put_le16(block + 7, length);
}

bool send_blocks(uint8_t* blocks, uint32_t length) {
    return send_command(blocks, length) == length;
}

}  // namespace

bool md_prepare() {
    Block block{};
    block[1] = kMdTarget;
    block[2] = kMdCmdPrepare;
    return send_blocks(block.data(), kCommandBlockSize);
}

uint32_t md_read(uint32_t address, uint8_t* destination, uint32_t length) {
    if (((address | length) & 0x3FF) == 0) {
        // The data file shows the cartridge at offset = address: one read, no command.
        return std::min(read_dump_file(address, destination, length), length);
    }

    uint32_t delivered = 0;
    Block block{};
    for (uint32_t pos = 0; pos < length; pos += kMdReadPiece) {
        const uint32_t n = std::min(kMdReadPiece, length - pos);
        set_header(block.data(), kMdCmdRead, address + pos, static_cast<uint16_t>(n));
        const bool sent = send_blocks(block.data(), kCommandBlockSize);
        // The answer is read at once; the device has it ready when the file is written.
        const uint32_t got = std::min(read_status_file(0, destination + pos, n), n);
        if (sent) {
            delivered += got;
        }
    }
    return delivered;
}

bool md_write(uint32_t address, const uint8_t* source, uint32_t count) {
    if (count == 0) {
        return true;
    }
    const uint32_t blocks = (count + kMdWriteBlockData - 1) / kMdWriteBlockData;
    std::vector<uint8_t> buffer(static_cast<std::size_t>(blocks) * kCommandBlockSize, 0);

    uint32_t block_address = address;
    for (uint32_t k = 0; k < blocks; ++k) {
        const uint32_t data_pos = kMdWriteBlockData * k;
        const uint32_t n = std::min(kMdWriteBlockData, count - data_pos);
        uint8_t* block = buffer.data() + static_cast<std::size_t>(k) * kCommandBlockSize;
        set_header(block, kMdCmdWrite, block_address, static_cast<uint16_t>(n));
        std::copy(source + data_pos, source + data_pos + n, block + 9);
        // The next block's address field moves on by half this block's data length.
        block_address += n >> 1;
    }
    return send_blocks(buffer.data(), static_cast<uint32_t>(buffer.size()));
}

bool md_write_word(uint32_t address, uint16_t value) {
    Block block{};
    set_header(block.data(), kMdCmdWriteWord, address, 2);
    put_le16(block.data() + 9, value);
    return send_blocks(block.data(), kCommandBlockSize);
}

}  // namespace orvane
