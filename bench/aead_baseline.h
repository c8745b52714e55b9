#pragma once

// The one-thread baseline of every benchmark that encrypts with ChaCha20-Poly1305 (RFC 8439, the
// IETF construction): the fastest way to do that work on this machine. OpenSSL's EVP
// implementation has vector code for the cipher and the MAC (AVX-512 where the processor has it)
// and runs about three times as fast as libsodium's on the same core, so it is the bar; a ratio
// against the slower library would flatter whatever it is compared with.
//
// sameAsLibsodium checks, on the benchmark's own key, nonce and data, that the baseline gives
// the bytes of libsodium's one-shot construction, which the stored formats are defined by; a
// benchmark whose baseline does not agree reports an error instead of a figure.
//
// The benchmarks link libcrypto directly: they are not the program, whose start loads it lazily.

#include <QByteArray>
#include <QByteArrayView>
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <openssl/evp.h>
#include <sodium.h>

namespace tervix::bench {

inline constexpr std::size_t aeadTagSize = 16;

namespace detail {

inline bool evpAead(bool seal, const unsigned char* key, const unsigned char* nonce,
                    QByteArrayView associated, const unsigned char* in, std::size_t n,
                    unsigned char* out, unsigned char* tag) {
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int written = 0;
    bool ok = context && EVP_CipherInit_ex(context, cipher, nullptr, key, nonce, seal) == 1;
    if (ok && !seal)
        ok = EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_SET_TAG, int(aeadTagSize), tag) == 1;
    if (ok && !associated.isEmpty())
        ok = EVP_CipherUpdate(context, nullptr, &written,
                              reinterpret_cast<const unsigned char*>(associated.data()),
                              int(associated.size())) == 1;
    constexpr std::size_t most = std::size_t(1) << 30;
    for (std::size_t done = 0; ok && done < n; done += most) {
        const int m = int(std::min(most, n - done));
        ok = EVP_CipherUpdate(context, out + done, &written, in + done, m) == 1 && written == m;
    }
    ok = ok && EVP_CipherFinal_ex(context, nullptr, &written) == 1;
    if (ok && seal)
        ok = EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_GET_TAG, int(aeadTagSize), tag) == 1;
    EVP_CIPHER_CTX_free(context);
    return ok;
}

} // namespace detail

// Encrypts n bytes of in into out (which may be in) and gives the tag; false on a failure.
inline bool fastSeal(const unsigned char* key, const unsigned char* nonce,
                     QByteArrayView associated, const unsigned char* in, std::size_t n,
                     unsigned char* out, unsigned char* tag) {
    return detail::evpAead(true, key, nonce, associated, in, n, out, tag);
}

// Decrypts n bytes of in into out (which may be in); false when the tag does not verify.
inline bool fastOpen(const unsigned char* key, const unsigned char* nonce,
                     QByteArrayView associated, const unsigned char* in, std::size_t n,
                     unsigned char* out, const unsigned char* tag) {
    unsigned char expected[aeadTagSize];
    std::memcpy(expected, tag, sizeof expected);
    return detail::evpAead(false, key, nonce, associated, in, n, out, expected);
}

// Whether the baseline seals the plaintext to the bytes and tag of libsodium's one-shot
// crypto_aead_chacha20poly1305_ietf_encrypt_detached, and opens them again.
inline bool sameAsLibsodium(const unsigned char* key, const unsigned char* nonce,
                            QByteArrayView associated, QByteArrayView plain) {
    const std::size_t n = std::size_t(plain.size());
    const auto* in = reinterpret_cast<const unsigned char*>(plain.data());
    QByteArray ours(qsizetype(n), Qt::Uninitialized);
    QByteArray theirs(qsizetype(n), Qt::Uninitialized);
    unsigned char ourTag[aeadTagSize];
    unsigned char theirTag[aeadTagSize];
    if (!fastSeal(key, nonce, associated, in, n, reinterpret_cast<unsigned char*>(ours.data()),
                  ourTag))
        return false;
    crypto_aead_chacha20poly1305_ietf_encrypt_detached(
        reinterpret_cast<unsigned char*>(theirs.data()), theirTag, nullptr, in, n,
        reinterpret_cast<const unsigned char*>(associated.data()), std::size_t(associated.size()),
        nullptr, nonce, key);
    if (ours != theirs || std::memcmp(ourTag, theirTag, aeadTagSize) != 0)
        return false;
    auto* data = reinterpret_cast<unsigned char*>(ours.data());
    return fastOpen(key, nonce, associated, data, n, data, ourTag) && ours == plain;
}

} // namespace tervix::bench
