#include "features/attachments/data/file_system_error.h"
#include "features/attachments/data/file_vault.h"
#include "features/attachments/domain/format_file_size.h"
#include "in_memory_vault_database.h"
#include "vault_test_support.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

class FileVaultTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::shared_ptr<InMemoryVaultDatabase> database = std::make_shared<InMemoryVaultDatabase>();
    QDateTime now = QDateTime(QDate(2025, 3, 14), QTime(8, 15));
    QString filesFolder = dir.filePath(QStringLiteral("dateien"));
    FileVault vault{database, filesFolder, [this] {
                        now = now.addSecs(1);
                        return now;
                    }};

    QString source(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        writeFileBytes(path, bytes);
        return path;
    }
    QString exceptionMessage(const std::function<void()>& run) {
        try {
            run();
        } catch (const AttachmentException& error) {
            return error.message();
        }
        return QStringLiteral("<kein Fehler>");
    }
};

} // namespace

TEST_F(FileVaultTest, StoredBytesReadBackAndTheKeyIsMadeOnce) {
    await(vault.storeBlob(QStringLiteral("a"), "Inhalt A"));
    const QString key = database->meta.value(FileVault::filesKeyName);
    EXPECT_TRUE(FilesKey::fromHex(key).has_value());
    await(vault.storeBlob(QStringLiteral("b"), "Inhalt B"));
    EXPECT_EQ(database->meta.value(FileVault::filesKeyName), key);
    EXPECT_EQ(await(vault.readBlob(QStringLiteral("a"), QStringLiteral("a.pdf"))),
              QByteArray("Inhalt A"));
    // On disk the file is sealed, not plain.
    EXPECT_TRUE(readFileBytes(filesFolder + QStringLiteral("/a.enc")).startsWith("ZVF1"));
}

TEST_F(FileVaultTest, OverlappingFirstWritersEndWithOneKeyThatOpensEverything) {
    QList<QFuture<void>> writes;
    for (int i = 0; i < 6; ++i)
        writes.append(vault.storeBlob(QStringLiteral("id%1").arg(i), QByteArray::number(i)));
    for (auto& write : writes)
        await(write);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(await(vault.readBlob(QStringLiteral("id%1").arg(i), QStringLiteral("x"))),
                  QByteArray::number(i));
}

TEST_F(FileVaultTest, GoldenFileOpensThroughTheVault) {
    database->meta.insert(FileVault::filesKeyName, goldenKeyHex());
    QDir().mkpath(filesFolder);
    const QString id = QString::fromLatin1(goldenId);
    QFile::copy(goldenPath(QStringLiteral("golden.enc")), filesFolder + '/' + id + ".enc");
    EXPECT_EQ(await(vault.readBlob(id, QStringLiteral("golden"))),
              readFileBytes(goldenPath(QStringLiteral("golden.plain"))));

    // The same bytes under another id do not open.
    const QString other = QStringLiteral("0190a3b2-7c4d-7e5f-8a6b-000000000000");
    QFile::copy(goldenPath(QStringLiteral("golden.enc")), filesFolder + '/' + other + ".enc");
    EXPECT_EQ(exceptionMessage([&] { await(vault.readBlob(other, QStringLiteral("b.pdf"))); }),
              QStringLiteral("Die Datei „b.pdf“ ist beschädigt oder wurde verändert."));
}

TEST_F(FileVaultTest, MissingAndDamagedFilesGiveTheirMessages) {
    await(vault.storeBlob(QStringLiteral("a"), "Inhalt"));
    EXPECT_EQ(exceptionMessage([&] { await(vault.readBlob(QStringLiteral("z"), "Plan.pdf")); }),
              QStringLiteral("Die Datei „Plan.pdf“ fehlt im Datenordner."));
    const QString path = filesFolder + QStringLiteral("/a.enc");
    QByteArray sealed = readFileBytes(path);
    sealed[0] = 'X';
    QFile::remove(path);
    writeFileBytes(path, sealed);
    EXPECT_EQ(exceptionMessage([&] { await(vault.readBlob(QStringLiteral("a"), "Plan.pdf")); }),
              QStringLiteral("Die Datei „Plan.pdf“ ist beschädigt oder wurde verändert."));
}

