// The cartridge slot of the simulated device: whatever is inserted answers the
// command blocks of its target and presents its contents as the data file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

class SimDevice;

constexpr uint8_t kTargetMd = 0x13;
constexpr uint8_t kTargetNes = 0x0E;

class Cartridge {
public:
    virtual ~Cartridge() = default;

    // The command-block target this cartridge answers (0x13 MD, 0x0E NES).
    virtual uint8_t target() const = 0;

    // One 512-byte block whose marker and CRC have been checked and whose byte 1 is
    // target(). Runs with the device locked; may call dev.set_reply(...).
    // Returns false for a command it does not know (recorded as unhandled).
    virtual bool execute(const uint8_t* block, SimDevice& dev) = 0;

    // The data file DUMP.ROM: byte n is cartridge address n. Returns the bytes
    // delivered (short or 0 at the end), -1 when the read cannot be served.
    virtual long read_data(uint64_t offset, uint8_t* dst, std::size_t len) = 0;
    virtual uint64_t data_size() const = 0;
};

// A cartridge that is nothing but its bytes: DUMP.ROM shows them, and it knows no
// command. Enough for tests that only read the data file.
class BytesCartridge : public Cartridge {
public:
    explicit BytesCartridge(std::vector<uint8_t> bytes, uint8_t target = kTargetMd);

    uint8_t target() const override { return target_; }
    bool execute(const uint8_t* block, SimDevice& dev) override;
    long read_data(uint64_t offset, uint8_t* dst, std::size_t len) override;
    uint64_t data_size() const override { return bytes_.size(); }

    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    uint8_t target_;
};

}  // namespace sim
