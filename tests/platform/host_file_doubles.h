// Stand-ins for the ways a user's disk refuses a file: a disk that fills up part way,
// and permissions that hold even for root. Shared by the tests of every layer above.
#pragma once

#include "platform/linux_platform.h"

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>

namespace plat_test {

// Installed for its lifetime: host file writes stop with ENOSPC once `room` bytes are
// written, as on a disk that fills up; everything else is the Linux platform's.
class FullDisk : public plat::LinuxPlatform {
public:
    explicit FullDisk(std::size_t room) : room_(room), previous_(&plat::platform()) {
        plat::set_platform(this);
    }
    ~FullDisk() override { plat::set_platform(previous_); }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    std::size_t written = 0;  // bytes that reached a file

protected:
    long write_some(int fd, const void* data, std::size_t length) override {
        const std::size_t n = std::min(length, room_ - written);
        if (n == 0) {
            errno = ENOSPC;
            return -1;
        }
        const long w = plat::LinuxPlatform::write_some(fd, data, n);
        if (w > 0) written += std::size_t(w);
        return w;
    }

private:
    std::size_t room_;
    plat::Platform* previous_;
};

// For its lifetime this thread opens files as an ordinary user, so that a read-only
// folder is read-only to root too. The file-system uid is per thread, and leaving 0
// drops root's file capabilities until it is restored.
class AsOrdinaryUser {
public:
    AsOrdinaryUser() {
        if (::geteuid() == 0) {
            ::setfsuid(65534);
            dropped_ = ::setfsuid(uid_t(-1)) == 65534;
        }
    }
    ~AsOrdinaryUser() {
        if (dropped_) ::setfsuid(0);
    }
    AsOrdinaryUser(const AsOrdinaryUser&) = delete;
    AsOrdinaryUser& operator=(const AsOrdinaryUser&) = delete;

    // False only for root when the uid could not be changed: permissions do not hold.
    bool holds() const { return dropped_ || ::geteuid() != 0; }

private:
    bool dropped_ = false;
};

// A FIFO in place of a user's file. With a silent writer, a reader that opens it gets
// through open() and then waits in read(); without one it waits in open() already.
class Fifo {
public:
    Fifo(std::string path, bool silent_writer) : path_(std::move(path)) {
        made_ = ::mkfifo(path_.c_str(), 0644) == 0;
        if (made_ && silent_writer) {
            writer_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            made_ = writer_ >= 0;
        }
    }
    ~Fifo() { release(); }
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;

    bool made() const { return made_; }
    // A reader waiting in open() or read() gets going again (and then end of file), so a
    // test of a reader that should never have waited fails instead of hanging.
    void release() {
        if (writer_ >= 0) ::close(writer_);
        writer_ = -1;
        const int fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }

private:
    std::string path_;
    bool made_ = false;
    int writer_ = -1;
};

}  // namespace plat_test
