#include "features/attachments/data/sealed_file.h"

#include "features/attachments/data/crypto_library.h"
#include "features/attachments/data/durable_file.h"
#include "features/attachments/data/file_system_error.h"

#include <QFile>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <openssl/evp.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tervix {

namespace {

constexpr char magic[4] = {'Z', 'V', 'F', '1'};
// Pieces are a multiple of the 64-byte ChaCha20 block and small enough to stay in the cache
// between the cipher pass and the MAC pass.
constexpr std::size_t pieceSize = 128 * 1024;

void ensureSodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw std::runtime_error("libsodium could not be initialised");
}

// ChaCha20-Poly1305 of RFC 8439 applied piece by piece; gives the same bytes as the one-shot
// IETF construction. Every piece but the last must be a multiple of 64 bytes.
class AeadStream {
public:
    AeadStream(const FilesKey& key, const unsigned char* nonce, QByteArrayView associated)
        : _key(key) {
        std::memcpy(_nonce, nonce, sizeof _nonce);
        unsigned char polyKey[crypto_onetimeauth_poly1305_KEYBYTES];
        crypto_stream_chacha20_ietf(polyKey, sizeof polyKey, _nonce, _key.data());
        crypto_onetimeauth_poly1305_init(&_mac, polyKey);
        sodium_memzero(polyKey, sizeof polyKey);
        crypto_onetimeauth_poly1305_update(
            &_mac, reinterpret_cast<const unsigned char*>(associated.data()),
            std::size_t(associated.size()));
        pad(std::size_t(associated.size()));
        _associatedLength = std::uint64_t(associated.size());
    }
    ~AeadStream() { sodium_memzero(&_mac, sizeof _mac); }

    void encrypt(const unsigned char* in, unsigned char* out, std::size_t n) {
        crypt(in, out, n);
        crypto_onetimeauth_poly1305_update(&_mac, out, n);
    }
    void decrypt(const unsigned char* in, unsigned char* out, std::size_t n) {
        crypto_onetimeauth_poly1305_update(&_mac, in, n);
        crypt(in, out, n);
    }
    void finish(unsigned char* tag) {
        pad(std::size_t(_length));
        unsigned char lengths[16];
        for (int i = 0; i < 8; ++i) {
            lengths[i] = static_cast<unsigned char>(_associatedLength >> (8 * i));
            lengths[8 + i] = static_cast<unsigned char>(_length >> (8 * i));
        }
        crypto_onetimeauth_poly1305_update(&_mac, lengths, sizeof lengths);
        crypto_onetimeauth_poly1305_final(&_mac, tag);
    }

private:
    void crypt(const unsigned char* in, unsigned char* out, std::size_t n) {
        // An empty piece (an empty file) has no bytes to XOR, and its pointers may be null,
        // which the cipher's arguments must never be.
        if (n == 0)
            return;
        // Block 0 keyed the MAC; the payload starts at block 1.
        const std::uint64_t block = 1 + _length / 64;
        if (block + n / 64 > std::numeric_limits<std::uint32_t>::max())
            throw std::length_error("file too large for one sealed file");
        crypto_stream_chacha20_ietf_xor_ic(out, in, n, _nonce, std::uint32_t(block), _key.data());
        _length += n;
    }
    void pad(std::size_t length) {
        static const unsigned char zeros[16] = {};
        if (length % 16 != 0)
            crypto_onetimeauth_poly1305_update(&_mac, zeros, 16 - length % 16);
    }

    FilesKey _key;
    unsigned char _nonce[crypto_aead_chacha20poly1305_IETF_NPUBBYTES];
    crypto_onetimeauth_poly1305_state _mac;
    std::uint64_t _associatedLength = 0;
    std::uint64_t _length = 0;
};

void readFully(int fd, char* into, std::size_t n, const QString& path) {
    if (durable::readFull(fd, into, n, path) != n) // the file shrank under us
        throw SealedFileError();
}

