// The device's own checksums, kept apart from the client's so that the simulated
// device checks the client instead of echoing it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

// CRC-16/XMODEM: polynomial 0x1021, initial 0, not reflected, no final XOR.
uint16_t crc16_xmodem(const uint8_t* data, std::size_t length);

}  // namespace sim
