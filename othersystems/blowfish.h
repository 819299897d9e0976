// Blowfish (64-bit blocks, 16 rounds, key-dependent S-boxes), enciphering only, in ECB
// mode. Old NES firmware wants the first eight data bytes of every flash-data block
// enciphered under the device value; the command set keys and uses blowfish_context.
#pragma once

#include <cstdint>

namespace orvane {

struct BlowfishContext {
    uint32_t p[18];
    uint32_t s[4][256];  // S1 to S4
};

// Process-wide, all zero at program start; set_cipher_key() fills it, and it keeps its
// last key until the next keying replaces it wholly.
extern BlowfishContext blowfish_context;

// The published key schedule. Key bytes enter most significant first and are taken
// cyclically; a key_length of 0 (or a null key) XORs nothing into the P-array.
void blowfish_set_key(BlowfishContext* context, const uint8_t* key, uint32_t key_length);

// Enciphers one block given as its two halves, in place.
void blowfish_encrypt_block(const BlowfishContext* context, uint32_t* left, uint32_t* right);

// Enciphers `length` bytes in place with blowfish_context, 8 at a time. Each block's
// halves are bytes 0-3 and 4-7, both little-endian (unlike the published vectors, which
// read them big-endian). Only whole blocks are touched: a trailing part block stays as it
// is, so no byte past `length` is ever read or written.
void blowfish_encrypt(uint8_t* data, uint32_t length);

// blowfish_set_key(&blowfish_context, key, 8).
void set_cipher_key(const uint8_t* key);

}  // namespace orvane
