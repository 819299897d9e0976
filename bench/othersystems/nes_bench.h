// What the NES benchmarks share: their cartridge, its contents and the median they compare.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "device/device_state.h"
#include "othersystems/nes_commands.h"
#include "sim/nes_cartridge.h"
#include "sim/sim_platform.h"

namespace nesbench {

inline std::vector<uint8_t> pattern(std::size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed;
    for (auto& b : v) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return v;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A drive of 512-byte sectors holding a NES cartridge, the firmware answering `identity`,
// and the client's device and NES state as at program start.
inline std::shared_ptr<sim::SimDevice> insert_cartridge(sim::ScopedSimPlatform& sp, const char* identity, const std::vector<uint8_t>& prg,
                             const std::vector<uint8_t>& chr) {
    auto dev = std::make_shared<sim::SimDevice>();
    dev->set_sector_size(512);
    dev->set_identity(identity);
    dev->insert(std::make_shared<sim::NesCartridge>(prg, chr));
    sp->add_drive(dev);
    orvane::reset_device_state();
    orvane::reset_nes_state();
    return dev;
}

}  // namespace nesbench
