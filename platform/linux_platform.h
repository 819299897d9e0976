// The Linux implementation of the platform interface: sysfs and mountinfo for the
// volumes, O_DIRECT for uncached reads, fsync for command files, hidraw for HID.
#pragma once

#include "platform/platform.h"

#include <sys/types.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

struct statx;

namespace plat {

// The system calls through which LinuxPlatform reaches the files on a drive. Each
// behaves as the call of its name (-1 with errno on failure). A test puts its own in
// place to see exactly which reads and flushes reach a file, or to play a file
// system with other rules; the platform's own logic runs unchanged above it.
class FileCalls {
public:
    virtual ~FileCalls() = default;
    virtual int open(const char* path, int flags, mode_t mode);
    virtual int close(int fd);
    virtual ssize_t pread(int fd, void* buffer, std::size_t length, off_t offset);
    virtual ssize_t write(int fd, const void* data, std::size_t length);
    virtual int fsync(int fd);
    virtual int fadvise(int fd, off_t offset, off_t length, int advice);
    // statx(fd, "", AT_EMPTY_PATH, mask, out).
    virtual int statx(int fd, unsigned mask, struct statx* out);
};

// Where the Linux implementation looks; tests point these into a fake tree.
struct LinuxPaths {
    std::string mountinfo = "/proc/self/mountinfo";
    std::string sys = "/sys";
    std::string dev = "/dev";
    std::string udev_data = "/run/udev/data";
};

// One line of mountinfo, escapes decoded.
struct MountEntry {
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;
    std::string mount_point;
    std::string fs_type;
    std::string source;
};

// "\ooo" (three octal digits) becomes that byte; anything else stays as it is.
std::string unescape_octal(const std::string& text);
// udev's "\xHH" escapes (by-label names, ID_FS_LABEL_ENC) become bytes.
std::string unescape_hex(const std::string& text);
// Malformed lines are skipped.
std::vector<MountEntry> parse_mountinfo(const std::string& text);

// Usage page and usage of the first top-level collection of a HID report
// descriptor; false when the descriptor is truncated or has no collection.
bool top_level_usage(const uint8_t* descriptor, std::size_t size, uint16_t& usage_page,
                     uint16_t& usage);
// True when the descriptor declares report ids: then every report starts with one.
bool uses_report_ids(const uint8_t* descriptor, std::size_t size);

class LinuxPlatform : public Platform {
public:
    explicit LinuxPlatform(LinuxPaths paths = {});

    std::vector<Volume> removable_volumes() override;
    long read_uncached(const std::string& path, uint64_t offset, void* buffer,
                       std::size_t length) override;
    long write_durable(const std::string& path, const void* data, std::size_t length) override;

    std::vector<HidInfo> hid_enumerate() override;
    int hid_open_path(const std::string& path) override;
    void hid_close(int handle) override;
    int hid_write(int handle, const uint8_t* data, std::size_t length, int timeout_ms) override;
    int hid_read(int handle, uint8_t* data, std::size_t length, int timeout_ms) override;

    long last_error_code() override;
    std::string last_error_text() override;

    // The volumes auto-detection finds, ignoring ORVANE_DRIVES.
    std::vector<Volume> detected_volumes();
    // Takes over an already open descriptor as a HID handle (a socket standing in
    // for a device in tests); its reports are taken as unnumbered. Returns `fd`.
    int adopt_hid_fd(int fd);
    // false forces the buffered read path used where a file system refuses O_DIRECT.
    void set_direct_io(bool enabled) { direct_io_ = enabled; }
    // Replaces the system calls behind the drive's files; nullptr restores the real ones.
    void set_file_calls(FileCalls* calls);
    // Drops what was learned about the drives' sector rules; a new list of volumes may
    // hold another medium at the same mount point.
    void forget_drives();

private:
    // How a drive's files are read uncached, learned at the first read under its root.
    struct DriveIo {
        bool direct = true;            // false: the file system refuses O_DIRECT
        std::size_t offset_align = 1;  // offset and length of a direct read
        std::size_t memory_align = 1;  // address of the buffer it reads into
    };

    bool removable_or_usb(unsigned major, unsigned minor, std::string& kernel_name);
    std::string volume_label(const MountEntry& mount, const std::string& kernel_name);
    DriveIo direct_io_alignment(int fd);
    int open_uncached(const std::string& path, DriveIo& io);
    FileCalls& calls();
    bool numbered_reports(int fd, const std::string& path);

    LinuxPaths paths_;
    bool direct_io_ = true;
    FileCalls* calls_ = nullptr;  // null: the real calls
    std::mutex drives_mutex_;
    std::map<std::string, DriveIo> drives_;  // by the directory the files lie in
    std::mutex handles_mutex_;
    std::map<int, bool> handles_;  // open HID handle -> reports carry their own id
};

// Records errno as this thread's last error (kept by last_error_code/text).
void record_error(int code);

}  // namespace plat