// Reading must never make a files key: a key made now would never open the files that exist.
TEST_F(FileVaultTest, ReadingWithoutAKeyMakesNoKey) {
    QDir().mkpath(filesFolder);
    QFile::copy(goldenPath(QStringLiteral("golden.enc")), filesFolder + QStringLiteral("/a.enc"));
    EXPECT_EQ(exceptionMessage([&] { await(vault.readBlob(QStringLiteral("a"), "a.pdf")); }),
              QStringLiteral("Die Datei „a.pdf“ ist beschädigt oder wurde verändert."));
    EXPECT_EQ(exceptionMessage([&] { await(vault.readBlob(QStringLiteral("b"), "b.pdf")); }),
              QStringLiteral("Die Datei „b.pdf“ fehlt im Datenordner."));
    EXPECT_FALSE(database->meta.contains(FileVault::filesKeyName));
    EXPECT_EQ(database->metaInserts, 0);
}

TEST_F(FileVaultTest, NoKeyIsMadeWhileSealedFilesExist) {
    QDir().mkpath(filesFolder);
    QFile::copy(goldenPath(QStringLiteral("golden.enc")), filesFolder + QStringLiteral("/a.enc"));
    EXPECT_THROW(await(vault.storeBlob(QStringLiteral("b"), "neu")), AttachmentException);
    EXPECT_FALSE(database->meta.contains(FileVault::filesKeyName));
    EXPECT_FALSE(QFile::exists(filesFolder + QStringLiteral("/b.enc")));
}

TEST_F(FileVaultTest, AnIdTheStoreRefusesMakesNoKey) {
    EXPECT_THROW(await(vault.storeBlob(QStringLiteral("../x"), "neu")), BlobArgumentError);
    EXPECT_THROW(await(vault.readBlob(QStringLiteral("a.b"), "x")), BlobArgumentError);
    EXPECT_EQ(database->metaInserts, 0);
}

TEST_F(FileVaultTest, AddingChecksTheLimitAndFindsDuplicatesPerPart) {
    const QString plan = source(QStringLiteral("Plan.pdf"), "Zeichnung 1");
    const AddResult first = await(vault.add(plan, QStringLiteral("part1")));
    EXPECT_FALSE(first.duplicate);
    EXPECT_EQ(first.attachment.fileName, QStringLiteral("Plan.pdf"));
    EXPECT_EQ(AttachmentKind::Value(first.attachment.kind), AttachmentKind::drawing);
    EXPECT_EQ(first.attachment.size, 11);
    ASSERT_EQ(database->rows.size(), 1);
    EXPECT_EQ(database->rows[0].contentHash, Sha256::hex("Zeichnung 1"));
    EXPECT_EQ(database->rows[0].createdAt, database->rows[0].updatedAt);

    // Same content under another name: the first file is named, nothing is stored.
    const QString copy = source(QStringLiteral("Kopie.png"), "Zeichnung 1");
    const AddResult again = await(vault.add(copy, QStringLiteral("part1")));
    EXPECT_TRUE(again.duplicate);
    EXPECT_EQ(again.attachment.id, first.attachment.id);
    EXPECT_EQ(again.attachment.fileName, QStringLiteral("Plan.pdf"));
    EXPECT_EQ(database->rows.size(), 1);
    EXPECT_EQ(QDir(filesFolder).entryList(QDir::Files).size(), 1);

    // Another part gets its own sealed file.
    const AddResult other = await(vault.add(copy, QStringLiteral("part2")));
    EXPECT_FALSE(other.duplicate);
    EXPECT_NE(other.attachment.id, first.attachment.id);
    EXPECT_EQ(await(vault.read(other.attachment)), QByteArray("Zeichnung 1"));
}

TEST_F(FileVaultTest, TheSizeLimitIsExactly200MiB) {
    const QString exact = dir.filePath(QStringLiteral("genau.bin"));
    const QString over = dir.filePath(QStringLiteral("zu-gross.bin"));
    ASSERT_EQ(::truncate(QFile::encodeName(source(QStringLiteral("genau.bin"), {})).constData(),
                         FileVault::addLimit),
              0);
    ASSERT_EQ(::truncate(QFile::encodeName(source(QStringLiteral("zu-gross.bin"), {})).constData(),
                         FileVault::addLimit + 1),
              0);
    EXPECT_EQ(exceptionMessage([&] { await(vault.add(over, QStringLiteral("p"))); }),
              QStringLiteral("„zu-gross.bin“ ist zu groß (höchstens 200 MB)."));
    EXPECT_TRUE(database->rows.isEmpty());
    const AddResult added = await(vault.add(exact, QStringLiteral("p")));
    EXPECT_EQ(added.attachment.size, FileVault::addLimit);
}

