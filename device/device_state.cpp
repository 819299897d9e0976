#include "device_state.h"

#include "device/device_files.h"
#include "device/device_paths.h"
#include "device/hid_transport.h"
#include "device/wide_path.h"
#include "platform/platform.h"

#include <QString>
#include <cstring>
#include <string>

namespace orvane {

DeviceState device_state;

namespace {

constexpr int kVendorId = 0x0483;
constexpr int kProductId = 0x5750;
constexpr int kHidTimeoutMs = 100;

constexpr uint64_t kRecordOffset = 8192;
constexpr std::size_t kRecordSize = 1024;
constexpr std::size_t kRecordTextBytes = 256;
constexpr std::size_t kBootIdOffset = 256;
constexpr std::size_t kValueOffset = 512;
constexpr std::size_t kBuildOffset = 1016;

bool begins_boot(const uint8_t* bytes) { return std::memcmp(bytes, "BOOT", 4) == 0; }

// ASCII text ended by a zero byte (or by `max_bytes`), each byte widened to one unit,
// at most 61 kept.
void set_text(char16_t* field, const uint8_t* bytes, std::size_t max_bytes)
{
    std::memset(field, 0, kTextUnits * sizeof(char16_t));
    for (std::size_t i = 0; i < max_bytes && i < kMaxTextChars && bytes[i] != 0; ++i)
        field[i] = char16_t(bytes[i]);
}

void set_label(const std::string& label)
{
    char16_t* field = device_state.driver_label;
    std::memset(field, 0, kTextUnits * sizeof(char16_t));
    const QString text = QString::fromUtf8(label.data(), int(label.size()));
    int n = qMin(text.size(), int(kMaxTextChars));
    // Never keep half of a surrogate pair.
    if (n > 0 && n < text.size() && text.at(n - 1).isHighSurrogate())
        --n;
    for (int i = 0; i < n; ++i)
        field[i] = text.at(i).unicode();
}

// Like atoi over the bytes from `begin` to the end of the record.
int32_t parse_build(const uint8_t* begin, const uint8_t* end)
{
    const uint8_t* p = begin;
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    int64_t value = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p)
        value = value * 10 + (*p - '0');  // eight digits at most: no overflow
    return int32_t(negative ? -value : value);
}

bool open_over_hid()
{
    if (hid_open(1, kVendorId, kProductId, -1, -1) == 0 &&
        hid_open(1, kVendorId, kProductId, -1, -1) == 0)
        return false;

    device_state.link_is_hid = 1;

    uint8_t report[kHidReportSize] = {0x11};
    uint8_t reply[kHidReportSize] = {};
    hid_send(0, report, int(kHidReportSize), kHidTimeoutMs);
    hid_recv(0, reply, int(kHidReportSize), kHidTimeoutMs);
    reply[kHidReportSize - 1] = 0;
    device_state.device_in_boot = begins_boot(reply) ? 1 : 0;
    set_text(device_state.device_id, reply, kHidReportSize);

    std::memset(report, 0, sizeof report);
    std::memset(reply, 0, sizeof reply);
    report[0] = 0x10;
    hid_send(0, report, int(kHidReportSize), kHidTimeoutMs);
    hid_recv(0, reply, int(kHidReportSize), kHidTimeoutMs);
    std::memcpy(device_state.device_value, reply, sizeof device_state.device_value);
    return true;
}

}  // namespace

void reset_device_state()
{
    hid_open(0, 0, 0, 0, 0);  // the list is empty at program start too
    device_state = DeviceState{};
}

bool open_device()
{
    device_state.link_is_hid = 0;
    device_state.device_in_boot = 0;
    device_state.has_boot_info = 0;
    device_state.device_build = 0;
    std::memset(device_state.device_id, 0, sizeof device_state.device_id);
    std::memset(device_state.driver_label, 0, sizeof device_state.driver_label);
    std::memset(device_state.bootloader_id, 0, sizeof device_state.bootloader_id);

    if (open_over_hid())
        return true;
    return find_device_drive();
}

int device_ready() { return open_device() ? 1 : 0; }

bool find_device_drive()
{
    plat::Platform& platform = plat::platform();
    const std::vector<plat::Volume> volumes = platform.removable_volumes();
    if (volumes.empty())
        return false;

    alignas(plat::kUncachedBufferAlign) uint8_t record[kRecordSize];
    const plat::Volume* found = nullptr;
    std::string status_path;
    for (const plat::Volume& volume : volumes) {
        // drive_root names the entry last looked at, even a failed one. A root too
        // long to leave room for the file names is not the device's and is held as
        // an empty root, so no later file lands on a drive walked past before.
        char16_t root[kDriveRootUnits] = {};
        const bool fits = utf8_to_wide(volume.root, root, kDriveRootUnits);
        std::memcpy(device_state.drive_root, root, sizeof root);
        if (!fits)
            continue;

        if (!device_file_path(kStatusFileName, status_path))
            continue;
        std::memset(record, 0, sizeof record);
        const long n = platform.read_uncached(status_path, kRecordOffset, record, kRecordSize);
        if (n == long(kRecordSize) && record[0] >= 'A' && record[0] <= 'Z') {
            found = &volume;
            break;
        }
    }
    if (!found)
        return false;

    device_state.device_in_boot = begins_boot(record) ? 1 : 0;
    set_label(found->label);
    set_text(device_state.device_id, record, kRecordTextBytes);
    device_state.device_build = parse_build(record + kBuildOffset, record + kRecordSize);

    if (begins_boot(record + kBootIdOffset)) {
        std::memcpy(device_state.device_value, record + kValueOffset,
                    sizeof device_state.device_value);
        device_state.has_boot_info = 1;
        set_text(device_state.bootloader_id, record + kBootIdOffset, kRecordTextBytes);
    } else {
        device_state.has_boot_info = 0;
        // F0 04 goes out in the record buffer itself, so bytes 3 to 509 carry the
        // record's own bytes; the device ignores them.
        record[1] = 0xF0;
        record[2] = 0x04;
        write_command_file(record, uint32_t(kCommandBlockSize));
        // When the re-read fails, the value is what the buffer holds: the block as sent.
        alignas(plat::kUncachedBufferAlign) uint8_t answer[kRecordSize];
        const long n = platform.read_uncached(status_path, 0, answer, kRecordSize);
        if (n > 0)
            std::memcpy(record, answer, std::size_t(n) < kRecordSize ? std::size_t(n) : kRecordSize);
        std::memcpy(device_state.device_value, record, sizeof device_state.device_value);
    }

    if (device_state.device_value[0] == 0xFF && device_state.device_value[1] == 0xFF &&
        device_state.device_value[2] == 0xFF && device_state.device_value[3] == 0xFF)
        device_state.has_boot_info = 1;
    return true;
}

}  // namespace orvane