// One piece of this thread's work, kept for the next file: sealing and streaming out a sealed
// file reuse it instead of allocating for every file. A piece is never used by two calls at once
// because neither calls the other.
unsigned char* pieceBuffer() {
    thread_local std::unique_ptr<unsigned char[]> piece(new unsigned char[pieceSize]);
    return piece.get();
}

// Asks the kernel to back the interior of a large new buffer with huge pages, where it grants
// them on request: filling 100 MiB then costs some fifty page faults instead of 25,600, which on
// a virtual machine is most of the time of a read. Only advice: nothing changes when refused.
void preferHugePages(char* buffer, std::size_t size) {
    constexpr std::uintptr_t huge = 2 * 1024 * 1024;
    const auto from = (reinterpret_cast<std::uintptr_t>(buffer) + huge - 1) & ~(huge - 1);
    const auto to = (reinterpret_cast<std::uintptr_t>(buffer) + size) & ~(huge - 1);
    if (to > from)
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

// A sealed file opened for reading with its header read and checked.
struct SealedSource {
    durable::Descriptor file;
    std::size_t plainSize = 0;
    unsigned char header[sealedHeaderSize] = {};
};

SealedSource openSealed(const QString& path) {
    SealedSource source;
    source.file = durable::Descriptor::open(path, O_RDONLY);
    const int fd = source.file.get();
    const struct stat info = durable::status(fd, path);
    if (!S_ISREG(info.st_mode))
        throw FileSystemException(path, EISDIR);
    const qint64 fileSize = info.st_size;
    if (fileSize < sealedHeaderSize)
        throw SealedFileError();
    // The size comes from the disk; check it before anything is allocated from it.
    const qint64 plainSize = fileSize - sealedHeaderSize;
    if (plainSize > qint64(std::numeric_limits<qsizetype>::max() / 2))
        throw SealedFileError();
    source.plainSize = std::size_t(plainSize);
    readFully(fd, reinterpret_cast<char*>(source.header), sizeof source.header, path);
    if (std::memcmp(source.header, magic, sizeof magic) != 0)
        throw SealedFileError();
    return source;
}

// After the last piece: bytes beyond the size we saw mean the file grew while we read it; then
// the tag must verify.
void finishOpening(SealedSource& source, AeadStream& aead, const QString& path) {
    char extra;
    if (durable::readFull(source.file.get(), &extra, 1, path) > 0)
        throw SealedFileError();
    unsigned char tag[sealedTagSize];
    aead.finish(tag);
    if (crypto_verify_16(tag, source.header + 16) != 0)
        throw SealedFileError();
}

} // namespace

QByteArray sealedLabel() {
    return QByteArrayLiteral("TVXFILE1");
}

QByteArray sealedAssociatedData(const QString& id) {
    return sealedLabel() + id.toUtf8();
}

FilesKey::FilesKey() {
    _bytes.fill(0);
}
FilesKey::~FilesKey() {
    sodium_memzero(_bytes.data(), _bytes.size());
}
FilesKey::FilesKey(const FilesKey& other) : _bytes(other._bytes) {}
FilesKey& FilesKey::operator=(const FilesKey& other) {
    _bytes = other._bytes;
    return *this;
}

FilesKey FilesKey::random() {
    ensureSodium();
    FilesKey key;
    randombytes_buf(key._bytes.data(), key._bytes.size());
    return key;
}

