/*
 * Checks that a signed update manifest is read when its signature fits and that bad input ends in
 * the right message. KeyPair makes a fresh key and wraps a payload in the JSON envelope that
 * UpdateManifest::verify takes; failureOf turns a refusal into text to compare. The last test
 * needs no keys and checks installer file names.
 */
#include "features/updates/domain/update_manifest.h"

#include <gtest/gtest.h>
#include <sodium.h>

using namespace tervix;

namespace {

struct KeyPair {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    KeyPair() {
        // sodium_init gives 0 the first time and 1 when the library is already set up, so a second
        // KeyPair passes too; a negative value is the failure.
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(publicKey, secretKey);
    }
    ~KeyPair() { sodium_memzero(secretKey, sizeof secretKey); }
    QString publicText() const {
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(publicKey), sizeof publicKey).toBase64());
    }
    // Signs signedPayload but sends payload, so a test can make an envelope whose signature
    // belongs to other bytes. The overload below passes the same bytes twice, which gives a
    // matching pair.
    QByteArray body(const QByteArray& payload, const QByteArray& signedPayload) const {
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr,
                             reinterpret_cast<const unsigned char*>(signedPayload.constData()),
                             std::size_t(signedPayload.size()), secretKey);
        // Base64 has no quotes or backslashes, so both values go into the JSON unescaped. The
        // additional field "other" must not disturb verify.
        return "{\"payload\":\"" + payload.toBase64() + "\",\"signature\":\"" +
               QByteArray(reinterpret_cast<const char*>(signature), sizeof signature).toBase64() +
               "\",\"other\":1}";
    }
    QByteArray body(const QByteArray& payload) const { return body(payload, payload); }
};

const QByteArray kPayload =
    "{\"version\":\"v1.5.0\",\"file\":\"tervix-1.5.0.run\",\"size\":1048576,"
    "\"sha256\":\"ABCDEF\",\"published\":\"2026-12-01T08:00:00Z\","
    "\"notes\":\"Neu: Benachrichtigungen.\",\"extra\":true}";

QString failureOf(const QByteArray& body, const QString& key) {
    try {
        UpdateManifest::verify(body, key);
    } catch (const UpdateException& e) {
        return e.message();
    }
    return QStringLiteral("kein Fehler");
}

} // namespace

TEST(UpdateManifest, ASignedPayloadGivesTheManifest) {
    KeyPair keys;
    const UpdateManifest m = UpdateManifest::verify(keys.body(kPayload), keys.publicText());
    EXPECT_EQ(m.version, QStringLiteral("v1.5.0"));
    EXPECT_EQ(m.file, QStringLiteral("tervix-1.5.0.run"));
    EXPECT_EQ(m.size, 1048576);
    EXPECT_EQ(m.sha256, QStringLiteral("ABCDEF"));
    EXPECT_EQ(m.published, QDateTime(QDate(2026, 12, 1), QTime(8, 0), Qt::UTC));
    EXPECT_EQ(m.notes, QStringLiteral("Neu: Benachrichtigungen."));
    EXPECT_EQ(UpdateManifest::fromJson(m.toJson()), m);
    // Writing back drops the unknown "extra" and adds milliseconds: 08:00:00Z becomes
    // 08:00:00.000Z. The bytes therefore differ from kPayload, and its signature would not fit
    // them.
    EXPECT_EQ(m.toJson(), QByteArray("{\"version\":\"v1.5.0\",\"file\":\"tervix-1.5.0.run\","
                                     "\"size\":1048576,\"sha256\":\"ABCDEF\",\"published\":"
                                     "\"2026-12-01T08:00:00.000Z\",\"notes\":\"Neu: "
                                     "Benachrichtigungen.\"}"));
}

TEST(UpdateManifest, ABadSignatureIsRefusedBeforeThePayloadIsRead) {
    KeyPair keys, other;
    // Signed over another payload, or with another key; even a payload that is no JSON at all
    // fails on the signature.
    EXPECT_EQ(failureOf(keys.body(kPayload, kPayload + " "), keys.publicText()),
              kUpdateBadSignature);
    EXPECT_EQ(failureOf(other.body(kPayload), keys.publicText()), kUpdateBadSignature);
    EXPECT_EQ(failureOf(keys.body("kein json", "kein jso"), keys.publicText()),
              kUpdateBadSignature);
}

TEST(UpdateManifest, UnreadableBodiesAndPayloads) {
    KeyPair keys;
    const QString key = keys.publicText();
    // The entries made by keys.body carry a matching signature and fail on their content: an
    // array, a size given as text, a date that is none, a missing version. In the last entry the
    // payload text alone is kManifestMaxBytes long, so the whole body exceeds that number.
    const QList<QByteArray> bodies{
        "nicht json",
        "[]",
        "{\"payload\":1,\"signature\":\"AA==\"}",
        "{\"payload\":\"%%%\",\"signature\":\"AA==\"}",
        keys.body("[1,2]"),
        keys.body("{\"version\":\"1.0.0\",\"file\":\"a.run\",\"size\":\"1\",\"sha256\":\"x\","
                  "\"published\":\"2026-01-01T00:00:00Z\"}"),
        keys.body("{\"version\":\"1.0.0\",\"file\":\"a.run\",\"size\":1,\"sha256\":\"x\","
                  "\"published\":\"gestern\"}"),
        keys.body("{\"file\":\"a.run\",\"size\":1,\"sha256\":\"x\","
                  "\"published\":\"2026-01-01T00:00:00Z\"}"),
        "{\"payload\":\"" + QByteArray(kManifestMaxBytes, 'A') + "\",\"signature\":\"AA==\"}",
    };
    for (const QByteArray& body : bodies)
        EXPECT_EQ(failureOf(body, key), kUpdateUnreadable) << body.left(80).toStdString();
    // Notes may be absent.
    const UpdateManifest m = UpdateManifest::verify(
        keys.body("{\"version\":\"1.0.0\",\"file\":\"a.run\",\"size\":1,\"sha256\":\"x\","
                  "\"published\":\"2026-01-01T00:00:00Z\",\"notes\":null}"),
        key);
    EXPECT_TRUE(m.notes.isEmpty());
}

TEST(UpdateManifest, InstallerFileNames) {
    for (const char* ok : {"tervix-1.5.0.run", "Setup_2.run", "a.b-c.run"})
        EXPECT_TRUE(isInstallerFileName(QString::fromUtf8(ok))) << ok;
    // Refused are a space, a path, another ending, .run before the end, nothing before .run,
    // capitals in the ending and an empty name.
    for (const char* bad : {"tervix 1.5.run", "../tervix.run", "dir/tervix.run", "tervix.exe",
                            "tervix.run.sh", ".run", "tervix.RUN", ""})
        EXPECT_FALSE(isInstallerFileName(QString::fromUtf8(bad))) << bad;
}
