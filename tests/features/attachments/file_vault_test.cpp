/*
 * Exercises the vault from both sides: through its own calls, and by looking at or changing what
 * it leaves behind. It keeps three things in step: the files key in the database's meta values,
 * one sealed file per id in the data folder, and a row per attachment. The first sealing makes the
 * key, and later reads depend on that same key, so many tests check when a key may appear and when
 * it must not. Others cover duplicates, removal and restoring, drafts, exported copies and the
 * clearing of files without a row.
 */
#include "core/clock.h"
#include "core/root_providers.h"
#include "features/attachments/data/file_system_error.h"
#include "features/attachments/data/file_vault.h"
#include "features/attachments/domain/format_file_size.h"
#include "vault_test_support.h"

#include <QDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

// The vault on a real encrypted database, built through its providers.
class FileVaultTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        open();
        // The parts have to exist before a file is added, since the database refuses an attachment
        // whose part is unknown.
        seedCustomer(QStringLiteral("c"), QStringLiteral("Kunde"));
        seedPart(QStringLiteral("p"), QStringLiteral("c"), QStringLiteral("Flansch"));
        seedPart(QStringLiteral("part1"), QStringLiteral("c"), QStringLiteral("Welle"));
        seedPart(QStringLiteral("part2"), QStringLiteral("c"), QStringLiteral("Buchse"));
        // Each reading is one second later than the last, so separate actions get different times
        // and the tests can rely on their order. Two equal stamps in one row therefore come from a
        // single reading.
        Clock clock = [this] {
            now = now.addSecs(1);
            return now;
        };
        scope = std::make_unique<Scope>(std::vector<Override>{
            Override::value(databaseProvider, db), Override::value(databaseFileProvider, file),
            Override::value(clockProvider, clock)});
        vault = scope->read(fileVaultProvider);
        // The place where the vault is expected to put its files. It is not made here, because
        // some tests check that it stays absent until something is written.
        filesFolder = dir.filePath(QStringLiteral("dateien"));
    }
    void TearDown() override {
        // The vault came from the scope and the scope holds the database, so they are let go in
        // that order.
        vault.reset();
        scope.reset();
        DatabaseTest::TearDown();
    }

    // No value means that a key was never made, which several tests check for.
    std::optional<QString> filesKey() { return await(db->getMeta(FileVault::filesKeyName)); }
    SqlRow row(const QString& id) {
        // An id without a row gives an empty row. Removed attachments are found too, since the
        // query does not look at the deletion mark.
        return await(db->select(QStringLiteral("SELECT * FROM attachments WHERE id = ?"), {id}))
            .value(0);
    }
    QString source(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        writeFile(path, bytes);
        return path;
    }
    // Only the vault's own exception is turned into its message; any other kind passes through and
    // fails the test. The text returned when nothing is thrown matches no expected message, so a
    // missing error fails the comparison as well.
    QString exceptionMessage(const std::function<void()>& run) {
        try {
            run();
        } catch (const AttachmentException& error) {
            return error.message();
        }
        return QStringLiteral("<kein Fehler>");
    }

    qint64 countRows() {
        // Counts every row, including those marked as removed.
        return await(db->select(QStringLiteral("SELECT count(*) AS n FROM attachments")))
            .value(0)
            .value(QStringLiteral("n"))
            .toLongLong();
    }

    QDateTime now = QDateTime(QDate(2025, 3, 14), QTime(8, 15));
    std::unique_ptr<Scope> scope;
    std::shared_ptr<FileVault> vault;
    QString filesFolder;
};

} // namespace

TEST_F(FileVaultTest, StoredBytesReadBackAndTheKeyIsMadeOnce) {
    await(vault->storeBlob(QStringLiteral("a"), "Inhalt A"));
    const QString key = filesKey().value_or(QString());
    EXPECT_TRUE(FilesKey::fromHex(key).has_value());
    await(vault->storeBlob(QStringLiteral("b"), "Inhalt B"));
    // A second key would leave the first blob unreadable, so the second write has to reuse what
    // the first one made.
    EXPECT_EQ(filesKey(), key);
    EXPECT_EQ(await(vault->readBlob(QStringLiteral("a"), QStringLiteral("a.pdf"))),
              QByteArray("Inhalt A"));
    // On disk the file is sealed, not plain.
    EXPECT_TRUE(readFile(filesFolder + QStringLiteral("/a.enc")).startsWith("ZVF1"));
}

