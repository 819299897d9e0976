// Files on the device's drive: reads that bypass the page cache, command files
// that have reached the device when the write returns.
#include "platform/linux_platform.h"
#include "platform/linux_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
    int fd;
    ~FdCloser() {
        if (fd >= 0) {
            const int e = errno;
            ::close(fd);
            errno = e;
        }
    }
};

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// Bounds the bounce buffer, so a large read costs no second copy of its size.
constexpr std::size_t kMaxChunk = std::size_t(1) << 20;

long fail(int code) {
    record_error(code);
    return -1;
}

}  // namespace

// Offset, length and buffer of an O_DIRECT read must be multiples of this.
std::size_t LinuxPlatform::direct_io_alignment(int fd) {
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &sx) == 0 && (sx.stx_mask & STATX_DIOALIGN) &&
        sx.stx_dio_offset_align)
        return std::max<std::size_t>(sx.stx_dio_offset_align, sx.stx_dio_mem_align);
    // FAT does not report it: the block device's logical block size does.
    struct stat st;
    if (::fstat(fd, &st) == 0 && major(st.st_dev) != 0) {
        const std::string dev = paths_.sys + "/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                                std::to_string(minor(st.st_dev));
        for (const char* rel : {"/queue/logical_block_size", "/../queue/logical_block_size"}) {
            const long v = read_long_file(dev + rel, -1);
            if (v > 0) return std::size_t(v);
        }
    }
    return 4096;  // covers both 512- and 4096-byte sectors
}

long LinuxPlatform::read_uncached(const std::string& path, uint64_t offset, void* buffer,
                                  std::size_t length) {
    if (!buffer && length) return fail(EFAULT);
    const uint64_t max_off = uint64_t(std::numeric_limits<off_t>::max());
    if (offset > max_off || length > max_off - offset ||
        length > std::size_t(std::numeric_limits<long>::max()))
        return fail(EINVAL);

    bool direct = direct_io_;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (direct ? O_DIRECT : 0));
    if (fd < 0 && direct && errno == EINVAL) {
        // ramfs, older tmpfs: no O_DIRECT; drop the cached pages before each read instead.
        direct = false;
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) return fail(errno);
    FdCloser closer{fd};
    if (length == 0) return 0;

    const std::size_t align = direct ? direct_io_alignment(fd) : 1;
    const std::size_t chunk = std::max(align, kMaxChunk / align * align);
    const uint64_t end = offset + length;
    uint64_t pos = offset - offset % align;
    const uint64_t span_end = (end + align - 1) / align * align;
    const std::size_t bounce_size = std::size_t(std::min<uint64_t>(chunk, span_end - pos));

    void* raw = nullptr;
    if (::posix_memalign(&raw, std::max<std::size_t>(align, 4096), bounce_size) != 0)
        return fail(ENOMEM);
    std::unique_ptr<void, FreeDeleter> bounce_owner(raw);
    char* bounce = static_cast<char*>(raw);

    std::size_t delivered = 0;
    while (pos < end) {
        const std::size_t want = std::size_t(std::min<uint64_t>(bounce_size, span_end - pos));
        std::size_t got = 0;
        while (got < want) {
            if (!direct)
                ::posix_fadvise(fd, off_t(pos + got), off_t(want - got), POSIX_FADV_DONTNEED);
            const ssize_t n = ::pread(fd, bounce + got, want - got, off_t(pos + got));
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(errno);
            }
            if (n == 0) break;
            got += std::size_t(n);
            if (direct && got % align) break;  // a short direct read ends at end of file
        }
        const uint64_t from = std::max(offset, pos), to = std::min(end, pos + got);
        if (to > from) {
            std::memcpy(static_cast<char*>(buffer) + delivered, bounce + (from - pos),
                        std::size_t(to - from));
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
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(errno);
    for (std::size_t done = 0; done < length;) {
        const ssize_t w = ::write(fd, static_cast<const char*>(data) + done, length - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            const int e = w < 0 ? errno : EIO;
            ::close(fd);
            return fail(e);
        }
        done += std::size_t(w);
    }
    // Data, directory entry and FAT chain on the device, and its write cache flushed.
    if (::fsync(fd) != 0 && errno != EINVAL) {
        const int e = errno;
        ::close(fd);
        return fail(e);
    }
    // On FUSE the file system's flush runs here and its error comes back here.
    if (::close(fd) != 0) return fail(errno);
    // A new name may occupy directory slots the file's own fsync does not cover.
    const int dfd = ::open(dir_name(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        FdCloser closer{dfd};
        if (::fsync(dfd) != 0 && errno != EINVAL) return fail(errno);
    }
    return long(length);
}

}  // namespace plat
