// Removable volumes: mountinfo plus sysfs, or the ORVANE_DRIVES list.
#include "platform/linux_platform.h"
#include "platform/linux_util.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

namespace plat {

bool read_text_file(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

long read_long_file(const std::string& path, long fallback) {
    std::string text;
    if (!read_text_file(path, text)) return fallback;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    return end == text.c_str() ? fallback : value;
}

std::string base_name(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const auto slash = p.rfind('/');
    if (slash == std::string::npos) return p;
    return p.substr(slash + 1);
}

std::string dir_name(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string unescape_octal(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool escaped = false;
        if (text[i] == '\\' && i + 4 <= text.size()) {
            int value = 0;
            escaped = true;
            for (std::size_t k = 1; k <= 3; ++k) {
                const char c = text[i + k];
                if (c < '0' || c > '7') { escaped = false; break; }
                value = value * 8 + (c - '0');
            }
            if (escaped && value > 0xFF) escaped = false;
            if (escaped) {
                out += static_cast<char>(value);
                i += 3;
            }
        }
        if (!escaped) out += text[i];
    }
    return out;
}

static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string unescape_hex(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            const int hi = hex_digit(text[i + 2]), lo = hex_digit(text[i + 3]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::vector<MountEntry> parse_mountinfo(const std::string& text) {
    std::vector<MountEntry> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> f;
        for (std::string w; words >> w;) f.push_back(w);
        if (f.size() < 10) continue;
        // Optional fields run from index 6 up to the lone "-".
        const auto dash = std::find(f.begin() + 6, f.end(), "-");
        if (dash == f.end() || std::distance(dash, f.end()) < 3) continue;
        MountEntry m;
        char tail = 0;
        if (std::sscanf(f[2].c_str(), "%u:%u%c", &m.major, &m.minor, &tail) != 2) continue;
        m.root = unescape_octal(f[3]);
        m.mount_point = unescape_octal(f[4]);
        m.fs_type = *(dash + 1);
        m.source = unescape_octal(*(dash + 2));
        out.push_back(std::move(m));
    }
    return out;
}

static bool real_path(const std::string& path, std::string& out) {
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer)) return false;
    out = buffer;
    return true;
}

// The kernel's removable flag is what Windows reports as a removable drive; a USB
// disk that clears it still counts, as the device may present itself that way.
bool LinuxPlatform::removable_or_usb(unsigned major, unsigned minor, std::string& kernel_name) {
    if (major == 0) return false;  // tmpfs, FUSE, overlay: no block device
    std::string node, sys;
    if (!real_path(paths_.sys + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor),
                   node) ||
        !real_path(paths_.sys, sys))
        return false;
    kernel_name = base_name(node);
    std::string disk = node;
    if (::access((disk + "/partition").c_str(), F_OK) == 0) disk = dir_name(disk);
    if (read_long_file(disk + "/removable", -1) == 1) return true;
    const std::string stop = sys + "/devices";
    if (disk.compare(0, stop.size(), stop) != 0) return false;
    for (std::string p = disk; p.size() > stop.size(); p = dir_name(p)) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink((p + "/subsystem").c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = 0;
        if (base_name(target) == "usb") return true;
    }
    return false;
}

std::string LinuxPlatform::volume_label(const MountEntry& mount, const std::string& kernel_name) {
    // udev's by-label links name the partition they point at.
    const std::string by_label = paths_.dev + "/disk/by-label";
    if (DIR* dir = ::opendir(by_label.c_str())) {
        std::string found;
        while (dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            char target[PATH_MAX];
            const ssize_t n = ::readlink((by_label + "/" + name).c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            target[n] = 0;
            if (base_name(target) == kernel_name) {
                found = unescape_hex(name);
                break;
            }
        }
        ::closedir(dir);
        if (!found.empty()) return found;
    }
    std::string data;
    if (read_text_file(paths_.udev_data + "/b" + std::to_string(mount.major) + ":" +
                           std::to_string(mount.minor),
                       data)) {
        std::string plain, encoded;
        std::istringstream lines(data);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("E:ID_FS_LABEL_ENC=", 0) == 0) encoded = unescape_hex(line.substr(18));
            else if (line.rfind("E:ID_FS_LABEL=", 0) == 0) plain = line.substr(14);
        }
        if (!encoded.empty()) return encoded;
        if (!plain.empty()) return plain;
    }
    // udisks mounts at /media/<user>/<label>.
    return base_name(mount.mount_point);
}

static std::string as_root(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

std::vector<Volume> LinuxPlatform::detected_volumes() {
    std::string text;
    if (!read_text_file(paths_.mountinfo, text)) return {};
    struct Candidate {
        MountEntry mount;
        std::string kernel_name;
    };
    std::map<std::pair<unsigned, unsigned>, Candidate> by_device;
    for (MountEntry& m : parse_mountinfo(text)) {
        if (m.root != "/") continue;  // a bind mount of a subdirectory
        std::string kernel_name;
        if (!removable_or_usb(m.major, m.minor, kernel_name)) continue;
        const auto key = std::make_pair(m.major, m.minor);
        auto it = by_device.find(key);
        if (it != by_device.end()) {
            const std::string& kept = it->second.mount.mount_point;
            if (kept.size() < m.mount_point.size() ||
                (kept.size() == m.mount_point.size() && kept <= m.mount_point))
                continue;
        }
        by_device[key] = Candidate{std::move(m), std::move(kernel_name)};
    }
    std::vector<const Candidate*> sorted;
    for (const auto& entry : by_device) sorted.push_back(&entry.second);
    // Byte-wise, as std::string compares: a stable, drive-letter-like order.
    std::sort(sorted.begin(), sorted.end(), [](const Candidate* a, const Candidate* b) {
        return a->mount.mount_point < b->mount.mount_point;
    });
    std::vector<Volume> out;
    for (const Candidate* c : sorted)
        out.push_back(Volume{as_root(c->mount.mount_point), volume_label(c->mount, c->kernel_name)});
    return out;
}

std::vector<Volume> LinuxPlatform::removable_volumes() {
    forget_drives();
    // Set, even empty, it replaces detection, so tests never meet the machine's disks.
    const char* list = std::getenv("ORVANE_DRIVES");
    if (!list) return detected_volumes();
    std::vector<Volume> out;
    std::istringstream entries{std::string(list)};
    for (std::string entry; std::getline(entries, entry, ':');) {
        std::string dir;
        struct stat st;
        if (entry.empty() || !real_path(entry, dir) || ::stat(dir.c_str(), &st) != 0 ||
            !S_ISDIR(st.st_mode))
            continue;
        out.push_back(Volume{as_root(dir), base_name(dir)});
    }
    return out;
}

}  // namespace plat
