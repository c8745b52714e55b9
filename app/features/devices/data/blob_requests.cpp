/*
 * Turns a phone's blob calls into operations on the local blob store. Each handler takes its
 * argument apart with strict type checks, turns away a bad range before it calls the store, and
 * wraps the store's answer in a link value. All of them are registered through one wrapper, so a
 * refusal thrown at once and one that arrives later through the future reach the peer as the same
 * link errors.
 */
#include "features/devices/data/blob_requests.h"

#include "core/object_continuation.h"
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

// A missing key and a value of another type end alike in badRange, because the accessor passed in
// as gives null for a type that does not fit. The result is a reference, so it must not be used
// after the argument is gone.
template <typename T>
const T& field(const LinkMap& map, const char* key, const T* (LinkValue::*as)() const) {
    const LinkValue* value = map.find(QLatin1String(key));
    const T* typed = value ? (value->*as)() : nullptr;
    if (!typed)
        badRange();
    return *typed;
}

// The blob store's refusals in the terms the phone knows: a state error as "Bad state: …", an
// argument error as "Invalid argument(s) (<name>): …". Other failures pass as they are.
std::exception_ptr inLinkTerms(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const BlobStateError& e) {
        return std::make_exception_ptr(LinkStateError(e.message()));
    } catch (const BlobArgumentError& e) {
        return std::make_exception_ptr(LinkArgumentError(e.message(), e.name()));
    } catch (...) {
    }
    return failure;
}

RpcPeer::Handler speakingLink(RpcPeer::Handler handler) {
    return [handler = std::move(handler)](const LinkValue& argument) {
        QFuture<LinkValue> result;
        try {
            result = handler(argument);
        } catch (...) {
            std::rethrow_exception(inLinkTerms(std::current_exception()));
        }
        // The continuation takes the future, not its value, so it also runs after a failure;
        // result() then throws the stored exception again inside the try.
        return onUi(result).then([](QFuture<LinkValue> done) {
            try {
                return done.result();
            } catch (...) {
                std::rethrow_exception(inLinkTerms(std::current_exception()));
            }
        });
    };
}

} // namespace

void serveBlobs(RpcPeer& peer, const LocalBlobStore& blobs) {
    const auto handle = [&peer](const QString& method, RpcPeer::Handler handler) {
        peer.handle(method, speakingLink(std::move(handler)));
    };
    handle(QStringLiteral("blob.size"), [blobs](const LinkValue& argument) {
        const QString* id = argument.asText();
        if (!id)
            throw LinkArgumentError(QStringLiteral("Die Datei-Kennung muss ein Text sein."));
        return onUi(blobs.size(*id)).then([](const std::optional<qint64>& size) {
            return size ? LinkValue(*size) : LinkValue();
        });
    });
    handle(QStringLiteral("blob.read"), [blobs](const LinkValue& argument) {
        const LinkMap& map = mapOf(argument);
        const QString& id = field(map, "id", &LinkValue::asText);
        const qint64 offset = field(map, "offset", &LinkValue::asInt);
        const qint64 length = field(map, "length", &LinkValue::asInt);
        // A length of 4194304 passes; 0 and 4194305 do not.
        if (offset < 0 || length < 1 || length > BlobLimits::maxPiece)
            badRange();
        return onUi(blobs.readRange(id, offset, length)).then([](const QByteArray& bytes) {
            return LinkValue(bytes);
        });
    });
    handle(QStringLiteral("blob.write"), [blobs](const LinkValue& argument) {
        const LinkMap& map = mapOf(argument);
        const QString& id = field(map, "id", &LinkValue::asText);
        const qint64 offset = field(map, "offset", &LinkValue::asInt);
        const QByteArray& bytes = field(map, "bytes", &LinkValue::asBytes);
        const bool last = field(map, "last", &LinkValue::asBool);
        // An empty piece is allowed here, unlike an empty read. For a full piece of 4194304 bytes
        // the highest offset that passes is 209716224 - 4194304 = 205521920.
        const qint64 count = bytes.size();
        // Both are at most 2^63 - 1 here, so the sum is checked without overflow.
        if (offset < 0 || count > BlobLimits::maxPiece || offset > BlobLimits::maxFile - count)
            badRange();
        return onUi(blobs.writeRange(id, offset, bytes, last)).then([] { return LinkValue(); });
    });
}

} // namespace tervix
