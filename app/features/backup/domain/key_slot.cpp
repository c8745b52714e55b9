/*
 * Encrypts the data key of a backup under a password or a recovery code and recovers it again.
 * KeySlots::forPassword and forRecoveryCode turn the text into bytes for lock, which derives a
 * wrapping key through KdfParams::derive and encrypts the data key with ChaCha20-Poly1305.
 * KeySlots::open repeats these steps for the slots of the requested type until one tag verifies.
 * The JSON functions store slots and refuse wrong sizes and excessive costs while reading. Text
 * encoding, code normalization and associated data must stay the same on both paths, or existing
 * slots no longer open.
 */
#include "features/backup/domain/key_slot.h"

#include "core/lazy_library.h"
#include "features/attachments/data/crypto_library.h"
#include "features/backup/domain/backup_errors.h"
#include "features/backup/domain/json_fields.h"

#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>
#include <stdexcept>

// Loaded with the first call instead of at every start (core/lazy_library.h).
namespace {
// constinit demands initialization at compile time, so the object is ready even for code run by
// another static initializer.
constinit tervix::LazyLibrary libargon2{TERVIX_ARGON2_LIBRARY};
} // namespace
#define LIBARGON2(function) TERVIX_LAZY(libargon2, function)

namespace tervix {

namespace {

// Mixed into the tag of every slot together with the slot type's name. Never changes.
constexpr char kSlotLabel[] = "TVXSLOT1";

// sodium_init returns 0 the first time and 1 when it has already run, so only a negative value is
// a failure and repeated calls do no harm.
void ensureSodium() {
    if (sodium_init() < 0)
        throw std::runtime_error("Die Zufallsquelle des Systems ist nicht verfügbar.");
}

// A byte buffer that wipes itself.
class Secret {
public:
    // Copies of a QByteArray share their data, and data() on a shared one would first copy and
    // then wipe only that copy. Detaching gives this object its own buffer; a copy taken from
    // bytes() later would share it again.
    explicit Secret(QByteArray bytes) : _bytes(std::move(bytes)) { _bytes.detach(); }
    ~Secret() {
        // A plain memset just before the memory is freed may be optimized away; sodium_memzero is
        // not.
        if (!_bytes.isEmpty())
            sodium_memzero(_bytes.data(), size_t(_bytes.size()));
    }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    const QByteArray& bytes() const { return _bytes; }
    QByteArray& bytes() { return _bytes; }

private:
    QByteArray _bytes;
};

// The buffer starts uninitialized, so random has to fill all of it.
QByteArray randomBuffer(const RandomBytes& random, qsizetype size) {
    QByteArray buffer(size, Qt::Uninitialized);
    random(reinterpret_cast<unsigned char*>(buffer.data()), size_t(size));
    return buffer;
}

QByteArray decodeField(const ordered_json& json, const char* field, qsizetype size) {
    const QString text = json_fields::string(json, field);
    // Standard Base64 of size bytes is exactly this long; anything else is refused unread.
    const qsizetype encodedSize = (size + 2) / 3 * 4;
    // For 32 bytes the division gives 11 groups and so 44 characters, padding included.
    if (text.size() != encodedSize)
        throw ManifestException(QStringLiteral("Der Schlüsselplatz der Sicherung ist ungültig („") +
                                QString::fromUtf8(field) + QStringLiteral("“ hat nicht ") +
                                QString::number(size) + QStringLiteral(" Bytes)."));
    const auto decoded = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // The text length alone does not settle the size: 44 characters decode to 31, 32 or 33 bytes,
    // depending on the padding.
    if (!decoded || decoded.decoded.size() != size)
        throw ManifestException(QStringLiteral("Der Schlüsselplatz der Sicherung ist ungültig („") +
                                QString::fromUtf8(field) +
                                QStringLiteral("“ ist kein gültiges Base64)."));
    return decoded.decoded;
}

std::string base64(const QByteArray& bytes) {
    return bytes.toBase64().toStdString();
}

// Salt and nonce are drawn anew for each slot, so the same password gives another wrapping key and
// another cipher text every time. The secret must already be in the form open will produce, since
// it is used here as it is.
KeySlot lock(KeySlotType type, const QByteArray& dataKey, const QByteArray& secret,
             const RandomBytes& random) {
    if (dataKey.size() != KeySlot::keySize)
        throw std::invalid_argument("Der Datenschlüssel muss 32 Bytes lang sein.");
    ensureSodium();
    KeySlot slot;
    slot.type = type;
    slot.kdf =
        type == KeySlotType::password ? KdfParams::forPassword() : KdfParams::forRecoveryCode();
    slot.salt = randomBuffer(random, KeySlot::saltSize);
    slot.nonce = randomBuffer(random, KeySlot::nonceSize);
    // Secret wipes the wrapping key on every way out of the function.
    Secret wrappingKey(slot.kdf.derive(secret, slot.salt));
    const QByteArray ad = KeySlots::associatedData(type);
    slot.cipherText = QByteArray(KeySlot::keySize, Qt::Uninitialized);
    slot.mac = QByteArray(KeySlot::macSize, Qt::Uninitialized);
    unsigned long long macSize = 0;
    // The detached form writes the tag to its own buffer, so the cipher text is exactly as long as
    // the data key. The associated data is covered by the tag but not stored. The nullptr stands
    // for a parameter this cipher does not use.
    crypto_aead_chacha20poly1305_ietf_encrypt_detached(
        reinterpret_cast<unsigned char*>(slot.cipherText.data()),
        reinterpret_cast<unsigned char*>(slot.mac.data()), &macSize,
        reinterpret_cast<const unsigned char*>(dataKey.constData()), size_t(dataKey.size()),
        reinterpret_cast<const unsigned char*>(ad.constData()), size_t(ad.size()), nullptr,
        reinterpret_cast<const unsigned char*>(slot.nonce.constData()),
        reinterpret_cast<const unsigned char*>(wrappingKey.bytes().constData()));
    return slot;
}

} // namespace

// randombytes_buf cannot report an error, so a missing random source has to show up in
// ensureSodium before it.
void secureRandomBytes(unsigned char* buffer, std::size_t size) {
    ensureSodium();
    randombytes_buf(buffer, size);
}

// These names are stored in the JSON and also enter the tag through associatedData; renaming one
// would lock out the slots already written.
QString keySlotTypeName(KeySlotType type) {
    return type == KeySlotType::password ? QStringLiteral("password")
                                         : QStringLiteral("recoveryCode");
}

KeySlotType keySlotTypeFromName(const QString& name) {
    if (name == QLatin1String("password"))
        return KeySlotType::password;
    if (name == QLatin1String("recoveryCode"))
        return KeySlotType::recoveryCode;
    throw ManifestException(QStringLiteral("Unbekannte Art von Schlüsselplatz: ") +
                            json_fields::quoted(name));
}

// 65'536 KiB are 64 MiB, worked through in three passes on one lane. The values are stored with
// each slot, so a change affects new slots only, but it must stay within checkBounds or derive
// throws.
KdfParams KdfParams::forPassword() {
    return KdfParams{argon2id, 65'536, 3, 1};
}

// The zeros are placeholders: for HKDF checkBounds skips them and toJson leaves them out. HKDF is
// fast and suits only input that is random in itself, such as a generated code, not a password.
KdfParams KdfParams::forRecoveryCode() {
    return KdfParams{hkdfSha256, 0, 0, 0};
}

// The costs come from a file whose tag can only be verified after the derivation, so they are
// limited first; otherwise a manifest could demand any amount of memory and time.
void KdfParams::checkBounds() const {
    if (algorithm == hkdfSha256)
        return;
    if (algorithm != argon2id)
        throw ManifestException(QStringLiteral("Unbekanntes Verfahren: ") +
                                json_fields::quoted(algorithm));
    const auto outOfBounds = [](const char* field, qint64 value) {
        throw ManifestException(
            QStringLiteral("Die Schlüsselparameter der Sicherung liegen außerhalb der erlaubten "
                           "Grenzen (") +
            QString::fromUtf8(field) + QStringLiteral(": ") + QString::number(value) +
            QStringLiteral(")."));
    };
    // The lanes are checked first because the lower memory limit depends on them: one lane needs 8
    // KiB, two need 16.
    if (parallelism < 1 || parallelism > maxParallelism)
        outOfBounds("parallelism", parallelism);
    if (iterations < 1 || iterations > maxIterations)
        outOfBounds("iterations", iterations);
    // Argon2 needs at least 8 KiB per lane.
    if (memoryKiB < 8 * parallelism || memoryKiB > maxMemoryKiB)
        outOfBounds("memoryKiB", memoryKiB);
    // Running time grows with memory times passes, so the product has its own limit; forPassword
    // comes to 65'536 × 3 = 196'608. Both factors are already bounded when they are multiplied.
    if (memoryKiB * iterations > maxWorkKiB)
        outOfBounds("memoryKiB × iterations", memoryKiB * iterations);
}

QByteArray KdfParams::derive(const QByteArray& secret, const QByteArray& salt) const {
    // Parameters can also be filled in without fromJson, so they are checked here too. The casts
    // to uint32_t below would otherwise change negative or very large values without notice.
    checkBounds();
    QByteArray key(KeySlot::keySize, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(key.data());
    if (algorithm == argon2id) {
        const int result = LIBARGON2(argon2id_hash_raw)(
            uint32_t(iterations), uint32_t(memoryKiB), uint32_t(parallelism), secret.constData(),
            size_t(secret.size()), salt.constData(), size_t(salt.size()), out, size_t(key.size()));
        // The buffer may hold part of a key, so it is wiped before the throw. Lack of memory gets
        // its own message because the user can do something about it.
        if (result != ARGON2_OK) {
            sodium_memzero(out, size_t(key.size()));
            if (result == ARGON2_MEMORY_ALLOCATION_ERROR)
                throw std::runtime_error(
                    "Für das Entschlüsseln der Sicherung ist nicht genug Arbeitsspeicher frei.");
            throw std::runtime_error("Der Schlüssel der Sicherung konnte nicht abgeleitet werden.");
        }
        return key;
    }
    // The context holds its own reference to the KDF, so the first one can be released at once.
    // Both free functions accept null, which lets a failed fetch run through to the common check.
    EVP_KDF* kdf = LIBCRYPTO(EVP_KDF_fetch)(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* context = kdf ? LIBCRYPTO(EVP_KDF_CTX_new)(kdf) : nullptr;
    LIBCRYPTO(EVP_KDF_free)(kdf);
    bool ok = context != nullptr;
    if (ok) {
        // The length 0 given with the digest name makes OpenSSL measure the string itself. No info
        // value is set, so the key depends on the secret and the salt alone.
        char digest[] = "SHA256";
        // OpenSSL takes non-const pointers but does not change the buffers.
        OSSL_PARAM params[] = {
            LIBCRYPTO(OSSL_PARAM_construct_utf8_string)(OSSL_KDF_PARAM_DIGEST, digest, 0),
            LIBCRYPTO(OSSL_PARAM_construct_octet_string)(
                OSSL_KDF_PARAM_KEY, const_cast<char*>(secret.constData()), size_t(secret.size())),
            LIBCRYPTO(OSSL_PARAM_construct_octet_string)(
                OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.constData()), size_t(salt.size())),
            LIBCRYPTO(OSSL_PARAM_construct_end)(),
        };
        ok = LIBCRYPTO(EVP_KDF_derive)(context, out, size_t(key.size()), params) == 1;
    }
    LIBCRYPTO(EVP_KDF_CTX_free)(context);
    if (!ok) {
        sodium_memzero(out, size_t(key.size()));
        throw std::runtime_error("Der Schlüssel der Sicherung konnte nicht abgeleitet werden.");
    }
    return key;
}

ordered_json KdfParams::toJson() const {
    ordered_json json = ordered_json::object();
    json["algorithm"] = algorithm.toStdString();
    if (algorithm == argon2id) {
        json["memoryKiB"] = memoryKiB;
        json["iterations"] = iterations;
        json["parallelism"] = parallelism;
    }
    return json;
}

KdfParams KdfParams::fromJson(const ordered_json& json) {
    const QString algorithm = json_fields::string(json, "algorithm");
    // Cost fields standing beside the HKDF name are ignored.
    if (algorithm == hkdfSha256)
        return forRecoveryCode();
    // The name is checked before the costs are read, so an unknown method is reported as such and
    // not as a missing memoryKiB.
    if (algorithm != argon2id)
        throw ManifestException(QStringLiteral("Unbekanntes Verfahren: ") +
                                json_fields::quoted(algorithm));
    KdfParams params{argon2id, json_fields::integer(json, "memoryKiB"),
                     json_fields::integer(json, "iterations"),
                     json_fields::integer(json, "parallelism")};
    // Excessive costs already fail while the manifest is read, before a password is needed.
    params.checkBounds();
    return params;
}

ordered_json KeySlot::toJson() const {
    ordered_json json = ordered_json::object();
    json["type"] = keySlotTypeName(type).toStdString();
    json["kdf"] = kdf.toJson();
    json["salt"] = base64(salt);
    json["nonce"] = base64(nonce);
    json["cipherText"] = base64(cipherText);
    json["mac"] = base64(mac);
    return json;
}

KeySlot KeySlot::fromJson(const ordered_json& json) {
    if (!json.is_object())
        json_fields::fail(QStringLiteral("keySlots"));
    KeySlot slot;
    slot.type = keySlotTypeFromName(json_fields::string(json, "type"));
    slot.kdf = KdfParams::fromJson(json_fields::object(json, "kdf"));
    slot.salt = decodeField(json, "salt", saltSize);
    slot.nonce = decodeField(json, "nonce", nonceSize);
    slot.cipherText = decodeField(json, "cipherText", keySize);
    slot.mac = decodeField(json, "mac", macSize);
    return slot;
}

// The password counts exactly as typed, without trimming or Unicode normalization; open converts
// it to UTF-8 in the same way.
KeySlot KeySlots::forPassword(const QByteArray& dataKey, const QString& password,
                              const RandomBytes& random) {
    Secret secret(password.toUtf8());
    return lock(KeySlotType::password, dataKey, secret.bytes(), random);
}

KeySlot KeySlots::forRecoveryCode(const QByteArray& dataKey, const QString& code,
                                  const RandomBytes& random) {
    // Normalizing first makes the spelling irrelevant: dashes, spaces and lower case lead to the
    // same bytes. An invalid code is an exception here, while open answers it with nothing.
    const auto normalized = RecoveryCode::normalize(code);
    if (!normalized)
        throw std::invalid_argument("Ungültiger Code");
    Secret secret(normalized->toLatin1());
    return lock(KeySlotType::recoveryCode, dataKey, secret.bytes(), random);
}

// A wrong password, a malformed code and a list without a slot of this type all give nothing;
// exceptions are left for unusable slots and failed derivations. The returned key is a plain
// QByteArray that does not wipe itself.
std::optional<QByteArray> KeySlots::open(const QList<KeySlot>& slots, KeySlotType type,
                                         const QString& typed) {
    ensureSodium();
    QByteArray bytes;
    if (type == KeySlotType::recoveryCode) {
        const auto normalized = RecoveryCode::normalize(typed);
        if (!normalized)
            return std::nullopt;
        bytes = normalized->toLatin1();
    } else {
        bytes = typed.toUtf8();
    }
    // Moving instead of copying leaves no second holder of the bytes behind.
    Secret secret(std::move(bytes));
    const QByteArray ad = associatedData(type);
    // Slots of the same type are tried in list order, each with a derivation of its own because
    // the salts differ. An unusable slot throws and ends the search, even if a later one would
    // open.
    for (const KeySlot& slot : slots) {
        if (slot.type != type)
            continue;
        // Slots made by hand (not read from JSON) are checked here as well.
        if (slot.salt.size() != KeySlot::saltSize || slot.nonce.size() != KeySlot::nonceSize ||
            slot.cipherText.size() != KeySlot::keySize || slot.mac.size() != KeySlot::macSize)
            throw ManifestException(
                QStringLiteral("Der Schlüsselplatz der Sicherung ist ungültig."));
        Secret wrappingKey(slot.kdf.derive(secret.bytes(), slot.salt));
        QByteArray dataKey(KeySlot::keySize, Qt::Uninitialized);
        // The result is 0 only when the tag fits the key, nonce, cipher text and associated data.
        // A wrong secret and a damaged slot therefore look the same.
        const int result = crypto_aead_chacha20poly1305_ietf_decrypt_detached(
            reinterpret_cast<unsigned char*>(dataKey.data()), nullptr,
            reinterpret_cast<const unsigned char*>(slot.cipherText.constData()),
            size_t(slot.cipherText.size()),
            reinterpret_cast<const unsigned char*>(slot.mac.constData()),
            reinterpret_cast<const unsigned char*>(ad.constData()), size_t(ad.size()),
            reinterpret_cast<const unsigned char*>(slot.nonce.constData()),
            reinterpret_cast<const unsigned char*>(wrappingKey.bytes().constData()));
        if (result == 0)
            return dataKey;
        sodium_memzero(dataKey.data(), size_t(dataKey.size()));
    }
    return std::nullopt;
}

// The text ends before the terminating zero of the label, so a password slot uses
// "TVXSLOT1password". With the type in the tag, a slot relabelled as the other type does not open.
QByteArray KeySlots::associatedData(KeySlotType type) {
    return QByteArray(kSlotLabel) + keySlotTypeName(type).toUtf8();
}

ordered_json KeySlots::toJson(const QList<KeySlot>& slots) {
    ordered_json json = ordered_json::array();
    for (const KeySlot& slot : slots)
        json.push_back(slot.toJson());
    return json;
}

QList<KeySlot> KeySlots::fromJson(const ordered_json& json) {
    if (!json.is_array())
        json_fields::fail(QStringLiteral("keySlots"));
    // Every slot can cost open a full derivation, so their number is limited before the first is
    // read. An empty array is accepted.
    if (json.size() > std::size_t(maxSlots))
        throw ManifestException(QStringLiteral("Die Sicherung enthält zu viele Schlüsselplätze (") +
                                QString::number(json.size()) + QStringLiteral(")."));
    QList<KeySlot> slots;
    for (const auto& element : json)
        slots.append(KeySlot::fromJson(element));
    return slots;
}

// Each character carries five random bits. The index runs from 0 to 31, so alphabet must hold at
// least 32 characters.
QString RecoveryCode::generate(const RandomBytes& random) {
    unsigned char bytes[length];
    random(bytes, sizeof bytes);
    QString code;
    code.reserve(length);
    // 256 is a multiple of 32: the low five bits of a random byte are uniform.
    for (unsigned char byte : bytes)
        code.append(alphabet.at(byte & 0x1f));
    // Only the raw bytes are wiped; the code lives on in the returned text.
    sodium_memzero(bytes, sizeof bytes);
    return format(code);
}

// Cuts by position without looking at the content, and the last piece may be shorter:
// "ABCDEFGHJKMN" becomes "ABCDE-FGHJK-MN". Dashes already in the text would be counted as
// characters.
QString RecoveryCode::format(const QString& text) {
    QStringList pieces;
    for (qsizetype i = 0; i < text.size(); i += 5)
        pieces.append(text.mid(i, 5));
    return pieces.join(QLatin1Char('-'));
}

// Brings a typed code to the one form used for the derivation; before the length is checked,
// "ab-o1l" becomes "AB011".
std::optional<QString> RecoveryCode::normalize(const QString& text) {
    QString result;
    for (const QChar c : text.toUpper()) {
        if (c.isSpace() || c == QLatin1Char('-'))
            continue;
        if (c == QLatin1Char('O'))
            result.append(QLatin1Char('0'));
        else if (c == QLatin1Char('I') || c == QLatin1Char('L'))
            result.append(QLatin1Char('1'));
        else
            result.append(c);
        // Leaving early keeps the result from growing beyond length + 1 characters, however long
        // the input is.
        if (result.size() > length)
            return std::nullopt;
    }
    if (result.size() != length)
        return std::nullopt;
    // The alphabet is checked after the replacement, because a typed O counts only as the 0 it has
    // become.
    for (const QChar c : result) {
        if (!alphabet.contains(c))
            return std::nullopt;
    }
    return result;
}

} // namespace tervix