TEST_F(FileVaultTest, OverlappingFirstWritersEndWithOneKeyThatOpensEverything) {
    QList<QFuture<void>> writes;
    // All six writes start before any is awaited and while there is no key, so they compete to
    // make it. If two keys came into use, the blobs sealed with the one that was not kept would
    // fail to read back.
    for (int i = 0; i < 6; ++i)
        writes.append(vault->storeBlob(QStringLiteral("id%1").arg(i), QByteArray::number(i)));
    for (auto& write : writes)
        await(write);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(await(vault->readBlob(QStringLiteral("id%1").arg(i), QStringLiteral("x"))),
                  QByteArray::number(i));
}

TEST_F(FileVaultTest, GoldenFileOpensThroughTheVault) {
    // The golden file opens only with the key it was sealed with, so that key is put in place
    // before the vault reads.
    await(db->setMeta(FileVault::filesKeyName, goldenKeyHex()));
    QDir().mkpath(filesFolder);
    const QString id = QString::fromLatin1(goldenId);
    QFile::copy(goldenPath(QStringLiteral("golden.enc")), filesFolder + '/' + id + ".enc");
    EXPECT_EQ(await(vault->readBlob(id, QStringLiteral("golden"))),
              readFile(goldenPath(QStringLiteral("golden.plain"))));

    // The same bytes under another id do not open.
    const QString other = QStringLiteral("0190a3b2-7c4d-7e5f-8a6b-000000000000");
    QFile::copy(goldenPath(QStringLiteral("golden.enc")), filesFolder + '/' + other + ".enc");
    // The message shows the name passed in by the caller, not the id under which the file is
    // stored.
    EXPECT_EQ(exceptionMessage([&] { await(vault->readBlob(other, QStringLiteral("b.pdf"))); }),
              QStringLiteral("Die Datei „b.pdf“ ist beschädigt oder wurde verändert."));
}

TEST_F(FileVaultTest, MissingAndDamagedFilesGiveTheirMessages) {
    await(vault->storeBlob(QStringLiteral("a"), "Inhalt"));
    EXPECT_EQ(exceptionMessage([&] { await(vault->readBlob(QStringLiteral("z"), "Plan.pdf")); }),
              QStringLiteral("Die Datei „Plan.pdf“ fehlt im Datenordner."));
    const QString path = filesFolder + QStringLiteral("/a.enc");
    QByteArray sealed = readFile(path);
    // Spoils the first byte of the header. A file that is no longer recognised gives the same
    // message as one whose content was altered.
    sealed[0] = 'X';
    QFile::remove(path);
    writeFile(path, sealed);
    EXPECT_EQ(exceptionMessage([&] { await(vault->readBlob(QStringLiteral("a"), "Plan.pdf")); }),
              QStringLiteral("Die Datei „Plan.pdf“ ist beschädigt oder wurde verändert."));
}

// Reading must never make a files key: a key made now would never open the files that exist.
TEST_F(FileVaultTest, ReadingWithoutAKeyMakesNoKey) {
    QDir().mkpath(filesFolder);
    QFile::copy(goldenPath(QStringLiteral("golden.enc")), filesFolder + QStringLiteral("/a.enc"));
    // Even without a key the two cases stay apart: a file that is there but cannot be opened is
    // reported as damaged, one that is absent as missing.
    EXPECT_EQ(exceptionMessage([&] { await(vault->readBlob(QStringLiteral("a"), "a.pdf")); }),
              QStringLiteral("Die Datei „a.pdf“ ist beschädigt oder wurde verändert."));
    EXPECT_EQ(exceptionMessage([&] { await(vault->readBlob(QStringLiteral("b"), "b.pdf")); }),
              QStringLiteral("Die Datei „b.pdf“ fehlt im Datenordner."));
    EXPECT_FALSE(filesKey().has_value());
}