TEST_F(FileVaultTest, AnUnreadableSourceIsAFileSystemError) {
    EXPECT_THROW(await(vault.add(dir.filePath(QStringLiteral("fehlt.pdf")), QStringLiteral("p"))),
                 FileSystemException);
    EXPECT_THROW(await(vault.add(dir.path(), QStringLiteral("p"))), FileSystemException);
}

TEST_F(FileVaultTest, RemovedFilesComeBackAndDoNotCountAsDuplicates) {
    const AddResult first = await(vault.addBytes("Foto", QStringLiteral("a.jpg"), "p"));
    auto feed = vault.watchAll();
    await(vault.remove(first.attachment.id));
    EXPECT_TRUE(feed->value().value().isEmpty());
    EXPECT_TRUE(database->rows[0].deletedAt.has_value());

    const AddResult second = await(vault.addBytes("Foto", QStringLiteral("b.jpg"), "p"));
    EXPECT_FALSE(second.duplicate);
    await(vault.restore(first.attachment.id));
    ASSERT_EQ(feed->value().value().size(), 2);
    // Newest first: the restored file keeps its place by its creation time.
    EXPECT_EQ(feed->value().value()[0].id, second.attachment.id);
    EXPECT_EQ(feed->value().value()[1].id, first.attachment.id);
    EXPECT_FALSE(database->rows[0].deletedAt.has_value());
    EXPECT_GT(database->rows[0].updatedAt, database->rows[0].createdAt);
    // The sealed file stayed all along.
    EXPECT_EQ(await(vault.read(first.attachment)), QByteArray("Foto"));
}

TEST_F(FileVaultTest, StoreFilesLeavesOutChangedAndUnreadableSources) {
    const QString good = source(QStringLiteral("O1000.nc"), "G0 X0");
    const QString changed = source(QStringLiteral("O2000.nc"), "G1 X5");
    const QList<StoreItem> items = {
        {Sha256::hex("G0 X0"), QStringLiteral("v1"), good},
        {Sha256::hex("G1 X0"), QStringLiteral("v2"), changed},
        {Sha256::hex("x"), QStringLiteral("v3"), dir.filePath(QStringLiteral("fehlt.nc"))},
    };
    EXPECT_EQ(await(vault.storeFiles(items)), QSet<QString>{QStringLiteral("v1")});
    EXPECT_EQ(await(vault.readBlob(QStringLiteral("v1"), "O1000.nc")), QByteArray("G0 X0"));
    EXPECT_EQ(QDir(filesFolder).entryList(QDir::Files), QStringList{QStringLiteral("v1.enc")});
}

TEST_F(FileVaultTest, StoreFilesWithNothingToDoTouchesNothing) {
    EXPECT_TRUE(await(vault.storeFiles({})).isEmpty());
    EXPECT_EQ(database->metaInserts, 0);
    EXPECT_FALSE(QDir(filesFolder).exists());
}

TEST_F(FileVaultTest, ExportWritesAPrivateCopyUnderTheBaseName) {
    await(vault.storeBlob(QStringLiteral("a"), "PDF-Inhalt"));
    const QString folder = dir.filePath(QStringLiteral("export"));
    const QString path =
        await(vault.exportBlob(QStringLiteral("a"), "mail/anhang/Plan.pdf", folder));
    EXPECT_EQ(path, folder + QStringLiteral("/a/Plan.pdf"));
    EXPECT_EQ(readFileBytes(path), QByteArray("PDF-Inhalt"));
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    EXPECT_EQ(info.st_mode & 0777, mode_t(0600));

    for (const char* bad : {"", "..", "ordner/", "a\nb.pdf", "..\\"})
        EXPECT_THROW(await(vault.exportBlob(QStringLiteral("a"), QString::fromUtf8(bad), folder)),
                     AttachmentException)
            << bad;
}

TEST_F(FileVaultTest, ViewingCopiesGoIntoAFolderOnlyThisUserEnters) {
    const AddResult added = await(vault.addBytes("Bild", QStringLiteral("Foto.jpg"), "p"));
    const QString viewFolder = dir.filePath(QStringLiteral("tervix-ansicht"));
    const QString path = await(vault.exportForViewing(added.attachment, viewFolder));
    EXPECT_EQ(path, viewFolder + '/' + added.attachment.id + QStringLiteral("/Foto.jpg"));
    struct stat info {};
    ::stat(QFile::encodeName(viewFolder).constData(), &info);
    EXPECT_EQ(info.st_mode & 0777, mode_t(0700));
}
