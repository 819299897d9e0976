// The user's own files on the host: reads that never wait on something that is not a
// regular file, and writes that replace a file only once the new one is whole on the disk.
#include "platform/platform.h"
#include "platform/linux_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <limits>

namespace plat {
namespace {

// The system caps one read() or write() near 2 GiB; larger transfers go in pieces.
constexpr std::size_t kMaxPiece = std::size_t(1) << 30;

FileResult failed(int code) { return {-1, code}; }

// A file that is not a regular one is refused. The system has a word for a directory
// ("Is a directory"); for a FIFO, a device or a socket it gave none.
int refusal(mode_t mode) { return S_ISDIR(mode) ? EISDIR : 0; }

struct OpenFile {
    int fd = -1;
    ~OpenFile() { close_keeping_errno(); }
    void close_keeping_errno() {
        if (fd < 0) return;
        const int e = errno;
        ::close(fd);
        errno = e;
        fd = -1;
    }
};

// Opens an existing regular file for reading. A FIFO would block in open() until a
// writer comes, and in read() while one stays silent; a device is no image. The first
// look refuses them before they are opened at all, the second (on the open file) covers
// a name swapped in between. O_NONBLOCK keeps that open from waiting.
FileResult open_regular(const std::string& path, OpenFile& file) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return failed(errno);
    if (!S_ISREG(st.st_mode)) return failed(refusal(st.st_mode));
    file.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file.fd < 0) return failed(errno);
    if (::fstat(file.fd, &st) != 0) return failed(errno);
    if (!S_ISREG(st.st_mode)) return failed(refusal(st.st_mode));
    // A network file system may honour O_NONBLOCK on a regular file: reads wait again.
    const int flags = ::fcntl(file.fd, F_GETFL);
    if (flags < 0 || ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return failed(errno);
    return {int64_t(st.st_size), 0};
}

// Writes go to the file a symbolic link names, so that the link itself stays. A link
// to nothing yet names the file to create. 0, or the error that stops the walk.
int follow_links(const std::string& path, std::string& target) {
    target = path;
    for (int hops = 0; hops < 40; ++hops) {
        char link[PATH_MAX];
        const ssize_t n = ::readlink(target.c_str(), link, sizeof link);
        if (n < 0) return errno == EINVAL || errno == ENOENT ? 0 : errno;
        if (std::size_t(n) >= sizeof link) return ENAMETOOLONG;
        const std::string next(link, std::size_t(n));
        target = next[0] == '/' ? next : dir_name(target) + "/" + next;
    }
    return ELOOP;
}

// Six letters that differ between processes, threads and calls.
std::string unique_suffix() {
    static std::atomic<uint64_t> counter{0};
    uint64_t x = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                 (uint64_t(::getpid()) << 40) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    std::string s;
    for (int i = 0; i < 6; ++i, x /= 36) s += "0123456789abcdefghijklmnopqrstuvwxyz"[x % 36];
    return s;
}

// A new, hidden file in the directory of `target`, so that the rename stays on one file
// system. Its mode is the one a new file gets there (umask, default ACL).
int create_beside(const std::string& target, OpenFile& file, std::string& name) {
    // Room for the suffix within the 255 bytes a name may have.
    const std::string base = base_name(target).substr(0, 200);
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = dir_name(target) + "/." + base + "." + unique_suffix();
        file.fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (file.fd >= 0) return 0;
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

// The replaced file's owner and permissions, as far as the system lets this process
// give them (only root may give a file away). The owner first: chown clears set-id bits.
void take_over_attributes(int fd, const struct stat& old) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
        // Not ours to give: the new file stays this process's.
    }
    if (::fchmod(fd, old.st_mode & 07777) != 0) {
        // FAT and some network file systems keep no permissions.
    }
}

}  // namespace

FileResult Platform::read_file(const std::string& path, uint64_t offset, void* buffer,
                               std::size_t length) {
    if (!buffer && length) return failed(EFAULT);
    const uint64_t max_off = uint64_t(std::numeric_limits<off_t>::max());
    if (offset > max_off || length > max_off - offset) return failed(EINVAL);
    OpenFile file;
    const FileResult opened = open_regular(path, file);
    if (opened.bytes < 0) return opened;
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(file.fd, static_cast<char*>(buffer) + done,
                                  std::min(length - done, kMaxPiece), off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // An error part way keeps what was delivered, and says why the rest is missing.
        if (n < 0) return {int64_t(done), errno};
        if (n == 0) break;
        done += std::size_t(n);
    }
    return {int64_t(done), 0};
}

FileResult Platform::regular_file_size(const std::string& path) {
    OpenFile file;
    return open_regular(path, file);
}

FileResult Platform::replace_file(const std::string& path, const void* data, std::size_t length) {
    if (!data && length) return failed(EFAULT);
    if (path.empty()) return failed(ENOENT);
    std::string target;
    if (const int e = follow_links(path, target)) return failed(e);

    struct stat old {};
    const bool replacing = ::stat(target.c_str(), &old) == 0;
    if (!replacing && errno != ENOENT) return failed(errno);
    if (replacing) {
        if (!S_ISREG(old.st_mode)) return failed(refusal(old.st_mode));
        // A file the user may not write stays, as an open for writing would have refused it.
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return failed(errno);
    }

    OpenFile file;
    std::string temporary;
    if (const int e = create_beside(target, file, temporary)) return failed(e);
    const auto discard = [&](int code) {
        file.close_keeping_errno();
        ::unlink(temporary.c_str());
        return failed(code);
    };
    for (std::size_t done = 0; done < length;) {
        const long n = write_some(file.fd, static_cast<const char*>(data) + done,
                                  std::min(length - done, kMaxPiece));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return discard(n < 0 ? errno : EIO);
        done += std::size_t(n);
    }
    if (replacing) take_over_attributes(file.fd, old);
    // The bytes on the disk before the name points at them: a crash leaves the old file
    // or the new one, never a part. EINVAL: a file system that cannot flush.
    if (::fsync(file.fd) != 0 && errno != EINVAL) return discard(errno);
    const int fd = file.fd;
    file.fd = -1;
    // A network file system reports a failed write-back here.
    if (::close(fd) != 0) return discard(errno);
    if (::rename(temporary.c_str(), target.c_str()) != 0) return discard(errno);
    // Makes the rename itself last; the file is whole either way, so a failure here is
    // no reason to call the write failed.
    const int dir = ::open(dir_name(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        if (::fsync(dir) != 0) {
            // Some file systems cannot flush a directory.
        }
        ::close(dir);
    }
    return {int64_t(length), 0};
}

long Platform::write_some(int fd, const void* data, std::size_t length) {
    return long(::write(fd, data, length));
}

}  // namespace plat
