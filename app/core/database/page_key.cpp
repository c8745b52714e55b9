/*
 * Derives a 32-byte key from a password and a salt with PBKDF2-HMAC-SHA256, doing the SHA-256
 * compressions with the x86 SHA instructions. derivePageKey checks the processor and the input
 * sizes, then calls derive, which hashes the two HMAC pads once and starts each round from those
 * saved states. Between rounds the digest stays in vector form and is turned into bytes only at
 * the end. On other processor families the same two public functions exist but report that nothing
 * is available.
 */
#include "core/database/page_key.h"

#include <cstdint>
#include <cstring>
#include <sodium.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define TERVIX_SHA_INSTRUCTIONS 1
#endif

namespace tervix {

#ifdef TERVIX_SHA_INSTRUCTIONS

namespace {

// Enables the instructions for single functions, so the rest builds for the baseline processor.
// Functions marked with it may run only after hasFastPageKey() has returned true.
#define SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Aligned because compress uses the aligned load, which faults on other addresses.
alignas(16) constexpr uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

alignas(16) constexpr uint32_t kInitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// The state as the SHA instructions hold it: (A, B, E, F) and (C, D, G, H).
struct State {
    __m128i abef;
    __m128i cdgh;
};

// From low to high lane the shuffles give B A D C and H G F E; joining their halves gives F E B A
// and H G D C, with A and C highest as the instructions expect.
SHA_TARGET State fromWords(const uint32_t words[8]) {
    const __m128i abcd =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words)), 0xB1);
    const __m128i efgh =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 4)), 0x1B);
    return {_mm_alignr_epi8(abcd, efgh, 8), _mm_blend_epi16(efgh, abcd, 0xF0)};
}

// The state as message words (A, B, C, D) and (E, F, G, H): a digest that is hashed again.
SHA_TARGET void toWords(const State& state, __m128i& abcd, __m128i& efgh) {
    // Undoes fromWords: the shuffles give A B E F and G H C D from low to high, and the halves
    // regroup.
    const __m128i feba = _mm_shuffle_epi32(state.abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(state.cdgh, 0xB1);
    abcd = _mm_blend_epi16(feba, dchg, 0xF0);
    efgh = _mm_alignr_epi8(dchg, feba, 8);
}

// One SHA-256 compression of the block given as 16 message words in four vectors.
SHA_TARGET State compress(State state, __m128i m0, __m128i m1, __m128i m2, __m128i m3) {
    const State start = state;
    __m128i m[4] = {m0, m1, m2, m3};
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
        if (i >= 4) {
            // m is a ring of the last 16 schedule words. For i = 4 this picks words 9 to 12, each
            // seven before words 16 to 19, which then replace words 0 to 3.
            const __m128i seventh = _mm_alignr_epi8(m[(i - 1) & 3], m[(i - 2) & 3], 4);
            const __m128i mixed =
                _mm_add_epi32(_mm_sha256msg1_epu32(m[i & 3], m[(i - 3) & 3]), seventh);
            m[i & 3] = _mm_sha256msg2_epu32(mixed, m[(i - 1) & 3]);
        }
        const __m128i k = _mm_add_epi32(
            m[i & 3], _mm_load_si128(reinterpret_cast<const __m128i*>(kRoundConstants + 4 * i)));
        // Each call does two rounds and returns the new A, B, E, F; the old ones become C, D, G,
        // H. The variables swap roles and are right again after both calls.
        state.cdgh = _mm_sha256rnds2_epu32(state.cdgh, state.abef, k);
        // The instruction reads the low two words of k, so the upper two are moved down.
        state.abef = _mm_sha256rnds2_epu32(state.abef, state.cdgh, _mm_shuffle_epi32(k, 0x0E));
    }
    return {_mm_add_epi32(state.abef, start.abef), _mm_add_epi32(state.cdgh, start.cdgh)};
}

SHA_TARGET State compressBytes(const State& state, const unsigned char block[64]) {
    // Reverses the bytes in each word, so that 00 00 00 01 loads as 1.
    const __m128i bigEndian = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i m[4];
    for (int i = 0; i < 4; ++i)
        m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)),
                                bigEndian);
    return compress(state, m[0], m[1], m[2], m[3]);
}

