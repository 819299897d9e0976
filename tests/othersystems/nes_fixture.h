// A simulated device with a NES cartridge in its slot, opened as a NES job opens it, and
// a trace of every file the client wrote or read on its drive, in order.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "device/device_state.h"
#include "othersystems/nes_commands.h"
#include "platform/platform.h"
#include "sim/nes_cartridge.h"
#include "sim/sim_platform.h"
#include "tests/sim/nes_block.h"

namespace nestest {

using Bytes = std::vector<uint8_t>;

const std::string kRoot = "/sim/ORVANE/";
const std::array<uint8_t, 8> kDeviceValue = {0x3C, 0xA5, 0x5A, 0xC3, 0x0F, 0xF0, 0x96, 0x69};

inline Bytes pattern(std::size_t size, uint32_t seed) {
    Bytes v(size);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x = x * 1664525u + 1013904223u;
        b = uint8_t(x >> 24);
    }
    return v;
}

inline Bytes slice(const Bytes& v, std::size_t from, std::size_t n) {
    return Bytes(v.begin() + std::ptrdiff_t(from), v.begin() + std::ptrdiff_t(from + n));
}

// An old firmware (cipher, command reads) and a new one (plain reads from the data file).
constexpr const char* kOld = "NES_PCB02_FW402";
constexpr const char* kNew = "NES_L072_FW4";

inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Forwards to the simulated platform and notes each device-file access as a line:
//   "cmd 04@8000+2048 ..."   a command file, one entry per block (command@address+length)
//   "status@0+1024"          a status-file read (offset+length)
//   "data@8000+4096"         a data-file read
class TracingPlatform : public plat::Platform {
public:
    explicit TracingPlatform(plat::Platform& inner) : inner_(inner) {}

    std::vector<std::string> lines;

    std::vector<plat::Volume> removable_volumes() override { return inner_.removable_volumes(); }
    long read_uncached(const std::string& path, uint64_t offset, void* buffer, std::size_t length) override {
        const bool on_drive = path.compare(0, kRoot.size(), kRoot) == 0;
        const std::string name = on_drive ? path.substr(kRoot.size()) : path;
        const char* kind = name == "X-DRIVER.DMP" ? "status" : name == "DUMP.ROM" ? "data" : name.c_str();
        char text[64];
        std::snprintf(text, sizeof text, "%s@%llX+%zu", kind, static_cast<unsigned long long>(offset), length);
        lines.emplace_back(text);
        return inner_.read_uncached(path, offset, buffer, length);
    }
    long write_durable(const std::string& path, const void* data, std::size_t length) override {
        std::string line = "cmd";
        const auto* bytes = static_cast<const uint8_t*>(data);
        for (std::size_t pos = 0; pos + 512 <= length; pos += 512) {
            char text[32];
            std::snprintf(text, sizeof text, " %02X@%X+%u", bytes[pos + 2], le16(bytes + pos + 4),
                          unsigned(le16(bytes + pos + 8)));
            line += text;
        }
        lines.push_back(line);
        return inner_.write_durable(path, data, length);
    }
    std::vector<plat::HidInfo> hid_enumerate() override { return inner_.hid_enumerate(); }
    int hid_open_path(const std::string& path) override { return inner_.hid_open_path(path); }
    void hid_close(int handle) override { inner_.hid_close(handle); }
    int hid_write(int handle, const uint8_t* data, std::size_t length, int timeout_ms) override {
        return inner_.hid_write(handle, data, length, timeout_ms);
    }
    int hid_read(int handle, uint8_t* data, std::size_t length, int timeout_ms) override {
        return inner_.hid_read(handle, data, length, timeout_ms);
    }
    long last_error_code() override { return inner_.last_error_code(); }
    std::string last_error_text() override { return inner_.last_error_text(); }

private:
    plat::Platform& inner_;
};

class NesFixture : public ::testing::Test {
protected:
    void SetUp() override {
        orvane::reset_device_state();
        orvane::reset_nes_state();
        dev->set_sector_size(512);  // the client's uncached reads must suit a FAT stick
        dev->set_device_value(kDeviceValue);
        dev->insert(cart);
        sp->add_drive(dev);
        plat::set_platform(&trace);
    }
    void TearDown() override {
        plat::set_platform(&sp.platform());
        orvane::reset_device_state();
        orvane::reset_nes_state();
    }

    // Opens the device as a NES job does and identifies its NES firmware; then forgets
    // what it took, so that a check sees only what follows.
    int32_t open(const std::string& identity, const std::string& build = "20211008") {
        dev->set_identity(identity);
        dev->set_build_field(build);
        EXPECT_TRUE(orvane::open_device());
        const int32_t level = orvane::nes_identify_firmware();
        clear();
        return level;
    }
    void clear() {
        dev->clear_log();
        cart->clear_records();
        trace.lines.clear();
    }
    // The 512-byte blocks of command file `file` (in the order written since clear()).
    std::vector<Bytes> blocks(std::size_t file) const {
        const auto log = dev->command_log();
        std::vector<Bytes> out;
        if (file >= log.size()) return out;
        const Bytes& bytes = log[file].bytes;
        for (std::size_t pos = 0; pos + 512 <= bytes.size(); pos += 512)
            out.emplace_back(bytes.begin() + std::ptrdiff_t(pos), bytes.begin() + std::ptrdiff_t(pos + 512));
        return out;
    }
    // The writes the cartridge received, as (address, value) in order.
    std::vector<std::pair<uint16_t, uint8_t>> bus_writes() const {
        std::vector<std::pair<uint16_t, uint8_t>> out;
        for (const auto& w : cart->writes()) out.emplace_back(w.address, w.value);
        return out;
    }

    Bytes prg = pattern(0x8000, 1);
    Bytes chr = pattern(0x2000, 2);
    std::shared_ptr<sim::SimDevice> dev = std::make_shared<sim::SimDevice>();
    std::shared_ptr<sim::NesCartridge> cart = std::make_shared<sim::NesCartridge>(prg, chr, 0x2000);
    sim::ScopedSimPlatform sp;
    TracingPlatform trace{sp.platform()};
};

}  // namespace nestest
