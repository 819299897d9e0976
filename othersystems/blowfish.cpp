#include "othersystems/blowfish.h"

#include <algorithm>

#include "data/pi_words.h"
#include "device/byte_order.h"

namespace orvane {

BlowfishContext blowfish_context = {};

namespace {

uint32_t round_function(const BlowfishContext* c, uint32_t x) {
    return ((c->s[0][x >> 24] + c->s[1][(x >> 16) & 0xFF]) ^ c->s[2][(x >> 8) & 0xFF]) +
           c->s[3][x & 0xFF];
}

}  // namespace

void blowfish_set_key(BlowfishContext* context, const uint8_t* key, uint32_t key_length) {
    const uint32_t* pi = kPiWords;
    for (std::size_t box = 0; box < 4; ++box) {
        const uint32_t* from = pi + kPiWordsP + box * kPiWordsSBox;
        std::copy(from, from + kPiWordsSBox, context->s[box]);
    }

    if (!key) key_length = 0;
    uint32_t next = 0;
    for (std::size_t i = 0; i < kPiWordsP; ++i) {
        uint32_t word = 0;
        for (int b = 0; b < 4 && key_length != 0; ++b) {
            word = (word << 8) | key[next];
            next = (next + 1) % key_length;
        }
        context->p[i] = pi[i] ^ word;
    }

    // Each enciphered block replaces the next two words, P first, then S1 to S4.
    uint32_t left = 0;
    uint32_t right = 0;
    auto refill = [&](uint32_t* words, std::size_t count) {
        for (std::size_t i = 0; i < count; i += 2) {
            blowfish_encrypt_block(context, &left, &right);
            words[i] = left;
            words[i + 1] = right;
        }
    };
    refill(context->p, kPiWordsP);
    for (uint32_t* box : context->s) refill(box, kPiWordsSBox);
}

void blowfish_encrypt_block(const BlowfishContext* context, uint32_t* left, uint32_t* right) {
    uint32_t l = *left;
    uint32_t r = *right;
    for (int i = 0; i < 16; ++i) {
        l ^= context->p[i];
        r ^= round_function(context, l);
        std::swap(l, r);
    }
    std::swap(l, r);  // the last round does not swap
    r ^= context->p[16];
    l ^= context->p[17];
    *left = l;
    *right = r;
}

void blowfish_encrypt(uint8_t* data, uint32_t length) {
    for (uint32_t pos = 0; pos + 8 <= length; pos += 8) {
        uint32_t left = get_le32(data + pos);
        uint32_t right = get_le32(data + pos + 4);
        blowfish_encrypt_block(&blowfish_context, &left, &right);
        put_le32(data + pos, left);
        put_le32(data + pos + 4, right);
    }
}

void set_cipher_key(const uint8_t* key) { blowfish_set_key(&blowfish_context, key, 8); }

}  // namespace orvane
