// Files on the device's drive: reads that bypass the page cache, command files
// that have reached the device when the write returns.
#include "platform/linux_platform.h"
#include "platform/linux_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace plat {
namespace {

struct FdCloser {
    FileCalls& calls;
    int fd;
    ~FdCloser() {
        const int e = errno;
        calls.close(fd);
        errno = e;
    }
};

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// Bounds the bounce buffer, so a large read costs no second copy of its size.
constexpr std::size_t kMaxChunk = std::size_t(1) << 20;
// The sector of USB sticks and SD cards, taken where neither the file system nor the
// block device says more.
constexpr std::size_t kDefaultSector = 512;

#ifdef STATX_DIOALIGN
constexpr unsigned kDioAlignMask = STATX_DIOALIGN;
#else
constexpr unsigned kDioAlignMask = 0;  // headers older than Linux 6.1: ask sysfs
#endif

long fail(int code) {
    record_error(code);
    return -1;
}

bool power_of_two(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The kernel drops only the pages that lie wholly inside the range it is given, so a
// 1 KiB status read would keep its stale page: the range is widened to whole pages.
void drop_cached_pages(FileCalls& calls, int fd, uint64_t pos, std::size_t length) {
    static const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
    const uint64_t first = pos / page * page;
    const uint64_t end = (pos + length + page - 1) / page * page;
    calls.fadvise(fd, off_t(first), off_t(end - first), POSIX_FADV_DONTNEED);
}

// `want` bytes at `pos` into `dst`, fewer at end of file; -1 on error (errno kept).
ssize_t read_fully(FileCalls& calls, int fd, bool direct, std::size_t align, uint64_t pos, char* dst,
                   std::size_t want) {
    std::size_t got = 0;
    while (got < want) {
        if (!direct) drop_cached_pages(calls, fd, pos + got, want - got);
        const ssize_t n = calls.pread(fd, dst + got, want - got, off_t(pos + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        got += std::size_t(n);
        if (direct && got % align) break;  // a short direct read ends at end of file
    }
    return ssize_t(got);
}

}  // namespace

int FileCalls::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int FileCalls::close(int fd) { return ::close(fd); }
ssize_t FileCalls::pread(int fd, void* buffer, std::size_t length, off_t offset) {
    return ::pread(fd, buffer, length, offset);
}
ssize_t FileCalls::write(int fd, const void* data, std::size_t length) { return ::write(fd, data, length); }
int FileCalls::fsync(int fd) { return ::fsync(fd); }
int FileCalls::fadvise(int fd, off_t offset, off_t length, int advice) {
    return ::posix_fadvise(fd, offset, length, advice);
}
int FileCalls::statx(int fd, unsigned mask, struct statx* out) {
    return ::statx(fd, "", AT_EMPTY_PATH, mask, out);
}

FileCalls& LinuxPlatform::calls() {
    static FileCalls real;
    return calls_ ? *calls_ : real;
}

void LinuxPlatform::set_file_calls(FileCalls* calls) { calls_ = calls; }

// What O_DIRECT asks of reads from the file open at `fd`.
LinuxPlatform::DriveIo LinuxPlatform::direct_io_alignment(int fd) {
    DriveIo io;
    io.offset_align = io.memory_align = kDefaultSector;
    struct statx sx {};
    if (calls().statx(fd, kDioAlignMask, &sx) != 0) return io;
#ifdef STATX_DIOALIGN
    if ((sx.stx_mask & STATX_DIOALIGN) && power_of_two(sx.stx_dio_offset_align)) {
        io.offset_align = sx.stx_dio_offset_align;
        io.memory_align = power_of_two(sx.stx_dio_mem_align) ? sx.stx_dio_mem_align : io.offset_align;
        return io;
    }
#endif
    // FAT does not report it: the block device's logical block size holds, for the
    // buffer too (as it did before Linux 6.0). FUSE has no block device and no rule.
    if (sx.stx_dev_major != 0) {
        const std::string dev = paths_.sys + "/dev/block/" + std::to_string(sx.stx_dev_major) + ":" +
                                std::to_string(sx.stx_dev_minor);
        for (const char* rel : {"/queue/logical_block_size", "/../queue/logical_block_size"}) {
            const long v = read_long_file(dev + rel, -1);
            if (v > 0 && power_of_two(uint64_t(v))) {
                io.offset_align = io.memory_align = std::size_t(v);
                break;
            }
        }
    }
    return io;
}

// Opens `path` for an uncached read and tells how to read it. The drive's rules are
// learned at the first read under its root and kept until the volumes are listed again.
int LinuxPlatform::open_uncached(const std::string& path, DriveIo& io) {
    io = DriveIo{};
    if (!direct_io_) {
        io.direct = false;
        return calls().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    }
    const std::string root = dir_name(path);
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(drives_mutex_);
        const auto it = drives_.find(root);
        if (it != drives_.end()) {
            io = it->second;
            known = true;
        }
    }
    int fd = calls().open(path.c_str(), O_RDONLY | O_CLOEXEC | (io.direct ? O_DIRECT : 0), 0);
    if (fd < 0 && io.direct && errno == EINVAL) {
        // ramfs, older tmpfs: no O_DIRECT; drop the cached pages before each read instead.
        io = DriveIo{};
        io.direct = false;
        known = false;
        fd = calls().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    }
    if (fd < 0 || known) return fd;
    if (io.direct) io = direct_io_alignment(fd);
    std::lock_guard<std::mutex> lock(drives_mutex_);
    drives_[root] = io;
    return fd;
}

void LinuxPlatform::forget_drives() {
    std::lock_guard<std::mutex> lock(drives_mutex_);
    drives_.clear();
}

long LinuxPlatform::read_uncached(const std::string& path, uint64_t offset, void* buffer,
                                  std::size_t length) {
    if (!buffer && length) return fail(EFAULT);
    const uint64_t max_off = uint64_t(std::numeric_limits<off_t>::max());
    if (offset > max_off || length > max_off - offset ||
        length > std::size_t(std::numeric_limits<long>::max()))
        return fail(EINVAL);

    DriveIo io;
    const int fd = open_uncached(path, io);
    if (fd < 0) return fail(errno);
    FileCalls& c = calls();
    FdCloser closer{c, fd};
    if (length == 0) return 0;

    // A read that suits the drive goes out as asked, straight into the caller's buffer.
    const std::size_t align = io.direct ? io.offset_align : 1;
    char* dst = static_cast<char*>(buffer);
    if (offset % align == 0 && length % align == 0 &&
        reinterpret_cast<uintptr_t>(buffer) % (io.direct ? io.memory_align : 1) == 0) {
        const ssize_t n = read_fully(c, fd, io.direct, align, offset, dst, length);
        return n < 0 ? fail(errno) : long(n);
    }

    // Any other is widened to whole sectors through an aligned bounce buffer.
    const std::size_t chunk = std::max(align, kMaxChunk / align * align);
    const uint64_t end = offset + length;
    uint64_t pos = offset - offset % align;
    const uint64_t span_end = (end + align - 1) / align * align;
    const std::size_t bounce_size = std::size_t(std::min<uint64_t>(chunk, span_end - pos));
    void* raw = nullptr;
    if (::posix_memalign(&raw, std::max(io.memory_align, kUncachedBufferAlign), bounce_size) != 0)
        return fail(ENOMEM);
    std::unique_ptr<void, FreeDeleter> bounce_owner(raw);
    char* bounce = static_cast<char*>(raw);

    std::size_t delivered = 0;
    while (pos < end) {
        const std::size_t want = std::size_t(std::min<uint64_t>(bounce_size, span_end - pos));
        const ssize_t n = read_fully(c, fd, io.direct, align, pos, bounce, want);
        if (n < 0) return fail(errno);
        const std::size_t got = std::size_t(n);
        const uint64_t from = std::max(offset, pos), to = std::min(end, pos + got);
        if (to > from) {
            std::memcpy(dst + delivered, bounce + (from - pos), std::size_t(to - from));
            delivered += std::size_t(to - from);
        }
        if (got < want) break;
        pos += want;
    }
    return long(delivered);
}

long LinuxPlatform::write_durable(const std::string& path, const void* data, std::size_t length) {
    if (!data && length) return fail(EFAULT);
    if (length > std::size_t(std::numeric_limits<long>::max())) return fail(EINVAL);
    FileCalls& c = calls();
    // An existing file is replaced in place; only a new name needs its directory flushed.
    bool created = false;
    int fd = c.open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC, 0);
    if (fd < 0 && errno == ENOENT) {
        fd = c.open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        created = fd >= 0;
    }
    if (fd < 0) return fail(errno);
    for (std::size_t done = 0; done < length;) {
        const ssize_t w = c.write(fd, static_cast<const char*>(data) + done, length - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            const int e = w < 0 ? errno : EIO;
            c.close(fd);
            return fail(e);
        }
        done += std::size_t(w);
    }
    // Data, directory entry and FAT chain on the device, and its write cache flushed.
    if (c.fsync(fd) != 0 && errno != EINVAL) {
        const int e = errno;
        c.close(fd);
        return fail(e);
    }
    // On FUSE the file system's flush runs here and its error comes back here.
    if (c.close(fd) != 0) return fail(errno);
    // A new name may occupy directory slots the file's own fsync does not cover.
    if (created) {
        const int dfd = c.open(dir_name(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        if (dfd >= 0) {
            FdCloser closer{c, dfd};
            if (c.fsync(dfd) != 0 && errno != EINVAL) return fail(errno);
        }
    }
    return long(length);
}

}  // namespace plat
