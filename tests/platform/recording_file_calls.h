// A stand-in below LinuxPlatform's file code: the real calls on real files, every read
// and flush recorded, and the drive's sector rules played as a test sets them. The file
// itself is opened without O_DIRECT, so the rules do not depend on the test machine's
// file system; O_DIRECT reads must still keep them, or they fail as the kernel's would.
#pragma once

#include "platform/linux_platform.h"
#include "platform/linux_util.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace plat_test {

class RecordingFileCalls : public plat::FileCalls {
public:
    struct Read {
        std::string name;  // the file's last path component
        uint64_t offset;
        std::size_t length;
        const void* buffer;
        bool operator==(const Read& o) const {
            return name == o.name && offset == o.offset && length == o.length;
        }
    };

    // What statx reports: the O_DIRECT alignment (0: not reported, as FAT and FUSE do)
    // and the file's block device (0:0 none, as FUSE and tmpfs have).
    std::size_t reported_align = 0;
    unsigned dev_major = 0, dev_minor = 0;
    // O_DIRECT reads whose offset, length or buffer is not a multiple of this fail with
    // EINVAL (0: any read is taken).
    std::size_t rule = 0;
    // An open with O_DIRECT fails with EINVAL, as on ramfs.
    bool refuse_direct = false;

    std::vector<Read> reads;
    std::vector<std::string> events;  // "open NAME", "open NAME direct", "fsync NAME", "fadvise NAME OFF+LEN", "close NAME"
    int statx_calls = 0;

    int open(const char* path, int flags, mode_t mode) override {
        const bool direct = (flags & O_DIRECT) != 0;
        const std::string name = plat::base_name(path);
        events.push_back("open " + name + (direct ? " direct" : ""));
        if (direct && refuse_direct) {
            errno = EINVAL;
            return -1;
        }
        const int fd = FileCalls::open(path, flags & ~O_DIRECT, mode);
        if (fd >= 0) files_[fd] = File{name, direct};
        return fd;
    }
    int close(int fd) override {
        events.push_back("close " + files_[fd].name);
        files_.erase(fd);
        return FileCalls::close(fd);
    }
    ssize_t pread(int fd, void* buffer, std::size_t length, off_t offset) override {
        const File& f = files_[fd];
        reads.push_back({f.name, uint64_t(offset), length, buffer});
        if (f.direct && rule && (uint64_t(offset) % rule || length % rule ||
                                 reinterpret_cast<uintptr_t>(buffer) % rule)) {
            errno = EINVAL;
            return -1;
        }
        return FileCalls::pread(fd, buffer, length, offset);
    }
    int fsync(int fd) override {
        events.push_back("fsync " + files_[fd].name);
        return FileCalls::fsync(fd);
    }
    int fadvise(int fd, off_t offset, off_t length, int advice) override {
        events.push_back("fadvise " + files_[fd].name + " " + std::to_string(offset) + "+" +
                         std::to_string(length));
        return FileCalls::fadvise(fd, offset, length, advice);
    }
    int statx(int fd, unsigned mask, struct statx* out) override {
        ++statx_calls;
        const int r = FileCalls::statx(fd, mask, out);
        if (r != 0) return r;
#ifdef STATX_DIOALIGN
        out->stx_mask &= ~unsigned(STATX_DIOALIGN);
        out->stx_dio_offset_align = out->stx_dio_mem_align = 0;
        if (reported_align) {
            out->stx_mask |= STATX_DIOALIGN;
            out->stx_dio_offset_align = out->stx_dio_mem_align = uint32_t(reported_align);
        }
#endif
        out->stx_dev_major = dev_major;
        out->stx_dev_minor = dev_minor;
        return 0;
    }

    // The reads of one file, in order.
    std::vector<Read> reads_of(const std::string& name) const {
        std::vector<Read> out;
        for (const Read& r : reads)
            if (r.name == name) out.push_back(r);
        return out;
    }

private:
    struct File {
        std::string name;
        bool direct = false;
    };
    std::map<int, File> files_;
};

}  // namespace plat_test
