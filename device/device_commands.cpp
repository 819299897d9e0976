#include "device_commands.h"

#include "device/byte_order.h"
#include "device/device_files.h"
#include "device/device_state.h"
#include "device/hid_transport.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace orvane {

namespace {

constexpr uint8_t kTargetDevice = 0xF0;
constexpr int kTimeoutMs = 100;
constexpr uint32_t kHidChunk = 56;
constexpr uint32_t kBlockChunk = 256;

void start_block(uint8_t* block, uint8_t command)
{
    std::memset(block, 0, kCommandBlockSize);
    block[1] = kTargetDevice;
    block[2] = command;
}

bool over_hid() { return device_state.link_is_hid != 0; }

void hid_exchange(const uint8_t* report, uint8_t* reply)
{
    hid_send(0, report, int(kHidReportSize), kTimeoutMs);
    hid_recv(0, reply, int(kHidReportSize), kTimeoutMs);
}

}  // namespace

int erase_flash_sector(uint32_t address)
{
    if (over_hid()) {
        uint8_t report[kHidReportSize] = {0x17};
        uint8_t reply[kHidReportSize] = {};
        put_le32(report + 1, address);
        hid_exchange(report, reply);
        return 1;
    }
    uint8_t block[kCommandBlockSize];
    start_block(block, 0xE0);
    put_le32(block + 3, address);
    return int(write_command_file(block, uint32_t(kCommandBlockSize)));
}

uint32_t read_sector_checksum(uint32_t address)
{
    if (over_hid()) {
        uint8_t report[kHidReportSize] = {0x16};
        uint8_t reply[kHidReportSize] = {};
        put_le24(report + 1, address);
        hid_exchange(report, reply);
        return uint32_t(reply[0]) | uint32_t(reply[1]) << 8 | uint32_t(reply[2]) << 16 |
               uint32_t(reply[3]) << 24;
    }
    uint8_t block[kCommandBlockSize];
    start_block(block, 0xE2);
    put_le32(block + 3, address);
    write_command_file(block, uint32_t(kCommandBlockSize));
    uint8_t value[2] = {};
    if (read_status_file(0, value, 2) == 0)
        return 0;
    return uint32_t(value[0]) | uint32_t(value[1]) << 8;
}

int write_flash(uint32_t address, const uint8_t* data, uint32_t count)
{
    if (!data && count != 0)
        return 0;

    if (over_hid()) {
        // The report is reused as it is: behind a short last chunk it still holds
        // bytes of the one before, which the length tells the device to ignore.
        uint8_t report[kHidReportSize] = {};
        uint8_t reply[kHidReportSize] = {};
        uint32_t current = address;
        for (uint32_t offset = 0; offset < count; offset += kHidChunk) {
            const uint32_t chunk = count - offset < kHidChunk ? count - offset : kHidChunk;
            report[0] = 0x19;
            put_le24(report + 1, current);
            put_le16(report + 4, uint16_t(chunk));
            std::memcpy(report + 6, data + offset, chunk);
            hid_exchange(report, reply);
            current += chunk;
        }
        return 1;
    }

    const uint64_t blocks = (uint64_t(count) + kBlockChunk - 1) / kBlockChunk;
    const uint64_t length = blocks * kCommandBlockSize;
    if (length > uint64_t(INT32_MAX))
        return 0;  // more than one command file, and the count, can carry
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[length ? length : 1]());
    if (!buffer)
        return 0;
    uint32_t current = address;
    for (uint64_t i = 0; i < blocks; ++i) {
        const uint32_t offset = uint32_t(i * kBlockChunk);
        const uint32_t chunk = count - offset < kBlockChunk ? count - offset : kBlockChunk;
        uint8_t* block = buffer.get() + i * kCommandBlockSize;
        block[1] = kTargetDevice;
        block[2] = 0xE4;
        put_le32(block + 3, current);
        put_le16(block + 7, uint16_t(chunk));
        std::memcpy(block + 12, data + offset, chunk);
        current += chunk;
    }
    return int(write_command_file(buffer.get(), uint32_t(length)));
}

int send_device_command_0a()
{
    uint8_t block[kCommandBlockSize];
    start_block(block, 0x0A);
    return int(write_command_file(block, uint32_t(kCommandBlockSize)));
}

int reboot_device(int to_bootloader)
{
    const uint8_t flag = uint8_t(to_bootloader);
    if (over_hid()) {
        uint8_t report[kHidReportSize] = {0x14};
        if (flag != 0)
            std::memcpy(report + 4, "TOOB", 4);
        hid_send(0, report, int(kHidReportSize), kTimeoutMs);
        return 1;
    }
    uint8_t block[kCommandBlockSize];
    start_block(block, 0x07);
    block[3] = flag;
    block[4] = flag;
    write_command_file(block, uint32_t(kCommandBlockSize));
    block[2] = 0xFF;
    return int(write_command_file(block, uint32_t(kCommandBlockSize)));
}

}  // namespace orvane
