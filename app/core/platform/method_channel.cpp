/*
 * Carries calls between two sides of a named channel, each side holding one replaceable handler.
 * Both directions share one dispatch path, which turns the handler's callback into a future. Calls
 * without a handler or with unsupported argument types are answered at once, as replies and not as
 * failed futures.
 */
#include "core/platform/method_channel.h"

#include <QPromise>
#include <memory>

namespace tervix {

MethodChannel::MethodChannel(QString name, QObject* parent)
    : QObject(parent), _name(std::move(name)) {}

void MethodChannel::setHostHandler(ChannelHandler handler) {
    _hostHandler = std::move(handler);
}

void MethodChannel::setAppHandler(ChannelHandler handler) {
    _appHandler = std::move(handler);
}

QFuture<ChannelReply> MethodChannel::invokeHost(const QString& method, const QVariant& arguments) {
    return dispatch(_hostHandler, method, arguments);
}

QFuture<ChannelReply> MethodChannel::invokeApp(const QString& method, const QVariant& arguments) {
    return dispatch(_appHandler, method, arguments);
}

QFuture<ChannelReply> MethodChannel::dispatch(const ChannelHandler& handler, const QString& method,
                                              const QVariant& arguments) {
    // Shared because the responder is stored in a std::function, which must be copyable, while
    // QPromise can only be moved. It also keeps the promise alive for a late answer; if the last
    // copy of the responder goes away uncalled, QPromise cancels the future.
    auto promise = std::make_shared<QPromise<ChannelReply>>();
    QFuture<ChannelReply> future = promise->future();
    promise->start();
    // Tested before the arguments, so without a handler even unsupported arguments give "not
    // implemented".
    if (!handler) {
        promise->addResult(ChannelReply::notImplemented());
        promise->finish();
        return future;
    }
    if (!isChannelValue(arguments)) {
        promise->addResult(ChannelReply::error(
            QStringLiteral("bad_args"),
            QStringLiteral("Die Argumente enthalten einen Typ, den der Kanal nicht überträgt.")));
        promise->finish();
        return future;
    }
    // The responder may be called once; later calls are ignored so a faulty handler cannot
    // finish the promise twice.
    auto answered = std::make_shared<bool>(false);
    handler(MethodCall{method, arguments}, [promise, answered](ChannelReply reply) {
        if (*answered)
            return;
        *answered = true;
        promise->addResult(std::move(reply));
        promise->finish();
    });
    return future;
}

bool MethodChannel::isChannelValue(const QVariant& value) {
    // Compares the exact type without converting: an int passes, an unsigned int or a QStringList
    // does not. An invalid QVariant, the default argument, counts as null. Lists and maps are
    // checked recursively, and empty ones pass.
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::QString:
    case QMetaType::QByteArray:
        return true;
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        for (const QVariant& item : list) {
            if (!isChannelValue(item))
                return false;
        }
        return true;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (!isChannelValue(it.value()))
                return false;
        }
        return true;
    }
    default:
        return false;
    }
}

} // namespace tervix
