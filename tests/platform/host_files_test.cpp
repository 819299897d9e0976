// The user's own files: whole replacement or none, and reads that never wait.
#include "host_file_doubles.h"
#include "platform/linux_platform.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <set>

using plat::FileResult;
using plat::LinuxPlatform;
using plat_test::read_file;
using plat_test::TempDir;
using plat_test::write_file;

namespace {

// Every name in a directory, hidden ones included.
std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

TEST(ReplaceFile, KeepsTheReplacedFilesModeAndFollowsLinks) {
    TempDir tmp;
    LinuxPlatform p;
    const std::string save = tmp / "game.srm", fresh = tmp / "fresh.srm";
    write_file(save, std::string(5000, 'o'));
    ASSERT_EQ(::chmod(save.c_str(), 0640), 0);
    const std::string bytes = "new save";
    FileResult r = p.replace_file(save, bytes.data(), bytes.size());
    EXPECT_EQ(r.bytes, 8);
    EXPECT_EQ(read_file(save), bytes);
    EXPECT_EQ(mode_of(save) & 07777, 0640u);

    // A new file gets the mode any new file gets there.
    const int reference = ::open((tmp / "reference").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    ASSERT_GE(reference, 0);
    ::close(reference);
    EXPECT_EQ(p.replace_file(fresh, bytes.data(), bytes.size()).bytes, 8);
    EXPECT_EQ(mode_of(fresh) & 07777, mode_of(tmp / "reference") & 07777);

    // Through a link the file it names is replaced, and the link stays; a link to
    // nothing yet creates that file.
    plat_test::make_link("game.srm", tmp / "link.srm");
    plat_test::make_link(tmp / "later.srm", tmp / "dangling.srm");
    EXPECT_EQ(p.replace_file(tmp / "link.srm", "linked", 6).bytes, 6);
    EXPECT_EQ(p.replace_file(tmp / "dangling.srm", "later", 5).bytes, 5);
    EXPECT_TRUE(S_ISLNK(mode_of(tmp / "link.srm")));
    EXPECT_EQ(read_file(save), "linked");
    EXPECT_EQ(read_file(tmp / "later.srm"), "later");
    EXPECT_EQ(names_in(tmp.path()), (std::set<std::string>{"game.srm", "fresh.srm", "reference", "link.srm",
                                                           "dangling.srm", "later.srm"}));
}

TEST(ReplaceFile, AFailureLeavesTheDiskAsItWas) {
    TempDir tmp;
    const std::string save = tmp / "game.srm", fresh = tmp / "new.srm", folder = tmp / "folder";
    const std::string old_bytes(300, 'o'), image(64 * 1024, 'n');
    write_file(save, old_bytes);
    plat_test::make_dirs(folder);
    plat_test::Fifo fifo(tmp / "pipe", false);
    ASSERT_TRUE(fifo.made());
    {
        // The disk fills up part way through the new bytes.
        plat_test::FullDisk disk(10000);
        for (const std::string& path : {save, fresh}) {
            disk.written = 0;
            const FileResult r = plat::platform().replace_file(path, image.data(), image.size());
            EXPECT_EQ(r.bytes, -1) << path;
            EXPECT_EQ(r.error, ENOSPC) << path;
            EXPECT_EQ(disk.written, 10000u) << path;
        }
    }
    // Something in the way that is not a regular file stays what it is.
    LinuxPlatform p;
    EXPECT_EQ(p.replace_file(folder, image.data(), 10).error, EISDIR);
    const FileResult into_fifo = p.replace_file(tmp / "pipe", image.data(), 10);
    EXPECT_EQ(into_fifo.bytes, -1);
    EXPECT_EQ(into_fifo.error, 0);
    EXPECT_TRUE(S_ISFIFO(mode_of(tmp / "pipe")));

    // A file the user may not write is not replaced either, root or not, though its
    // folder is the user's.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(tmp.path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(save.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chmod(save.c_str(), 0444), 0);
    {
        plat_test::AsOrdinaryUser user;
        ASSERT_TRUE(user.holds());
        EXPECT_EQ(p.replace_file(save, image.data(), 10).error, EACCES);
    }
    EXPECT_EQ(read_file(save), old_bytes);
    EXPECT_EQ(names_in(tmp.path()), (std::set<std::string>{"game.srm", "folder", "pipe"}));
}

// Calls `read` on another thread. A read that waits longer than a generous bound is
// released (so the test fails instead of hanging) and reported as blocked.
FileResult bounded(const std::function<FileResult()>& read, plat_test::Fifo* fifo, bool& blocked) {
    auto pending = std::async(std::launch::async, read);
    blocked = pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready;
    if (blocked && fifo) fifo->release();
    return pending.get();
}

TEST(HostRead, RefusesWhatIsNotARegularFileWithoutWaiting) {
    TempDir tmp;
    plat_test::Fifo lonely(tmp / "lonely.fifo", false), silent(tmp / "silent.fifo", true);
    ASSERT_TRUE(lonely.made() && silent.made());
    const std::string socket_path = tmp / "save.sock";
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    const struct {
        const char* what;
        std::string path;
        plat_test::Fifo* fifo;
        int error;
    } cases[] = {
        {"FIFO without a writer", tmp / "lonely.fifo", &lonely, 0},
        {"FIFO with a silent writer", tmp / "silent.fifo", &silent, 0},
        {"device", "/dev/zero", nullptr, 0},
        {"socket", socket_path, nullptr, 0},
        {"directory", tmp.path(), nullptr, EISDIR},
    };
    LinuxPlatform p;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        char buffer[64];
        bool blocked = false;
        FileResult r = bounded([&] { return p.read_file(c.path, 0, buffer, sizeof buffer); }, c.fifo, blocked);
        EXPECT_FALSE(blocked);
        EXPECT_EQ(r.bytes, -1);
        EXPECT_EQ(r.error, c.error);
        r = bounded([&] { return p.regular_file_size(c.path); }, c.fifo, blocked);
        EXPECT_FALSE(blocked);
        EXPECT_EQ(r.bytes, -1);
        EXPECT_EQ(r.error, c.error);
    }
    ::close(sock);
}

TEST(HostRead, RegularFile) {
    TempDir tmp;
    write_file(tmp / "six.bin", "abcdef");
    LinuxPlatform p;
    char buffer[16] = {};
    EXPECT_EQ(p.read_file(tmp / "six.bin", 2, buffer, sizeof buffer).bytes, 4);
    EXPECT_EQ(std::string(buffer), "cdef");
    EXPECT_EQ(p.regular_file_size(tmp / "six.bin").bytes, 6);
    const FileResult missing = p.read_file(tmp / "none.bin", 0, buffer, 1);
    EXPECT_EQ(missing.bytes, -1);
    EXPECT_EQ(missing.error, ENOENT);
}

}  // namespace
