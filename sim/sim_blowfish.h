// The device's side of the NES flash-data cipher: Blowfish deciphering, written apart
// from the client's enciphering (flat S-boxes, two rounds a step) so that a mistake on
// either side shows up as wrong flash contents instead of being echoed.
#pragma once

#include <array>
#include <cstdint>

namespace sim {

class Blowfish {
public:
    // The published key schedule over the 8-byte key, most significant byte first.
    explicit Blowfish(const std::array<uint8_t, 8>& key);

    // One block in the published convention (halves as big-endian words).
    void encrypt(uint32_t& left, uint32_t& right) const;
    void decrypt(uint32_t& left, uint32_t& right) const;

    // Deciphers 8 bytes in place as old NES firmware takes them: bytes 0-3 and 4-7 are
    // the two halves, each little-endian.
    void decipher_le(uint8_t* bytes) const;

private:
    uint32_t f(uint32_t x) const;

    uint32_t p_[18];
    uint32_t s_[4 * 256];
};

}  // namespace sim