std::optional<FilesKey> FilesKey::fromHex(const QString& hex) {
    if (hex.size() != qsizetype(size * 2))
        return std::nullopt;
    FilesKey key;
    auto digit = [](QChar c) -> int {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            return c.unicode() - '0';
        if (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
            return c.unicode() - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < size; ++i) {
        const int high = digit(hex[qsizetype(2 * i)]);
        const int low = digit(hex[qsizetype(2 * i + 1)]);
        if (high < 0 || low < 0)
            return std::nullopt;
        key._bytes[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return key;
}

FilesKey FilesKey::fromBytes(const std::array<unsigned char, size>& bytes) {
    FilesKey key;
    key._bytes = bytes;
    return key;
}

QString FilesKey::toHex() const {
    static const char digits[] = "0123456789abcdef";
    QString text(qsizetype(size * 2), Qt::Uninitialized);
    for (std::size_t i = 0; i < size; ++i) {
        text[qsizetype(2 * i)] = QLatin1Char(digits[_bytes[i] >> 4]);
        text[qsizetype(2 * i + 1)] = QLatin1Char(digits[_bytes[i] & 0x0f]);
    }
    return text;
}

void secureNonce(unsigned char* nonce, std::size_t size) {
    ensureSodium();
    randombytes_buf(nonce, size);
}

Sha256::Sha256() : _context(LIBCRYPTO(EVP_MD_CTX_new)()) {
    if (!_context || LIBCRYPTO(EVP_DigestInit_ex)(static_cast<EVP_MD_CTX*>(_context),
                                                  LIBCRYPTO(EVP_sha256)(), nullptr) != 1)
        throw std::runtime_error("SHA-256 unavailable");
}

Sha256::~Sha256() {
    LIBCRYPTO(EVP_MD_CTX_free)(static_cast<EVP_MD_CTX*>(_context));
}

void Sha256::update(QByteArrayView bytes) {
    auto* context = static_cast<EVP_MD_CTX*>(_context);
    LIBCRYPTO(EVP_DigestUpdate)(context, bytes.data(), std::size_t(bytes.size()));
}

QString Sha256::finishHex() {
    unsigned char digest[32];
    unsigned int length = 0;
    LIBCRYPTO(EVP_DigestFinal_ex)(static_cast<EVP_MD_CTX*>(_context), digest, &length);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

QString Sha256::hex(QByteArrayView bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.finishHex();
}

QByteArray sealBytes(QByteArrayView plain, const FilesKey& key, const QString& id,
                     const NonceSource& nonce) {
    ensureSodium();
    QByteArray sealed(sealedHeaderSize + plain.size(), Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    std::memcpy(out, magic, sizeof magic);
    nonce(out + 4, sealedNonceSize);
    AeadStream aead(key, out + 4, sealedAssociatedData(id));
    aead.encrypt(reinterpret_cast<const unsigned char*>(plain.data()), out + sealedHeaderSize,
                 std::size_t(plain.size()));
    aead.finish(out + 16);
    return sealed;
}

QByteArray openBytes(QByteArrayView sealed, const FilesKey& key, const QString& id) {
    ensureSodium();
    if (sealed.size() < sealedHeaderSize || std::memcmp(sealed.data(), magic, sizeof magic) != 0)
        throw SealedFileError();
    const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
    QByteArray plain(sealed.size() - sealedHeaderSize, Qt::Uninitialized);
    AeadStream aead(key, in + 4, sealedAssociatedData(id));
    aead.decrypt(in + sealedHeaderSize, reinterpret_cast<unsigned char*>(plain.data()),
                 std::size_t(plain.size()));
    unsigned char tag[sealedTagSize];
    aead.finish(tag);
    if (crypto_verify_16(tag, in + 16) != 0) {
        sodium_memzero(plain.data(), std::size_t(plain.size()));
        throw SealedFileError();
    }
    return plain;
}

void sealToFile(int fd, const QString& path, QByteArrayView plain, const FilesKey& key,
                const QString& id, const NonceSource& nonce) {
    SealWriter writer(fd, path, key, id, nonce);
    writer.add(plain);
    writer.finish();
}

class SealWriter::Cipher : public AeadStream {
public:
    using AeadStream::AeadStream;
};

SealWriter::SealWriter(int fd, QString path, const FilesKey& key, const QString& id,
                       const NonceSource& nonce)
    : _fd(fd), _path(std::move(path)) {
    ensureSodium();
    unsigned char header[sealedHeaderSize] = {};
    std::memcpy(header, magic, sizeof magic);
    nonce(header + 4, sealedNonceSize);
    durable::writeAll(_fd, QByteArrayView(reinterpret_cast<const char*>(header), sizeof header),
                      _path);
    _cipher = std::make_unique<Cipher>(key, header + 4, sealedAssociatedData(id));
}

SealWriter::~SealWriter() {
    sodium_memzero(_held, sizeof _held);
}

void SealWriter::add(QByteArrayView plain) {
    if (plain.isEmpty())
        return;
    const auto* in = reinterpret_cast<const unsigned char*>(plain.data());
    std::size_t left = std::size_t(plain.size());
    if (_heldSize > 0) {
        const std::size_t n = std::min(left, sizeof _held - _heldSize);
        std::memcpy(_held + _heldSize, in, n);
        _heldSize += n;
        in += n;
        left -= n;
        if (_heldSize < sizeof _held)
            return;
        write(_held, sizeof _held);
        _heldSize = 0;
    }
    const std::size_t whole = left - left % 64;
    write(in, whole);
    std::memcpy(_held, in + whole, left - whole);
    _heldSize = left - whole;
}

void SealWriter::finish() {
    write(_held, _heldSize);
    _heldSize = 0;
    unsigned char tag[sealedTagSize];
    _cipher->finish(tag);
    durable::writeAllAt(_fd, QByteArrayView(reinterpret_cast<const char*>(tag), sizeof tag), 16,
                        _path);
}

// Seals whole pieces into this thread's piece buffer and writes them.
void SealWriter::write(const unsigned char* plain, std::size_t n) {
    unsigned char* piece = pieceBuffer();
    while (n > 0) {
        const std::size_t m = std::min(n, pieceSize);
        _cipher->encrypt(plain, piece, m);
        durable::writeAll(_fd, QByteArrayView(reinterpret_cast<const char*>(piece), qsizetype(m)),
                          _path);
        plain += m;
        n -= m;
    }
}

QByteArray openFile(const QString& path, const FilesKey& key, const QString& id) {
    ensureSodium();
    SealedSource source = openSealed(path);
    // The one allocation of the result; each piece is read straight into its place and
    // decrypted there while it is still in the cache.
    QByteArray plain(qsizetype(source.plainSize), Qt::Uninitialized);
    preferHugePages(plain.data(), source.plainSize);
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    AeadStream aead(key, source.header + 4, sealedAssociatedData(id));
    std::size_t done = 0;
    try {
        while (done < source.plainSize) {
            const std::size_t n = std::min(source.plainSize - done, pieceSize);
            readFully(source.file.get(), reinterpret_cast<char*>(out + done), n, path);
            aead.decrypt(out + done, out + done, n);
            done += n;
        }
        finishOpening(source, aead, path);
    } catch (...) {
        sodium_memzero(plain.data(), std::size_t(plain.size()));
        throw;
    }
    return plain;
}

void openFileTo(const QString& path, const FilesKey& key, const QString& id, int fd,
                const QString& target) {
    ensureSodium();
    SealedSource source = openSealed(path);
    AeadStream aead(key, source.header + 4, sealedAssociatedData(id));
    unsigned char* piece = pieceBuffer();
    try {
        std::size_t done = 0;
        while (done < source.plainSize) {
            const std::size_t n = std::min(source.plainSize - done, pieceSize);
            readFully(source.file.get(), reinterpret_cast<char*>(piece), n, path);
            aead.decrypt(piece, piece, n);
            durable::writeAll(
                fd, QByteArrayView(reinterpret_cast<const char*>(piece), qsizetype(n)), target);
            done += n;
        }
        finishOpening(source, aead, path);
    } catch (...) {
        sodium_memzero(piece, pieceSize);
        throw;
    }
    sodium_memzero(piece, pieceSize);
}

} // namespace tervix
