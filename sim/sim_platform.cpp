#include "sim/sim_platform.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace sim {

namespace {

// The last failure on this thread. A failure of the fallback is copied at once, since
// the fallback may itself be a SimPlatform sharing this slot.
struct LastError {
    long code = 0;
    std::string text;
};
thread_local LastError last_error;

}  // namespace

SimPlatform::SimPlatform(plat::Platform* fallback)
    : fallback_(fallback ? fallback : &plat::platform()) {}

SimPlatform::~SimPlatform() = default;

void SimPlatform::fail(int code) {
    last_error.code = code;
    last_error.text = std::generic_category().message(code);
}

void SimPlatform::fail_from_fallback() {
    const long code = fallback_->last_error_code();
    std::string text = fallback_->last_error_text();
    last_error.code = code;
    last_error.text = std::move(text);
}

void SimPlatform::add_drive(std::shared_ptr<SimDevice> device, const std::string& root,
                            const std::string& label) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry e;
    e.volume.root = root;
    e.volume.label = label;
    e.device = std::move(device);
    e.hid_path = "/sim/hidraw" + std::to_string(next_hid_index_++);
    entries_.push_back(std::move(e));
}

void SimPlatform::add_plain_volume(const std::string& root, const std::string& label) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry e;
    e.volume.root = root;
    e.volume.label = label;
    entries_.push_back(std::move(e));
}

void SimPlatform::set_volumes(std::optional<std::vector<plat::Volume>> volumes) {
    std::lock_guard<std::mutex> lock(mutex_);
    volume_override_ = std::move(volumes);
}

std::string SimPlatform::hid_path(const SimDevice& device) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& e : entries_)
        if (e.device.get() == &device) return e.hid_path;
    return {};
}

std::vector<HidWait> SimPlatform::hid_waits() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hid_waits_;
}

void SimPlatform::clear_hid_waits() {
    std::lock_guard<std::mutex> lock(mutex_);
    hid_waits_.clear();
}

std::vector<plat::Volume> SimPlatform::removable_volumes() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (volume_override_) return *volume_override_;
    std::vector<plat::Volume> out;
    for (const Entry& e : entries_)
        if (!e.device || e.device->drive_present()) out.push_back(e.volume);
    return out;
}

std::shared_ptr<SimDevice> SimPlatform::route(const std::string& path, std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& e : entries_) {
        const std::string& root = e.volume.root;
        if (e.device && path.size() > root.size() && path.compare(0, root.size(), root) == 0) {
            name = path.substr(root.size());
            return e.device;
        }
    }
    return nullptr;
}

long SimPlatform::read_uncached(const std::string& path, uint64_t offset, void* buffer,
                                std::size_t length) {
    std::string name;
    std::shared_ptr<SimDevice> dev = route(path, name);
    if (!dev) {
        const long r = fallback_->read_uncached(path, offset, buffer, length);
        if (r < 0) fail_from_fallback();
        return r;
    }
    if (!dev->drive_present()) {
        fail(EIO);
        return -1;
    }
    const std::size_t sector = dev->sector_size();
    if (sector != 0 && (offset % sector != 0 || length % sector != 0)) {
        fail(EINVAL);  // what pread on an O_DIRECT descriptor says
        return -1;
    }
    const long r = dev->read_file(name, offset, static_cast<uint8_t*>(buffer), length);
    if (r < 0) fail(ENOENT);
    return r;
}

long SimPlatform::write_durable(const std::string& path, const void* data, std::size_t length) {
    std::string name;
    std::shared_ptr<SimDevice> dev = route(path, name);
    if (!dev) {
        const long r = fallback_->write_durable(path, data, length);
        if (r < 0) fail_from_fallback();
        return r;
    }
    if (!dev->drive_present()) {
        fail(EIO);
        return -1;
    }
    // write_durable's flush is what makes the device run a command file.
    if (dev->put_file(name, static_cast<const uint8_t*>(data), length) < 0) {
        fail(EACCES);
        return -1;
    }
    if (dev->flush_file(name) < 0) {
        fail(EIO);
        return -1;
    }
    return static_cast<long>(length);
}

std::vector<plat::HidInfo> SimPlatform::hid_enumerate() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<plat::HidInfo> out;
    for (const Entry& e : entries_) {
        if (!e.device || !e.device->hid_present()) continue;
        plat::HidInfo info;
        info.path = e.hid_path;
        info.vendor_id = kHidVendor;
        info.product_id = kHidProduct;
        info.usage_page = kHidUsagePage;
        info.usage = kHidUsage;
        out.push_back(info);
    }
    return out;
}

