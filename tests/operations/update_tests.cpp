// Update against fake update functions, and the busy wait itself.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include "device/device_state.h"
#include "operations/update_thread.h"
#include "operations/wait_ms.h"
#include "trace.h"

using namespace optest;
using Trace = std::vector<std::string>;

namespace {

class UpdateRun : public ::testing::Test {
protected:
    void SetUp() override {
        reset_fake();
        orvane::reset_device_state();
        orvane::testing::set_wait_hook(fake_wait);
        record_signals(&worker);
        worker.prepare = fake_prepare;
        worker.step = fake_step;
    }
    void TearDown() override {
        orvane::testing::set_wait_hook(nullptr);
        orvane::reset_device_state();
    }
    // The whole run of a 34-block image; `from_boot`: the device already ran its boot loader.
    static Trace full_run(bool from_boot) {
        Trace t{"prepare", "msg:Firmware size: 34816", "ok:Start update firmware."};
        if (!from_boot) {
            t.insert(t.end(), {progress(0, 1), "msg:Reboot device to bootloader mode..."});
            for (int v = 1; v <= 19; v += 2) t.insert(t.end(), {"wait(1000)", progress(v, 20)});
            t.insert(t.end(), {progress(1, 1), call("step", 0, 0), "msg:Successfully entered boot mode."});
        }
        t.insert(t.end(), {call("step", 0, 0), "ok:Erasing...", progress(0, 1)});
        for (int k = 0; k < 34; ++k)
            t.insert(t.end(), {call("step", k * 1024, 1), "msg:Erase " + std::to_string(k), progress(k, 34)});
        t.insert(t.end(), {progress(1, 1), "msg:Successfully erased.", "ok:Updating...", progress(0, 1)});
        for (int k = 0; k < 34; ++k)
            t.insert(t.end(), {call("step", k * 1024, 1024), "msg:Update " + std::to_string(k), progress(k, 34)});
        t.insert(t.end(), {progress(1, 1), "msg:Successfully updated.", call("step", 0, 2), progress(1, 1),
                           "error(1)"});
        return t;
    }

