// The operating-system services the device link needs, behind one narrow interface.
//
// Nothing above this header sees sysfs, hidraw or O_DIRECT. The process uses one
// instance (platform()); a test installs its own with set_platform() and restores
// the real one with set_platform(nullptr).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// A buffer whose address is a multiple of this takes an uncached read without a copy,
// when the offset and the length suit the drive (a multiple of its sector size).
constexpr std::size_t kUncachedBufferAlign = 4096;

// A mounted volume the device may live on. Paths are UTF-8, as Linux has them.
struct Volume {
    std::string root;   // mount point, always ending in '/'
    std::string label;  // volume label; the directory's own name when none is known
};

// One raw HID interface, as enumeration finds it.
struct HidInfo {
    std::string path;  // e.g. "/dev/hidraw3"
    uint16_t vendor_id = 0;
    uint16_t product_id = 0;
    uint16_t usage_page = 0;  // top-level collection of the report descriptor
    uint16_t usage = 0;
};

// What a call on one of the user's own files did: the bytes moved (or the file's size),
// or -1 and the system's error code, 0 when the system gave no reason.
struct FileResult {
    int64_t bytes = -1;
    int error = 0;
};

class Platform {
public:
    virtual ~Platform() = default;

    // Removable or USB volumes in a stable order (mount points sorted byte-wise).
    // When ORVANE_DRIVES is set, its ':'-separated directories replace that list.
    virtual std::vector<Volume> removable_volumes() = 0;

    // Reads up to `length` bytes at `offset` of an existing file, bypassing the page
    // cache, into any caller buffer. Returns the bytes delivered (short at end of file),
    // or -1 when the file cannot be opened or the read is refused. A read whose offset
    // and length are multiples of the drive's sector size reaches the file exactly so;
    // any other is widened to whole sectors.
    virtual long read_uncached(const std::string& path, uint64_t offset, void* buffer,
                               std::size_t length) = 0;

    // Creates or replaces `path` with `length` bytes; when it returns, the bytes have
    // reached the device (write, fsync, close; the directory too when the name is new).
    // Returns the bytes written, or -1 when the file cannot be created or its bytes could
    // not be written and flushed (a command that may not have reached the device is no
    // success).
    virtual long write_durable(const std::string& path, const void* data, std::size_t length) = 0;

    // Raw HID. Handles are small non-negative integers; -1 reports failure.
    virtual std::vector<HidInfo> hid_enumerate() = 0;
    virtual int hid_open_path(const std::string& path) = 0;
    virtual void hid_close(int handle) = 0;
    // Both transfer one whole report as Windows frames it: data[0] is the report id and
    // counts in `length` and in the result. hid_write sends `data` as given (id 0 for a
    // device without numbered reports; the kernel drops it). hid_read delivers the id
    // too: for such a device, which hands over only the report's data bytes, it stores
    // 0 at data[0] and the report behind it, so 64 data bytes read with length 65 give
    // 65. A report longer than length - 1 is cut and the rest dropped.
    // Result: bytes transferred, 0 on time-out, -1 on error (see last_error).
    virtual int hid_write(int handle, const uint8_t* data, std::size_t length, int timeout_ms) = 0;
    virtual int hid_read(int handle, uint8_t* data, std::size_t length, int timeout_ms) = 0;

    // The error of the last failing call on this thread: code and system text.
    virtual long last_error_code() = 0;
    virtual std::string last_error_text() = 0;

    // The user's own files on the host (ROM and save images), read and written through
    // the page cache. Every platform gets the Linux implementation; a test overrides it.
    // The reads refuse anything but a regular file (a FIFO, a device, a socket, a
    // directory) without waiting on it, so a read of a user's file never blocks.
    virtual FileResult read_file(const std::string& path, uint64_t offset, void* buffer,
                                 std::size_t length);
    virtual FileResult regular_file_size(const std::string& path);
    // Creates or replaces `path` with `length` bytes, all or nothing: they go to a new
    // file beside it, which is flushed to the disk and then renamed over `path`. On any
    // failure that file is removed and `path` is left as it was (or absent). A replaced
    // file keeps its permissions where the system allows; a symbolic link is followed.
    virtual FileResult replace_file(const std::string& path, const void* data, std::size_t length);

protected:
    // One write() of a host file; a test stands in for a disk that fills up part way.
    virtual long write_some(int fd, const void* data, std::size_t length);
};

Platform& platform();
// Replaces the process-wide instance; nullptr restores the Linux one.
void set_platform(Platform* replacement);

// The system's own text for an error code ("No space left on device"); "" for 0.
std::string error_text(int code);

}  // namespace plat
