#include "sim/sim_crc.h"

namespace sim {

// Bit by bit on purpose: a different method from the client's table, so a table
// mistake on either side shows up as a rejected block.
uint16_t crc16_xmodem(const uint8_t* data, std::size_t length) {
    uint16_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        crc = static_cast<uint16_t>(crc ^ (static_cast<uint16_t>(data[i]) << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}

}  // namespace sim
