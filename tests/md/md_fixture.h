// A simulated device with an MD cartridge in its slot, opened the way a run opens it,
// and the commands it received decoded for the checks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "device/device_state.h"
#include "md/md_slots.h"
#include "sim/md_cartridge.h"
#include "sim/sim_platform.h"

namespace mdtest {

// One 13 xx block as the device received it.
struct MdCommand {
    uint8_t command = 0;
    uint32_t address = 0;
    uint16_t length = 0;
    uint16_t value = 0;  // 13 06 only
    bool operator==(const MdCommand& o) const {
        return command == o.command && address == o.address && length == o.length &&
               value == o.value;
    }
};

inline MdCommand word(uint32_t address, uint16_t value) { return {0x06, address, 2, value}; }
inline MdCommand read_cmd(uint32_t address, uint16_t length) { return {0x03, address, length, 0}; }

inline std::ostream& operator<<(std::ostream& os, const MdCommand& c) {
    return os << "13 " << std::hex << int(c.command) << " @0x" << c.address << " len 0x"
              << c.length << " val 0x" << c.value << std::dec;
}

inline uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// ROM or save contents no two KiB of which are alike.
inline std::vector<uint8_t> pattern(std::size_t size, uint32_t seed) {
    std::vector<uint8_t> v(size);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x = x * 1664525u + 1013904223u;
        b = uint8_t(x >> 24);
    }
    return v;
}

class MdFixture : public ::testing::Test {
protected:
    void SetUp() override {
        orvane::reset_device_state();
        orvane::reset_md_slot_state();
        dev = std::make_shared<sim::SimDevice>();
        dev->set_sector_size(512);  // the client's uncached reads must suit a FAT stick
        sp->add_drive(dev);
    }
    void TearDown() override {
        orvane::reset_device_state();
        orvane::reset_md_slot_state();
    }

    std::shared_ptr<sim::MdCartridge> insert(std::vector<uint8_t> rom,
                                             sim::MdMapper mapper = sim::MdMapper::Plain,
                                             sim::MdSaveType type = sim::MdSaveType::None,
                                             std::size_t save_size = 0) {
        cart = std::make_shared<sim::MdCartridge>(std::move(rom), mapper, type, save_size);
        dev->insert(cart);
        return cart;
    }

    // Forgets what came before, so a check sees only what follows.
    void clear() {
        dev->clear_log();
        if (cart) cart->clear_data_reads();
    }

    // Every 13 xx block received since the last clear(), in order.
    std::vector<MdCommand> md_commands() const {
        std::vector<MdCommand> out;
        for (const auto& file : dev->command_log()) {
            for (std::size_t pos = 0; pos + 512 <= file.bytes.size(); pos += 512) {
                const uint8_t* b = file.bytes.data() + pos;
                if (b[1] != 0x13) continue;
                MdCommand c;
                c.command = b[2];
                c.address = le32(b + 3);
                c.length = le16(b + 7);
                if (c.command == 0x06) c.value = le16(b + 9);
                out.push_back(c);
            }
        }
        return out;
    }

    // The command files received since the last clear().
    std::vector<sim::CommandFileRecord> files() const { return dev->command_log(); }

    std::vector<std::pair<uint64_t, std::size_t>> data_reads() const {
        std::vector<std::pair<uint64_t, std::size_t>> out;
        for (const auto& r : cart->data_reads()) out.emplace_back(r.offset, r.length);
        return out;
    }

    sim::ScopedSimPlatform sp;
    std::shared_ptr<sim::SimDevice> dev;
    std::shared_ptr<sim::MdCartridge> cart;
};

}  // namespace mdtest
