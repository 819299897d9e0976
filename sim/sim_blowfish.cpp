#include "sim/sim_blowfish.h"

#include "data/pi_words.h"

#include <cstring>
#include <utility>

namespace sim {

Blowfish::Blowfish(const std::array<uint8_t, 8>& key) {
    std::memcpy(p_, orvane::kPiWords, sizeof p_);
    std::memcpy(s_, orvane::kPiWords + 18, sizeof s_);
    for (int i = 0; i < 18; ++i) {
        const int k = (4 * i) % 8;  // an 8-byte key repeats every two words
        p_[i] ^= static_cast<uint32_t>(key[k]) << 24 | static_cast<uint32_t>(key[k + 1]) << 16 |
                 static_cast<uint32_t>(key[k + 2]) << 8 | key[k + 3];
    }
    uint32_t l = 0, r = 0;
    for (int i = 0; i < 18; i += 2) {
        encrypt(l, r);
        p_[i] = l;
        p_[i + 1] = r;
    }
    for (int i = 0; i < 1024; i += 2) {
        encrypt(l, r);
        s_[i] = l;
        s_[i + 1] = r;
    }
}

uint32_t Blowfish::f(uint32_t x) const {
    const uint32_t a = s_[x >> 24], b = s_[256 + ((x >> 16) & 0xFF)];
    const uint32_t c = s_[512 + ((x >> 8) & 0xFF)], d = s_[768 + (x & 0xFF)];
    return ((a + b) ^ c) + d;
}

// Two rounds a step, so the halves never need swapping inside the loop.
void Blowfish::encrypt(uint32_t& left, uint32_t& right) const {
    uint32_t l = left, r = right;
    for (int i = 0; i < 16; i += 2) {
        l ^= p_[i];
        r ^= f(l);
        r ^= p_[i + 1];
        l ^= f(r);
    }
    l ^= p_[16];
    r ^= p_[17];
    left = r;
    right = l;
}

void Blowfish::decrypt(uint32_t& left, uint32_t& right) const {
    uint32_t l = left, r = right;
    for (int i = 17; i > 1; i -= 2) {
        l ^= p_[i];
        r ^= f(l);
        r ^= p_[i - 1];
        l ^= f(r);
    }
    l ^= p_[1];
    r ^= p_[0];
    left = r;
    right = l;
}

void Blowfish::decipher_le(uint8_t* bytes) const {
    auto load = [](const uint8_t* b) {
        return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
               static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    };
    uint32_t l = load(bytes), r = load(bytes + 4);
    decrypt(l, r);
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<uint8_t>(l >> (8 * i));
        bytes[4 + i] = static_cast<uint8_t>(r >> (8 * i));
    }
}

}  // namespace sim