TEST_F(FileVaultTest, NoKeyIsMadeWhileSealedFilesExist) {
    QDir().mkpath(filesFolder);
    QFile::copy(goldenPath(QStringLiteral("golden.enc")), filesFolder + QStringLiteral("/a.enc"));
    // Sealed files without a key mean that their key is gone. A new one could not open them, so
    // the vault refuses to write instead of starting over, and neither key nor file appears.
    EXPECT_THROW(await(vault->storeBlob(QStringLiteral("b"), "neu")), AttachmentException);
    EXPECT_FALSE(filesKey().has_value());
    EXPECT_FALSE(QFile::exists(filesFolder + QStringLiteral("/b.enc")));
}

TEST_F(FileVaultTest, AnIdTheStoreRefusesMakesNoKey) {
    // The id is checked before a key is made; in the other order a refused write would leave a key
    // behind in a database that has sealed nothing.
    EXPECT_THROW(await(vault->storeBlob(QStringLiteral("../x"), "neu")), BlobArgumentError);
    EXPECT_THROW(await(vault->readBlob(QStringLiteral("a.b"), "x")), BlobArgumentError);
    EXPECT_FALSE(filesKey().has_value());
}

TEST_F(FileVaultTest, AddingChecksTheLimitAndFindsDuplicatesPerPart) {
    const QString plan = source(QStringLiteral("Plan.pdf"), "Zeichnung 1");
    const AddResult first = await(vault->add(plan, QStringLiteral("part1")));
    EXPECT_FALSE(first.duplicate);
    EXPECT_EQ(first.attachment.fileName, QStringLiteral("Plan.pdf"));
    EXPECT_EQ(AttachmentKind::Value(first.attachment.kind), AttachmentKind::drawing);
    // "Zeichnung 1" has 11 bytes. The recorded size is that of the plain content, not of the
    // sealed file.
    EXPECT_EQ(first.attachment.size, 11);
    const SqlRow stored = row(first.attachment.id);
    EXPECT_EQ(stored.value(QStringLiteral("part_id")).toString(), QStringLiteral("part1"));
    EXPECT_EQ(stored.value(QStringLiteral("kind")).toString(), QStringLiteral("drawing"));
    EXPECT_EQ(stored.value(QStringLiteral("file_name")).toString(), QStringLiteral("Plan.pdf"));
    EXPECT_EQ(stored.value(QStringLiteral("size")).toLongLong(), 11);
    // The hash is also taken over the plain content; that is what lets a second file with the same
    // bytes be recognised.
    EXPECT_EQ(stored.value(QStringLiteral("content_hash")).toString(), Sha256::hex("Zeichnung 1"));
    EXPECT_EQ(stored.value(QStringLiteral("created_at")),
              stored.value(QStringLiteral("updated_at")));
    EXPECT_TRUE(stored.value(QStringLiteral("deleted_at")).isNull());

    // Same content under another name: the first file is named, nothing is stored.
    const QString copy = source(QStringLiteral("Kopie.png"), "Zeichnung 1");
    // Only the content and the part decide. The other name and its picture extension do not
    // matter, and the result carries the first attachment with its own id and name.
    const AddResult again = await(vault->add(copy, QStringLiteral("part1")));
    EXPECT_TRUE(again.duplicate);
    EXPECT_EQ(again.attachment.id, first.attachment.id);
    EXPECT_EQ(again.attachment.fileName, QStringLiteral("Plan.pdf"));
    EXPECT_EQ(countRows(), 1);
    EXPECT_EQ(QDir(filesFolder).entryList(QDir::Files).size(), 1);

    // Another part gets its own sealed file.
    const AddResult other = await(vault->add(copy, QStringLiteral("part2")));
    EXPECT_FALSE(other.duplicate);
    // The search for duplicates stops at the part, so the same bytes under another part get a new
    // id and a new row.
    EXPECT_NE(other.attachment.id, first.attachment.id);
    EXPECT_EQ(await(vault->read(other.attachment)), QByteArray("Zeichnung 1"));
}

