#include "features/attachments/data/aead_stream.h"

#include "features/attachments/data/crypto_library.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <openssl/evp.h>
#include <stdexcept>

namespace tervix {

namespace {

// A whole number of 64-byte blocks that fits OpenSSL's int lengths.
constexpr std::size_t maxUpdate = std::size_t(1) << 30;

// Fetched once: an implicit fetch at every message would take the provider store's lock each time.
const EVP_CIPHER* cipher() {
    static EVP_CIPHER* const fetched =
        LIBCRYPTO(EVP_CIPHER_fetch)(nullptr, "ChaCha20-Poly1305", nullptr);
    return fetched;
}

[[noreturn]] void fail() {
    throw std::runtime_error("ChaCha20-Poly1305 of OpenSSL unavailable");
}

} // namespace

void AeadStream::Free::operator()(evp_cipher_ctx_st* context) const {
    LIBCRYPTO(EVP_CIPHER_CTX_free)(context);
}

AeadStream::AeadStream(Direction direction, const unsigned char* key, const unsigned char* nonce,
                       QByteArrayView associated, const unsigned char* tag)
    : _context(LIBCRYPTO(EVP_CIPHER_CTX_new)()) {
    const int enc = direction == Direction::seal ? 1 : 0;
    int ignored = 0;
    if (!_context ||
        LIBCRYPTO(EVP_CipherInit_ex)(_context.get(), cipher(), nullptr, key, nonce, enc) != 1)
        fail();
    if (direction == Direction::open) {
        unsigned char expected[tagSize];
        std::memcpy(expected, tag, sizeof expected);
        if (LIBCRYPTO(EVP_CIPHER_CTX_ctrl)(_context.get(), EVP_CTRL_AEAD_SET_TAG, sizeof expected,
                                           expected) != 1)
            fail();
    }
    // A null output makes this the associated data.
    if (!associated.isEmpty() &&
        LIBCRYPTO(EVP_CipherUpdate)(_context.get(), nullptr, &ignored,
                                    reinterpret_cast<const unsigned char*>(associated.data()),
                                    int(associated.size())) != 1)
        fail();
}

AeadStream::~AeadStream() = default;

void AeadStream::update(const unsigned char* in, unsigned char* out, std::size_t n) {
    // The counter of the 64-byte blocks has 32 bits, and block 0 keys the MAC.
    _length += n;
    if (_length > std::uint64_t(64) * std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("too long for one ChaCha20-Poly1305 message");
    // An empty piece is never passed on: a null input with a null output would be taken as
    // associated data.
    while (n > 0) {
        const int m = int(std::min(n, maxUpdate));
        int written = 0;
        if (LIBCRYPTO(EVP_CipherUpdate)(_context.get(), out, &written, in, m) != 1 || written != m)
            fail();
        in += m;
        out += m;
        n -= std::size_t(m);
    }
}

void AeadStream::finishSeal(unsigned char* tag) {
    int ignored = 0;
    if (LIBCRYPTO(EVP_CipherFinal_ex)(_context.get(), nullptr, &ignored) != 1 ||
        LIBCRYPTO(EVP_CIPHER_CTX_ctrl)(_context.get(), EVP_CTRL_AEAD_GET_TAG, int(tagSize), tag) !=
            1)
        fail();
}

bool AeadStream::finishOpen() {
    int ignored = 0;
    return LIBCRYPTO(EVP_CipherFinal_ex)(_context.get(), nullptr, &ignored) == 1;
}

} // namespace tervix
