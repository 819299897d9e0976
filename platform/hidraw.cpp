// Raw HID over hidraw: sysfs for enumeration and descriptors, poll() for time-outs.
#include "platform/linux_platform.h"
#include "platform/linux_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace plat {
namespace {

// Calls item(prefix, size, value) for every short item; false when the descriptor
// ends inside an item or the callback asks to stop.
template <typename Fn>
bool for_each_item(const uint8_t* d, std::size_t n, Fn item) {
    for (std::size_t i = 0; i < n;) {
        const uint8_t b = d[i];
        if (b == 0xFE) {  // long item: FE size tag data
            if (i + 2 >= n) return false;
            const std::size_t next = i + 3 + d[i + 1];
            if (next > n) return false;
            i = next;
            continue;
        }
        const std::size_t size = (b & 3) == 3 ? 4 : (b & 3);
        if (i + 1 + size > n) return false;
        uint32_t v = 0;
        for (std::size_t k = 0; k < size; ++k) v |= uint32_t(d[i + 1 + k]) << (8 * k);
        if (!item(uint8_t(b & 0xFC), size, v)) return true;
        i += 1 + size;
    }
    return true;
}

int fail(int code) {
    record_error(code);
    return -1;
}

// Waits for `events`; 1 ready, 0 time-out, -1 error (recorded). A negative time-out waits for ever.
int wait_for(int fd, short events, int timeout_ms, short& revents) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    for (;;) {
        int left = timeout_ms;
        if (timeout_ms > 0) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
            left = int(std::max<long long>(ms, 0));
        }
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, left);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return fail(errno);
        revents = p.revents;
        return r == 0 ? 0 : 1;
    }
}

}  // namespace

bool top_level_usage(const uint8_t* d, std::size_t n, uint16_t& usage_page, uint16_t& usage) {
    uint32_t page = 0, first_usage = 0;
    bool have_usage = false, extended = false, found = false;
    const bool whole = for_each_item(d, n, [&](uint8_t tag, std::size_t size, uint32_t v) {
        switch (tag) {
        case 0x04:  // Usage Page (global)
            page = v;
            break;
        case 0x08:  // Usage (local); the collection takes the first one
            if (!have_usage) {
                first_usage = v;
                extended = size == 4;  // a 4-byte usage carries its page in the high half
                have_usage = true;
            }
            break;
        case 0xA0:  // Collection
            if (!have_usage) return false;
            usage_page = uint16_t(extended ? first_usage >> 16 : page);
            usage = uint16_t(first_usage & 0xFFFF);
            found = true;
            return false;
        case 0x80: case 0x90: case 0xB0: case 0xC0:  // other main items end the local state
            have_usage = false;
            break;
        }
        return true;
    });
    return whole && found;
}

bool uses_report_ids(const uint8_t* d, std::size_t n) {
    bool found = false;
    for_each_item(d, n, [&](uint8_t tag, std::size_t, uint32_t) {
        if (tag == 0x84) found = true;  // Report ID (global)
        return !found;
    });
    return found;
}

std::vector<HidInfo> LinuxPlatform::hid_enumerate() {
    const std::string cls = paths_.sys + "/class/hidraw";
    std::vector<std::pair<long, std::string>> nodes;
    if (DIR* dir = ::opendir(cls.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            const char* name = e->d_name;
            if (std::strncmp(name, "hidraw", 6) != 0 || !name[6]) continue;
            char* end = nullptr;
            const long number = std::strtol(name + 6, &end, 10);
            if (*end || number < 0) continue;
            nodes.emplace_back(number, name);
        }
        ::closedir(dir);
    }
    std::sort(nodes.begin(), nodes.end());  // hidraw2 before hidraw10

    std::vector<HidInfo> out;
    for (const auto& node : nodes) {
        const std::string device = cls + "/" + node.second + "/device";
        std::string uevent;
        if (!read_text_file(device + "/uevent", uevent)) continue;
        HidInfo info;
        bool have_id = false;
        std::istringstream lines(uevent);
        for (std::string line; std::getline(lines, line);) {
            unsigned bus = 0, vendor = 0, product = 0;
            if (std::sscanf(line.c_str(), "HID_ID=%x:%x:%x", &bus, &vendor, &product) == 3) {
                info.vendor_id = uint16_t(vendor);
                info.product_id = uint16_t(product);
                have_id = true;
            }
        }
        if (!have_id) continue;
        std::string descriptor;
        if (read_text_file(device + "/report_descriptor", descriptor))
            top_level_usage(reinterpret_cast<const uint8_t*>(descriptor.data()), descriptor.size(),
                            info.usage_page, info.usage);
        info.path = paths_.dev + "/" + node.second;
        out.push_back(std::move(info));
    }
    return out;
}

