/*
 * Pins down how blobs are written, replaced and read by id in a folder of their own. New bytes
 * collect in a partial file beside the blob and take its place only when they are complete, so a
 * reader sees the old content or the new one. Most operations return a future, and awaiting it
 * throws the error with which it failed, which is how the tests tell a bad argument, a transfer
 * out of step and a missing file apart.
 */
#include "features/attachments/data/file_system_error.h"
#include "features/attachments/data/local_blob_store.h"
#include "support/temporary_folder.h"
#include "vault_test_support.h"

#include <QDir>
#include <QtConcurrent/QtConcurrentRun>
#include <gtest/gtest.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

class BlobStoreTest : public ::testing::Test {
protected:
    TemporaryFolder dir;
    // The folder does not exist yet: writing operations make it.
    LocalBlobStore store{dir.filePath(QStringLiteral("dateien"))};
    // The partial file lies next to the blob under the same name with a suffix, so the tests can
    // look at an unfinished transfer directly.
    QString partial(const QString& id) const { return store.file(id) + QStringLiteral(".partial"); }
};

} // namespace

TEST_F(BlobStoreTest, IdsAreCheckedBeforeAnyFileIsTouched) {
    // 64 characters is the longest id accepted; the list below has one of 65.
    const QString valid64(64, QLatin1Char('a'));
    EXPECT_NO_THROW(store.file(valid64));
    EXPECT_NO_THROW(store.file(QStringLiteral("0190a3b2-7c4d-7e5f-8a6b-1c2d3e4f5a6b")));
    // Each entry breaks the rule in its own way: empty, too long, a separator, a dot, an
    // underscore, a trailing line break, a letter outside ASCII. Without separators and dots an id
    // cannot name a path outside the folder.
    for (const QString& bad :
         {QString(), QString(65, QLatin1Char('a')), QStringLiteral("a/b"), QStringLiteral("a\\b"),
          QStringLiteral("a.b"), QStringLiteral(".."), QStringLiteral("a_b"),
          QStringLiteral("abc\n"), QStringLiteral("äbc")}) {
        try {
            store.file(bad);
            ADD_FAILURE() << bad.toStdString();
        } catch (const BlobArgumentError& error) {
            EXPECT_EQ(error.name(), QStringLiteral("id"));
            EXPECT_EQ(error.message(), QStringLiteral("keine gültige Datei-Kennung"));
            EXPECT_EQ(error.value(), bad);
        }
        EXPECT_THROW(await(store.write(bad, "x")), BlobArgumentError);
        EXPECT_THROW(await(store.read(bad)), BlobArgumentError);
    }
    // Writing would have made the folder, so its absence shows that the refused writes stopped
    // before touching the disk.
    EXPECT_FALSE(QDir(store.folder()).exists());
}

TEST_F(BlobStoreTest, MissingBlobReadsAsNothingButRangedReadFails) {
    EXPECT_FALSE(await(store.read(QStringLiteral("a"))).has_value());
    EXPECT_FALSE(await(store.size(QStringLiteral("a"))).has_value());
    // The whole read and the size can answer with no value; a ranged read returns plain bytes, so
    // a missing blob has to be an error there.
    EXPECT_THROW(await(store.readRange(QStringLiteral("a"), 0, 10)), FileSystemException);
}

TEST_F(BlobStoreTest, WholeWriteReplacesAndLeavesNoPartial) {
    await(store.write(QStringLiteral("a"), "erste"));
    await(store.write(QStringLiteral("a"), "zweite Fassung"));
    EXPECT_EQ(*await(store.read(QStringLiteral("a"))), QByteArray("zweite Fassung"));
    // "zweite Fassung" has 14 bytes: 6, a blank and 7.
    EXPECT_EQ(*await(store.size(QStringLiteral("a"))), 14);
    EXPECT_FALSE(QFile::exists(partial(QStringLiteral("a"))));
}

TEST_F(BlobStoreTest, RangedReads) {
    await(store.write(QStringLiteral("a"), "0123456789"));
    struct Case {
        qint64 offset, length;
        QByteArray expected;
    };
    // A range is cut at the end of the blob: from offset 8 of 10 bytes, a length of 10 yields the
    // last two. Starting at the end or beyond it gives empty bytes, not an error.
    for (const Case& c :
         {Case{0, 4, "0123"}, Case{8, 10, "89"}, Case{10, 5, ""}, Case{50, 5, ""}, Case{3, 0, ""}})
        EXPECT_EQ(await(store.readRange(QStringLiteral("a"), c.offset, c.length)), c.expected)
            << c.offset << "+" << c.length;
}

