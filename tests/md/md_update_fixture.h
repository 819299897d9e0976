// A simulated device with its own flash and boot loader, the generated test firmware
// installed as the image to write, and the driver's log lines captured.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/firmware_image.h"
#include "device/device_state.h"
#include "device/log_lines.h"
#include "md/md_update.h"
#include "sim/sim_flash.h"
#include "sim/sim_platform.h"

namespace orvane {
// Embedded at build time from the generated test image, as a real image is embedded.
extern const FirmwareData test_firmware;
}  // namespace orvane

namespace mdtest {

inline std::vector<std::string>& update_lines() {
    static std::vector<std::string> lines;
    return lines;
}

// The driver's lines, tagged with their colour; the worker tests add its signals to them.
inline void capture_update_line(orvane::LogColour colour, const QString& text) {
    const char* tag = colour == orvane::LogColour::White   ? "log:"
                      : colour == orvane::LogColour::Green ? "log-ok:"
                                                           : "log-err:";
    update_lines().push_back(tag + text.toStdString());
}

inline std::vector<uint8_t> test_image() {
    return {orvane::test_firmware.image, orvane::test_firmware.image + orvane::kFirmwareImageSize};
}

class UpdateFixture : public ::testing::Test {
protected:
    void SetUp() override {
        orvane::reset_device_state();
        orvane::reset_update_state();
        update_lines().clear();
        orvane::set_log_sink(capture_update_line);
        use_test_image();
    }
    void TearDown() override {
        orvane::set_log_sink(nullptr);
        sp.reset();
        orvane::reset_update_state();
        orvane::reset_device_state();
    }

    void use_test_image() {
        orvane::set_update_image(orvane::test_firmware.image, orvane::test_firmware.crc16_table,
                                 orvane::test_firmware.crc32_table);
    }

    // A device with the given boot loader, in its firmware, alone on a fresh sim platform.
    sim::SimFlashDevice& make_device(sim::BootLoader loader) {
        sp.reset();
        sp.emplace();
        dev = std::make_shared<sim::SimFlashDevice>(loader);
        (*sp)->add_drive(dev);
        return *dev;
    }

    // The window's device open before Update starts.
    void open() { ASSERT_TRUE(orvane::open_device()); }

    // The firmware region as the device holds it now.
    std::vector<uint8_t> firmware_in_flash() const {
        return dev->flash(sim::kFlashFirmwareBase, orvane::kFirmwareImageSize);
    }

    std::optional<sim::ScopedSimPlatform> sp;
    std::shared_ptr<sim::SimFlashDevice> dev;
};

}  // namespace mdtest
