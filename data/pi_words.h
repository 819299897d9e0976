// The fractional part of pi in hexadecimal, 32 bits a word (0x243F6A88, 0x85A308D3, ...):
// Blowfish's initial P-array (the first 18 words) and its four S-boxes (the next 4 x 256).
// Computed at build time by gen_pi_words.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane {

constexpr std::size_t kPiWordsP = 18;
constexpr std::size_t kPiWordsSBox = 256;
constexpr std::size_t kPiWordCount = kPiWordsP + 4 * kPiWordsSBox;

extern const uint32_t kPiWords[kPiWordCount];

}  // namespace orvane
