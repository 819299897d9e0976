// What becomes of the user's files when the disk refuses them: a disk that fills up, a
// read-only folder, and save files that are no files at all.
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <iostream>
#include <optional>

#include "operations/dump_thread.h"
#include "operations/read_thread.h"
#include "operations/sram_thread.h"
#include "tests/platform/host_file_doubles.h"
#include "trace.h"

using namespace optest;
using Trace = std::vector<std::string>;

namespace {

// A tmpfs of 16 KiB mounted on `at`, where this process may mount one (root may).
class SmallTmpfs {
public:
    explicit SmallTmpfs(const QString& at) : at_(QFile::encodeName(at)) {
        mounted_ = ::mount("tmpfs", at_.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16k,mode=0755") == 0;
    }
    ~SmallTmpfs() {
        if (mounted_) ::umount2(at_.constData(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;
    bool mounted() const { return mounted_; }

private:
    QByteArray at_;
    bool mounted_ = false;
};

QStringList names_in(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The last `n` entries of the trace (all of it when it is shorter).
Trace tail(std::size_t n) { return Trace(trace.end() - std::ptrdiff_t(std::min(n, trace.size())), trace.end()); }

// A Dump or SAVE Read of `size` bytes from the fake cartridge into `file`, on this thread.
template <class Worker>
void run_into(Worker& worker, const QString& file, int size) {
    record_signals(&worker);
    worker.file_name = file;
    worker.size = size;
    worker.init = fake_init;
    worker.read = fake_read;
    worker.run();
}

enum class Place { SmallTmpfs, FullDiskStandIn, ReadOnlyFolder };

TEST(RefusedFile, TheUsersFileStaysAndTheReasonFollowsTheLine) {
    const struct {
        Place place;
        const char* what;
        int reason;
    } places[] = {
        {Place::SmallTmpfs, "full tmpfs", ENOSPC},
        {Place::FullDiskStandIn, "disk filling up (stand-in)", ENOSPC},
        {Place::ReadOnlyFolder, "read-only folder", EACCES},
    };
    for (const auto& p : places) {
        for (bool dump : {true, false}) {
            for (bool existing : {true, false}) {
                SCOPED_TRACE(std::string(p.what) + (dump ? ", Dump" : ", SAVE Read") +
                             (existing ? ", existing file" : ", new name"));
                reset_fake();
                QTemporaryDir dir;
                ASSERT_TRUE(dir.isValid());
                // The ordinary user must reach the folder for the folder's own mode to count.
                ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
                const QString folder = dir.filePath("saves"), file = folder + "/image.bin";
                ASSERT_TRUE(QDir().mkdir(folder));
                std::optional<SmallTmpfs> tmpfs;
                if (p.place == Place::SmallTmpfs) {
                    tmpfs.emplace(folder);
                    if (!tmpfs->mounted()) {
                        std::cout << "no tmpfs can be mounted here; the stand-in rows cover a full disk\n";
                        continue;
                    }
                }
                const std::vector<uint8_t> old_bytes = pattern(8192, 5);
                if (existing) write_all(file, old_bytes);
                std::optional<plat_test::FullDisk> disk;
                if (p.place == Place::FullDiskStandIn) disk.emplace(4096);
                std::optional<plat_test::AsOrdinaryUser> user;
                if (p.place == Place::ReadOnlyFolder) {
                    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
                    user.emplace();
                    ASSERT_TRUE(user->holds());
                }

                // Either image is larger than the room the disk has left.
                if (dump) {
                    DumpThread worker;
                    run_into(worker, file, 0x20000);
                } else {
                    fake.chunk = 2048;
                    ReadThread worker;
                    run_into(worker, file, 0x8000);
                }
                user.reset();
                if (disk) {
                    EXPECT_EQ(disk->written, 4096u);  // the stand-in did fail part way
                }

                EXPECT_EQ(tail(4), (Trace{"err:Can not write file :" + file.toStdString(), reason_line(p.reason),
                                          progress(1, 1), "error(0)"}));
                EXPECT_EQ(names_in(folder), existing ? QStringList{"image.bin"} : QStringList{});
                if (existing) {
                    EXPECT_EQ(read_all(file), old_bytes);
                }
                ::chmod(QFile::encodeName(folder).constData(), 0755);
            }
        }
    }
}

TEST(RefusedFile, SaveWriteFromAFifoOrAFolderEndsAtOnce) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string lonely = dir.filePath("lonely.srm").toStdString(), silent = dir.filePath("silent.srm").toStdString();
    plat_test::Fifo without_writer(lonely, false), with_silent_writer(silent, true);
    ASSERT_TRUE(without_writer.made() && with_silent_writer.made());
    ASSERT_TRUE(QDir().mkdir(dir.filePath("folder.srm")));
    const struct {
        const char* what;
        QString path;
        plat_test::Fifo* fifo;
        Trace ending;
    } cases[] = {
        {"FIFO without a writer", QString::fromStdString(lonely), &without_writer,
         {"err:Read save file failure...", progress(1, 1), "error(0)"}},
        {"FIFO with a silent writer", QString::fromStdString(silent), &with_silent_writer,
         {"err:Read save file failure...", progress(1, 1), "error(0)"}},
        {"folder", dir.filePath("folder.srm"), nullptr,
         {"err:Read save file failure...", reason_line(EISDIR), progress(1, 1), "error(0)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_fake();
        fake.chunk = 2048;
        SRAMThread worker;
        record_signals(&worker);
        worker.file_name = c.path;
        worker.size = 0x2000;
        worker.verify = 0;
        worker.init = fake_init;
        worker.read = fake_read;
        worker.write = fake_write;
        worker.start();
        // A run that never waits ends in far less; the bound only keeps a broken one
        // from hanging the suite, and the release lets it end so the thread can go.
        const bool ended = worker.wait(10000);
        if (!ended && c.fifo) c.fifo->release();
        ASSERT_TRUE(worker.wait(10000));
        EXPECT_TRUE(ended) << "the run waited on the save file";
        EXPECT_EQ(tail(c.ending.size()), c.ending);
        EXPECT_EQ(fake.calls, 0);  // nothing reached the cartridge
    }
}

}  // namespace
