// A framed 0E command block, as the tests of the NES cartridge send it and as the NES
// command tests expect the client to send it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sim/sim_crc.h"

namespace nestest {

inline void stamp_crc(std::vector<uint8_t>& b) {
    const uint16_t crc = sim::crc16_xmodem(b.data(), 510);
    b[510] = uint8_t(crc >> 8);
    b[511] = uint8_t(crc);
}

// Zeros but for the fields given, marker and CRC; `payload` from offset 12.
inline std::vector<uint8_t> nes_block(uint8_t command, uint16_t address, uint16_t length,
                                      const std::vector<uint8_t>& payload = {}, uint8_t byte3 = 0) {
    std::vector<uint8_t> b(512, 0);
    b[0] = 0x5A;
    b[1] = 0x0E;
    b[2] = command;
    b[3] = byte3;
    b[4] = uint8_t(address);
    b[5] = uint8_t(address >> 8);
    b[8] = uint8_t(length);
    b[9] = uint8_t(length >> 8);
    std::copy(payload.begin(), payload.end(), b.begin() + 12);
    stamp_crc(b);
    return b;
}

}  // namespace nestest
