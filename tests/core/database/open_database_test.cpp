#include "core/database/database_key.h"
#include "support/test_database.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <functional>
#include <sqlite3.h>
#include <sys/stat.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

// Counts writes, so a test can tell that opening left the store alone.
class CountingStore : public InMemorySecretStore {
public:
    void write(const QString& name, const QByteArray& bytes) override {
        ++writes;
        InMemorySecretStore::write(name, bytes);
    }
    int writes = 0;
};

// Notes the thread that reads the key.
class ThreadNotingStore : public InMemorySecretStore {
public:
    std::optional<QByteArray> read(const QString& name) override {
        readOn = QThread::currentThread();
        return InMemorySecretStore::read(name);
    }
    QThread* readOn = nullptr;
};

class OpenDatabaseTest : public DatabaseTest {};

TEST_F(OpenDatabaseTest, KeyIsReadOnTheWorkerAndAFailureNeedsNoEventLoop) {
    auto noting = std::make_shared<ThreadNotingStore>();
    noting->failing = true;
    QFuture<std::shared_ptr<AppDatabase>> opening = openEncryptedDatabase(file, noting);
    // Only the worker reports: waiting without an event loop must end.
    EXPECT_THROW(opening.waitForFinished(), SecretStoreException);
    ASSERT_NE(noting->readOn, nullptr);
    EXPECT_NE(noting->readOn, QThread::currentThread());
    EXPECT_FALSE(QFileInfo::exists(file));
}

TEST_F(OpenDatabaseTest, FirstStartMakesKeyAndEncryptedFileAtVersionNine) {
    auto counting = std::make_shared<CountingStore>();
    const QString nested = dir.filePath(QStringLiteral("a/b/daten.db"));
    db = await(openEncryptedDatabase(nested, counting));

    ASSERT_EQ(counting->writes, 1);
    const QByteArray stored = counting->values.value(QStringLiteral("database-key"));
    EXPECT_EQ(stored.size(), 32);
    EXPECT_EQ(await(db->select(QStringLiteral("PRAGMA user_version"))).at(0).value(0), 9);
    EXPECT_EQ(await(db->select(QStringLiteral("PRAGMA foreign_keys"))).at(0).value(0), 1);
    const auto tables = await(db->select(
        QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid")));
    QStringList names;
    for (const SqlRow& row : tables)
        names.append(row.value(0).toString());
    EXPECT_EQ(names, (QStringList{"customers", "parts", "mails", "orders", "customer_contacts",
                                  "attachments", "nc_programs", "nc_versions", "invoice_exports",
                                  "mail_attachments", "app_meta"}));
    const auto deviceId = await(db->getMeta(QStringLiteral("device_id")));
    ASSERT_TRUE(deviceId.has_value());
    EXPECT_EQ(deviceId->size(), 36);
    EXPECT_EQ(deviceId->at(14), QLatin1Char('7'));

    await(db->close());
    db.reset();
    const QByteArray onDisk = readFile(nested);
    ASSERT_GT(onDisk.size(), 0);
    EXPECT_FALSE(onDisk.startsWith("SQLite format 3"));
    EXPECT_EQ(onDisk.indexOf("app_meta"), -1) << "schema text must not be readable";
}

TEST_F(OpenDatabaseTest, KeyAndFilePresentOpensWithoutWritingTheStore) {
    open();
    await(db->setMeta(QStringLiteral("probe"), QStringLiteral("1")));
    await(db->close());
    db.reset();

    auto counting = std::make_shared<CountingStore>();
    counting->values = store->values;
    db = await(openEncryptedDatabase(file, counting));
    EXPECT_EQ(counting->writes, 0);
    EXPECT_EQ(await(db->getMeta(QStringLiteral("probe"))), QStringLiteral("1"));
}

TEST_F(OpenDatabaseTest, FileWithoutKeyIsRefusedAndLeftAlone) {
    open();
    await(db->close());
    db.reset();
    const QByteArray before = readFile(file);
    auto empty = std::make_shared<CountingStore>();

    const auto error =
        awaitFailure<DatabaseKeyMissingException>(openEncryptedDatabase(file, empty));
    EXPECT_EQ(error.path(), file);
    EXPECT_EQ(error.message(), QStringLiteral("Die Datenbank ") + file +
                                   QStringLiteral(" ist vorhanden, aber ihr Schlüssel fehlt im "
                                                  "Schlüsselbund des Systems."));
    EXPECT_EQ(empty->writes, 0);
    EXPECT_TRUE(empty->values.isEmpty());
    EXPECT_EQ(readFile(file), before);
}

TEST_F(OpenDatabaseTest, KeyWithoutFileCreatesANewDatabaseUnderThatKey) {
    open();
    EXPECT_EQ(store->values.value(QStringLiteral("database-key")), key);
    EXPECT_TRUE(QFileInfo::exists(file));
    await(db->close());
    db.reset();
    RawDatabase raw(file, key);
    EXPECT_EQ(raw.text(QStringLiteral("PRAGMA user_version")), QStringLiteral("9"));
}

TEST_F(OpenDatabaseTest, KeyOfWrongLengthTouchesNothing) {
    for (const int length : {16, 33}) {
        store->values.insert(QStringLiteral("database-key"), QByteArray(length, 'k'));
        const QString nested = dir.filePath(QStringLiteral("neu/daten.db"));
        const auto error =
            awaitFailure<DatabaseStateException>(openEncryptedDatabase(nested, store));
        EXPECT_EQ(error.message(), QStringLiteral("Datenbankschlüssel hat eine ungültige Länge."));
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("neu"))));
    }
}

