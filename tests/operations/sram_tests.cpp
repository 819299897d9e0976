// SAVE Write against fake slot functions.
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "operations/sram_thread.h"
#include "trace.h"

using namespace optest;
using Trace = std::vector<std::string>;

namespace {

class SaveWriteRun : public ::testing::Test {
protected:
    void SetUp() override {
        reset_fake();
        fake.chunk = 2048;
        ASSERT_TRUE(dir.isValid());
        file = dir.filePath("game.srm");
        record_signals(&worker);
    }
    void fill(int size, int verify, const std::vector<uint8_t>& contents) {
        write_all(file, contents);
        worker.file_name = file;
        worker.size = size;
        worker.verify = verify;
        worker.init = fake_init;
        worker.read = fake_read;
        worker.write = fake_write;
    }
    Trace head() const {
        return {"init", "ok:Start write save to cartridge from file:" + file.toStdString(), "msg:Read save file...",
                "msg:Read save success...", "msg:Write save data to cartridge...", progress(0, 1)};
    }
    // Block calls and progress of a run of `size` bytes, up to the byte `upto` (-1: all).
    static Trace blocks(const char* name, int64_t size, int64_t chunk, int64_t upto = -1) {
        Trace t;
        for (int64_t pos = 0; pos < (upto < 0 ? size : upto); pos += chunk) {
            t.push_back(call(name, pos, std::min(chunk, size - pos)));
            t.push_back(progress(std::min(pos + chunk, size), size));
        }
        return t;
    }
    static void add(Trace& t, const Trace& more) { t.insert(t.end(), more.begin(), more.end()); }

