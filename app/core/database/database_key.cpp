/*
 * Creates and converts database keys and unlocks a fresh SQLite connection with one. Unlocking
 * checks the hex text, builds a key statement, runs it, and then probes first the cipher library
 * and then the file itself. The statement carries a page key derived here when the file already
 * has a salt, otherwise the hex key. Buffers with key material are wiped as soon as their last use
 * is over, also before an exception leaves.
 */
#include "core/database/database_key.h"

#include "core/database/database_errors.h"
#include "core/database/page_key.h"

#include <QFile>
#include <sodium.h>
#include <sqlite3.h>

namespace tervix {

QByteArray randomKey() {
    // sodium_init() returns 1 when the library is already initialised, so only a negative result
    // is a failure and repeated calls are fine.
    if (sodium_init() < 0)
        throw DatabaseStateException(
            QStringLiteral("Die Zufallsquelle des Systems ist nicht verfügbar."));
    QByteArray key(32, Qt::Uninitialized);
    randombytes_buf(key.data(), size_t(key.size()));
    return key;
}

QByteArray hexKey(const QByteArray& bytes) {
    static const char digits[] = "0123456789abcdef";
    QByteArray hex(bytes.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // char may be signed: without the cast, byte 0xaf would be negative and index before the
        // table. As unsigned it gives digits[10] and digits[15], "af".
        const auto byte = static_cast<unsigned char>(bytes.at(i));
        hex[2 * i] = digits[byte >> 4];
        hex[2 * i + 1] = digits[byte & 0x0f];
    }
    return hex;
}

// Takes both letter cases, unlike unlockDatabase(), and turns empty text into an empty array. "4b"
// becomes (4 << 4) | 11 = 75.
QByteArray unhexKey(const QByteArray& hex) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    if (hex.size() % 2 != 0)
        throw DatabaseStateException(QStringLiteral("Der Schlüssel ist kein gültiger Hex-Text."));
    QByteArray bytes(hex.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const int high = digit(hex.at(2 * i));
        const int low = digit(hex.at(2 * i + 1));
        if (high < 0 || low < 0) {
            // The part decoded so far is already key material.
            wipe(bytes);
            throw DatabaseStateException(
                QStringLiteral("Der Schlüssel ist kein gültiger Hex-Text."));
        }
        bytes[i] = char((high << 4) | low);
    }
    return bytes;
}

void wipe(QByteArray& buffer) {
    // data() on a shared buffer would detach first, so the zeros would go into a fresh copy and
    // leave the original bytes as they were.
    if (!buffer.isEmpty() && !buffer.isDetached()) {
        // Only our own copy may be wiped; a shared buffer is dropped instead.
        buffer = QByteArray();
        return;
    }
    if (!buffer.isEmpty())
        sodium_memzero(buffer.data(), size_t(buffer.size()));
    buffer.clear();
}

namespace {

// Reads the error state of the handle, so no other call may use the connection between the failure
// and this one.
[[noreturn]] void fail(sqlite3* handle, int rc) {
    throw SqlException(rc & 0xff, sqlite3_extended_errcode(handle),
                       QString::fromUtf8(sqlite3_errmsg(handle)));
}

// Runs one statement and returns its result code (SQLITE_ROW/DONE mapped to OK).
int runOnce(sqlite3* handle, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(handle, sql, -1, &statement, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW || rc == SQLITE_DONE)
            rc = SQLITE_OK;
    }
    // Also reached when preparing failed; the statement is then null, which sqlite3_finalize()
    // accepts.
    sqlite3_finalize(statement);
    return rc;
}

// The salt of an existing encrypted file: its first 16 bytes. Nothing for a new or empty file
// (the library makes the salt then) or one that cannot be read (the library reports it).
std::optional<QByteArray> fileSalt(sqlite3* handle) {
    const char* path = sqlite3_db_filename(handle, "main");
    // An in-memory or temporary database has no file name.
    if (path == nullptr || *path == '\0')
        return std::nullopt;
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray salt = file.read(16);
    if (salt.size() != 16)
        return std::nullopt;
    return salt;
}

} // namespace

QByteArray keyStatement(sqlite3* handle, const QByteArray& hex) {
    QByteArray statement;
    // Reserved up front so that appending does not reallocate and leave key text behind in freed
    // memory. The hexkey form needs 17 + 64 + 2 = 83 characters.
    statement.reserve(96);
    if (const std::optional<QByteArray> salt = fileSalt(handle)) {
        QByteArray key = unhexKey(hex);
        std::optional<QByteArray> pageKey = derivePageKey(key, *salt);
        wipe(key);
        if (pageKey) {
            QByteArray pageHex = hexKey(*pageKey);
            wipe(*pageKey);
            statement.append("PRAGMA key = 'raw:");
            statement.append(pageHex);
            statement.append("';");
            wipe(pageHex);
            return statement;
        }
    }
    // Reached without a salt, and also when derivePageKey() gives no result.
    statement.append("PRAGMA hexkey = '");
    statement.append(hex);
    statement.append("';");
    return statement;
}

void unlockDatabase(sqlite3* handle, const QByteArray& hex) {
    // 64 digits are 32 bytes. Allowing only lower-case hex digits also keeps a quote from ending
    // the SQL literal the key is pasted into.
    bool validKey = hex.size() == 64;
    for (const char c : hex)
        validKey = validKey && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    if (!validKey)
        throw DatabaseStateException(
            QStringLiteral("Datenbankschlüssel hat eine ungültige Länge."));

    QByteArray statement = keyStatement(handle, hex);
    const int keyResult = sqlite3_exec(handle, statement.constData(), nullptr, nullptr, nullptr);
    // Wiped before the result is looked at, so the failure path leaves no key text either.
    wipe(statement);
    if (keyResult != SQLITE_OK) {
        // SQLite's message could quote the statement; it never reaches the caller.
        throw SqlException(keyResult & 0xff, keyResult,
                           QStringLiteral("Der Datenbankschlüssel konnte nicht gesetzt werden."),
                           QString());
    }
    const int versionResult = runOnce(handle, "SELECT sqlite3mc_version()");
    if (versionResult != SQLITE_OK) {
        // SQLite reports an unknown function as SQLITE_ERROR; other codes are ordinary failures
        // and keep their own text.
        if ((versionResult & 0xff) == SQLITE_ERROR)
            throw EncryptionUnavailableException();
        fail(handle, versionResult);
    }
    // Setting a key does not test it. This query has to read the schema from the file, so a wrong
    // key shows here.
    const int countResult = runOnce(handle, "SELECT count(*) FROM sqlite_master");
    if (countResult != SQLITE_OK)
        fail(handle, countResult);
}

} // namespace tervix
