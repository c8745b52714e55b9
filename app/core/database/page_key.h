#pragma once

// The database cipher (ChaCha20-Poly1305 of the SQLite library) turns the database key into the
// key of its pages with PBKDF2-HMAC-SHA256 over the salt in the file's first 16 bytes. Its own
// derivation is portable C and takes more time than anything else in opening the database; with
// the processor's SHA instructions the same derivation takes about a third of it, and the library
// takes the derived key as a raw key. The stored file is the same either way.

#include <QByteArray>
#include <optional>

namespace tervix {

// The cipher's rounds; a file written with other rounds would not open with this key.
inline constexpr int kPageKeyRounds = 64007;

// True when the processor has the SHA instructions this derivation needs.
bool hasFastPageKey();

// The first 32 bytes of PBKDF2-HMAC-SHA256(password, salt, rounds). Nothing when the processor
// lacks the SHA instructions, or for a password over 64 bytes or a salt over 51 bytes (the sizes
// this derivation handles in one block; the database's are 32 and 16).
std::optional<QByteArray> derivePageKey(const QByteArray& password, const QByteArray& salt,
                                        int rounds = kPageKeyRounds);

} // namespace tervix
