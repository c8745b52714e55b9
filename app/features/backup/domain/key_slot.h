#pragma once

// Key slots: the backup data key wrapped once for the backup password (Argon2id) and once for
// the recovery code (HKDF-SHA256), each with ChaCha20-Poly1305 (RFC 8439). Either secret alone
// opens a backup. Slots come from backup files, that is from outside: every parameter and length
// is checked against fixed bounds before any key is derived, so a hostile file can neither
// exhaust memory or time nor reach the ciphers with buffers of the wrong size.

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

namespace tervix {

using ordered_json = nlohmann::ordered_json;

// Fills the buffer with random bytes: the system's secure source, or a fixed one in tests.
using RandomBytes = std::function<void(unsigned char* buffer, std::size_t size)>;
void secureRandomBytes(unsigned char* buffer, std::size_t size);

enum class KeySlotType { password, recoveryCode };

QString keySlotTypeName(KeySlotType type);
// Throws ManifestException for any other name.
KeySlotType keySlotTypeFromName(const QString& name);

// How a wrapping key is derived from a secret.
struct KdfParams {
    static inline const QString argon2id = QStringLiteral("argon2id");
    static inline const QString hkdfSha256 = QStringLiteral("hkdf-sha256");

    // Bounds for parameters read from a file (the values in use are far below them).
    static constexpr qint64 maxMemoryKiB = 262'144; // 256 MiB
    static constexpr qint64 maxIterations = 10;
    static constexpr qint64 maxParallelism = 8;
    // Memory times passes: at most four times the work of the password slot's constants.
    static constexpr qint64 maxWorkKiB = 4 * 65'536 * 3;

    QString algorithm;
    qint64 memoryKiB = 0;
    qint64 iterations = 0;
    qint64 parallelism = 0;

    // The constants of new slots: Argon2id with 64 MiB, 3 passes, 1 lane; HKDF-SHA256.
    static KdfParams forPassword();
    static KdfParams forRecoveryCode();

    // The 32-byte wrapping key. Throws ManifestException for parameters out of bounds.
    QByteArray derive(const QByteArray& secret, const QByteArray& salt) const;
    // Throws ManifestException when the parameters are outside the bounds above.
    void checkBounds() const;

    ordered_json toJson() const;
    static KdfParams fromJson(const ordered_json& json);

    bool operator==(const KdfParams&) const = default;
};

// One wrapped copy of the data key.
struct KeySlot {
    static constexpr qsizetype saltSize = 16;
    static constexpr qsizetype nonceSize = 12;
    static constexpr qsizetype keySize = 32;
    static constexpr qsizetype macSize = 16;

    KeySlotType type = KeySlotType::password;
    KdfParams kdf;
    QByteArray salt;
    QByteArray nonce;
    QByteArray cipherText;
    QByteArray mac;

    ordered_json toJson() const;
    // Throws ManifestException for a wrong type, an unknown name or algorithm, malformed Base64
    // or a length other than the fixed ones.
    static KeySlot fromJson(const ordered_json& json);

    bool operator==(const KeySlot&) const = default;
};

class KeySlots {
public:
    // A backup carries at most this many slots (two are made; more are refused on reading).
    static constexpr int maxSlots = 8;

    // Slots for the data key (32 bytes); the secrets are taken exactly as given.
    static KeySlot forPassword(const QByteArray& dataKey, const QString& password,
                               const RandomBytes& random = secureRandomBytes);
    // Throws std::invalid_argument "Ungültiger Code" when the code does not normalise.
    static KeySlot forRecoveryCode(const QByteArray& dataKey, const QString& code,
                                   const RandomBytes& random = secureRandomBytes);

    // The data key from the first slot of the type that opens with the secret, or nothing. A
    // recovery code that does not normalise gives nothing without any derivation.
    static std::optional<QByteArray> open(const QList<KeySlot>& slots, KeySlotType type,
                                          const QString& secret);

    // The associated data of a slot: the fixed label followed by the type's name.
    static QByteArray associatedData(KeySlotType type);

    // A slot list as JSON (an array) and back; reading refuses more than maxSlots.
    static ordered_json toJson(const QList<KeySlot>& slots);
    static QList<KeySlot> fromJson(const ordered_json& json);
};

// The recovery code: 30 symbols of Crockford's Base32 alphabet, shown in six groups of five.
class RecoveryCode {
public:
    static inline const QString alphabet = QStringLiteral("0123456789ABCDEFGHJKMNPQRSTVWXYZ");
    static constexpr int length = 30;

    // A new code in display form.
    static QString generate(const RandomBytes& random = secureRandomBytes);
    // Pieces of five characters from the start joined by "-" (the last may be shorter).
    static QString format(const QString& text);
    // Upper case, white space and "-" removed, O read as 0, I and L as 1; the 30-symbol form,
    // or nothing when that is not a valid code.
    static std::optional<QString> normalize(const QString& text);
};

} // namespace tervix