TEST_F(FileVaultTest, TheSizeLimitIsExactly200MiB) {
    const QString exact = dir.filePath(QStringLiteral("genau.bin"));
    const QString over = dir.filePath(QStringLiteral("zu-gross.bin"));
    // Stretches an empty file to the wanted length without writing its content, which spares the
    // test from producing 200 MiB of data itself.
    ASSERT_EQ(::truncate(QFile::encodeName(source(QStringLiteral("genau.bin"), {})).constData(),
                         FileVault::addLimit),
              0);
    ASSERT_EQ(::truncate(QFile::encodeName(source(QStringLiteral("zu-gross.bin"), {})).constData(),
                         FileVault::addLimit + 1),
              0);
    // The longer wait is for the sheer amount of data, which may take more time to read and seal
    // than the usual limit allows.
    EXPECT_EQ(exceptionMessage([&] { await(vault->add(over, QStringLiteral("p")), 10min); }),
              QStringLiteral("„zu-gross.bin“ ist zu groß (höchstens 200 MB)."));
    EXPECT_EQ(countRows(), 0);
    // The limit itself is still accepted; one byte more was refused above and left no row.
    const AddResult added = await(vault->add(exact, QStringLiteral("p")), 10min);
    EXPECT_EQ(added.attachment.size, FileVault::addLimit);
}

TEST_F(FileVaultTest, AnUnreadableSourceIsAFileSystemError) {
    EXPECT_THROW(await(vault->add(dir.filePath(QStringLiteral("fehlt.pdf")), QStringLiteral("p"))),
                 FileSystemException);
    // A folder exists as a path but cannot be read as a file, and has to fail in the same way as a
    // missing source.
    EXPECT_THROW(await(vault->add(dir.path(), QStringLiteral("p"))), FileSystemException);
}

TEST_F(FileVaultTest, RemovedFilesComeBackAndDoNotCountAsDuplicates) {
    auto feed = scope->read(attachmentsProvider);
    auto ids = [&] {
        // Keeps the feed's order, which is checked below. While the feed has no value the list is
        // empty, so an empty list alone does not prove a removal; that is why the first file is
        // awaited before it is removed.
        QStringList list;
        if (const auto* value = feed->value().valueOrNull())
            for (const Attachment& a : *value)
                list.append(a.id);
        return list;
    };
    const AddResult first = await(vault->addBytes("Foto", QStringLiteral("a.jpg"), "p"));
    ASSERT_TRUE(waitUntil([&] { return ids() == QStringList{first.attachment.id}; }));

    await(vault->remove(first.attachment.id));
    EXPECT_TRUE(waitUntil([&] { return ids().isEmpty(); }));
    // Removing only marks the row. The row and the sealed file stay, which is what makes restoring
    // possible.
    EXPECT_FALSE(row(first.attachment.id).value(QStringLiteral("deleted_at")).isNull());

    // These are the bytes of the removed file, but the search for duplicates passes over removed
    // rows, so a new attachment is made.
    const AddResult second = await(vault->addBytes("Foto", QStringLiteral("b.jpg"), "p"));
    EXPECT_FALSE(second.duplicate);
    // After this the part holds two attachments with the same content; restoring does not look for
    // duplicates.
    await(vault->restore(first.attachment.id));
    // Newest first: the restored file keeps its place by its creation time.
    EXPECT_TRUE(waitUntil([&] {
        return ids() == QStringList{second.attachment.id, first.attachment.id};
    })) << ids().join(',').toStdString();
    const SqlRow restored = row(first.attachment.id);
    EXPECT_TRUE(restored.value(QStringLiteral("deleted_at")).isNull());
    // Restoring stamps the row anew but leaves the creation time alone, and the clock that moves
    // at each reading makes the two differ.
    EXPECT_NE(restored.value(QStringLiteral("updated_at")),
              restored.value(QStringLiteral("created_at")));
    // The sealed file stayed all along.
    EXPECT_EQ(await(vault->read(first.attachment)), QByteArray("Foto"));
}

