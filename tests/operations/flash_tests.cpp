// Flash against fake slot functions; the one-second waits are recorded, not spent.
#include <QTemporaryDir>
#include <cerrno>
#include <gtest/gtest.h>

#include "operations/flash_thread.h"
#include "operations/wait_ms.h"
#include "trace.h"

using namespace optest;
using Trace = std::vector<std::string>;

namespace {

constexpr int32_t kChunk = 0x10000;

class FlashRun : public ::testing::Test {
protected:
    void SetUp() override {
        reset_fake();
        fake.chunk = kChunk;
        orvane::testing::set_wait_hook(fake_wait);
        ASSERT_TRUE(dir.isValid());
        file = dir.filePath("rom.bin");
        record_signals(&worker);
    }
    void TearDown() override { orvane::testing::set_wait_hook(nullptr); }
    void fill(int32_t flash_size, const std::vector<uint8_t>& rom, int verify = 0) {
        fake.flash_size = flash_size;
        write_all(file, rom);
        worker.file_name = file;
        worker.verify = verify;
        worker.init = fake_init;
        worker.read = fake_read;
        worker.flash = fake_flash;
    }
    // The trace between the erase's start line and its end line.
    Trace erase_part() const {
        auto from = std::find(trace.begin(), trace.end(), "ok:Erase flash cartridge...");
        auto to = std::find(trace.begin(), trace.end(), "msg:Erase finish.");
        if (from == trace.end()) return {};
        return Trace(from + 1, to);
    }
    static Trace chip_erase(uint32_t file_length, uint32_t seconds, int probes) {
        Trace t{call("erase", 0, file_length), "msg:Erase cartridge need about " + std::to_string(seconds) + "s",
                progress(0, 1), "wait(1000)", call("probe", 0, 1024)};
        for (int k = 1; k < probes; ++k)
            t.insert(t.end(), {progress(k, seconds), "wait(1000)", call("probe", 0, 1024)});
        return t;
    }

