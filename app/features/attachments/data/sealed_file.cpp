/*
 * Encrypts and decrypts attachment contents, in memory or through file descriptors, and supplies
 * the key, nonce and hash helpers for that. Sealing fixes magic and nonce first, runs the
 * plaintext through an AeadStream and fills in the tag last, since it depends on all the
 * ciphertext. Opening checks size and magic, decrypts, and only then learns from the tag whether
 * the result may be used, so each failure path wipes the plaintext it holds in memory. The file
 * routines work through pieces of at most pieceSize and continue from the descriptor's current
 * position, so header and ciphertext must be handled in order.
 */
#include "features/attachments/data/sealed_file.h"

#include "features/attachments/data/aead_stream.h"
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

// Spelled as single characters so that sizeof magic is 4; a string literal would add a terminating
// zero to the header and the comparison.
constexpr char magic[4] = {'Z', 'V', 'F', '1'};
// Pieces are a multiple of the 64-byte ChaCha20 block and small enough to stay in the cache
// between the cipher pass and the MAC pass.
constexpr std::size_t pieceSize = 128 * 1024;

// The static is initialised once, even when several threads arrive together. A failure is
// remembered as well, so later calls throw without trying again.
void ensureSodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw std::runtime_error("libsodium could not be initialised");
}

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

} // namespace

void prepareFreshBuffer(char* buffer, std::size_t size) {
    constexpr std::uintptr_t huge = 2 * 1024 * 1024;
    const auto start = reinterpret_cast<std::uintptr_t>(buffer);
    // The start is rounded up and the end down, so advice stays inside the buffer. A buffer from 3
    // MiB to 9 MiB gives 4 to 8 MiB; one from 3 to 3.5 MiB gives from 4 and to 2, which the
    // comparison skips before the unsigned subtraction could wrap.
    const auto from = (start + huge - 1) & ~(huge - 1);
    const auto to = (start + size) & ~(huge - 1);
    if (to > from)
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    // Populating comes after the huge page advice, because pages already faulted in would be small
    // ones. Partial pages at either end are left out, as they may hold neighbouring heap data.
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const auto first = (start + page - 1) & ~(page - 1);
    const auto last = (start + size) & ~(page - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
}

namespace {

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
    // A directory can be opened with O_RDONLY, so it has to be turned away here rather than by
    // open.
    if (!S_ISREG(info.st_mode))
        throw FileSystemException(path, EISDIR);
    const qint64 fileSize = info.st_size;
    // Exactly 32 bytes is valid and means an empty plaintext, whose tag is still checked later.
    if (fileSize < sealedHeaderSize)
        throw SealedFileError();
    // The size comes from the disk; check it before anything is allocated from it.
    const qint64 plainSize = fileSize - sealedHeaderSize;
    if (plainSize > qint64(std::numeric_limits<qsizetype>::max() / 2))
        throw SealedFileError();
    source.plainSize = std::size_t(plainSize);
    // Leaves the descriptor at byte 32, where the callers go on reading ciphertext.
    readFully(fd, reinterpret_cast<char*>(source.header), sizeof source.header, path);
    if (std::memcmp(source.header, magic, sizeof magic) != 0)
        throw SealedFileError();
    return source;
}

// After the last piece: bytes beyond the size we saw mean the file grew while we read it; then
// the tag must verify.
void finishOpening(SealedSource& source, AeadStream& aead, const QString& path) {
    char extra;
    // The tag covers just the bytes passed to the stream, so appended ones would go unnoticed
    // without this extra read.
    if (durable::readFull(source.file.get(), &extra, 1, path) > 0)
        throw SealedFileError();
    if (!aead.finishOpen())
        throw SealedFileError();
}

} // namespace

QByteArray sealedLabel() {
    return QByteArrayLiteral("TVXFILE1");
}

// For the id "a1" the result is "TVXFILE1a1". Sealing and opening both build it here, so any
// change makes existing files fail their tag check.
QByteArray sealedAssociatedData(const QString& id) {
    return sealedLabel() + id.toUtf8();
}

FilesKey::FilesKey() {
    _bytes.fill(0);
}
FilesKey::~FilesKey() {
    // An ordinary memset on an object about to die may be optimised away; sodium_memzero is not.
    sodium_memzero(_bytes.data(), _bytes.size());
}
// Declaring copies and a destructor suppresses the implicit moves, so std::move on a key also
// copies, and the source wipes itself separately.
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
    // Checked first so that the loop's indexes up to 63 stay in range.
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
        // "1f" gives 1 * 16 + 15 = 31. If a later digit is bad, the destructor wipes the bytes
        // gathered so far.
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

// Ends the computation: call it once, after the last update.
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
    QByteArray sealed(sealedHeaderSize + plain.size(), Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    std::memcpy(out, magic, sizeof magic);
    // Must precede the stream, which is given these 12 bytes. A nonce must not repeat under the
    // same key, or ChaCha20-Poly1305 loses its protection.
    nonce(out + 4, sealedNonceSize);
    AeadStream aead(AeadStream::Direction::seal, key.data(), out + 4, sealedAssociatedData(id));
    aead.update(reinterpret_cast<const unsigned char*>(plain.data()), out + sealedHeaderSize,
                std::size_t(plain.size()));
    aead.finishSeal(out + 16);
    return sealed;
}