TEST_F(BlobStoreTest, RangedReadRefusesNegativeOffsetsAndOversizedLengths) {
    await(store.write(QStringLiteral("a"), "0123456789"));
    // The error names the argument at fault. One byte above the permitted length is refused just
    // like the largest number the type can hold.
    for (const auto& [offset, length, name] :
         {std::tuple{qint64(-1), qint64(4), "offset"}, std::tuple{qint64(0), qint64(-1), "length"},
          std::tuple{qint64(0), LocalBlobStore::maxRangeLength + 1, "length"},
          std::tuple{qint64(0), std::numeric_limits<qint64>::max(), "length"}}) {
        try {
            await(store.readRange(QStringLiteral("a"), offset, length));
            ADD_FAILURE() << name;
        } catch (const BlobArgumentError& error) {
            EXPECT_EQ(error.name(), QString::fromLatin1(name));
        }
    }
    EXPECT_THROW(await(store.writeRange(QStringLiteral("a"), -5, "x", true)), BlobArgumentError);
}

TEST_F(BlobStoreTest, ResumableTransferAppearsOnlyWithItsLastPiece) {
    const QString id = QStringLiteral("a");
    await(store.write(id, "alt"));
    // Offset 0 starts a transfer, and each later piece must begin where the last one ended: 0,
    // then 4, then 8. Until the last piece arrives the earlier content stays readable.
    await(store.writeRange(id, 0, "0123", false));
    await(store.writeRange(id, 4, "4567", false));
    EXPECT_EQ(*await(store.read(id)), QByteArray("alt"));
    // A piece that arrives twice, or one that skips ahead, is refused and changes nothing.
    for (const qint64 offset : {qint64(4), qint64(10)})
        EXPECT_THROW(await(store.writeRange(id, offset, "xx", false)), BlobStateError);
    // With 8 bytes received, offset 4 repeats and offset 10 leaves a gap. The partial file
    // survives both refusals, so the sender can go on at 8.
    EXPECT_EQ(readFile(partial(id)), QByteArray("01234567"));
    await(store.writeRange(id, 8, "89", true));
    EXPECT_EQ(*await(store.read(id)), QByteArray("0123456789"));
    EXPECT_FALSE(QFile::exists(partial(id)));
}

TEST_F(BlobStoreTest, OffsetZeroStartsOverAndOnePieceWritesAWholeBlob) {
    const QString id = QStringLiteral("b");
    await(store.writeRange(id, 0, "abgebrochen", false));
    // The 11 bytes of the broken transfer have to be dropped first, or their tail would stay
    // behind the three new ones.
    await(store.writeRange(id, 0, "neu", true));
    EXPECT_EQ(*await(store.read(id)), QByteArray("neu"));
}

TEST_F(BlobStoreTest, NonZeroOffsetWithoutPartialIsRefused) {
    try {
        // Without a partial file nothing has been received, so only offset 0 would fit; being
        // marked as the last piece does not help.
        await(store.writeRange(QStringLiteral("c"), 3, "x", true));
        FAIL();
    } catch (const BlobStateError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Teil passt nicht zur bisherigen Übertragung"));
    }
    EXPECT_FALSE(QFile::exists(store.file(QStringLiteral("c"))));
}

// Writers of one id take turns on its partial file: the result is always one whole content.
TEST_F(BlobStoreTest, ConcurrentWritersOfOneIdNeverMixTheirBytes) {
    QList<QByteArray> contents;
    QList<QFuture<void>> writes;
    for (int i = 0; i < 8; ++i) {
        // Each content is 1 MiB of a single letter, so any mixture differs from all eight. The
        // writes are all started before the first is awaited, which lets them overlap.
        contents.append(QByteArray(1 << 20, char('a' + i)));
        writes.append(store.write(QStringLiteral("same"), contents.last()));
    }
    for (auto& write : writes)
        await(write);
    const QByteArray result = *await(store.read(QStringLiteral("same")));
    // Which writer comes last is left open; only a mixed or cut content would fail.
    EXPECT_TRUE(contents.contains(result));
    EXPECT_FALSE(QFile::exists(partial(QStringLiteral("same"))));
}