TEST_F(FileVaultTest, AFileOfAPartThatDoesNotExistIsRefusedByTheDatabase) {
    // The error comes from the database and not from the vault's own checks, so its type is left
    // open.
    EXPECT_ANY_THROW(await(vault->addBytes("x", QStringLiteral("a.pdf"), "kein-teil")));
    EXPECT_EQ(countRows(), 0);
}

TEST_F(FileVaultTest, StoreFilesLeavesOutChangedAndUnreadableSources) {
    const QString good = source(QStringLiteral("O1000.nc"), "G0 X0");
    const QString changed = source(QStringLiteral("O2000.nc"), "G1 X5");
    // Each item gives the expected hash, the id to store under and the source path. For v2 the
    // file holds "G1 X5" while the hash belongs to "G1 X0", as if it had been edited after
    // hashing; the source of v3 is missing.
    const QList<StoreItem> items = {
        {Sha256::hex("G0 X0"), QStringLiteral("v1"), good},
        {Sha256::hex("G1 X0"), QStringLiteral("v2"), changed},
        {Sha256::hex("x"), QStringLiteral("v3"), dir.filePath(QStringLiteral("fehlt.nc"))},
    };
    // One bad item does not stop the others: the result names the ids that were stored, and the
    // caller has to treat the rest as not kept.
    EXPECT_EQ(await(vault->storeFiles(items)), QSet<QString>{QStringLiteral("v1")});
    EXPECT_EQ(await(vault->readBlob(QStringLiteral("v1"), "O1000.nc")), QByteArray("G0 X0"));
    // The listing covers all plain files in the folder, so a partial file left by a skipped item
    // would show up here too.
    EXPECT_EQ(QDir(filesFolder).entryList(QDir::Files), QStringList{QStringLiteral("v1.enc")});
}

TEST_F(FileVaultTest, StoreFilesWithNothingToDoTouchesNothing) {
    // An empty list has to return before the key and the folder are made, for both would otherwise
    // appear as a side effect.
    EXPECT_TRUE(await(vault->storeFiles({})).isEmpty());
    EXPECT_FALSE(filesKey().has_value());
    EXPECT_FALSE(QDir(filesFolder).exists());
}

// Contents sealed while their caller reads the source: a finished draft becomes the stored file
// only when its source is unchanged; every other draft leaves nothing behind.
TEST_F(FileVaultTest, SealedDraftsAreKeptOnlyWhenTheirSourceIsUnchanged) {
    // Asking for the sealer already makes the key, before any content has been sealed.
    const VaultSealer sealer = await(vault->sealer());
    EXPECT_TRUE(filesKey().has_value());
    for (const char* id : {"v1", "v2", "v3"}) {
        const auto draft = sealer.begin(QString::fromLatin1(id));
        // The content arrives in pieces, as a caller would pass it on while reading. Finishing
        // completes the partial file but does not give it its final name; that is left to the step
        // below.
        draft->add("G0 ");
        draft->add("X1");
        draft->finish();
    }
    {
        // The inner block ends the draft's life without finishing it. Its partial file goes with
        // it, so v4 is absent from the listing that follows.
        const auto unfinished = sealer.begin(QStringLiteral("v4"));
        unfinished->add("halb");
    }
    EXPECT_EQ(QDir(filesFolder).entryList(QDir::Files),
              QStringList({QStringLiteral("v1.enc.partial"), QStringLiteral("v2.enc.partial"),
                           QStringLiteral("v3.enc.partial")}));

    // The first list pairs an id with a check of its source, the second names drafts to throw
    // away. So v1 takes its final name, v2 is dropped because its check says no, and v3 is dropped
    // unasked.
    const QSet<QString> kept = await(vault->keepSealed(
        {{QStringLiteral("v1"), [] { return true; }}, {QStringLiteral("v2"), [] { return false; }}},
        {QStringLiteral("v3")}));
    EXPECT_EQ(kept, QSet<QString>{QStringLiteral("v1")});
    EXPECT_EQ(await(vault->readBlob(QStringLiteral("v1"), "O1.nc")), QByteArray("G0 X1"));
    EXPECT_EQ(QDir(filesFolder).entryList(QDir::Files), QStringList{QStringLiteral("v1.enc")});
    // Ids given to the sealer pass the same check as those given to the store.
    EXPECT_THROW(sealer.begin(QStringLiteral("../weg")), BlobArgumentError);
}

