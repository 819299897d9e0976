// Dump and SAVE Read against fake slot functions.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <cerrno>
#include <csignal>

#include "operations/dump_thread.h"
#include "operations/read_thread.h"
#include "trace.h"

using namespace optest;
using Trace = std::vector<std::string>;

namespace {

class ReadingRun : public ::testing::Test {
protected:
    void SetUp() override {
        reset_fake();
        ASSERT_TRUE(dir.isValid());
        file = dir.filePath("image.bin");
        record_signals(&dump);
        record_signals(&save);
    }
    void fill(DumpThread& t, int size) {
        t.file_name = file;
        t.size = size;
        t.init = fake_init;
        t.read = fake_read;
    }
    void fill(ReadThread& t, int size) {
        t.file_name = file;
        t.size = size;
        t.init = fake_init;
        t.read = fake_read;
    }
    // The block calls and their progress, for a run of `size` bytes in `chunk`s, up to
    // the byte `upto` (-1: all of them).
    static Trace blocks(int64_t size, int64_t chunk, int64_t upto = -1) {
        Trace t;
        for (int64_t pos = 0; pos < (upto < 0 ? size : upto); pos += chunk) {
            t.push_back(call("read", pos, std::min(chunk, size - pos)));
            t.push_back(progress(std::min(pos + chunk, size), size));
        }
        return t;
    }
    static Trace cat(std::initializer_list<Trace> parts) {
        Trace all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    }