    QTemporaryDir dir;
    QString file;
    FlashThread worker;
};

TEST_F(FlashRun, ShippedMdRowEndsAtDeviceInitError) {
    fill(0x400000, pattern(0x1000, 1));
    worker.init = fake_init_zero;
    worker.run();
    EXPECT_EQ(trace, (Trace{"init", "err:Device init error.", progress(1, 1), "error(0)"}));
}

TEST_F(FlashRun, WholeRunWithVerifyAndAShortLastChunk) {
    // A file that is no whole number of chunks, then a flash that is none either.
    struct Case {
        int32_t flash_size;
        uint32_t file_length;
    };
    for (const Case c : {Case{0x40000, 0x28000}, Case{100000, 100000}}) {
        SCOPED_TRACE(c.flash_size);
        reset_fake();
        fake.chunk = kChunk;
        fake.probe_first = [](int) { return uint8_t{0xFF}; };
        const auto rom = pattern(c.file_length, 5);
        fill(c.flash_size, rom, 1);
        worker.run();
        const std::string name = file.toStdString();
        const auto len = static_cast<int64_t>(c.file_length);
        Trace expected{"init", "ok:Check flash cartridge...", "flash_size",
                       "msg:Find " + std::to_string(c.flash_size) + " bytes flash cartridge.",
                       "ok:Start flash rom to cartridge from file:" + name, "msg:Read rom file...",
                       "msg:Read rom (" + std::to_string(len) + " Bytes)success.", "ok:Erase flash cartridge..."};
        const Trace erase = chip_erase(c.file_length, static_cast<uint32_t>(c.flash_size) >> 16, 1);
        expected.insert(expected.end(), erase.begin(), erase.end());
        expected.insert(expected.end(), {"msg:Erase finish.", "msg:Flash rom data to cartridge...", progress(0, 1)});
        for (const char* phase : {"flash", "read"}) {
            for (int64_t pos = 0; pos < len; pos += kChunk) {
                expected.push_back(call(phase, pos, std::min<int64_t>(kChunk, c.flash_size - pos)));
                expected.push_back(progress(std::min<int64_t>(pos + kChunk, len), len));
            }
            if (std::string(phase) == "flash")
                expected.insert(expected.end(), {"msg:Flash finished.", "ok:Check writen....", progress(0, 1)});
        }
        expected.insert(expected.end(), {"msg:Check success.", progress(1, 1), "error(1)"});
        EXPECT_EQ(trace, expected);
        // The written tail past the file is in the erased state.
        ASSERT_GE(fake.bytes.size(), rom.size());
        EXPECT_TRUE(std::equal(rom.begin(), rom.end(), fake.bytes.begin()));
        EXPECT_TRUE(std::all_of(fake.bytes.begin() + len, fake.bytes.end(), [](uint8_t b) { return b == 0xFF; }));
    }
}

TEST_F(FlashRun, EraseRuleChipOrBlocks) {
    constexpr int32_t k16M = 0x1000000, k32M = 0x2000000;
    struct Case {
        const char* what;
        int32_t flash_size;
        uint32_t file_length;
        bool blocks;
    };
    const Case cases[] = {
        {"16 MiB flash, 1 MiB file: chip", k16M, 0x100000, false},
        {"32 MiB flash, 4 MiB file: blocks", k32M, 0x400000, true},
        {"32 MiB flash, 20 MiB file: chip", k32M, 0x1400000, false},
        {"32 MiB flash, 16 MiB file: blocks", k32M, 0x1000000, true},
        {"32 MiB flash, 40 KiB file: one block", k32M, 40 * 1024, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_fake();
        fake.chunk = kChunk;
        // The first probe still reads busy, so the wait's progress maximum shows.
        fake.probe_first = [](int n) { return uint8_t(n == 0 ? 0x00 : 0xFF); };
        fill(c.flash_size, pattern(c.file_length, 3));
        worker.run();
        Trace expected;
        if (c.blocks) {
            expected.push_back("msg:Erase cartridge need about " + std::to_string(c.file_length >> 16) + "s");
            for (uint32_t off = 0; off < c.file_length; off += 0x20000) {
                expected.push_back(call("erase", off, c.file_length));
                expected.push_back(progress((off >> 17) + 1, c.file_length >> 17));
            }
        } else {
            expected = chip_erase(c.file_length, static_cast<uint32_t>(c.flash_size) >> 16, 2);
        }
        EXPECT_EQ(erase_part(), expected);
        EXPECT_EQ(trace.back(), "error(1)");
    }
}

TEST_F(FlashRun, ChipErasePolls) {
    // 256 KiB of flash: four seconds, so at most five probe reads.
    struct Case {
        const char* what;
        int erased_at;  // the probe read that first shows 0xFF; -1 never
    };
    for (const Case c : {Case{"first probe", 0}, Case{"last allowed probe", 4}, Case{"never", -1}}) {
        SCOPED_TRACE(c.what);
        reset_fake();
        fake.chunk = kChunk;
        const int at = c.erased_at;
        // Only the first byte counts: the fake leaves the other 1023 at 0x00.
        fake.probe_first = [at](int n) { return uint8_t(at >= 0 && n >= at ? 0xFF : 0x12); };
        fill(0x40000, pattern(0x40000, 2));
        worker.run();
        const int reads = at >= 0 ? at + 1 : 5;
        if (at >= 0) {
            EXPECT_EQ(erase_part(), chip_erase(0x40000, 4, reads));
            EXPECT_EQ(trace.back(), "error(1)");
        } else {
            Trace failed = chip_erase(0x40000, 4, reads);
            failed.insert(failed.end(), {"err:Erase flash cartridge error.", progress(1, 1), "error(0)"});
            EXPECT_EQ(erase_part(), failed);
            ASSERT_GE(trace.size(), 3u);
            EXPECT_EQ(Trace(trace.end() - 3, trace.end()),
                      (Trace{"err:Erase flash cartridge error.", progress(1, 1), "error(0)"}));
            EXPECT_EQ(std::count(trace.begin(), trace.end(), call("flash", 0, kChunk)), 0);
        }
    }
}

TEST_F(FlashRun, FailuresEndThePhase) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string line;
        std::string reason = {};  // the system's words after the line, where it gave some
    };
    const Case cases[] = {
        {"no flash slot", [this] { worker.flash = nullptr; }, "err:Not support now."},
        {"no flash cartridge", [] { fake.flash_size = 0; }, "err:Check flash cartridge error."},
        {"missing file", [this] { worker.file_name = dir.filePath("none.bin"); },
         "err:Read rom file failure...", reason_line(ENOENT)},
        {"empty file", [this] { write_all(file, {}); }, "err:Read rom file failure..."},
        {"block erase fails", [] { fake.erase_result = [](uint32_t off) { return off == 0x40000 ? 0 : 1; }; },
         "err:Erase error."},
        {"write fails", [] { fake.result = [](int index, uint32_t) { return index == 1 ? 0 : 1; }; },
         "err:Flash error : 65536"},
        {"read-back differs",
         [this] {
             worker.verify = 1;
             fake.during = [](int index) {
                 if (index == 1) fake.bytes[0x10000 + 7] ^= 0xFF;
             };
         },
         "err:Check failure."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_fake();
        fake.chunk = kChunk;
        fill(0x2000000, pattern(0x100000, 8));  // block erase: 8 blocks, 16 chunks
        c.arrange();
        worker.run();
        Trace ending{c.line, progress(1, 1), "error(0)"};
        if (!c.reason.empty()) ending.insert(ending.begin() + 1, c.reason);
        ASSERT_GE(trace.size(), ending.size());
        EXPECT_EQ(Trace(trace.end() - std::ptrdiff_t(ending.size()), trace.end()), ending);
    }
    // The differing chunk is named once, before the final line.
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "err:Check error : 65536"), 1);
}

TEST_F(FlashRun, CancelDuringEraseTakesEffectAfterTheFirstWrite) {
    fill(0x2000000, pattern(0x100000, 8));
    fake.erase_result = [this](uint32_t) {
        worker.canceled();
        return 1;
    };
    worker.run();
    ASSERT_GE(trace.size(), 4u);
    EXPECT_EQ(Trace(trace.end() - 4, trace.end()),
              (Trace{call("flash", 0, kChunk), progress(kChunk, 0x100000), progress(1, 1), "error(0)"}));
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "msg:Erase finish."), 1);
}

}  // namespace
