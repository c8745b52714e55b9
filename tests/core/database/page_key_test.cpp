#include "core/database/database_key.h"
#include "core/database/page_key.h"
#include "support/test_database.h"

#include <sqlite3.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

QByteArray bytesFrom(int first, int count) {
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes.append(char(first + i));
    return bytes;
}

// Opens the file, gives it the key statement and returns the first column of the first row of
// the query as text; nothing when a statement fails.
std::optional<QString> readWith(const QString& file, const QByteArray& keying, const char* query) {
    sqlite3* handle = nullptr;
    const QByteArray path = file.toUtf8();
    std::optional<QString> result;
    if (sqlite3_open_v2(path.constData(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) == SQLITE_OK &&
        sqlite3_exec(handle, keying.constData(), nullptr, nullptr, nullptr) == SQLITE_OK) {
        sqlite3_exec(
            handle, query,
            [](void* out, int, char** values, char**) {
                *static_cast<std::optional<QString>*>(out) = QString::fromUtf8(values[0]);
                return 1;
            },
            &result, nullptr);
    }
    sqlite3_close_v2(handle);
    return result;
}

QByteArray statementFor(const QString& file, const QByteArray& hex) {
    sqlite3* handle = nullptr;
    const QByteArray path = file.toUtf8();
    sqlite3_open_v2(path.constData(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    QByteArray statement = keyStatement(handle, hex);
    sqlite3_close_v2(handle);
    return statement;
}

} // namespace

TEST(PageKey, MatchesPbkdf2HmacSha256) {
    if (!hasFastPageKey())
        GTEST_SKIP() << "the processor has no SHA instructions; the library derives the key";
    struct Case {
        QByteArray password;
        QByteArray salt;
        int rounds;
        QByteArray expected;
    };
    // The first two are the published PBKDF2-HMAC-SHA256 vectors; then the largest password and
    // salt one block takes, empty ones, and the database's own sizes and rounds.
    const Case cases[] = {
        {"passwd", "salt", 1, "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"},
        {"Password", "NaCl", 80000,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"},
        {bytesFrom(0, 64), bytesFrom(100, 51), 2,
         "b5400e24871b44c8e0c72781f7b38de450714d480cbe1bdb3812c7b84395f8b7"},
        {QByteArray(), QByteArray(), 3,
         "b372796454d37ac042a195b62eeb7cfed38ddd92f757e2fee04210df03ac1d2e"},
        {bytesFrom(0, 32), bytesFrom(0, 16), kPageKeyRounds,
         "e5b9f0dd3430e42123330d2b266107af0281e0ab3b5759cc974fd43dd9a7a60a"},
    };
    for (const Case& c : cases) {
        const std::optional<QByteArray> key = derivePageKey(c.password, c.salt, c.rounds);
        ASSERT_TRUE(key.has_value()) << c.rounds;
        EXPECT_EQ(key->toHex(), c.expected) << c.password.toHex().constData() << " " << c.rounds;
    }
    EXPECT_FALSE(derivePageKey(bytesFrom(0, 65), "salt"));
    EXPECT_FALSE(derivePageKey("passwd", bytesFrom(0, 52)));
}

TEST(PageKey, AFileTheLibraryKeyedOpensWithTheDerivedKey) {
    if (!hasFastPageKey())
        GTEST_SKIP() << "the processor has no SHA instructions; the library derives the key";
    TemporaryFolder dir;
    const QString file = dir.filePath(QStringLiteral("data.db"));
    const QByteArray hex = hexKey(randomKey());

    // A new file is keyed with the key itself: the library makes the salt.
    const QByteArray libraryKeying = "PRAGMA hexkey = '" + hex + "';";
    EXPECT_EQ(statementFor(file, hex), libraryKeying);
    EXPECT_EQ(readWith(file, libraryKeying,
                       "CREATE TABLE t(x); INSERT INTO t VALUES (42); SELECT count(*) FROM t;"),
              QStringLiteral("1"));

    // The file the library wrote opens with the page key derived here, and only with that; what
    // is written under it reads the same the library's way.
    const QByteArray derivedKeying = statementFor(file, hex);
    EXPECT_TRUE(derivedKeying.startsWith("PRAGMA key = 'raw:"));
    EXPECT_FALSE(derivedKeying.contains(hex));
    EXPECT_EQ(readWith(file, derivedKeying, "INSERT INTO t VALUES (43); SELECT sum(x) FROM t;"),
              QStringLiteral("85"));
    EXPECT_EQ(readWith(file, statementFor(file, hexKey(randomKey())), "SELECT sum(x) FROM t;"),
              std::nullopt);
    EXPECT_EQ(readWith(file, libraryKeying, "SELECT sum(x) FROM t;"), QStringLiteral("85"));
}
