/*
 * Pins the format of sealed files and the three ways to open them: from bytes, from a file and
 * into a file. A sealed file is ZVF1, a 12-byte nonce, a 16-byte tag and then the ciphertext, as
 * long as the plaintext. Sealing is compared with a golden file and with libsodium's one-shot
 * ChaCha20-Poly1305, and changed input must throw. The helpers wrap the calls that take a
 * descriptor, so that the tests can compare byte arrays.
 */
#include "features/attachments/data/file_system_error.h"
#include "features/attachments/data/sealed_file.h"
#include "support/temporary_folder.h"
#include "vault_test_support.h"

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

FilesKey goldenKey() {
    return *FilesKey::fromHex(goldenKeyHex());
}

// Gives the bytes 0xa0, 0xa1 and so on, up to 0xab for a 12-byte nonce. A fixed nonce makes
// sealing repeatable, so whole files can be compared; with a real key a nonce must not be used
// twice.
void goldenNonce(unsigned char* nonce, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        nonce[i] = static_cast<unsigned char>(0xa0 + i);
}

QByteArray sealThroughFile(const QByteArray& plain, const FilesKey& key, const QString& id,
                           const NonceSource& nonce) {
    TemporaryFolder dir;
    const QString path = dir.filePath(QStringLiteral("x.enc"));
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT, 0600);
    sealToFile(fd, path, plain, key, id, nonce);
    ::close(fd);
    return readFile(path);
}

// The plaintext that openFileTo writes for the sealed file at path.
QByteArray openThroughFile(const QString& path, const FilesKey& key, const QString& id) {
    TemporaryFolder dir;
    const QString target = dir.filePath(QStringLiteral("klar"));
    const int fd = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT, 0600);
    try {
        openFileTo(path, key, id, fd, target);
    } catch (...) {
        ::close(fd);
        // The descriptor is closed on failure too, and the exception goes on, so that tests can
        // check its type.
        throw;
    }
    ::close(fd);
    return readFile(target);
}

} // namespace

// The golden file was made by an independent implementation of RFC 8439 from fixed inputs. If
// this test fails, files already stored by users would no longer open: fix the code, never the
// golden file.
TEST(SealedFile, GoldenFileIsPinned) {
    const QByteArray golden = readFile(goldenPath(QStringLiteral("golden.enc")));
    const QByteArray plain = readFile(goldenPath(QStringLiteral("golden.plain")));
    // 277 is 245 bytes of plaintext plus the 32-byte header.
    ASSERT_EQ(golden.size(), 277);
    ASSERT_EQ(plain.size(), 245);
    EXPECT_EQ(golden.left(4), QByteArray("ZVF1"));
    // The id is part of the data the tag covers, so a sealed file passed off under another id does
    // not open.
    EXPECT_EQ(sealedAssociatedData(QString::fromLatin1(goldenId)),
              QByteArray("TVXFILE1") + QByteArray(goldenId));

    const QString id = QString::fromLatin1(goldenId);
    // Key, id and nonce are all fixed, so both ways of sealing must give the golden bytes exactly.
    EXPECT_EQ(sealBytes(plain, goldenKey(), id, goldenNonce), golden);
    EXPECT_EQ(sealThroughFile(plain, goldenKey(), id, goldenNonce), golden);
    EXPECT_EQ(openBytes(golden, goldenKey(), id), plain);
    EXPECT_EQ(openFile(goldenPath(QStringLiteral("golden.enc")), goldenKey(), id), plain);
    EXPECT_EQ(openThroughFile(goldenPath(QStringLiteral("golden.enc")), goldenKey(), id), plain);
}

// The streamed form must equal libsodium's one-shot construction at every piece boundary.
TEST(SealedFile, StreamingMatchesOneShotAcrossPieceBoundaries) {
    const FilesKey key = FilesKey::random();
    const QString id = QStringLiteral("abc-123");
    const QByteArray associated = sealedAssociatedData(id);
    // 64 is the block size of ChaCha20 and 131072 is 128 KiB; each is tried with its neighbours.
    // 400000 holds 131072 three times, with 6784 bytes left.
    for (const qsizetype size : {0, 1, 63, 64, 65, 131071, 131072, 131073, 400000}) {
        QByteArray plain(size, Qt::Uninitialized);
        randombytes_buf(plain.data(), std::size_t(plain.size()));
        const QByteArray sealed = sealThroughFile(plain, key, id, secureNonce);
        ASSERT_EQ(sealed.size(), size + 32) << size;

        QByteArray expected(size, Qt::Uninitialized);
        unsigned char tag[16];
        unsigned long long tagLength = 0;
        // The nonce was random, so it is read back from bytes 4 to 15 of the sealed file; with
        // another one nothing below could match.
        const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.constData() + 4);
        crypto_aead_chacha20poly1305_ietf_encrypt_detached(
            reinterpret_cast<unsigned char*>(expected.data()), tag, &tagLength,
            reinterpret_cast<const unsigned char*>(plain.constData()), std::size_t(size),
            reinterpret_cast<const unsigned char*>(associated.constData()),
            std::size_t(associated.size()), nullptr, nonce, key.data());
        // The tag lies before the ciphertext, which is why the detached form is used: it gives the
        // two separately, to compare with bytes 16 to 31 and with the rest.
        EXPECT_EQ(sealed.mid(16, 16), QByteArray(reinterpret_cast<const char*>(tag), 16)) << size;
        EXPECT_EQ(sealed.mid(32), expected) << size;
        EXPECT_EQ(openBytes(sealed, key, id), plain) << size;
        TemporaryFolder dir;
        const QString path = dir.filePath(QStringLiteral("x.enc"));
        writeFile(path, sealed);
        EXPECT_EQ(openFile(path, key, id), plain) << size;
        EXPECT_EQ(openThroughFile(path, key, id), plain) << size;
    }
}