    QTemporaryDir dir;
    QString file;
    SRAMThread worker;
};

TEST_F(SaveWriteRun, WritesEveryChunkAndVerifiesWhenAsked) {
    // verify -1 is an empty getter slot: any non-zero value reads back.
    for (int verify : {1, -1, 0}) {
        SCOPED_TRACE(verify);
        reset_fake();
        fake.chunk = 2048;
        const auto save = pattern(0x4000, 7);
        fill(0x4000, verify, save);
        worker.run();
        Trace expected = head();
        add(expected, blocks("write", 0x4000, 2048));
        expected.push_back("msg:Write finished.");
        if (verify != 0) {
            expected.insert(expected.end(), {"ok:Check writen....", progress(0, 1)});
            add(expected, blocks("read", 0x4000, 2048));
            expected.push_back("msg:Check success.");
        }
        expected.insert(expected.end(), {progress(1, 1), "error(1)"});
        EXPECT_EQ(trace, expected);
        EXPECT_EQ(fake.bytes, save);
    }
}

TEST_F(SaveWriteRun, SizeZeroWritesNothingWhateverTheFile) {
    for (int verify : {0, 1}) {
        SCOPED_TRACE(verify);
        reset_fake();
        fake.chunk = 2048;
        fill(0, verify, {});
        QFile::remove(file);  // the file need not even exist
        worker.run();
        Trace expected = head();
        expected.push_back("msg:Write finished.");
        if (verify) expected.insert(expected.end(), {"ok:Check writen....", progress(0, 1), "msg:Check success."});
        expected.insert(expected.end(), {progress(1, 1), "error(1)"});
        EXPECT_EQ(trace, expected);
    }
}

TEST_F(SaveWriteRun, PartialChunksStayInsideTheBuffers) {
    // EEP and FRAM sizes below one chunk, and a short last chunk; file longer than the size.
    for (int size : {0x200, 0x400, 5000}) {
        SCOPED_TRACE(size);
        reset_fake();
        fake.chunk = 2048;
        const auto contents = pattern(8192, size);
        fill(size, 1, contents);
        worker.run();
        Trace expected = head();
        add(expected, blocks("write", size, 2048));
        expected.insert(expected.end(), {"msg:Write finished.", "ok:Check writen....", progress(0, 1)});
        add(expected, blocks("read", size, 2048));
        expected.insert(expected.end(), {"msg:Check success.", progress(1, 1), "error(1)"});
        EXPECT_EQ(trace, expected);
        EXPECT_EQ(fake.bytes, std::vector<uint8_t>(contents.begin(), contents.begin() + size));
    }
}

TEST_F(SaveWriteRun, DifferingChunksAreEachReportedThenTheRunFails) {
    fill(0x4000, 1, pattern(0x4000, 9));
    // The cartridge keeps another first byte in the chunk at 0 and another last byte in the
    // chunk at 4096: the comparison covers each chunk from end to end.
    fake.during = [](int index) {
        if (index == 0 || index == 2) fake.bytes[index * 2048 + (index == 0 ? 0 : 2047)] ^= 0x5A;
    };
    worker.run();
    Trace expected = head();
    add(expected, blocks("write", 0x4000, 2048));
    expected.insert(expected.end(), {"msg:Write finished.", "ok:Check writen....", progress(0, 1)});
    for (int k = 0; k < 8; ++k) {
        expected.push_back(call("read", k * 2048, 2048));
        expected.push_back(progress((k + 1) * 2048, 0x4000));
        if (k == 0 || k == 2) expected.push_back("err:Check error : " + std::to_string(k * 2048));
    }
    expected.insert(expected.end(), {"err:Check failure.", progress(1, 1), "error(0)"});
    EXPECT_EQ(trace, expected);
}

TEST_F(SaveWriteRun, FailuresBeforeAndDuringTheWrite) {
    // A file shorter than the size: nothing is written.
    fill(0x4000, 1, pattern(100, 1));
    worker.run();
    EXPECT_EQ(trace, (Trace{"init", "ok:Start write save to cartridge from file:" + file.toStdString(),
                            "msg:Read save file...", "err:Read save file failure...", progress(1, 1),
                            "error(0)"}));

    // A write call that fails ends the run at its chunk, without read-back.
    reset_fake();
    fake.chunk = 2048;
    fake.result = [](int index, uint32_t) { return index == 2 ? 0 : 1; };
    fill(0x4000, 1, pattern(0x4000, 1));
    worker.run();
    Trace expected = head();
    add(expected, blocks("write", 0x4000, 2048, 3 * 2048));
    expected.insert(expected.end(), {"err:Write error : 4096", progress(1, 1), "error(0)"});
    EXPECT_EQ(trace, expected);
}

TEST_F(SaveWriteRun, RefusalsTouchNeitherDeviceNorFile) {
    struct Case {
        const char* what;
        int size, verify;
        bool null_write, null_read;
        std::string line;
    };
    const Case cases[] = {
        {"no write slot", 0x2000, 0, true, false, "err:Not support now."},
        {"verify without read slot", 0x2000, 1, false, true, "err:Not support now."},
        {"unknown save size", -1, 1, false, false, "err:Unknown save size: choose the RAM type and size first."},
        {"unknown size, no verify", -1, 0, false, false,
         "err:Unknown save size: choose the RAM type and size first."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_fake();
        fill(c.size, c.verify, pattern(0x2000, 1));
        if (c.null_write) worker.write = nullptr;
        if (c.null_read) worker.read = nullptr;
        worker.run();
        EXPECT_EQ(trace, (Trace{c.line, progress(1, 1), "error(0)"}));
    }
    // Without verify the read slot is not needed.
    reset_fake();
    fake.chunk = 2048;
    fill(0x800, 0, pattern(0x800, 1));
    worker.read = nullptr;
    worker.run();
    EXPECT_EQ(trace.back(), "error(1)");

    reset_fake();
    fill(0x800, 0, pattern(0x800, 1));
    worker.init = fake_init_zero;
    worker.run();
    EXPECT_EQ(trace, (Trace{"init", "err:Device init error.", progress(1, 1), "error(0)"}));
}

TEST_F(SaveWriteRun, CancelDuringWriteOrReadBack) {
    // During the write: the chunk in progress ends, then the cancelled ending, no "Write finished.".
    fill(0x4000, 1, pattern(0x4000, 4));
    fake.during = [this](int index) {
        if (index == 1) worker.canceled();
    };
    worker.run();
    Trace expected = head();
    add(expected, blocks("write", 0x4000, 2048, 2 * 2048));
    expected.insert(expected.end(), {progress(1, 1), "error(0)"});
    EXPECT_EQ(trace, expected);

    // During the read-back: the chunk in progress is still compared.
    reset_fake();
    fake.chunk = 2048;
    fill(0x4000, 1, pattern(0x4000, 4));
    fake.during = [this](int index) {
        if (index == 8) fake.bytes[2048 + 5] ^= 1;  // the chunk at 2048 will read back different
        if (index == 9) worker.canceled();
    };
    worker.run();
    expected = head();
    add(expected, blocks("write", 0x4000, 2048));
    expected.insert(expected.end(), {"msg:Write finished.", "ok:Check writen....", progress(0, 1)});
    add(expected, blocks("read", 0x4000, 2048, 2 * 2048));
    expected.insert(expected.end(), {"err:Check error : 2048", progress(1, 1), "error(0)"});
    EXPECT_EQ(trace, expected);
}

TEST_F(SaveWriteRun, OverlongFileNameIsRefused) {
    fill(0x800, 0, pattern(0x800, 1));
    const QString too_long(300, QChar(u'\u00e9'));
    worker.file_name = too_long;
    worker.run();
    EXPECT_EQ(trace, (Trace{"err:File name too long (at most 259 characters):" + too_long.toStdString(),
                            progress(1, 1), "error(0)"}));
}

}  // namespace
