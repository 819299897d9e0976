// In-process backend of the platform interface: drives whose files are a SimDevice,
// plain volumes without a device, and the devices' raw HID faces.
//
//   auto dev = std::make_shared<sim::SimDevice>();
//   sim::ScopedSimPlatform sp;
//   sp->add_drive(dev);               // "/sim/ORVANE/", label "ORVANE"
//   ... code under test calls plat::platform() ...
#pragma once

#include "platform/platform.h"
#include "sim/sim_device.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace sim {

constexpr uint16_t kHidVendor = 0x0483;
constexpr uint16_t kHidProduct = 0x5750;
constexpr uint16_t kHidUsagePage = 0xFF00;
constexpr uint16_t kHidUsage = 0x0001;

// The time-out one HID read or write was called with.
struct HidWait {
    bool read = false;  // false: a write
    int timeout_ms = 0;
    bool operator==(const HidWait& o) const { return read == o.read && timeout_ms == o.timeout_ms; }
};
inline std::ostream& operator<<(std::ostream& os, const HidWait& w) {
    return os << (w.read ? "read " : "write ") << w.timeout_ms << " ms";
}

// hidraw waits for ever on a negative read time-out. Here such a read with no reply on
// its way gives up after this long, says so on stderr and fails (EDEADLK).
constexpr std::chrono::milliseconds kEndlessReadLimit{1000};

class SimPlatform : public plat::Platform {
public:
    // Paths outside every sim root go to `fallback`; by default the platform
    // installed when this object is made.
    explicit SimPlatform(plat::Platform* fallback = nullptr);
    ~SimPlatform() override;

    // A drive backed by `device`; `root` must end in '/'. Also registers the device's
    // HID face as "/sim/hidraw<n>" (n counts the devices added, from 0).
    void add_drive(std::shared_ptr<SimDevice> device, const std::string& root = "/sim/ORVANE/",
                   const std::string& label = "ORVANE");
    // A volume without the device (its files, if any, are the real platform's).
    void add_plain_volume(const std::string& root, const std::string& label);
    // Replaces what removable_volumes() reports (nullopt: back to the added volumes).
    void set_volumes(std::optional<std::vector<plat::Volume>> volumes);
    // The HID path of a device added here ("" when it is not).
    std::string hid_path(const SimDevice& device) const;
    // The time-out of every hid_read and hid_write so far, in call order.
    std::vector<HidWait> hid_waits() const;
    void clear_hid_waits();

    // plat::Platform
    std::vector<plat::Volume> removable_volumes() override;
    long read_uncached(const std::string& path, uint64_t offset, void* buffer,
                       std::size_t length) override;
    long write_durable(const std::string& path, const void* data, std::size_t length) override;
    std::vector<plat::HidInfo> hid_enumerate() override;
    int hid_open_path(const std::string& path) override;
    void hid_close(int handle) override;
    int hid_write(int handle, const uint8_t* data, std::size_t length, int timeout_ms) override;
    int hid_read(int handle, uint8_t* data, std::size_t length, int timeout_ms) override;
    long last_error_code() override;
    std::string last_error_text() override;
    // The user's own files lie outside every sim root: they are the fallback's.
    plat::FileResult read_file(const std::string& path, uint64_t offset, void* buffer,
                               std::size_t length) override {
        return fallback_->read_file(path, offset, buffer, length);
    }
    plat::FileResult regular_file_size(const std::string& path) override {
        return fallback_->regular_file_size(path);
    }
    plat::FileResult replace_file(const std::string& path, const void* data, std::size_t length) override {
        return fallback_->replace_file(path, data, length);
    }

private:
    struct Entry {
        plat::Volume volume;
        std::shared_ptr<SimDevice> device;  // null for a plain volume
        std::string hid_path;
    };
    struct Handle {
        std::shared_ptr<SimDevice> device;
        bool dead = false;                // vanished after open
        struct Pending {
            HidReport report;
            std::chrono::steady_clock::time_point ready;  // when the device has sent it
        };
        std::deque<Pending> queue;  // input reports not read yet (per handle, as the kernel keeps them)
    };

    // The device whose root `path` lies under, and the file name below it.
    std::shared_ptr<SimDevice> route(const std::string& path, std::string& name) const;
    void fail(int code);
    void fail_from_fallback();

    plat::Platform* fallback_;
    mutable std::mutex mutex_;
    std::condition_variable reply_ready_;
    std::vector<Entry> entries_;
    std::optional<std::vector<plat::Volume>> volume_override_;
    int next_hid_index_ = 0;
    int next_handle_ = 0;
    std::map<int, Handle> handles_;
    std::vector<HidWait> hid_waits_;
};

// Installs a SimPlatform for the lifetime of the object and puts the previous
// platform back afterwards.
class ScopedSimPlatform {
public:
    ScopedSimPlatform();
    ~ScopedSimPlatform();
    ScopedSimPlatform(const ScopedSimPlatform&) = delete;
    ScopedSimPlatform& operator=(const ScopedSimPlatform&) = delete;

    SimPlatform& platform() { return sim_; }
    SimPlatform* operator->() { return &sim_; }

private:
    plat::Platform* previous_;
    SimPlatform sim_;
};

}  // namespace sim
