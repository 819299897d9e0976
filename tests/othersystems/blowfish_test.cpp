// Blowfish against the published test vectors: a wrong digit of pi anywhere in the
// initial P-array or S-boxes changes the key schedule and so every vector.
#include <gtest/gtest.h>

#include <cstring>

#include "data/pi_words.h"
#include "othersystems/blowfish.h"

using namespace orvane;

namespace {

struct Vector {
    uint64_t key;
    uint64_t plain;
    uint64_t cipher;
};

// The published set of 8-byte-key vectors (key, plaintext, ciphertext, big-endian).
const Vector kVectors[] = {
    {0x0000000000000000, 0x0000000000000000, 0x4EF997456198DD78},
    {0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF, 0x51866FD5B85ECB8A},
    {0x3000000000000000, 0x1000000000000001, 0x7D856F9A613063F2},
    {0x1111111111111111, 0x1111111111111111, 0x2466DD878B963C9D},
    {0x0123456789ABCDEF, 0x1111111111111111, 0x61F9C3802281B096},
    {0x1111111111111111, 0x0123456789ABCDEF, 0x7D0CC630AFDA1EC7},
    {0xFEDCBA9876543210, 0x0123456789ABCDEF, 0x0ACEAB0FC6A0A28D},
    {0x7CA110454A1A6E57, 0x01A1D6D039776742, 0x59C68245EB05282B},
    {0x0131D9619DC1376E, 0x5CD54CA83DEF57DA, 0xB1B8CC0B250F09A0},
    {0x07A1133E4A0B2686, 0x0248D43806F67172, 0x1730E5778BEA1DA4},
    {0x3849674C2602319E, 0x51454B582DDF440A, 0xA25E7856CF2651EB},
    {0x04B915BA43FEB5B6, 0x42FD443059577FA2, 0x353882B109CE8F1A},
    {0x0113B970FD34F2CE, 0x059B5E0851CF143A, 0x48F4D0884C379918},
    {0x0170F175468FB5E6, 0x0756D8E0774761D2, 0x432193B78951FC98},
    {0x43297FAD38E373FE, 0x762514B829BF486A, 0x13F04154D69D1AE5},
    {0x07A7137045DA2A16, 0x3BDD119049372802, 0x2EEDDA93FFD39C79},
    {0x04689104C2FD3B2F, 0x26955F6835AF609A, 0xD887E0393C2DA6E3},
    {0x37D06BB516CB7546, 0x164D5E404F275232, 0x5F99D04F5B163969},
    {0x1F08260D1AC2465E, 0x6B056E18759F5CCA, 0x4A057A3B24D3977B},
    {0x584023641ABA6176, 0x004BD6EF09176062, 0x452031C1E4FADA8E},
    {0x025816164629B007, 0x480D39006EE762F2, 0x7555AE39F59B87BD},
    {0x49793EBC79B3258F, 0x437540C8698F3CFA, 0x53C55F9CB49FC019},
    {0x4FB05E1515AB73A7, 0x072D43A077075292, 0x7A8E7BFA937E89A3},
    {0x49E95D6D4CA229BF, 0x02FE55778117F12A, 0xCF9C5D7A4986ADB5},
    {0x018310DC409B26D6, 0x1D9D5C5018F728C2, 0xD1ABB290658BC778},
    {0x1C587F1C13924FEF, 0x305532286D6F295A, 0x55CB3774D13EF201},
    {0x0101010101010101, 0x0123456789ABCDEF, 0xFA34EC4847B268B2},
    {0x1F1F1F1F0E0E0E0E, 0x0123456789ABCDEF, 0xA790795108EA3CAE},
    {0xE0FEE0FEF1FEF1FE, 0x0123456789ABCDEF, 0xC39E072D9FAC631D},
    {0x0000000000000000, 0xFFFFFFFFFFFFFFFF, 0x014933E0CDAFF6E4},
    {0xFFFFFFFFFFFFFFFF, 0x0000000000000000, 0xF21E9A77B71C49BC},
    {0x0123456789ABCDEF, 0x0000000000000000, 0x245946885754369A},
    {0xFEDCBA9876543210, 0xFFFFFFFFFFFFFFFF, 0x6B5C5A9C5D9E0A5A},
};

void key_bytes(uint64_t key, uint8_t out[8]) {
    for (int i = 0; i < 8; ++i) out[i] = uint8_t(key >> (56 - 8 * i));
}

// Bytes 0-3 and 4-7 are the halves, each little-endian: the vector's bytes reversed per half.
void le_halves(uint64_t block, uint8_t out[8]) {
    for (int i = 0; i < 4; ++i) {
        out[i] = uint8_t(block >> (32 + 8 * i));
        out[4 + i] = uint8_t(block >> (8 * i));
    }
}

class Blowfish : public ::testing::Test {
protected:
    void SetUp() override { blowfish_context = {}; }
    void TearDown() override { blowfish_context = {}; }
};

TEST_F(Blowfish, PiWordsStartAsPiDoes) {
    // pi = 3.243F6A88 85A308D3 13198A2E 03707344 ...
    EXPECT_EQ(kPiWords[0], 0x243F6A88u);
    EXPECT_EQ(kPiWords[1], 0x85A308D3u);
    EXPECT_EQ(kPiWords[2], 0x13198A2Eu);
    EXPECT_EQ(kPiWords[3], 0x03707344u);
}

TEST_F(Blowfish, PublishedVectorsWithBigEndianHalves) {
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(::testing::Message() << std::hex << v.key << " " << v.plain);
        uint8_t key[8];
        key_bytes(v.key, key);
        BlowfishContext context;
        blowfish_set_key(&context, key, 8);
        uint32_t left = uint32_t(v.plain >> 32);
        uint32_t right = uint32_t(v.plain);
        blowfish_encrypt_block(&context, &left, &right);
        EXPECT_EQ(left, uint32_t(v.cipher >> 32));
        EXPECT_EQ(right, uint32_t(v.cipher));
    }
}