// The other direction: what libsodium's one-shot construction sealed opens to its plaintext in
// memory, from a file and into a file, at and around the piece boundaries; a changed tag or a
// changed last byte opens nowhere.
TEST(SealedFile, OpensLibsodiumsOneShotAndRefusesItTampered) {
    const FilesKey key = FilesKey::random();
    const QString id = QStringLiteral("0190a3b2-7c4d-7e5f-8a6b-1c2d3e4f5a6b");
    const QByteArray associated = sealedAssociatedData(id);
    TemporaryFolder dir;
    const QString path = dir.filePath(QStringLiteral("x.enc"));
    for (const qsizetype size : {0, 1, 64, 131071, 131072, 131073, 400000}) {
        QByteArray plain(size, Qt::Uninitialized);
        randombytes_buf(plain.data(), std::size_t(plain.size()));
        QByteArray sealed(32 + size, Qt::Uninitialized);
        auto* out = reinterpret_cast<unsigned char*>(sealed.data());
        // Builds the file by hand: magic at 0, nonce at 4, tag at 16, ciphertext at 32.
        std::memcpy(out, "ZVF1", 4);
        randombytes_buf(out + 4, 12);
        crypto_aead_chacha20poly1305_ietf_encrypt_detached(
            out + 32, out + 16, nullptr, reinterpret_cast<const unsigned char*>(plain.constData()),
            std::size_t(size), reinterpret_cast<const unsigned char*>(associated.constData()),
            std::size_t(associated.size()), nullptr, out + 4, key.data());
        QFile::remove(path);
        writeFile(path, sealed);
        EXPECT_EQ(openBytes(sealed, key, id), plain) << size;
        EXPECT_EQ(openFile(path, key, id), plain) << size;
        EXPECT_EQ(openThroughFile(path, key, id), plain) << size;

        // 16 and 31 are the first and last byte of the tag. With no plaintext the last byte of the
        // file is already 31, so only longer files add a third place.
        QList<qsizetype> changes = {16, 31};
        if (size > 0)
            changes.append(sealed.size() - 1);
        for (const qsizetype at : changes) {
            QByteArray tampered = sealed;
            tampered[at] = char(tampered[at] ^ 0x80);
            QFile::remove(path);
            writeFile(path, tampered);
            EXPECT_THROW(openBytes(tampered, key, id), SealedFileError) << size << " " << at;
            EXPECT_THROW(openFile(path, key, id), SealedFileError) << size << " " << at;
            EXPECT_THROW(openThroughFile(path, key, id), SealedFileError) << size << " " << at;
        }
    }
}

// Fed in pieces of any size (as a source is read), the sealed file is the one sealed at once.
TEST(SealedFile, PiecesFedInAnySizesSealAsTheWhole) {
    const FilesKey key = FilesKey::random();
    const QString id = QStringLiteral("teile-1");
    QByteArray plain(300000, Qt::Uninitialized);
    randombytes_buf(plain.data(), std::size_t(plain.size()));
    const QByteArray whole = sealThroughFile(plain, key, id, goldenNonce);
    // Each list gives the first pieces, and the rest follows as one more. So {} feeds all at once,
    // {1, 1, 1, 61, 200} reaches exactly 64 bytes with its fourth piece, {131071, 2} steps over
    // 131072 by one byte, and {299999} leaves a single byte for the end. A sum must stay within
    // 300000.
    const QList<QList<qsizetype>> splits = {
        {}, {0, 1, 0}, {63, 1, 64}, {1, 1, 1, 61, 200}, {131072, 131072}, {131071, 2}, {299999}};
    for (const QList<qsizetype>& split : splits) {
        TemporaryFolder dir;
        const QString path = dir.filePath(QStringLiteral("x.enc"));
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT, 0600);
        {
            // The inner block ends the writer before the descriptor it writes to is closed.
            SealWriter writer(fd, path, key, id, goldenNonce);
            qsizetype at = 0;
            for (const qsizetype n : split) {
                writer.add(QByteArrayView(plain).sliced(at, n));
                at += n;
            }
            writer.add(QByteArrayView(plain).sliced(at));
            writer.finish();
        }
        ::close(fd);
        EXPECT_EQ(readFile(path), whole) << split.size();
    }
}

