/*
 * Checks how a 32-byte data key is wrapped in slots that a password or a recovery code can open.
 * The tests follow the path of a secret: text is normalised if it is a code, a wrapping key is
 * derived from it with the slot's own parameters and salt, and the slot's tag decides whether the
 * data key comes out. A wrong secret gives an empty result, while damaged or out-of-range slot
 * data throws ManifestException. The later tests pin the JSON form and compare both derivations
 * with outside references.
 */
#include "features/backup/domain/backup_errors.h"
#include "features/backup/domain/key_slot.h"

#include <gtest/gtest.h>
#include <sodium.h>

using namespace tervix;

namespace {

// Bytes 0, 1, 2, … on every call: fixed salts, nonces and codes.
RandomBytes counting() {
    // The lambda keeps no state, so a salt and a nonce drawn one after the other both start at
    // byte 0. The fixed JSON text below relies on that.
    return [](unsigned char* buffer, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i)
            buffer[i] = static_cast<unsigned char>(i);
    };
}

QByteArray dataKey() {
    QByteArray key;
    // Gives 0xa0 to 0xbf, 32 distinct bytes, so a shifted or shortened key cannot compare equal.
    for (int i = 0; i < 32; ++i)
        key.append(char(0xa0 + i));
    return key;
}

const QString kPassword = QStringLiteral("Unser Betrieb seit 1987 gut");
const QString kCode = QStringLiteral("7K3QX-M2P9A-RT4VW-0HJ8N-6CDEF-1GBYZ");

// E cannot be deduced, so callers name the exception they expect. Another type passes through and
// fails the test, and an action that returns normally yields a marker that matches no expected
// message.
template <typename E> QString messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const E& e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<no failure>");
}

} // namespace

TEST(RecoveryCode, GeneratedCodesHaveTheDisplayFormAndNormalise) {
    for (int round = 0; round < 50; ++round) {
        const QString code = RecoveryCode::generate();
        // 30 symbols and 5 dashes make 35. This is an ASSERT because the at() calls below need the
        // full length.
        ASSERT_EQ(code.size(), 35) << code.toStdString();
        // Positions count from 1: every sixth character is a dash, and the last group ends without
        // one.
        for (int position : {6, 12, 18, 24, 30})
            EXPECT_EQ(code.at(position - 1), QLatin1Char('-')) << code.toStdString();
        const auto normalized = RecoveryCode::normalize(code);
        ASSERT_TRUE(normalized.has_value()) << code.toStdString();
        EXPECT_EQ(*normalized, QString(code).remove(QLatin1Char('-')));
    }
    // Each random byte picks the symbol of its low five bits.
    EXPECT_EQ(RecoveryCode::generate(counting()),
              QStringLiteral("01234-56789-ABCDE-FGHJK-MNPQR-STVWX"));
}

TEST(RecoveryCode, FormatCutsPiecesOfFive) {
    // Twelve symbols are cut 5, 5 and 2. Formatting does not demand a full code and puts no dash
    // after the last piece.
    EXPECT_EQ(RecoveryCode::format(QStringLiteral("ABCDEFGHJKMN")),
              QStringLiteral("ABCDE-FGHJK-MN"));
    EXPECT_EQ(RecoveryCode::format(QString()), QString());
}