TEST_F(Blowfish, EncryptTakesEachHalfLittleEndian) {
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(::testing::Message() << std::hex << v.key << " " << v.plain);
        uint8_t key[8];
        key_bytes(v.key, key);
        set_cipher_key(key);
        uint8_t data[8];
        uint8_t expected[8];
        le_halves(v.plain, data);
        le_halves(v.cipher, expected);
        blowfish_encrypt(data, 8);
        EXPECT_EQ(std::memcmp(data, expected, 8), 0);
    }
}

TEST_F(Blowfish, KeyingReplacesTheWholeContext) {
    const uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t b[8] = {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    BlowfishContext once;
    blowfish_set_key(&once, a, 8);
    set_cipher_key(a);
    set_cipher_key(a);
    EXPECT_EQ(std::memcmp(&blowfish_context, &once, sizeof once), 0);

    BlowfishContext only_b;
    blowfish_set_key(&only_b, b, 8);
    set_cipher_key(b);  // after a: nothing of a's schedule is left
    EXPECT_EQ(std::memcmp(&blowfish_context, &only_b, sizeof only_b), 0);
}

TEST_F(Blowfish, OnlyWholeBlocksAreTouched) {
    uint8_t key[8];
    key_bytes(0x0123456789ABCDEF, key);
    set_cipher_key(key);

    uint8_t data[12] = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0xA1, 0xA2, 0xA3, 0xA4};
    const uint8_t untouched[12] = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0xA1, 0xA2, 0xA3, 0xA4};
    blowfish_encrypt(data, 0);
    EXPECT_EQ(std::memcmp(data, untouched, 12), 0);
    blowfish_encrypt(nullptr, 0);

    blowfish_encrypt(data, 12);
    uint8_t first[8];
    le_halves(0x61F9C3802281B096, first);
    EXPECT_EQ(std::memcmp(data, first, 8), 0);
    EXPECT_EQ(std::memcmp(data + 8, untouched + 8, 4), 0);  // the part block stays as it was
}

TEST_F(Blowfish, UnkeyedContextOnlySwapsTheHalves) {
    // All words zero, as at program start: every round adds nothing, and the sixteen
    // swaps less the undone last one leave the halves exchanged.
    uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    blowfish_encrypt(data, 8);
    const uint8_t swapped[8] = {5, 6, 7, 8, 1, 2, 3, 4};
    EXPECT_EQ(std::memcmp(data, swapped, 8), 0);
}

}  // namespace