    UpdateThread worker;
};

TEST_F(UpdateRun, FromFirmwareAndFromBootLoader) {
    worker.run();
    EXPECT_EQ(trace, full_run(false));
    EXPECT_EQ(std::count(trace.begin(), trace.end(), call("step", 0, 0)), 2);

    reset_fake();
    orvane::device_state.device_in_boot = 1;
    worker.run();
    EXPECT_EQ(trace, full_run(true));
}

TEST_F(UpdateRun, CancelChangesNothing) {
    worker.canceled();  // before the run: cleared by it
    fake.step_result = [this](int32_t, int32_t) {
        worker.canceled();  // and clicked again and again while it runs
        return 1;
    };
    worker.run();
    EXPECT_EQ(trace, full_run(false));
}

TEST_F(UpdateRun, NothingToUpdate) {
    fake.image_size = 0;
    worker.run();
    EXPECT_EQ(trace, (Trace{"prepare", "msg:No firmware to update or not need update.", progress(1, 1), "error(1)"}));
}

TEST_F(UpdateRun, FailingPhasesStopWithoutRestart) {
    struct Case {
        const char* what;
        bool from_boot;
        std::function<int32_t(int32_t, int32_t)> step;
        std::string cause;
        std::string last_done;  // the last line before the failure
    };
    int checks = 0;
    const Case cases[] = {
        {"boot check after the reboot wait", false, [](int32_t, int32_t kind) { return kind == 0 ? 0 : 1; },
         "err:Failed to enter boot mode.", progress(1, 1)},
        {"second boot check", false,
         [&checks](int32_t, int32_t kind) { return kind == 0 && ++checks == 2 ? 0 : 1; },
         "err:Failed to enter boot mode.", "msg:Successfully entered boot mode."},
        {"boot check from the boot loader", true, [](int32_t, int32_t kind) { return kind == 0 ? 0 : 1; },
         "err:Failed to enter boot mode.", "ok:Start update firmware."},
        {"erase-check of block 5", true,
         [](int32_t offset, int32_t kind) { return kind == 1 && offset == 5 * 1024 ? 0 : 1; }, "err:Erase failed.",
         progress(4, 34)},
        {"write of block 7", true,
         [](int32_t offset, int32_t kind) { return kind == 1024 && offset == 7 * 1024 ? 0 : 1; },
         "err:Update failed.", progress(6, 34)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_fake();
        checks = 0;
        orvane::device_state.device_in_boot = c.from_boot ? 1 : 0;
        fake.step_result = c.step;
        worker.run();
        ASSERT_GE(trace.size(), 6u);
        EXPECT_EQ(Trace(trace.end() - 4, trace.end()), (Trace{c.cause, "err:Please try again.", progress(1, 1), "error(0)"}));
        EXPECT_EQ(trace[trace.size() - 6], c.last_done);
        EXPECT_EQ(std::count(trace.begin(), trace.end(), call("step", 0, 2)), 0);
    }
    // The erase failure wrote nothing.
    reset_fake();
    orvane::device_state.device_in_boot = 1;
    fake.step_result = cases[3].step;
    worker.run();
    EXPECT_EQ(std::count_if(trace.begin(), trace.end(), [](const std::string& l) { return l.rfind("msg:Erase ", 0) == 0; }), 5);
    EXPECT_EQ(std::count_if(trace.begin(), trace.end(),
                            [](const std::string& l) { return l.find(",1024)") != std::string::npos; }), 0);
}

TEST_F(UpdateRun, MissingFunctions) {
    worker.step = nullptr;
    worker.run();
    EXPECT_EQ(trace, (Trace{"err:Not support now.", progress(1, 1), "error(0)"}));
}

// The two tests below spend real seconds: the one-second wait, and one real update run.
TEST(WaitMs, WaitsAtLeastTheTime) {
    QElapsedTimer clock;
    clock.start();
    const int reported = orvane::wait_ms(1000);
    const qint64 spent_ns = clock.nsecsElapsed();
    EXPECT_GE(reported, 1000);
    EXPECT_GE(spent_ns, 1'000'000'000);
    // Whole milliseconds of the time of day alone would stop short by the fraction of a
    // millisecond at the start: short waits show it on nearly every call.
    for (int i = 0; i < 20; ++i) {
        clock.restart();
        orvane::wait_ms(2);
        EXPECT_GE(clock.nsecsElapsed(), 2'000'000) << "wait " << i;
    }
}

TEST(UpdateThreadStarted, RealRebootWaitOnItsOwnThread) {
    reset_fake();
    orvane::reset_device_state();
    fake.image_size = 2048;
    UpdateThread worker;
    worker.prepare = fake_prepare;
    worker.step = fake_step;
    QObject window;
    Trace seen;
    QObject::connect(&worker, &UpdateThread::set_progress, &window,
                     [&](int a, int b) { seen.push_back(progress(a, b)); });
    QObject::connect(&worker, &UpdateThread::error, &window,
                     [&](int e) { seen.push_back("error(" + std::to_string(e) + ")"); });
    QElapsedTimer clock;
    clock.start();
    worker.start();
    ASSERT_TRUE(worker.wait(60000));
    EXPECT_GE(clock.elapsed(), 10000);
    QCoreApplication::processEvents();
    Trace expected{progress(0, 1)};
    for (int v = 1; v <= 19; v += 2) expected.push_back(progress(v, 20));
    expected.insert(expected.end(), {progress(1, 1), progress(0, 1), progress(0, 2), progress(1, 2), progress(1, 1),
                                     progress(0, 1), progress(0, 2), progress(1, 2), progress(1, 1), progress(1, 1),
                                     "error(1)"});
    EXPECT_EQ(seen, expected);
}

}  // namespace
