/*
 * Handles the plain messages that open a phone connection and the text of the pairing QR code. A
 * first frame is decoded to a map and checked in a fixed order, giving a refusal code or the
 * device and nonce to continue with. A refusal code can then be encoded as an error message for
 * the phone.
 */
#include "features/devices/link/handshake.h"

#include "features/devices/link/link_exception.h"

#include <nlohmann/json.hpp>
#include <sodium.h>

namespace tervix {

QByteArray randomBytes() {
    QByteArray bytes(32, Qt::Uninitialized);
    randombytes_buf(bytes.data(), std::size_t(bytes.size()));
    return bytes;
}

// Returns a copy, because the map belongs to the local decoded value.
LinkMap readPlain(const QByteArray& bytes) {
    const LinkValue value = ValueCodec::decode(bytes);
    const LinkMap* map = value.asMap();
    if (map == nullptr)
        throw LinkException::protocol();
    return *map;
}

QByteArray refusal(const QString& code, const std::optional<QString>& version) {
    LinkMap message{{QStringLiteral("t"), QStringLiteral("error")}, {QStringLiteral("code"), code}};
    if (version)
        message.insert(QStringLiteral("version"), *version);
    return ValueCodec::encode(LinkValue(std::move(message)));
}

namespace {

// The text stored under the key, or nullptr (pointing into the map, which outlives it).
const QString* textOf(const LinkMap& map, const QString& key) {
    const LinkValue* value = map.find(key);
    return value ? value->asText() : nullptr;
}

} // namespace

// The version is compared before anything else, so a phone with another version is refused for
// that reason even if its remaining fields differ too. A malformed greeting returns with the
// default outcome and no refusal code.
GreetingCheck checkGreeting(const QByteArray& frame, const QString& version, const QString& pcId) {
    const LinkMap greeting = readPlain(frame);
    GreetingCheck check;
    const QString* phoneVersion = textOf(greeting, QStringLiteral("version"));
    if (phoneVersion == nullptr || *phoneVersion != version) {
        check.outcome = GreetingCheck::Outcome::refuse;
        check.refusalCode = QStringLiteral("version");
        return check;
    }
    const QString* pc = textOf(greeting, QStringLiteral("pc"));
    if (pc == nullptr || *pc != pcId) {
        check.outcome = GreetingCheck::Outcome::refuse;
        check.refusalCode = QStringLiteral("wrong_pc");
        return check;
    }
    const LinkValue device = greeting.value(QStringLiteral("device"));
    const LinkValue nonce = greeting.value(QStringLiteral("nonce"));
    const LinkValue t = greeting.value(QStringLiteral("t"));
    // All three types are checked before any pointer is dereferenced below.
    if (device.asText() == nullptr || nonce.asBytes() == nullptr || t.asText() == nullptr)
        return check;
    if (*t.asText() == QLatin1String("pair"))
        check.outcome = GreetingCheck::Outcome::pair;
    else if (*t.asText() == QLatin1String("hello"))
        check.outcome = GreetingCheck::Outcome::hello;
    else
        return check;
    // Reached for "pair" and "hello" alone; in every other result device and phoneNonce stay
    // unset.
    check.device = *device.asText();
    check.phoneNonce = *nonce.asBytes();
    return check;
}

// Unlike readPlain, answers false instead of throwing when the message is not a map.
bool isReady(const LinkValue& message) {
    const LinkMap* map = message.asMap();
    if (map == nullptr)
        return false;
    const QString* t = textOf(*map, QStringLiteral("t"));
    return t != nullptr && *t == QLatin1String("ready");
}

// Encodes twice: s becomes Base64url because JSON strings cannot carry raw bytes, then the whole
// JSON text does, so everything after the prefix is plain ASCII. The ordered JSON type keeps the
// keys in the order they are inserted here.
QString PairingOffer::toQr() const {
    nlohmann::ordered_json addresses = nlohmann::ordered_json::array();
    for (const QString& address : h)
        addresses.push_back(address.toStdString());
    nlohmann::ordered_json json;
    json["pc"] = pc.toStdString();
    json["n"] = n.toStdString();
    json["h"] = std::move(addresses);
    json["p"] = p;
    json["s"] = s.toBase64(QByteArray::Base64UrlEncoding).toStdString();
    const std::string text = json.dump();
    const QByteArray body = QByteArray::fromStdString(text).toBase64(QByteArray::Base64UrlEncoding);
    return QStringLiteral("QUENLOR1:") + QString::fromLatin1(body);
}

} // namespace tervix
