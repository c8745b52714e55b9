/*
 * Talks to the host over a method channel to list printers and to run a print job as a chain of
 * awaited calls. For two pages the chain is kStart, kPage, kPage, kEnd, and each reply triggers
 * the next call. The state of a job lives in one shared Printing, which the continuations keep
 * alive until its promise is finished. Host replies go through valueOf, which turns an error reply
 * into an exception, so host and rendering failures reach the caller through the returned future.
 */
#include "features/orders/print/printer_platform.h"

#include "core/object_continuation.h"
#include "core/platform/channels/printer_channel_protocol.h"

#include <QCoreApplication>
#include <QPromise>
#include <QVariantMap>

namespace tervix {

const Provider<std::shared_ptr<const PrinterPlatform>> printerPlatformProvider =
    Provider<std::shared_ptr<const PrinterPlatform>>::root(
        QStringLiteral("printerPlatformProvider"));

namespace {

using namespace printerChannel;

// The reply as a value, or the failure it stands for.
QVariant valueOf(const ChannelReply& reply) {
    // NotImplemented leaves the switch and ends in the throw below it, so a host without a handler
    // is reported as a failure and not as an empty value.
    switch (reply.kind) {
    case ChannelReply::Kind::Success:
        return reply.value;
    case ChannelReply::Kind::Error:
        throw PrinterChannelError(reply.code, reply.code + QStringLiteral(": ") + reply.message);
    case ChannelReply::Kind::NotImplemented:
        break;
    }
    throw PrinterChannelError(QStringLiteral("unimplemented"),
                              QStringLiteral("Der Drucker-Dienst des Programms fehlt."));
}

// The paper is sent as a flag: Paper::a3 gives true, any other paper false.
QVariantMap pageArguments(const PrinterPage& page) {
    return {{kPixelsArg, page.image.pixels},   {kWidthArg, page.image.width},
            {kHeightArg, page.image.height},   {kBgraArg, page.bgra},
            {kA3Arg, page.paper == Paper::a3}, {kLandscapeArg, page.landscape}};
}

// What one job needs from its first call to its last. The continuations hold it by shared pointer,
// and none of them captures the PrinterPlatform, but channel is a plain pointer and must stay
// valid until the job ends.
struct Printing {
    QPromise<void> promise;
    MethodChannel* channel;
    int pageCount;
    std::function<QFuture<PrinterPage>(int)> pageAt;
    std::function<void(int)> onProgress;
};

// Ends the job for the caller; a null error means success. Each path through the chain comes here
// once, as its last step.
void finishWith(const std::shared_ptr<Printing>& state, std::exception_ptr error) {
    if (error)
        state->promise.setException(error);
    state->promise.finish();
}

// Aborts the job, then fails with the page's failure (or the abort's own).
void abortWith(const std::shared_ptr<Printing>& state, std::exception_ptr error) {
    // The page's failure is reported only after the host has answered the abort. If the abort
    // fails too, its own error takes the place of the page's.
    onUi(state->channel->invokeHost(kAbort)).then([state, error](QFuture<ChannelReply> reply) {
        try {
            valueOf(reply.result());
        } catch (...) {
            finishWith(state, std::current_exception());
            return;
        }
        finishWith(state, error);
    });
}

// Sends the page at index and calls itself with index + 1 once the host has answered, so the next
// page is not rendered before this one is done. With pageCount 2, index 2 goes to kEnd; with
// pageCount 0 the job goes from kStart straight to kEnd.
void sendPage(const std::shared_ptr<Printing>& state, int index) {
    if (index >= state->pageCount) {
        onUi(state->channel->invokeHost(kEnd)).then([state](QFuture<ChannelReply> reply) {
            try {
                valueOf(reply.result());
            } catch (...) {
                // A failed kEnd is reported as it is, with no abort after it.
                finishWith(state, std::current_exception());
                return;
            }
            finishWith(state, nullptr);
        });
        return;
    }
    QFuture<PrinterPage> rendering;
    // pageAt can fail in two ways: by throwing here, before there is a future, or later through
    // the future, which result() rethrows in the continuation. Both end in abortWith.
    try {
        rendering = state->pageAt(index);
    } catch (...) {
        abortWith(state, std::current_exception());
        return;
    }
    onUi(rendering).then([state, index](QFuture<PrinterPage> rendered) {
        QVariantMap arguments;
        try {
            arguments = pageArguments(rendered.result());
        } catch (...) {
            abortWith(state, std::current_exception());
            return;
        }
        // Only the call holds the raster now; it is gone once the host has answered.
        onUi(state->channel->invokeHost(kPage, arguments))
            .then([state, index](QFuture<ChannelReply> reply) {
                try {
                    valueOf(reply.result());
                    // Progress is a count, not an index: the page at index 0 reports 1. The
                    // callback runs inside the try, so an exception from it aborts the job like a
                    // failed page.
                    if (state->onProgress)
                        state->onProgress(index + 1);
                } catch (...) {
                    abortWith(state, std::current_exception());
                    return;
                }
                sendPage(state, index + 1);
            });
    });
}

} // namespace

PrinterPlatform::PrinterPlatform(MethodChannel* channel) : _channel(channel) {}

QFuture<QList<PrinterInfo>> PrinterPlatform::printers() const {
    return onUi(_channel->invokeHost(kPrinters)).then([](ChannelReply reply) {
        QList<PrinterInfo> result;
        const QVariant value = valueOf(reply);
        // A null reply counts as an empty printer list; any other value that is not a list is an
        // error.
        if (value.isNull())
            return result;
        if (value.typeId() != QMetaType::QVariantList)
            throw PrintError(QStringLiteral("Die Druckerliste ist ungültig."));
        for (const QVariant& entry : value.toList()) {
            // toMap gives an empty map for an entry of another type, so reading the name first
            // does no harm; the type check after it rejects the entry. One bad entry fails the
            // whole list.
            const QVariantMap map = entry.toMap();
            const QVariant name = map.value(kNameKey);
            if (entry.typeId() != QMetaType::QVariantMap || name.typeId() != QMetaType::QString)
                throw PrintError(QStringLiteral("Die Druckerliste ist ungültig."));
            // Unlike the name, the two flags are optional: a missing one, or one that is not a
            // bool, reads as false.
            const QVariant isDefault = map.value(kDefaultKey);
            const QVariant a3 = map.value(kA3Key);
            result.append({name.toString(),
                           isDefault.typeId() == QMetaType::Bool && isDefault.toBool(),
                           a3.typeId() == QMetaType::Bool && a3.toBool()});
        }
        return result;
    });
}

QFuture<void> PrinterPlatform::print(const QString& printer, const QString& title, int pageCount,
                                     std::function<QFuture<PrinterPage>(int)> pageAt,
                                     std::function<void(int)> onProgress) const {
    auto state = std::make_shared<Printing>();
    state->channel = _channel;
    state->pageCount = pageCount;
    state->pageAt = std::move(pageAt);
    state->onProgress = std::move(onProgress);
    // Started before the first call goes out, so the caller gets a running future.
    state->promise.start();
    QFuture<void> result = state->promise.future();
    const QVariantMap arguments = {{kPrinterArg, printer}, {kTitleArg, title}};
    onUi(_channel->invokeHost(kStart, arguments)).then([state](QFuture<ChannelReply> reply) {
        try {
            valueOf(reply.result());
        } catch (...) {
            // The job never started, so there is nothing to abort.
            finishWith(state, std::current_exception());
            return;
        }
        sendPage(state, 0);
    });
    return result;
}

} // namespace tervix