TEST_F(FileVaultTest, ExportWritesAPrivateCopyUnderTheBaseName) {
    await(vault->storeBlob(QStringLiteral("a"), "PDF-Inhalt"));
    const QString folder = dir.filePath(QStringLiteral("export"));
    const QString path =
        await(vault->exportBlob(QStringLiteral("a"), "mail/anhang/Plan.pdf", folder));
    // The copy lies in a subfolder named by the id, which keeps files of the same name apart. Of
    // the name passed in only the last part is used, so its folders are not recreated.
    EXPECT_EQ(path, folder + QStringLiteral("/a/Plan.pdf"));
    EXPECT_EQ(readFile(path), QByteArray("PDF-Inhalt"));
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    // The mask removes the file type bits; what remains says that only the owner may read and
    // write.
    EXPECT_EQ(info.st_mode & 0777, mode_t(0600));

    // None of these leaves a usable file name: "ordner/" ends in a separator and has an empty base
    // name, and ".." would point to the folder above.
    for (const char* bad : {"", "..", "ordner/", "a\nb.pdf", "..\\"})
        EXPECT_THROW(await(vault->exportBlob(QStringLiteral("a"), QString::fromUtf8(bad), folder)),
                     AttachmentException)
            << bad;
}

// Files sealed by earlier versions export as they read; a copy of a file that is missing or does
// not authenticate is never left behind, not even as a partial file.
TEST_F(FileVaultTest, ExportStreamsOnlyFilesThatAuthenticate) {
    await(db->setMeta(FileVault::filesKeyName, goldenKeyHex()));
    QDir().mkpath(filesFolder);
    const QString id = QString::fromLatin1(goldenId);
    const QString sealedPath = filesFolder + '/' + id + ".enc";
    QFile::copy(goldenPath(QStringLiteral("golden.enc")), sealedPath);
    const QString folder = dir.filePath(QStringLiteral("export"));
    const QString copy = await(vault->exportBlob(id, QStringLiteral("golden.txt"), folder));
    EXPECT_EQ(readFile(copy), readFile(goldenPath(QStringLiteral("golden.plain"))));

    QByteArray sealed = readFile(sealedPath);
    // Flips one bit in the very last byte, so the fault sits at the end of the file, where earlier
    // content may already have been written to the copy.
    sealed[sealed.size() - 1] = char(sealed[sealed.size() - 1] ^ 0x01);
    QFile::remove(sealedPath);
    writeFile(sealedPath, sealed);
    // The good copy has to go first, or the listing below could not show what the failed export
    // left.
    QFile::remove(copy);
    EXPECT_EQ(exceptionMessage([&] { await(vault->exportBlob(id, "Plan.pdf", folder)); }),
              QStringLiteral("Die Datei „Plan.pdf“ ist beschädigt oder wurde verändert."));
    EXPECT_EQ(exceptionMessage([&] { await(vault->exportBlob("fehlt", "Plan.pdf", folder)); }),
              QStringLiteral("Die Datei „Plan.pdf“ fehlt im Datenordner."));
    // Hidden files are listed too, so a partial copy whose name starts with a dot would not go
    // unnoticed.
    EXPECT_EQ(QDir(folder + '/' + id).entryList(QDir::Files | QDir::Hidden), QStringList());
    // For a file that is missing not even the subfolder of its id is made.
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/fehlt")));
}

