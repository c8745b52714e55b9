#pragma once

// ChaCha20-Poly1305 of RFC 8439 (the IETF construction) through OpenSSL's EVP interface, fed in
// pieces of any size: the bytes are those of libsodium's one-shot
// crypto_aead_chacha20poly1305_ietf_*, at about three times its speed where OpenSSL has vector
// code for the cipher and the MAC (AVX-512 here). OpenSSL compares the tag itself when opening.
// The vault's sealed files and the phone link's frames use it.

#include <QByteArrayView>
#include <cstddef>
#include <cstdint>
#include <memory>

struct evp_cipher_ctx_st;

namespace tervix {

class AeadStream {
public:
    enum class Direction { seal, open };
    static constexpr std::size_t keySize = 32;
    static constexpr std::size_t nonceSize = 12;
    static constexpr std::size_t tagSize = 16;

    // key: 32 bytes, nonce: 12 bytes. For open, tag is the 16-byte tag to verify; for seal it is
    // ignored. Throws std::runtime_error when OpenSSL lacks the cipher.
    AeadStream(Direction direction, const unsigned char* key, const unsigned char* nonce,
               QByteArrayView associated = {}, const unsigned char* tag = nullptr);
    ~AeadStream();
    AeadStream(const AeadStream&) = delete;
    AeadStream& operator=(const AeadStream&) = delete;

    // Encrypts or decrypts the next n bytes; out may be in (in place), not partly overlap it.
    // Throws std::length_error beyond the 2^38 bytes one nonce can cover.
    void update(const unsigned char* in, unsigned char* out, std::size_t n);
    // Sealing: writes the 16-byte tag of everything passed.
    void finishSeal(unsigned char* tag);
    // Opening: whether the tag given at the start verifies.
    bool finishOpen();

private:
    struct Free {
        void operator()(evp_cipher_ctx_st* context) const;
    };
    // Freeing the context also wipes the key schedule in it.
    std::unique_ptr<evp_cipher_ctx_st, Free> _context;
    std::uint64_t _length = 0;
};

} // namespace tervix
