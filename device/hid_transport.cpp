#include "hid_transport.h"

#include "platform/platform.h"

#include <QString>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace orvane {

namespace {

struct HidNode {
    int handle = -1;
    uint8_t open = 0;
};

// Devices of the last hid_open, addressed by position.
std::vector<HidNode> open_devices;
// One receive and one send may run at once, never two of a kind.
std::mutex receive_lock;
std::mutex send_lock;

const HidNode* node_at(int num)
{
    if (num < 0 || std::size_t(num) >= open_devices.size())
        return nullptr;
    const HidNode& node = open_devices[std::size_t(num)];
    return node.open ? &node : nullptr;
}

bool bad_length(const void* buffer, int length)
{
    return length < 0 || std::size_t(length) + 1 > kHidTransferSize || (!buffer && length > 0);
}

}  // namespace

int hid_open(int max, int vendor_id, int product_id, int usage_page, int usage)
{
    plat::Platform& platform = plat::platform();
    for (const HidNode& node : open_devices)
        platform.hid_close(node.handle);
    open_devices.clear();

    if (max < 1)
        return 0;

    // The filters are checked on what enumeration reports, so that devices that are
    // not ours are never opened.
    for (const plat::HidInfo& info : platform.hid_enumerate()) {
        if (vendor_id > 0 && vendor_id != info.vendor_id)
            continue;
        if (product_id > 0 && product_id != info.product_id)
            continue;
        if (usage_page > 0 && usage_page != info.usage_page)
            continue;
        if (usage > 0 && usage != info.usage)
            continue;
        const int handle = platform.hid_open_path(info.path);
        if (handle < 0)
            continue;
        open_devices.push_back(HidNode{handle, 1});
        if (open_devices.size() >= std::size_t(max))
            break;
    }
    return int(open_devices.size());
}

int hid_recv(int num, uint8_t* buffer, int length, int timeout_ms)
{
    if (bad_length(buffer, length))
        return -1;
    const HidNode* node = node_at(num);
    if (!node)
        return -1;

    std::lock_guard<std::mutex> hold(receive_lock);
    uint8_t transfer[kHidTransferSize] = {};
    const std::size_t wanted = std::size_t(length) + 1;
    const int n = plat::platform().hid_read(node->handle, transfer, wanted, timeout_ms);
    if (n == 0)
        return 0;  // time-out: `buffer` stays untouched
    if (n < 0) {
        print_win32_error();
        return -1;
    }
    // Byte 0 is the report id.
    const std::size_t delivered = std::size_t(n) < wanted ? std::size_t(n) : wanted;
    const std::size_t copied = delivered - 1;
    if (copied > 0)
        std::memcpy(buffer, transfer + 1, copied);
    return int(copied);
}

int hid_send(int num, const uint8_t* buffer, int length, int timeout_ms)
{
    if (bad_length(buffer, length))
        return -1;
    const HidNode* node = node_at(num);
    if (!node)
        return -1;

    std::lock_guard<std::mutex> hold(send_lock);
    uint8_t transfer[kHidTransferSize] = {};
    if (length > 0)
        std::memcpy(transfer + 1, buffer, std::size_t(length));
    const int n = plat::platform().hid_write(node->handle, transfer, std::size_t(length) + 1,
                                             timeout_ms);
    if (n == 0)
        return 0;
    if (n < 0) {
        print_win32_error();
        return -1;
    }
    return n - 1;
}

void print_win32_error()
{
    plat::Platform& platform = plat::platform();
    const long code = platform.last_error_code();
    const std::string text = platform.last_error_text();
    // The system text is cut to 255 characters, as its buffer allows.
    const QByteArray shown = QString::fromUtf8(text.data(), int(text.size())).left(255).toUtf8();
    std::printf("err %ld: %s\n", code, shown.constData());
    std::fflush(stdout);
}

}  // namespace orvane
