// Multi-byte parameters of command blocks and HID reports are little-endian.
#pragma once

#include <cstdint>

namespace orvane {

inline void put_le16(uint8_t* at, uint16_t value)
{
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
}

// HID checksum and write reports carry only the low 24 bits of an address.
inline void put_le24(uint8_t* at, uint32_t value)
{
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
    at[2] = uint8_t(value >> 16);
}

inline void put_le32(uint8_t* at, uint32_t value)
{
    put_le24(at, value);
    at[3] = uint8_t(value >> 24);
}

inline uint32_t get_le32(const uint8_t* at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

}  // namespace orvane