TEST(RecoveryCode, NormaliseReadsWhatPeopleType) {
    const QString canonical = QStringLiteral("7K3QXM2P9ART4VW0HJ8N6CDEF1GBYZ");
    const std::pair<const char*, bool> cases[] = {
        {"7K3QX-M2P9A-RT4VW-0HJ8N-6CDEF-1GBYZ", true},
        {"7k3qx-m2p9a-rt4vw-0hj8n-6cdef-1gbyz", true},
        {"7K3QX M2P9A RT4VW 0HJ8N 6CDEF 1GBYZ", true},
        {" 7K3QXM2P9ART4VW0HJ8N6CDEF1GBYZ\t\n", true},
        {"7K3QX-M2P9A-RT4VW-OHJ8N-6CDEF-1GBYZ", true},   // O for zero
        {"7K3QX-M2P9A-RT4VW-0HJ8N-6CDEF-IGBYZ", true},   // I for one
        {"7K3QX-M2P9A-RT4VW-0HJ8N-6CDEF-lGBYZ", true},   // l for one
        {"7K3QX-M2P9A-RT4VW-0HJ8N-6CDEF-1GBYU", false},  // U is not mapped
        {"7K3QX-M2P9A-RT4VW-0HJ8N-6CDEF-1GBY", false},   // 29 symbols
        {"7K3QX-M2P9A-RT4VW-0HJ8N-6CDEF-1GBYZZ", false}, // 31 symbols
        {"7K3QX-M2P9A-RT4VW-0HJ8N-6CDEF-1GBY!", false},
        {"", false},
    };
    for (const auto& [text, valid] : cases) {
        const auto normalized = RecoveryCode::normalize(QString::fromUtf8(text));
        EXPECT_EQ(normalized.has_value(), valid) << text;
        // Without the second condition, a valid case that was wrongly refused would dereference an
        // empty optional after the failed check above.
        if (valid && normalized) {
            EXPECT_EQ(*normalized, canonical) << text;
        }
    }
}

TEST(KeySlots, EachSecretOpensItsOwnSlotOnly) {
    // Both slots wrap the same data key, so either secret alone recovers it.
    const QList<KeySlot> slots{KeySlots::forPassword(dataKey(), kPassword),
                               KeySlots::forRecoveryCode(dataKey(), kCode)};
    EXPECT_EQ(KeySlots::open(slots, KeySlotType::password, kPassword), dataKey());
    EXPECT_EQ(KeySlots::open(slots, KeySlotType::recoveryCode, kCode), dataKey());
    // Opening normalises the typed code itself: lower case, spaces, o for zero and l for one still
    // reach the same key.
    EXPECT_EQ(KeySlots::open(slots, KeySlotType::recoveryCode,
                             QStringLiteral("7k3qx m2p9a rt4vw ohj8n 6cdef lgbyz")),
              dataKey());

    // A password is taken exactly as typed, so one trailing space makes it a different secret.
    EXPECT_FALSE(KeySlots::open(slots, KeySlotType::password, kPassword + QLatin1Char(' ')));
    EXPECT_FALSE(KeySlots::open(slots, KeySlotType::password, kCode));
    // Only the last symbol differs and the code is still well formed, so the refusal comes from
    // the tag and not from normalising.
    EXPECT_FALSE(KeySlots::open(slots, KeySlotType::recoveryCode,
                                QStringLiteral("7K3QX-M2P9A-RT4VW-0HJ8N-6CDEF-1GBYY")));
    EXPECT_FALSE(KeySlots::open({}, KeySlotType::password, kPassword));
}

TEST(KeySlots, SecondSlotOfATypeIsTriedWhenTheFirstFails) {
    QByteArray otherKey = dataKey();
    // The two slots hold different keys, so the result shows which one was opened.
    otherKey[0] = 'x';
    const QList<KeySlot> slots{
        KeySlots::forPassword(otherKey, QStringLiteral("ein anderes Passwort")),
        KeySlots::forPassword(dataKey(), kPassword)};
    EXPECT_EQ(KeySlots::open(slots, KeySlotType::password, kPassword), dataKey());
}

TEST(KeySlots, TheTypeNameIsBoundIntoTheTag) {
    // A recovery-code slot relabelled as a password slot derives the same wrapping key from the
    // same text, but its tag was made for the other type.
    KeySlot slot = KeySlots::forRecoveryCode(dataKey(), kCode);
    slot.type = KeySlotType::password;
    // The canonical form is needed because a password is not normalised. With the dashed text the
    // derived key would differ and the type would not be what is tested.
    const QString canonical = *RecoveryCode::normalize(kCode);
    EXPECT_FALSE(KeySlots::open({slot}, KeySlotType::password, canonical));
    // Restoring the type makes the same slot open again, so the label alone caused the refusal.
    slot.type = KeySlotType::recoveryCode;
    EXPECT_EQ(KeySlots::open({slot}, KeySlotType::recoveryCode, canonical), dataKey());
}

