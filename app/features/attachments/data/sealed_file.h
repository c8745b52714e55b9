#pragma once

// The sealed-file format of the vault. A sealed file is
//   "ZVF1" (4 bytes) | nonce (12) | Poly1305 tag (16) | ciphertext (as long as the plaintext)
// encrypted with ChaCha20-Poly1305 (RFC 8439, IETF variant) under the files key. The associated
// data is the label "TVXFILE1" directly followed by the UTF-8 bytes of the file's id, so a sealed
// file opens only under its own id. The label must never change once files exist.
//
// Sealing and opening work in pieces, so a large file needs no second or third copy in memory:
// sealing streams the ciphertext into the partial file and writes the tag into the header last;
// opening into memory reads the ciphertext into the result buffer piece by piece, decrypts it
// there and throws the result away unless the tag verifies; opening into a file streams through
// one piece of memory and fails at the end when the tag does not verify, so its target must be a
// partial file that is thrown away on failure.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tervix {

inline constexpr qsizetype sealedHeaderSize = 32;
inline constexpr qsizetype sealedNonceSize = 12;
inline constexpr qsizetype sealedTagSize = 16;

// The fixed label in front of the id in the associated data.
QByteArray sealedLabel();
QByteArray sealedAssociatedData(const QString& id);

// The 32-byte files key. Every copy wipes its bytes when it goes away.
class FilesKey {
public:
    static constexpr std::size_t size = 32;
    FilesKey();
    ~FilesKey();
    FilesKey(const FilesKey& other);
    FilesKey& operator=(const FilesKey& other);

    // 32 bytes from the secure random source.
    static FilesKey random();
    // Exactly 64 lower-case hexadecimal digits, else nothing.
    static std::optional<FilesKey> fromHex(const QString& hex);
    static FilesKey fromBytes(const std::array<unsigned char, size>& bytes);
    QString toHex() const;
    const unsigned char* data() const { return _bytes.data(); }

private:
    std::array<unsigned char, size> _bytes;
};

// Where nonces come from: the secure random source, or a fixed one in tests.
using NonceSource = std::function<void(unsigned char* nonce, std::size_t size)>;
void secureNonce(unsigned char* nonce, std::size_t size);

// A sealed file that does not open: too short, wrong magic, or a tag that does not verify
// (other key, other id, any changed byte).
class SealedFileError : public std::runtime_error {
public:
    SealedFileError() : std::runtime_error("sealed file does not authenticate") {}
};

// Streaming SHA-256 (OpenSSL).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(QByteArrayView bytes);
    // Lower-case hexadecimal digest, 64 characters.
    QString finishHex();
    static QString hex(QByteArrayView bytes);

private:
    void* _context;
};

// Readies a large new buffer before it is filled. Its 2 MiB-aligned interior is backed by huge
// pages where the kernel grants them on request (some fifty page faults for 100 MiB instead of
// 25,600), and its whole pages are faulted in by one call instead of one fault each: on a virtual
// machine the faults are most of the time of a read, and a file of a few MiB that the heap gives
// fresh memory for paid more for them than for its decryption. Only advice: nothing changes when
// the kernel refuses either.
void prepareFreshBuffer(char* buffer, std::size_t size);

// Seals the plaintext in memory.
QByteArray sealBytes(QByteArrayView plain, const FilesKey& key, const QString& id,
                     const NonceSource& nonce = secureNonce);
// Opens a sealed file held in memory; throws SealedFileError.
QByteArray openBytes(QByteArrayView sealed, const FilesKey& key, const QString& id);

// Writes the sealed form of the plaintext to a fresh, empty file at the descriptor, piece by
// piece; the tag is written into the header at the end. Throws FileSystemException naming path.
void sealToFile(int fd, const QString& path, QByteArrayView plain, const FilesKey& key,
                const QString& id, const NonceSource& nonce = secureNonce);

// Seals a plaintext that arrives in pieces of any size into a fresh, empty file at the
// descriptor, so a source read once can be hashed and sealed in the same pass. The file holds the
// same bytes as sealToFile of the whole plaintext once finish has written the tag. Throws
// FileSystemException naming path.
class SealWriter {
public:
    SealWriter(int fd, QString path, const FilesKey& key, const QString& id,
               const NonceSource& nonce = secureNonce);
    ~SealWriter();
    SealWriter(const SealWriter&) = delete;
    SealWriter& operator=(const SealWriter&) = delete;

    void add(QByteArrayView plain);
    // Seals what is left and writes the tag into the header.
    void finish();

private:
    class Cipher;
    void write(const unsigned char* plain, std::size_t n);

    int _fd;
    QString _path;
    std::unique_ptr<Cipher> _cipher;
};
// Opens the sealed file at path. A missing file throws FileSystemException (ENOENT); a file that
// does not authenticate throws SealedFileError, and no plaintext of it is returned.
QByteArray openFile(const QString& path, const FilesKey& key, const QString& id);
// Writes the plaintext of the sealed file at path to a fresh, empty file at the descriptor (named
// target in errors), piece by piece. Throws like openFile; a SealedFileError comes only after
// the plaintext was written, so the target must be a partial file that the caller removes when
// this throws (durable::writeFile does).
void openFileTo(const QString& path, const FilesKey& key, const QString& id, int fd,
                const QString& target);

} // namespace tervix
