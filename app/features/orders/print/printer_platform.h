#pragma once

#include "core/platform/method_channel.h"
#include "core/scope.h"
#include "features/orders/print/print_model.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

namespace tervix {

struct PrinterInfo {
    QString name;
    bool isDefault = false;
    bool a3 = false;

    bool operator==(const PrinterInfo&) const = default;
};

// An error reply of the host, carrying its code and German message.
class PrinterChannelError : public PrintError {
public:
    PrinterChannelError(QString code, const QString& message)
        : PrintError(message), _code(std::move(code)) {}
    const QString& code() const { return _code; }

private:
    QString _code;
};

// The application's side of the channel "app/printer".
class PrinterPlatform {
public:
    explicit PrinterPlatform(MethodChannel* channel);

    // The printers the host lists, in its order.
    QFuture<QList<PrinterInfo>> printers() const;

    // Prints one job: "start", then for i from 0 each page from pageAt(i), sent and awaited one
    // at a time with onProgress(i + 1) after each, then "end". When a page fails the job is
    // aborted and print fails with that failure. Completes when the host has finished the job.
    QFuture<void> print(const QString& printer, const QString& title, int pageCount,
                        std::function<QFuture<PrinterPage>(int)> pageAt,
                        std::function<void(int)> onProgress) const;

private:
    MethodChannel* _channel;
};

// A root provider: the composition root overrides it with the platform on the host's channel
// (app/root/app_composition.cpp); tests override it with their own channel.
extern const Provider<std::shared_ptr<const PrinterPlatform>> printerPlatformProvider;

} // namespace tervix