QByteArray openBytes(QByteArrayView sealed, const FilesKey& key, const QString& id) {
    // The size test comes first, so memcmp never reads past a short input.
    if (sealed.size() < sealedHeaderSize || std::memcmp(sealed.data(), magic, sizeof magic) != 0)
        throw SealedFileError();
    const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
    QByteArray plain(sealed.size() - sealedHeaderSize, Qt::Uninitialized);
    AeadStream aead(AeadStream::Direction::open, key.data(), in + 4, sealedAssociatedData(id),
                    in + 16);
    aead.update(in + sealedHeaderSize, reinterpret_cast<unsigned char*>(plain.data()),
                std::size_t(plain.size()));
    if (!aead.finishOpen()) {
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

// Lets the header name the cipher type without including AeadStream. The writer's destructor is
// defaulted below this class because unique_ptr needs the complete type to delete it.
class SealWriter::Cipher : public AeadStream {
public:
    using AeadStream::AeadStream;
};

SealWriter::SealWriter(int fd, QString path, const FilesKey& key, const QString& id,
                       const NonceSource& nonce)
    : _fd(fd), _path(std::move(path)) {
    unsigned char header[sealedHeaderSize] = {};
    std::memcpy(header, magic, sizeof magic);
    nonce(header + 4, sealedNonceSize);
    // The tag field goes out as zeros to reserve its place, so the ciphertext starts at byte 32
    // and finish can fill in bytes 16 to 31.
    durable::writeAll(_fd, QByteArrayView(reinterpret_cast<const char*>(header), sizeof header),
                      _path);
    _cipher = std::make_unique<Cipher>(AeadStream::Direction::seal, key.data(), header + 4,
                                       sealedAssociatedData(id));
}

SealWriter::~SealWriter() = default;

void SealWriter::add(QByteArrayView plain) {
    write(reinterpret_cast<const unsigned char*>(plain.data()), std::size_t(plain.size()));
}

// Call once, after the last add. Until then the file does not open, as its header lacks the real
// tag.
void SealWriter::finish() {
    unsigned char tag[sealedTagSize];
    _cipher->finishSeal(tag);
    durable::writeAllAt(_fd, QByteArrayView(reinterpret_cast<const char*>(tag), sizeof tag), 16,
                        _path);
}

// Seals into this thread's piece buffer and writes it.
void SealWriter::write(const unsigned char* plain, std::size_t n) {
    unsigned char* piece = pieceBuffer();
    while (n > 0) {
        // 300 KiB go out as 128, 128 and 44 KiB. Empty input writes nothing.
        const std::size_t m = std::min(n, pieceSize);
        _cipher->update(plain, piece, m);
        durable::writeAll(_fd, QByteArrayView(reinterpret_cast<const char*>(piece), qsizetype(m)),
                          _path);
        plain += m;
        n -= m;
    }
}

QByteArray openFile(const QString& path, const FilesKey& key, const QString& id) {
    SealedSource source = openSealed(path);
    // The one allocation of the result; each piece is read straight into its place and
    // decrypted there while it is still in the cache.
    QByteArray plain(qsizetype(source.plainSize), Qt::Uninitialized);
    prepareFreshBuffer(plain.data(), source.plainSize);
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    AeadStream aead(AeadStream::Direction::open, key.data(), source.header + 4,
                    sealedAssociatedData(id), source.header + 16);
    std::size_t done = 0;
    try {
        while (done < source.plainSize) {
            const std::size_t n = std::min(source.plainSize - done, pieceSize);
            readFully(source.file.get(), reinterpret_cast<char*>(out + done), n, path);
            aead.update(out + done, out + done, n);
            done += n;
        }
        finishOpening(source, aead, path);
    } catch (...) {
        // Covers read errors as well as a bad tag: pieces decrypted so far are unverified and must
        // not linger in freed memory.
        sodium_memzero(plain.data(), std::size_t(plain.size()));
        throw;
    }
    return plain;
}

void openFileTo(const QString& path, const FilesKey& key, const QString& id, int fd,
                const QString& target) {
    SealedSource source = openSealed(path);
    AeadStream aead(AeadStream::Direction::open, key.data(), source.header + 4,
                    sealedAssociatedData(id), source.header + 16);
    unsigned char* piece = pieceBuffer();
    try {
        std::size_t done = 0;
        while (done < source.plainSize) {
            const std::size_t n = std::min(source.plainSize - done, pieceSize);
            readFully(source.file.get(), reinterpret_cast<char*>(piece), n, path);
            aead.update(piece, piece, n);
            durable::writeAll(
                fd, QByteArrayView(reinterpret_cast<const char*>(piece), qsizetype(n)), target);
            done += n;
        }
        finishOpening(source, aead, path);
    } catch (...) {
        // The buffer outlives this call and holds plaintext after each update, so it is wiped on
        // failure and on success. SealWriter leaves only ciphertext in it and needs no wipe.
        sodium_memzero(piece, pieceSize);
        throw;
    }
    sodium_memzero(piece, pieceSize);
}

} // namespace tervix