TEST(SealedFile, EmptyPlaintextSealsToHeaderOnly) {
    const FilesKey key = FilesKey::random();
    const QByteArray sealed = sealBytes({}, key, QStringLiteral("a"));
    // 4 bytes of magic, 12 of nonce and 16 of tag, even with nothing to encrypt.
    EXPECT_EQ(sealed.size(), 32);
    EXPECT_TRUE(openBytes(sealed, key, QStringLiteral("a")).isEmpty());
}

TEST(SealedFile, SealingTwiceGivesDifferentFiles) {
    const FilesKey key = FilesKey::random();
    // Key, id and text are equal, so the difference can come only from the fresh nonce of each
    // call.
    EXPECT_NE(sealBytes("gleich", key, QStringLiteral("a")),
              sealBytes("gleich", key, QStringLiteral("a")));
}

TEST(SealedFile, AnythingChangedDoesNotOpen) {
    const QByteArray golden = readFile(goldenPath(QStringLiteral("golden.enc")));
    const QString id = QString::fromLatin1(goldenId);
    auto flipped = [&](qsizetype at) {
        QByteArray copy = golden;
        copy[at] = char(copy[at] ^ 0x01);
        return copy;
    };
    struct Case {
        const char* what;
        QByteArray sealed;
        QString id;
        FilesKey key;
    };
    // One case for each region: byte 0 is magic, 4 nonce, 20 tag and 200 ciphertext. 31 bytes are
    // one too few for a header. Another id or key leaves the file itself intact, yet the tag no
    // longer fits.
    const Case cases[] = {
        {"31 bytes", golden.left(31), id, goldenKey()},
        {"magic", flipped(0), id, goldenKey()},
        {"nonce", flipped(4), id, goldenKey()},
        {"tag", flipped(20), id, goldenKey()},
        {"ciphertext", flipped(200), id, goldenKey()},
        {"cut short", golden.left(golden.size() - 1), id, goldenKey()},
        {"other id", golden, QStringLiteral("0190a3b2-7c4d-7e5f-8a6b-1c2d3e4f5a6c"), goldenKey()},
        {"other key", golden, id, FilesKey::random()},
    };
    TemporaryFolder dir;
    for (const Case& c : cases) {
        EXPECT_THROW(openBytes(c.sealed, c.key, c.id), SealedFileError) << c.what;
        const QString path = dir.filePath(QStringLiteral("case.enc"));
        QFile::remove(path);
        writeFile(path, c.sealed);
        EXPECT_THROW(openFile(path, c.key, c.id), SealedFileError) << c.what;
        EXPECT_THROW(openThroughFile(path, c.key, c.id), SealedFileError) << c.what;
    }
}

TEST(SealedFile, MissingFileIsAFileSystemError) {
    TemporaryFolder dir;
    try {
        openFile(dir.filePath(QStringLiteral("none.enc")), FilesKey::random(), QStringLiteral("a"));
        // Reached only when nothing was thrown. A missing file has its own exception type, apart
        // from SealedFileError for one that does not open.
        FAIL();
    } catch (const FileSystemException& error) {
        EXPECT_EQ(error.errorCode(), ENOENT);
        // German for the user, without the folder; the system's text only as the detail.
        EXPECT_EQ(QString::fromUtf8(error.what()), QStringLiteral("„none.enc“: nicht vorhanden."));
        EXPECT_EQ(error.detail(),
                  dir.filePath(QStringLiteral("none.enc")) + QStringLiteral(": ") + error.reason());
    }
}

TEST(SealedFile, FilesKeyHexIsExactlyLowerCaseDigits) {
    const QString hex = goldenKeyHex(); // 000102…1e1f: digits and letters
    EXPECT_EQ(FilesKey::fromHex(hex)->toHex(), hex);
    EXPECT_EQ(FilesKey::random().toHex().size(), 64);
    // A key is 64 digits for 32 bytes. Refused are capitals, 62 digits, a last character that is
    // no hex digit, 66 digits and an empty text.
    for (const QString& bad : {hex.toUpper(), hex.left(62), hex.left(63) + QLatin1Char('g'),
                               hex + QStringLiteral("00"), QString()})
        EXPECT_FALSE(FilesKey::fromHex(bad).has_value()) << bad.toStdString();
}

TEST(SealedFile, Sha256IsLowerCaseHex) {
    EXPECT_EQ(Sha256::hex("abc"),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // Hashing a and then bc must equal hashing abc at once, so content can be hashed piece by
    // piece.
    Sha256 pieces;
    pieces.update("a");
    pieces.update("bc");
    EXPECT_EQ(pieces.finishHex(), Sha256::hex("abc"));
}
