// Update as the window runs it: UpdateThread through the MD row's update functions
// against the simulated device, the worker's lines and the driver's in one trace.
#include <QObject>
#include <QString>
#include <algorithm>

#include "md_update_fixture.h"
#include "operations/update_thread.h"
#include "operations/wait_ms.h"

using namespace mdtest;
using Strings = std::vector<std::string>;

namespace {

// The reboot wait, without the ten seconds.
int no_wait(int ms) { return ms; }

class UpdateRunFixture : public UpdateFixture {
protected:
    void SetUp() override {
        UpdateFixture::SetUp();
        orvane::testing::set_wait_hook(no_wait);
        worker.prepare = orvane::md_prepare_update;
        worker.step = orvane::md_update_step;
        auto add = [](const char* tag) {
            return [tag](const QString& t) { update_lines().push_back(tag + t.toStdString()); };
        };
        QObject::connect(&worker, &UpdateThread::msg, add("msg:"));
        QObject::connect(&worker, &UpdateThread::ok, add("ok:"));
        QObject::connect(&worker, &UpdateThread::err, add("err:"));
        QObject::connect(&worker, &UpdateThread::error,
                         [](int e) { update_lines().push_back("error(" + std::to_string(e) + ")"); });
    }
    void TearDown() override {
        orvane::testing::set_wait_hook(nullptr);
        UpdateFixture::TearDown();
    }

    // The trace from `first` on (it must occur).
    static Strings from(const std::string& first) {
        const Strings& all = update_lines();
        auto it = std::find(all.begin(), all.end(), first);
        EXPECT_NE(it, all.end()) << first;
        return Strings(it, all.end());
    }

    UpdateThread worker;
};

}  // namespace

TEST_F(UpdateRunFixture, FromTheFirmwareThroughTheHidBootLoader) {
    make_device(sim::BootLoader::HidV002);
    open();
    worker.run();
    Strings want{"msg:Firmware size: 34816", "ok:Start update firmware.", "msg:Reboot device to bootloader mode...",
                 "msg:Successfully entered boot mode.", "ok:Erasing..."};
    for (int n = 0; n < 34; ++n) want.push_back("msg:Erase " + std::to_string(n));
    want.insert(want.end(), {"msg:Successfully erased.", "ok:Updating..."});
    for (int n = 0; n < 34; ++n) want.push_back("msg:Update " + std::to_string(n));
    want.insert(want.end(), {"msg:Successfully updated.", "error(1)"});
    EXPECT_EQ(update_lines(), want);
    EXPECT_EQ(firmware_in_flash(), test_image());
    EXPECT_EQ(dev->reboots(), (std::vector<bool>{true, false}));
    EXPECT_FALSE(dev->in_bootloader());
}

TEST_F(UpdateRunFixture, FaultsEndTheRunWithTheirLines) {
    struct Case {
        const char* name;
        void (*fault)(sim::SimFlashDevice&);
        std::string from;
        Strings tail;
    };
    const Case cases[] = {
        {"a KiB that will not erase", [](sim::SimFlashDevice& d) { d.set_unerasable(sim::kFlashFirmwareBase + 5 * 1024); },
         "msg:Erase 4", {"msg:Erase 4", "err:Erase failed.", "err:Please try again.", "error(0)"}},
        {"a wrong checksum after a write",
         [](sim::SimFlashDevice& d) { d.set_bad_write(sim::kFlashFirmwareBase + 9 * 1024); }, "msg:Update 8",
         {"msg:Update 8", "log:return crc16: ", "err:Update failed.", "err:Please try again.", "error(0)"}},
        {"no boot loader after the reboot", [](sim::SimFlashDevice& d) { d.set_reboot_fault(sim::RebootFault::NoBootLoader); },
         "msg:Reboot device to bootloader mode...",
         {"msg:Reboot device to bootloader mode...", "log:Unsupport Bootloader:GEN_PCB02_FW319(BOOT:0)",
          "err:Failed to enter boot mode.", "err:Please try again.", "error(0)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        update_lines().clear();
        orvane::reset_device_state();
        make_device(sim::BootLoader::Drive400);
        c.fault(*dev);
        open();
        worker.run();
        Strings tail = from(c.from);
        // The checksum printed is the device's; only its form is fixed here.
        for (std::string& line : tail)
            if (line.rfind("log:return crc16: ", 0) == 0) {
                EXPECT_EQ(line.size(), std::string("log:return crc16: xxxx(9216)").size()) << line;
                EXPECT_EQ(line.substr(line.size() - 6), "(9216)");
                line = "log:return crc16: ";
            }
        EXPECT_EQ(tail, c.tail);
        // A failed run never restarts the device into the firmware.
        EXPECT_EQ(dev->reboots(), std::vector<bool>{true});
    }
}

TEST_F(UpdateRunFixture, WithoutAnImageTheRunEndsBeforeTheDevice) {
    if (orvane::builtin_firmware.image) GTEST_SKIP() << "this build embeds a firmware image";
    orvane::reset_update_state();
    make_device(sim::BootLoader::Drive400);
    open();
    dev->clear_log();
    worker.run();
    EXPECT_EQ(update_lines(), (Strings{"msg:No firmware to update or not need update.", "error(1)"}));
    EXPECT_TRUE(dev->command_log().empty());
    EXPECT_TRUE(dev->reboots().empty());
}
