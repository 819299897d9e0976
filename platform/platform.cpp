// The process-wide platform instance and the per-thread last error.
#include "platform/linux_platform.h"

#include <atomic>
#include <cstring>

namespace plat {
namespace {

std::atomic<Platform*> g_replacement{nullptr};
thread_local int t_last_error = 0;

}  // namespace

Platform& platform() {
    if (Platform* p = g_replacement.load(std::memory_order_acquire)) return *p;
    static LinuxPlatform linux_platform;
    return linux_platform;
}

void set_platform(Platform* replacement) {
    g_replacement.store(replacement, std::memory_order_release);
}

void record_error(int code) { t_last_error = code; }

long LinuxPlatform::last_error_code() { return t_last_error; }

std::string LinuxPlatform::last_error_text() { return error_text(t_last_error); }

std::string error_text(int code) {
    if (code == 0) return {};
    char buffer[256];
    // GNU strerror_r: returns the text, which may or may not live in `buffer`.
    return strerror_r(code, buffer, sizeof buffer);
}

LinuxPlatform::LinuxPlatform(LinuxPaths paths) : paths_(std::move(paths)) {}

}  // namespace plat