TEST(KeySlots, InvalidCodeIsRefusedWithoutAnyDerivation) {
    EXPECT_EQ(messageOf<std::invalid_argument>(
                  [] { KeySlots::forRecoveryCode(dataKey(), QStringLiteral("U2345-67890")); }),
              QStringLiteral("Ungültiger Code"));
    // Deriving with these parameters would throw, so nothing was derived.
    KeySlot slot = KeySlots::forRecoveryCode(dataKey(), kCode);
    // Set directly on the slot, this memory size skips the bounds that reading from JSON applies
    // and is first met when a key is derived.
    slot.kdf = KdfParams{KdfParams::argon2id, 1LL << 40, 1, 1};
    EXPECT_FALSE(KeySlots::open({slot}, KeySlotType::recoveryCode, QStringLiteral("UUUU")));
    EXPECT_THROW(KeySlots::open({slot}, KeySlotType::recoveryCode, kCode), ManifestException);
}

TEST(KeySlots, ADamagedSlotIsAnErrorNotACrash) {
    KeySlot slot = KeySlots::forPassword(dataKey(), kPassword);
    // An 11-byte nonce throws even though the password is right, so callers can tell damage from a
    // wrong secret.
    slot.nonce.chop(1);
    EXPECT_THROW(KeySlots::open({slot}, KeySlotType::password, kPassword), ManifestException);
}

TEST(KeySlots, JsonFormIsFixed) {
    const KeySlot password = KeySlots::forPassword(dataKey(), kPassword, counting());
    const KeySlot recovery = KeySlots::forRecoveryCode(dataKey(), kCode, counting());
    // ordered_json keeps insertion order, so the comparison also fixes the order of the fields.
    // Cipher text and tag are taken from the slots; salt and nonce are spelled out as bytes 0 to
    // 15 and 0 to 11.
    const std::string json = KeySlots::toJson({password, recovery}).dump();
    const std::string expected =
        R"([{"type":"password","kdf":{"algorithm":"argon2id","memoryKiB":65536,"iterations":3,)"
        R"("parallelism":1},"salt":"AAECAwQFBgcICQoLDA0ODw==","nonce":"AAECAwQFBgcICQoL",)"
        R"("cipherText":")" +
        password.cipherText.toBase64().toStdString() + R"(","mac":")" +
        password.mac.toBase64().toStdString() +
        R"("},{"type":"recoveryCode","kdf":{"algorithm":"hkdf-sha256"},)"
        R"("salt":"AAECAwQFBgcICQoLDA0ODw==","nonce":"AAECAwQFBgcICQoL","cipherText":")" +
        recovery.cipherText.toBase64().toStdString() + R"(","mac":")" +
        recovery.mac.toBase64().toStdString() + R"("}])";
    EXPECT_EQ(json, expected);

    const QList<KeySlot> read = KeySlots::fromJson(ordered_json::parse(json));
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(read.at(0), password);
    EXPECT_EQ(read.at(1), recovery);
    EXPECT_EQ(read.at(1).kdf, KdfParams::forRecoveryCode());
    // Equal fields are not the whole proof: the slot must also still open after the round trip.
    EXPECT_EQ(KeySlots::open(read, KeySlotType::recoveryCode, kCode), dataKey());
}

