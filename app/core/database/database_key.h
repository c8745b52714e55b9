#pragma once

// Key helpers of the encrypted database, shared with backup and restore.

#include <QByteArray>

struct sqlite3;

namespace tervix {

// 32 bytes from the system's secure random source (libsodium).
QByteArray randomKey();
// Lower-case hex, two digits per byte, zero-padded: 32 bytes give 64 characters.
QByteArray hexKey(const QByteArray& bytes);
// Hex text back to bytes; throws DatabaseStateException for text that is not hex.
QByteArray unhexKey(const QByteArray& hex);
// Overwrites the buffer with zeros (the buffer must not be shared with another QByteArray).
void wipe(QByteArray& buffer);

// The statement that gives a just-opened connection its key: for an existing file the page key
// derived here from the key and the file's salt (see page_key.h), else the key itself, which the
// library derives from. It holds a secret: the caller wipes it.
QByteArray keyStatement(sqlite3* handle, const QByteArray& hexKey);

// Unlocks a just-opened connection with the 64-digit hex key, in this order: the key statement
// (first statement on the connection), "SELECT sqlite3mc_version()" (failing with
// EncryptionUnavailableException when the library has no page encryption), then
// "SELECT count(*) FROM sqlite_master", whose SqlException tells a wrong key or a damaged file.
// No error text ever carries the key.
void unlockDatabase(sqlite3* handle, const QByteArray& hexKey);

} // namespace tervix