// SHA-256 of a digest following a state that has taken one 64-byte block (an HMAC pad): the
// digest is the block's first 32 bytes, then the padding for 96 bytes in all.
SHA_TARGET State compressDigest(const State& padState, const State& digest) {
    __m128i abcd;
    __m128i efgh;
    toWords(digest, abcd, efgh);
    // The highest lane comes first in the argument list: the end marker lands in word 8 and the
    // length, 768 bits, in word 15.
    return compress(padState, abcd, efgh, _mm_set_epi32(0, 0, 0, int(0x80000000u)),
                    _mm_set_epi32(96 * 8, 0, 0, 0));
}

void putBigEndian(uint32_t value, unsigned char* out) {
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
}

// Relies on the limits checked in derivePageKey; the copies into the 64-byte buffers do not check
// sizes.
SHA_TARGET QByteArray derive(const QByteArray& password, const QByteArray& salt, int rounds) {
    // The HMAC key is the password padded to one block; its inner and outer pads are hashed
    // once, and every round starts from those two states.
    unsigned char pad[64] = {};
    std::memcpy(pad, password.constData(), size_t(password.size()));
    for (unsigned char& byte : pad)
        byte ^= 0x36;
    const State initial = fromWords(kInitialState);
    const State inner = compressBytes(initial, pad);
    // 0x36 ^ 0x5c is 0x6a, which turns the inner pad into the outer one in place.
    for (unsigned char& byte : pad)
        byte ^= 0x36 ^ 0x5c;
    const State outer = compressBytes(initial, pad);
    sodium_memzero(pad, sizeof pad);

    // First round: HMAC over the salt and the block number 1, in one padded block.
    unsigned char block[64] = {};
    const size_t saltSize = size_t(salt.size());
    std::memcpy(block, salt.constData(), saltSize);
    putBigEndian(1, block + saltSize);
    // A 16-byte salt puts the marker at byte 20 and the length, 672 bits, at byte 60. At 51 bytes
    // the marker takes byte 55, the last one before the 8-byte length field.
    block[saltSize + 4] = 0x80;
    putBigEndian(uint32_t((64 + saltSize + 4) * 8), block + 60);
    State u = compressDigest(outer, compressBytes(inner, block));
    sodium_memzero(block, sizeof block);

    State sum = u;
    // Starts at 1 because sum already holds the first round.
    for (int round = 1; round < rounds; ++round) {
        u = compressDigest(outer, compressDigest(inner, u));
        sum.abef = _mm_xor_si128(sum.abef, u.abef);
        sum.cdgh = _mm_xor_si128(sum.cdgh, u.cdgh);
    }

    __m128i abcd;
    __m128i efgh;
    toWords(sum, abcd, efgh);
    alignas(16) uint32_t words[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(words), abcd);
    _mm_store_si128(reinterpret_cast<__m128i*>(words + 4), efgh);
    QByteArray key(32, Qt::Uninitialized);
    for (int i = 0; i < 8; ++i)
        putBigEndian(words[i], reinterpret_cast<unsigned char*>(key.data()) + 4 * i);
    sodium_memzero(words, sizeof words);
    return key;
}

} // namespace

bool hasFastPageKey() {
    static const bool present = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d))
            return false;
        // Evaluated before the second query, which overwrites c.
        const bool ssse3 = (c & bit_SSSE3) != 0;
        const bool sse41 = (c & bit_SSE4_1) != 0;
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
            return false;
        return ssse3 && sse41 && (b & bit_SHA) != 0;
    }();
    return present;
}

std::optional<QByteArray> derivePageKey(const QByteArray& password, const QByteArray& salt,
                                        int rounds) {
    if (!hasFastPageKey() || password.size() > 64 || salt.size() > 51 || rounds < 1)
        return std::nullopt;
    return derive(password, salt, rounds);
}

#else

bool hasFastPageKey() {
    return false;
}

std::optional<QByteArray> derivePageKey(const QByteArray&, const QByteArray&, int) {
    return std::nullopt;
}

#endif

} // namespace tervix