TEST(KeySlots, ReadingRefusesWhatIsOutOfBoundsOrMalformed) {
    // Each variant starts from a valid slot and changes one field, so the message can be traced to
    // that field.
    const ordered_json good = KeySlots::forPassword(dataKey(), kPassword).toJson();
    const auto withKdf = [&](const char* key, ordered_json value) {
        ordered_json slot = good;
        slot["kdf"][key] = std::move(value);
        return slot;
    };
    const auto with = [&](const char* key, ordered_json value) {
        ordered_json slot = good;
        slot[key] = std::move(value);
        return slot;
    };
    // Some cases pass the simple ranges and fail on a combination: 15 KiB is too little for 2
    // lanes, as Argon2 needs 8 KiB per lane, and 262144 KiB with 4 iterations fails on the
    // product. Types are strict too: 3.0 is refused as an iteration count, and
    // 18446744073709551615 does not fit a signed 64-bit integer.
    const std::pair<ordered_json, const char*> cases[] = {
        {withKdf("memoryKiB", 262145), "memoryKiB: 262145"},
        {withKdf("memoryKiB", 7), "memoryKiB: 7"},
        {withKdf("iterations", 0), "iterations: 0"},
        {withKdf("iterations", 11), "iterations: 11"},
        {withKdf("parallelism", 0), "parallelism: 0"},
        {withKdf("parallelism", 9), "parallelism: 9"},
        {with(
             "kdf",
             {{"algorithm", "argon2id"}, {"memoryKiB", 15}, {"iterations", 1}, {"parallelism", 2}}),
         "memoryKiB: 15"},
        {with("kdf", {{"algorithm", "argon2id"},
                      {"memoryKiB", 262144},
                      {"iterations", 4},
                      {"parallelism", 1}}),
         "memoryKiB × iterations"},
        {withKdf("algorithm", "scrypt"), "Unbekanntes Verfahren: scrypt"},
        {withKdf("memoryKiB", "65536"), "„memoryKiB“"},
        {withKdf("iterations", 3.0), "„iterations“"},
        {withKdf("memoryKiB", 18446744073709551615ULL), "„memoryKiB“"},
        {with("type", "pin"), "Unbekannte Art von Schlüsselplatz: pin"},
        {with("salt", "AAECAwQFBgcICQoLDA0O"), "„salt“ hat nicht 16 Bytes"},
        {with("nonce", "AAECAwQFBgcICQ*L"), "„nonce“ ist kein gültiges Base64"},
        {with("mac", 5), "„mac“"},
        {with("kdf", "argon2id"), "„kdf“"},
    };
    for (const auto& [json, expected] : cases) {
        const QString message = messageOf<ManifestException>([&] { KeySlot::fromJson(json); });
        EXPECT_TRUE(message.contains(QString::fromUtf8(expected)))
            << message.toStdString() << " / " << expected;
    }
    // All nine slots are valid, so only their number can be the reason for the refusal.
    ordered_json many = ordered_json::array();
    for (int i = 0; i < 9; ++i)
        many.push_back(good);
    EXPECT_EQ(messageOf<ManifestException>([&] { KeySlots::fromJson(many); }),
              QStringLiteral("Die Sicherung enthält zu viele Schlüsselplätze (9)."));
}

TEST(KdfParams, Argon2idAgreesWithAnIndependentImplementation) {
    // libsodium carries its own Argon2id (version 1.3, one lane, memory in bytes).
    ASSERT_GE(sodium_init(), 0);
    const QByteArray salt = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    const QByteArray secret = kPassword.toUtf8();
    unsigned char expected[32];
    // Uses the values a new password slot stores: 3 iterations and 65536 KiB, which is 67108864
    // bytes here. The call returns non-zero if it cannot get that memory.
    ASSERT_EQ(crypto_pwhash(expected, sizeof expected, secret.constData(),
                            static_cast<unsigned long long>(secret.size()),
                            reinterpret_cast<const unsigned char*>(salt.constData()), 3,
                            size_t(65536) * 1024, crypto_pwhash_ALG_ARGON2ID13),
              0);
    EXPECT_EQ(KdfParams::forPassword().derive(secret, salt),
              QByteArray(reinterpret_cast<const char*>(expected), 32));
}

TEST(KdfParams, HkdfMatchesTheRfcVector) {
    // RFC 5869, test case 3: no salt, no info; the first 32 bytes of its output.
    const QByteArray ikm(22, '\x0b');
    // 32 bytes are exactly one SHA-256 block of HKDF output, so this compares the first block. It
    // matches only while the derivation adds no info text of its own.
    EXPECT_EQ(KdfParams::forRecoveryCode().derive(ikm, QByteArray()).toHex(),
              QByteArray("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d"));
}
