/*
 * Turns the server's signed answer into an UpdateManifest and writes a manifest back as JSON.
 * verify() unpacks an outer object with a base64 payload and signature, checks the signature over
 * the decoded payload bytes, and only then passes them to fromJson(). Bad input of either kind
 * leaves as an UpdateException.
 */
#include "features/updates/domain/update_manifest.h"

#include <QRegularExpression>
#include <nlohmann/json.hpp>
#include <sodium.h>

namespace tervix {

namespace {

// Strict base64 (standard alphabet, padding required); none when the text is not.
std::optional<QByteArray> fromBase64(const std::string& text) {
    // By default Qt skips characters outside the alphabet; aborting makes altered text fail
    // instead of decoding to something else.
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        QByteArray::fromStdString(text), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded;
}

} // namespace

bool isInstallerFileName(const QString& name) {
    // app-1.2.run matches; ../app.run fails on the slash, and .run alone fails because a character
    // must come before the ending.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._-]+\\.run$"));
    return pattern.match(name).hasMatch();
}

QByteArray UpdateManifest::toJson() const {
    // The ordered type keeps the keys in the order they are set here, where the plain one would
    // sort them.
    nlohmann::ordered_json json;
    json["version"] = version.toStdString();
    json["file"] = file.toStdString();
    json["size"] = size;
    json["sha256"] = sha256.toStdString();
    // The Z is literal text, so the time must be UTC first: 12:00 at +02:00 becomes 10:00:00.000Z.
    json["published"] =
        published.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")).toStdString();
    json["notes"] = notes.toStdString();
    return QByteArray::fromStdString(json.dump());
}

UpdateManifest UpdateManifest::fromJson(const QByteArray& payload) {
    try {
        const nlohmann::json json = nlohmann::json::parse(payload.toStdString());
        if (!json.is_object())
            throw UpdateException(kUpdateUnreadable);
        const auto text = [&](const char* key) {
            const auto it = json.find(key);
            if (it == json.end() || !it->is_string())
                throw UpdateException(kUpdateUnreadable);
            return QString::fromStdString(it->get<std::string>());
        };
        UpdateManifest manifest;
        manifest.version = text("version");
        manifest.file = text("file");
        manifest.sha256 = text("sha256");
        const auto size = json.find("size");
        // A number written as 12.0 is a float and is refused. A negative integer passes here;
        // check() and download() turn it away.
        if (size == json.end() || !size->is_number_integer())
            throw UpdateException(kUpdateUnreadable);
        manifest.size = size->get<qint64>();
        manifest.published = QDateTime::fromString(text("published"), Qt::ISODateWithMs);
        if (!manifest.published.isValid())
            throw UpdateException(kUpdateUnreadable);
        // Notes are optional: when missing or not a string they keep their default and the
        // manifest stays valid.
        if (const auto notes = json.find("notes"); notes != json.end() && notes->is_string())
            manifest.notes = QString::fromStdString(notes->get<std::string>());
        return manifest;
    } catch (const nlohmann::json::exception&) {
        throw UpdateException(kUpdateUnreadable);
    }
}

UpdateManifest UpdateManifest::verify(const QByteArray& body, const QString& publicKey) {
    if (body.size() > kManifestMaxBytes)
        throw UpdateException(kUpdateUnreadable);
    std::optional<QByteArray> payload, signature;
    try {
        const nlohmann::json json = nlohmann::json::parse(body.toStdString());
        if (!json.is_object())
            throw UpdateException(kUpdateUnreadable);
        const auto p = json.find("payload");
        const auto s = json.find("signature");
        if (p == json.end() || s == json.end() || !p->is_string() || !s->is_string())
            throw UpdateException(kUpdateUnreadable);
        payload = fromBase64(p->get<std::string>());
        signature = fromBase64(s->get<std::string>());
    } catch (const nlohmann::json::exception&) {
        throw UpdateException(kUpdateUnreadable);
    }
    if (!payload || !signature)
        throw UpdateException(kUpdateUnreadable);
    const std::optional<QByteArray> key = fromBase64(publicKey.toStdString());
    // The order matters: libsodium reads a fixed number of bytes for key and signature, so both
    // lengths are tested before the pointers are passed. sodium_init() gives 1 when it already
    // ran, so only a negative value is a failure. A missing key fails the length test and ends as
    // a bad signature.
    if (sodium_init() < 0 || !key || key->size() != crypto_sign_PUBLICKEYBYTES ||
        signature->size() != crypto_sign_BYTES ||
        crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->constData()),
                                    reinterpret_cast<const unsigned char*>(payload->constData()),
                                    std::size_t(payload->size()),
                                    reinterpret_cast<const unsigned char*>(key->constData())) != 0)
        throw UpdateException(kUpdateBadSignature);
    // Only now is the payload read.
    return fromJson(*payload);
}

} // namespace tervix