TEST_F(OpenDatabaseTest, StoreThatCannotWriteCreatesNoFile) {
    store->values.clear();
    store->failing = true;
    EXPECT_THROW(await(openEncryptedDatabase(file, store)), SecretStoreException);
    EXPECT_FALSE(QFileInfo::exists(file));
}

TEST_F(OpenDatabaseTest, WrongKeyFailsInTheProbeWithoutWritingAndWithoutTheKeyInTheText) {
    open();
    await(db->setMeta(QStringLiteral("probe"), QStringLiteral("1")));
    await(db->close());
    db.reset();
    const QByteArray before = readFile(file);
    const QDateTime modified = QFileInfo(file).lastModified();

    const QByteArray otherKey(32, '\x2a');
    store->values.insert(QStringLiteral("database-key"), otherKey);
    const auto error = awaitFailure<SqlException>(openEncryptedDatabase(file, store));
    EXPECT_EQ(error.code(), SQLITE_NOTADB);
    EXPECT_FALSE(error.message().contains(QString::fromLatin1(hexKey(otherKey))));
    EXPECT_FALSE(error.message().contains(QStringLiteral("2a2a2a")));
    EXPECT_EQ(readFile(file), before);
    EXPECT_EQ(QFileInfo(file).lastModified(), modified);
    EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral("-journal")));
}

TEST_F(OpenDatabaseTest, NewerSchemaIsRefusedAndKeepsItsVersion) {
    open();
    await(db->close());
    db.reset();
    {
        RawDatabase raw(file, key);
        raw.exec(QStringLiteral("PRAGMA user_version = 12"));
    }
    const auto error = awaitFailure<DatabaseStateException>(openEncryptedDatabase(file, store));
    EXPECT_TRUE(error.message().contains(QStringLiteral("neueren Programmversion")));
    EXPECT_TRUE(error.message().contains(QStringLiteral("12")));
    RawDatabase raw(file, key);
    EXPECT_EQ(raw.text(QStringLiteral("PRAGMA user_version")), QStringLiteral("12"));
}

TEST(UnlockDatabase, LibraryWithoutEncryptionIsRefused) {
    TemporaryFolder dir;
    const QByteArray path = dir.filePath(QStringLiteral("plain.db")).toUtf8();
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.constData(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              nullptr),
              SQLITE_OK);
    // Without its version function this library behaves like one built without encryption.
    sqlite3_create_function_v2(handle, "sqlite3mc_version", 0, SQLITE_UTF8, nullptr, nullptr,
                               nullptr, nullptr, nullptr);
    EXPECT_THROW(unlockDatabase(handle, hexKey(QByteArray(32, '\x01'))),
                 EncryptionUnavailableException);
    sqlite3_close_v2(handle);
    EXPECT_EQ(EncryptionUnavailableException().message(),
              QStringLiteral("Die Datenbank-Verschlüsselung ist nicht verfügbar. Aus "
                             "Sicherheitsgründen werden keine Daten unverschlüsselt gespeichert."));
}

TEST(DatabaseKey, HexFormIsLowerCaseAndZeroPadded) {
    EXPECT_EQ(hexKey(QByteArray::fromHex("000fa0ff7b")), QByteArray("000fa0ff7b"));
    const QByteArray key = randomKey();
    EXPECT_EQ(key.size(), 32);
    EXPECT_EQ(hexKey(key).size(), 64);
    EXPECT_EQ(unhexKey(hexKey(key)), key);
    EXPECT_NE(randomKey(), key);
    EXPECT_THROW(unhexKey("zz"), DatabaseStateException);
}

TEST_F(OpenDatabaseTest, SqliteFailuresReadAsGermanSentencesWithTheOriginalAsDetail) {
    struct Case {
        const char* name;
        std::function<void(const QString&)> make;
        int code;
        const char* message;
        const char* original;
    };
    const Case cases[] = {
        {"keine-datenbank",
         [](const QString& path) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(QByteArray(4096, 'z'));
         },
         SQLITE_NOTADB,
         "Die Datei ist keine Datenbank dieses Programms, oder ihr Schlüssel passt nicht.",
         "file is not a database"},
        {"ordner", [](const QString& path) { ASSERT_TRUE(QDir().mkpath(path)); }, SQLITE_CANTOPEN,
         "Die Datenbankdatei lässt sich nicht öffnen.", "unable to open database file"},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(QString::fromUtf8(c.name) + QStringLiteral("/daten.db"));
        QDir().mkpath(QFileInfo(path).absolutePath());
        c.make(path);
        const auto error = awaitFailure<SqlException>(openEncryptedDatabase(path, store));
        EXPECT_EQ(error.code(), c.code) << c.name;
        EXPECT_EQ(error.message(), QString::fromUtf8(c.message)) << c.name;
        EXPECT_TRUE(error.detail().contains(QLatin1String(c.original)))
            << error.detail().toStdString();
    }
}

TEST_F(OpenDatabaseTest, ANewDatabaseFileIsTheUsersAlone) {
    open();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

} // namespace