TEST_F(FileVaultTest, ViewingCopiesGoIntoAFolderOnlyThisUserEnters) {
    const AddResult added = await(vault->addBytes("Bild", QStringLiteral("Foto.jpg"), "p"));
    const QString viewFolder = dir.filePath(QStringLiteral("tervix-ansicht"));
    const QString path = await(vault->exportForViewing(added.attachment, viewFolder));
    EXPECT_EQ(path, viewFolder + '/' + added.attachment.id + QStringLiteral("/Foto.jpg"));
    struct stat info {};
    ::stat(QFile::encodeName(viewFolder).constData(), &info);
    // Only the owner may enter the folder, so others cannot reach the copies inside by their path.
    EXPECT_EQ(info.st_mode & 0777, mode_t(0700));
}

TEST_F(FileVaultTest, OrphanSealedFilesOlderThanTheStartAreRemovedAndNothingElse) {
    // Before this database has sealed anything, files in its folder are not its own.
    const QString stranger =
        filesFolder + QStringLiteral("/0190a1b2-0000-7000-8000-00000000000c.enc");
    QDir().mkpath(filesFolder);
    // The 40 bytes are no sealed content, so the clearing has to judge by name, age and rows, not
    // by what is in the file.
    touch(stranger, QByteArray(40, 'x'));
    {
        QFile file(stranger);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Set back by a minute, the file is old enough to be removed. That it stays can then only
        // be due to the database not having sealed anything.
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-60),
                                     QFileDevice::FileModificationTime));
    }
    EXPECT_EQ(await(removeOrphanSealedFiles(db, filesFolder, QDateTime::currentDateTime())), 0);
    EXPECT_TRUE(QFile::exists(stranger));
    // Taken away so that it does not add to the number of removed files counted below.
    QFile::remove(stranger);

    // Sealing a real file makes this database the owner of its folder, so from here on the
    // clearing does remove files.
    const AddResult kept = await(
        vault->addBytes(QByteArray("Zeichnung"), QStringLiteral("z.pdf"), QStringLiteral("p")));
    const QDateTime start = QDateTime::currentDateTime();
    const QString old = filesFolder + QStringLiteral("/0190a1b2-0000-7000-8000-00000000000a.enc");
    const QString fresh = filesFolder + QStringLiteral("/0190a1b2-0000-7000-8000-00000000000b.enc");
    const QString foreign = filesFolder + QStringLiteral("/notiz.txt");
    const QString keptFile =
        filesFolder + QLatin1Char('/') + kept.attachment.id + QStringLiteral(".enc");
    // Seals a killed program left unfinished; the fresh one may belong to a scan under way.
    const QString oldPartial = old + QStringLiteral(".partial");
    const QString freshPartial = fresh + QStringLiteral(".partial");
    for (const QString& path : {old, fresh, foreign, oldPartial, freshPartial})
        touch(path, QByteArray(40, 'x'));
    // Written before the start, except the fresh one, which may still wait for its row.
    const auto setTime = [](const QString& path, const QDateTime& time) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
    };
    // The kept file is made just as old as the orphans, so its row is what saves it; the text file
    // is old as well but is not a sealed file.
    for (const QString& path : {old, foreign, keptFile, oldPartial})
        setTime(path, start.addSecs(-60));
    // A time after the start stands for a file sealed while the clearing runs, whose row may not
    // be written yet.
    setTime(fresh, start.addSecs(5));
    setTime(freshPartial, start.addSecs(5));

    // The two are the old sealed file and the old partial file; the other four fail one of the
    // conditions.
    EXPECT_EQ(await(removeOrphanSealedFiles(db, filesFolder, start)), 2);
    EXPECT_FALSE(QFile::exists(old));
    EXPECT_FALSE(QFile::exists(oldPartial));
    EXPECT_TRUE(QFile::exists(fresh));
    EXPECT_TRUE(QFile::exists(freshPartial));
    EXPECT_TRUE(QFile::exists(foreign));
    // Reading it back shows that the file with a row is still there and unchanged.
    EXPECT_EQ(await(vault->read(kept.attachment)), QByteArray("Zeichnung"));
}