int SimPlatform::hid_open_path(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& e : entries_) {
        if (!e.device || e.hid_path != path) continue;
        if (!e.device->hid_present()) break;
        Handle h;
        h.device = e.device;
        h.dead = e.device->hid_vanish_after_open();
        const int id = next_handle_++;
        handles_.emplace(id, std::move(h));
        return id;
    }
    fail(ENOENT);
    return -1;
}

void SimPlatform::hid_close(int handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    handles_.erase(handle);
}

int SimPlatform::hid_write(int handle, const uint8_t* data, std::size_t length, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    // hidraw is always ready to write, so the time-out is only kept for the tests.
    hid_waits_.push_back({false, timeout_ms});
    auto it = handles_.find(handle);
    if (it == handles_.end()) {
        fail(EBADF);
        return -1;
    }
    Handle& h = it->second;
    if (h.dead || !h.device->hid_present()) {
        fail(ENODEV);
        return -1;
    }
    // hidraw wants the id and at least one byte; the device has no numbered reports.
    // A longer write reaches the device, which takes its first 64 data bytes.
    if (!data || length < 2 || data[0] != 0) {
        fail(EINVAL);
        return -1;
    }
    std::shared_ptr<SimDevice> dev = h.device;
    lock.unlock();  // the device may take its time; reads on other threads go on
    std::optional<HidReport> reply = dev->hid_report(data, length);
    const auto ready = std::chrono::steady_clock::now() + dev->hid_reply_delay();
    lock.lock();
    it = handles_.find(handle);
    if (reply && it != handles_.end()) {
        it->second.queue.push_back({*reply, ready});
        reply_ready_.notify_all();
    }
    return static_cast<int>(length);
}

int SimPlatform::hid_read(int handle, uint8_t* data, std::size_t length, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    hid_waits_.push_back({true, timeout_ms});
    auto it = handles_.find(handle);
    if (it == handles_.end()) {
        fail(EBADF);
        return -1;
    }
    if (it->second.dead || !it->second.device->hid_present()) {
        fail(ENODEV);
        return -1;
    }
    if (!data || length < 1) {
        fail(EINVAL);
        return -1;
    }
    // Waits in real time for a reply, as a poll() on the node would; a negative time-out
    // waits for a reply however late, but not for one that nothing will send.
    const bool endless = timeout_ms < 0;
    const auto deadline = std::chrono::steady_clock::now() +
                          (endless ? kEndlessReadLimit : std::chrono::milliseconds(timeout_ms));
    for (;;) {
        it = handles_.find(handle);
        if (it == handles_.end()) {  // closed while we waited
            fail(EBADF);
            return -1;
        }
        const auto now = std::chrono::steady_clock::now();
        const auto& queue = it->second.queue;
        if (!queue.empty() && queue.front().ready <= now) break;
        if (now >= deadline && !(endless && !queue.empty())) {
            if (!endless) return 0;
            std::fprintf(stderr, "sim: hid_read with time-out %d would wait for ever on hidraw, and no "
                                 "reply is coming: failing it instead\n", timeout_ms);
            fail(EDEADLK);
            return -1;
        }
        auto wake = deadline;
        if (!queue.empty() && (endless || queue.front().ready < wake)) wake = queue.front().ready;
        reply_ready_.wait_until(lock, wake);
    }

    // Report id 0 first, then the 64 bytes; a shorter buffer gets the front of it.
    uint8_t transfer[kHidReportSize + 1] = {0};
    std::memcpy(transfer + 1, it->second.queue.front().report.data(), kHidReportSize);
    it->second.queue.pop_front();
    const std::size_t n = std::min(length, sizeof transfer);
    std::memcpy(data, transfer, n);
    return static_cast<int>(n);
}

long SimPlatform::last_error_code() { return last_error.code; }

std::string SimPlatform::last_error_text() { return last_error.text; }

// ---- ScopedSimPlatform ----

ScopedSimPlatform::ScopedSimPlatform() : previous_(&plat::platform()), sim_(previous_) {
    plat::set_platform(&sim_);
}

ScopedSimPlatform::~ScopedSimPlatform() { plat::set_platform(previous_); }

}  // namespace sim
