// Small helpers shared by the device-link tests.
#pragma once

#include "device/device_state.h"
#include "sim/sim_platform.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace devtest {

inline std::u16string wide(const char16_t* text) { return std::u16string(text); }

inline std::u16string widen(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

// A simulated device on the drive "/sim/ORVANE/", device state and HID list as at
// program start.
class SimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        orvane::reset_device_state();
        sim->add_drive(dev);
    }
    void TearDown() override { orvane::reset_device_state(); }

    sim::ScopedSimPlatform sim;
    std::shared_ptr<sim::SimDevice> dev = std::make_shared<sim::SimDevice>();
};

}  // namespace devtest