    QTemporaryDir dir;
    QString file;
    DumpThread dump;
    ReadThread save;
};

TEST_F(ReadingRun, DumpOf4MiBReadsEveryChunkAndWritesTheImage) {
    fake.bytes = pattern(4 << 20, 1);
    fill(dump, 4 << 20);
    dump.run();
    const std::string name = file.toStdString();
    EXPECT_EQ(trace, cat({{"init", "ok:Start dump rom to file:" + name, progress(0, 1)},
                          blocks(4 << 20, 0x10000),
                          {"msg:Dump finished.",
                           "msg:Save file 4194304 Bytes(CRC32:0x" + hex_crc32(fake.bytes) + "):",
                           "msg:" + name, progress(1, 1), "error(1)"}}));
    EXPECT_EQ(read_all(file), fake.bytes);
}

TEST_F(ReadingRun, RefusalsTouchNoSlotFunction) {
    struct Case {
        const char* what;
        bool is_dump;
        int size;
        bool null_init, null_read;
        std::string line;
    };
    const Case cases[] = {
        {"dump size 0", true, 0, false, false, "err:Error rom size."},
        {"dump without read", true, 0x10000, false, true, "err:Not support now."},
        {"dump without init", true, 0x10000, true, false, "err:Not support now."},
        {"save read without read", false, 0x2000, false, true, "err:Not support now."},
        {"save read of unknown size", false, -1, false, false,
         "err:Unknown save size: choose the RAM type and size first."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_fake();
        if (c.is_dump) {
            fill(dump, c.size);
            if (c.null_init) dump.init = nullptr;
            if (c.null_read) dump.read = nullptr;
            dump.run();
        } else {
            fill(save, c.size);
            if (c.null_init) save.init = nullptr;
            if (c.null_read) save.read = nullptr;
            save.run();
        }
        EXPECT_EQ(trace, (Trace{c.line, progress(1, 1), "error(0)"}));
        EXPECT_FALSE(QFileInfo::exists(file));
    }
}

TEST_F(ReadingRun, DeviceInitErrorAndNegativeDumpSize) {
    fill(dump, 0x10000);
    dump.init = fake_init_zero;
    dump.run();
    EXPECT_EQ(trace, (Trace{"init", "err:Device init error.", progress(1, 1), "error(0)"}));

    // A negative size cannot be allocated: the device was prepared, nothing is read.
    reset_fake();
    fill(dump, -1);
    dump.run();
    EXPECT_EQ(trace, (Trace{"init", "ok:Start dump rom to file:" + file.toStdString(), "err:client init error.",
                            progress(1, 1), "error(0)"}));
    EXPECT_FALSE(QFileInfo::exists(file));
}

TEST_F(ReadingRun, CancelDuringDumpStopsAfterTheBlockAndWritesNothing) {
    fake.bytes = pattern(1 << 20, 2);
    fake.during = [this](int index) {
        if (index == 3) dump.canceled();  // the click arrives while block 3 is read
    };
    // That block fails too: the cancel is looked at first, so no "Read error" line.
    fake.result = [](int index, uint32_t) { return index == 3 ? 0 : 1; };
    fill(dump, 1 << 20);
    dump.run();
    Trace expected = cat({{"init", "ok:Start dump rom to file:" + file.toStdString(), progress(0, 1)},
                          blocks(1 << 20, 0x10000, 4 * 0x10000)});
    expected.insert(expected.end(), {progress(1, 1), "error(0)"});
    EXPECT_EQ(trace, expected);
    EXPECT_FALSE(QFileInfo::exists(file));

    // The next run starts with the flag cleared and runs to its end.
    reset_fake();
    fake.bytes = pattern(1 << 20, 2);
    dump.run();
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace.back(), "error(1)");
    EXPECT_EQ(read_all(file), fake.bytes);
}

TEST_F(ReadingRun, ShortBlockFailsWithItsOffsetAndWritesNoFile) {
    for (bool is_dump : {true, false}) {
        SCOPED_TRACE(is_dump ? "dump" : "save read");
        reset_fake();
        fake.chunk = is_dump ? 0x10000 : 2048;
        fake.result = [](int index, uint32_t) { return index == 2 ? 0 : 1; };
        const int32_t c = fake.chunk;
        if (is_dump) {
            fill(dump, 8 * c);
            dump.run();
        } else {
            fill(save, 8 * c);
            save.run();
        }
        ASSERT_GE(trace.size(), 5u);
        const Trace tail(trace.end() - 5, trace.end());
        EXPECT_EQ(tail, (Trace{call("read", 2 * c, c), progress(3 * c, 8 * c),
                               "err:Read error : " + std::to_string(2 * c), progress(1, 1), "error(0)"}));
        EXPECT_FALSE(QFileInfo::exists(file));
    }
}

TEST_F(ReadingRun, SaveReadOfPartialChunksMovesOnlyTheSize) {
    // EEP and FRAM sizes below the 2048-byte chunk, and a size with a short last chunk.
    for (int size : {0x200, 0x400, 5000}) {
        SCOPED_TRACE(size);
        reset_fake();
        fake.chunk = 2048;
        fake.bytes = pattern(8192, size);
        fill(save, size);
        save.run();
        const std::vector<uint8_t> expected_file(fake.bytes.begin(), fake.bytes.begin() + size);
        const std::string name = file.toStdString();
        EXPECT_EQ(trace, cat({{"init", "ok:Start read save to file:" + name, progress(0, 1)},
                              blocks(size, 2048),
                              {"msg:Read finished.",
                               "msg:Save file " + std::to_string(size) + " Bytes(CRC32:0x" +
                                   hex_crc32(expected_file) + "):",
                               "msg:" + name, progress(1, 1), "error(1)"}}));
        EXPECT_EQ(read_all(file), expected_file);
    }
}

TEST_F(ReadingRun, SaveReadOfSizeZeroCreatesAnEmptyFileAndFails) {
    fake.chunk = 2048;
    fill(save, 0);
    save.run();
    const std::string name = file.toStdString();
    EXPECT_EQ(trace, (Trace{"init", "ok:Start read save to file:" + name, progress(0, 1), "msg:Read finished.",
                            "err:Can not write file :" + name, progress(1, 1), "error(0)"}));
    ASSERT_TRUE(QFileInfo::exists(file));
    EXPECT_EQ(QFileInfo(file).size(), 0);
}

TEST_F(ReadingRun, FileThatCannotBeWrittenFails) {
    file = dir.filePath("missing-folder/image.bin");
    fill(dump, 0x20000);
    dump.run();
    ASSERT_GE(trace.size(), 4u);
    EXPECT_EQ(Trace(trace.end() - 4, trace.end()),
              (Trace{"err:Can not write file :" + file.toStdString(), reason_line(ENOENT),
                     progress(1, 1), "error(0)"}));
}

TEST_F(ReadingRun, PartlyWrittenFileIsAFailure) {
    // A file-size limit stands in for a disk that fills up half way.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 0x8000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    fill(dump, 0x20000);
    dump.run();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_GE(trace.size(), 4u);
    EXPECT_EQ(Trace(trace.end() - 4, trace.end()),
              (Trace{"err:Can not write file :" + file.toStdString(), reason_line(EFBIG), progress(1, 1),
                     "error(0)"}));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

TEST_F(ReadingRun, FileNameLengthAgainstThePathBuffer) {
    // 259 units fit the path (the write then fails on the over-long name); 260 do not.
    const QString fits(259, QChar('a'));
    fill(dump, 0x10000);
    dump.file_name = fits;
    dump.run();
    ASSERT_GE(trace.size(), 4u);
    EXPECT_EQ(trace.front(), "init");
    EXPECT_EQ(trace[trace.size() - 4], "err:Can not write file :" + fits.toStdString());
    EXPECT_EQ(trace[trace.size() - 3], reason_line(ENAMETOOLONG));

    const QString too_long(260, QChar('a'));
    for (bool is_dump : {true, false}) {
        reset_fake();
        if (is_dump) {
            dump.file_name = too_long;
            dump.run();
        } else {
            fill(save, 0x2000);
            save.file_name = too_long;
            save.run();
        }
        EXPECT_EQ(trace, (Trace{"err:File name too long (at most 259 characters):" + too_long.toStdString(),
                                progress(1, 1), "error(0)"}));
    }
}

TEST_F(ReadingRun, StartedThreadDeliversQueuedSignalsInOrder) {
    fake.bytes = pattern(0x40000, 3);
    DumpThread worker;
    fill(worker, 0x40000);
    // A receiver on this thread: the worker's signals reach it queued, as they reach the window.
    QObject window;
    Trace seen;
    QObject::connect(&worker, &DumpThread::msg, &window, [&](const QString& t) { seen.push_back("msg:" + t.toStdString()); });
    QObject::connect(&worker, &DumpThread::ok, &window, [&](const QString& t) { seen.push_back("ok:" + t.toStdString()); });
    QObject::connect(&worker, &DumpThread::set_progress, &window, [&](int a, int b) { seen.push_back(progress(a, b)); });
    QObject::connect(&worker, &DumpThread::error, &window, [&](int e) { seen.push_back("error(" + std::to_string(e) + ")"); });
    QSignalSpy done(&worker, &DumpThread::error);
    worker.start();
    ASSERT_TRUE(worker.wait(30000));
    EXPECT_TRUE(seen.empty());  // nothing is delivered before this thread runs its events
    QCoreApplication::processEvents();
    EXPECT_EQ(done.count(), 1);
    const std::string name = file.toStdString();
    Trace expected{"ok:Start dump rom to file:" + name, progress(0, 1)};
    for (int k = 1; k <= 4; ++k) expected.push_back(progress(k * 0x10000, 0x40000));
    expected.insert(expected.end(), {"msg:Dump finished.",
                                     "msg:Save file 262144 Bytes(CRC32:0x" + hex_crc32(fake.bytes) + "):",
                                     "msg:" + name, progress(1, 1), "error(1)"});
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(read_all(file), fake.bytes);
}

}  // namespace
