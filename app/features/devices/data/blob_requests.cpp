#include "features/devices/data/blob_requests.h"

#include "features/devices/link/link_exception.h"

namespace tervix {

namespace {

[[noreturn]] void badRange() {
    throw LinkArgumentError(QStringLiteral("Ungültiger Ausschnitt"));
}

const LinkMap& mapOf(const LinkValue& argument) {
    const LinkMap* map = argument.asMap();
    if (!map)
        badRange();
    return *map;
}

template <typename T>
const T& field(const LinkMap& map, const char* key, const T* (LinkValue::*as)() const) {
    const LinkValue* value = map.find(QLatin1String(key));
    const T* typed = value ? (value->*as)() : nullptr;
    if (!typed)
        badRange();
    return *typed;
}

} // namespace

void serveBlobs(RpcPeer& peer, const LocalBlobStore& blobs) {
    peer.handle(QStringLiteral("blob.size"), [blobs](const LinkValue& argument) {
        const QString* id = argument.asText();
        if (!id)
            throw LinkArgumentError(QStringLiteral("Die Datei-Kennung muss ein Text sein."));
        return blobs.size(*id).then([](const std::optional<qint64>& size) {
            return size ? LinkValue(*size) : LinkValue();
        });
    });
    peer.handle(QStringLiteral("blob.read"), [blobs](const LinkValue& argument) {
        const LinkMap& map = mapOf(argument);
        const QString& id = field(map, "id", &LinkValue::asText);
        const qint64 offset = field(map, "offset", &LinkValue::asInt);
        const qint64 length = field(map, "length", &LinkValue::asInt);
        if (offset < 0 || length < 1 || length > BlobLimits::maxPiece)
            badRange();
        return blobs.readRange(id, offset, length).then([](const QByteArray& bytes) {
            return LinkValue(bytes);
        });
    });
    peer.handle(QStringLiteral("blob.write"), [blobs](const LinkValue& argument) {
        const LinkMap& map = mapOf(argument);
        const QString& id = field(map, "id", &LinkValue::asText);
        const qint64 offset = field(map, "offset", &LinkValue::asInt);
        const QByteArray& bytes = field(map, "bytes", &LinkValue::asBytes);
        const bool last = field(map, "last", &LinkValue::asBool);
        const qint64 count = bytes.size();
        // Both are at most 2^63 - 1 here, so the sum is checked without overflow.
        if (offset < 0 || count > BlobLimits::maxPiece || offset > BlobLimits::maxFile - count)
            badRange();
        return blobs.writeRange(id, offset, bytes, last).then([] { return LinkValue(); });
    });
}

} // namespace tervix