// Whether read() hands over the report id: the descriptor says, from the open
// node itself or else from sysfs under the node's name.
bool LinuxPlatform::numbered_reports(int fd, const std::string& path) {
    int size = 0;
    if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) == 0 && size > 0 && size <= HID_MAX_DESCRIPTOR_SIZE) {
        hidraw_report_descriptor rd{};
        rd.size = uint32_t(size);
        if (::ioctl(fd, HIDIOCGRDESC, &rd) == 0) return uses_report_ids(rd.value, rd.size);
    }
    std::string descriptor;
    if (!path.empty() &&
        read_text_file(paths_.sys + "/class/hidraw/" + base_name(path) + "/device/report_descriptor",
                       descriptor))
        return uses_report_ids(reinterpret_cast<const uint8_t*>(descriptor.data()), descriptor.size());
    return false;
}

int LinuxPlatform::hid_open_path(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return fail(errno);
    const bool numbered = numbered_reports(fd, path);
    std::lock_guard<std::mutex> lock(handles_mutex_);
    handles_[fd] = numbered;
    return fd;
}

int LinuxPlatform::adopt_hid_fd(int fd) {
    if (fd < 0) return fail(EBADF);
    const bool numbered = numbered_reports(fd, {});
    std::lock_guard<std::mutex> lock(handles_mutex_);
    handles_[fd] = numbered;
    return fd;
}

void LinuxPlatform::hid_close(int handle) {
    {
        std::lock_guard<std::mutex> lock(handles_mutex_);
        if (handles_.erase(handle) == 0) return;  // not ours: never close a stranger's fd
    }
    ::close(handle);
}

int LinuxPlatform::hid_write(int handle, const uint8_t* data, std::size_t length, int timeout_ms) {
    {
        std::lock_guard<std::mutex> lock(handles_mutex_);
        if (!handles_.count(handle)) return fail(EBADF);
    }
    if (!data || length == 0) return fail(EINVAL);
    short revents = 0;
    const int ready = wait_for(handle, POLLOUT, timeout_ms, revents);
    if (ready <= 0) return ready;
    if (revents & POLLNVAL) return fail(EBADF);
    if ((revents & (POLLERR | POLLHUP)) && !(revents & POLLOUT)) return fail(ENODEV);
    for (;;) {
        // hidraw sends a report in one piece and waits for the transfer (up to 5 s).
        const ssize_t n = ::write(handle, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == ETIMEDOUT) return 0;
        if (n < 0) return fail(errno);
        return int(std::min<ssize_t>(n, 0x7FFFFFFF));
    }
}

int LinuxPlatform::hid_read(int handle, uint8_t* data, std::size_t length, int timeout_ms) {
    bool numbered = false;
    {
        std::lock_guard<std::mutex> lock(handles_mutex_);
        const auto it = handles_.find(handle);
        if (it == handles_.end()) return fail(EBADF);
        numbered = it->second;
    }
    if (!data || length == 0) return fail(EINVAL);
    short revents = 0;
    const int ready = wait_for(handle, POLLIN, timeout_ms, revents);
    if (ready <= 0) return ready;
    if (revents & POLLNVAL) return fail(EBADF);
    if (!(revents & POLLIN)) return fail(EIO);  // POLLERR/POLLHUP alone: the device is gone

    // Unnumbered reports arrive without an id: put id 0 in front, as Windows does.
    const std::size_t skip = numbered ? 0 : 1;
    uint8_t spare[1];
    uint8_t* into = length > skip ? data + skip : spare;
    const std::size_t room = length > skip ? length - skip : sizeof spare;
    for (;;) {
        const ssize_t n = ::read(handle, into, room);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        if (n == 0) return fail(EIO);  // the other end has gone away
        if (skip) data[0] = 0;
        return int(std::min<std::size_t>(std::size_t(n) + skip, length));
    }
}

}  // namespace plat
