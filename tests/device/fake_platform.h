// A scripted platform for what the simulated device cannot show: exact transfer
// lengths, refused reads, error texts.
#pragma once

#include "platform/platform.h"

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace devtest {

class FakePlatform : public plat::Platform {
public:
    FakePlatform() : previous_(&plat::platform()) { plat::set_platform(this); }
    ~FakePlatform() override { plat::set_platform(previous_); }

    // ---- volumes and files ----
    std::vector<plat::Volume> volumes;
    // Answers read_uncached; by default every read is refused.
    std::function<long(const std::string&, uint64_t, void*, std::size_t)> on_read =
        [](const std::string&, uint64_t, void*, std::size_t) { return -1L; };
    std::vector<std::string> read_paths;
    std::vector<std::string> written_paths;
    long write_result = -1;

    // ---- HID ----
    std::vector<plat::HidInfo> hid_devices;
    std::vector<std::string> opened_paths;
    std::vector<int> closed_handles;
    int open_fails_for = -1;  // index in hid_devices whose open fails
    int enumerate_calls = 0;
    struct Transfer {
        int handle;
        std::size_t length;
        std::vector<uint8_t> bytes;  // written bytes (writes only)
    };
    std::vector<Transfer> reads, writes;
    // Replies for hid_read, report id first; an empty queue means time-out.
    std::deque<std::vector<uint8_t>> replies;
    int read_error = 0;   // non-zero: reads fail with this error code
    int write_result_hid = -2;  // -2: the whole report is written

    long error_code = 0;
    std::string error_text;

    std::vector<plat::Volume> removable_volumes() override { return volumes; }
    long read_uncached(const std::string& path, uint64_t offset, void* buffer,
                       std::size_t length) override
    {
        read_paths.push_back(path);
        return on_read(path, offset, buffer, length);
    }
    long write_durable(const std::string& path, const void*, std::size_t) override
    {
        written_paths.push_back(path);
        return write_result;
    }
    std::vector<plat::HidInfo> hid_enumerate() override
    {
        ++enumerate_calls;
        return hid_devices;
    }
    int hid_open_path(const std::string& path) override
    {
        opened_paths.push_back(path);
        for (std::size_t i = 0; i < hid_devices.size(); ++i)
            if (hid_devices[i].path == path)
                return int(i) == open_fails_for ? -1 : 100 + int(i);
        return -1;
    }
    void hid_close(int handle) override { closed_handles.push_back(handle); }
    int hid_write(int handle, const uint8_t* data, std::size_t length, int) override
    {
        writes.push_back({handle, length, std::vector<uint8_t>(data, data + length)});
        return write_result_hid == -2 ? int(length) : write_result_hid;
    }
    int hid_read(int handle, uint8_t* data, std::size_t length, int) override
    {
        reads.push_back({handle, length, {}});
        if (read_error) {
            error_code = read_error;
            return -1;
        }
        if (replies.empty())
            return 0;
        std::vector<uint8_t> r = replies.front();
        replies.pop_front();
        const std::size_t n = r.size() < length ? r.size() : length;
        std::memcpy(data, r.data(), n);
        return int(n);
    }
    long last_error_code() override { return error_code; }
    std::string last_error_text() override { return error_text; }

    static plat::HidInfo device(const std::string& path, uint16_t vid = 0x0483,
                                uint16_t pid = 0x5750, uint16_t page = 0xFF00, uint16_t usage = 1)
    {
        plat::HidInfo info;
        info.path = path;
        info.vendor_id = vid;
        info.product_id = pid;
        info.usage_page = page;
        info.usage = usage;
        return info;
    }

private:
    plat::Platform* previous_;
};

}  // namespace devtest
