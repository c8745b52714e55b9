#pragma once

#include <QFuture>
#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>

namespace tervix {

// The reply of one call on a channel: a value, an error with a short lower-case code and a
// message, or "not implemented" when no handler knows the method.
struct ChannelReply {
    enum class Kind { Success, Error, NotImplemented };
    Kind kind = Kind::NotImplemented;
    QVariant value;
    QString code;
    QString message;

    static ChannelReply success(QVariant value = {}) {
        return {Kind::Success, std::move(value), {}, {}};
    }
    static ChannelReply error(QString code, QString message) {
        return {Kind::Error, {}, std::move(code), std::move(message)};
    }
    static ChannelReply notImplemented() { return {}; }

    bool isSuccess() const { return kind == Kind::Success; }
};

// One method call. Arguments carry only the channel's value types: null, bool, 32- and 64-bit
// integers, double, text (QString), bytes (QByteArray), lists (QVariantList) and maps with
// text keys (QVariantMap). Handlers check argument types exactly.
struct MethodCall {
    QString method;
    QVariant arguments;
};

using ChannelResponder = std::function<void(ChannelReply)>;
using ChannelHandler = std::function<void(const MethodCall&, ChannelResponder)>;

// An in-process named channel between the application and the host. Each side may register a
// handler; the other side calls it and gets a future of the reply. Calls and handlers run on
// the UI thread; a handler may answer later (for example after work on another thread) by
// calling the responder exactly once from the UI thread.
class MethodChannel : public QObject {
    Q_OBJECT
public:
    explicit MethodChannel(QString name, QObject* parent = nullptr);

    const QString& name() const { return _name; }

    // The host's side: handles calls made by the application.
    void setHostHandler(ChannelHandler handler);
    // The application's side: handles calls made by the host (for example a toast click).
    void setAppHandler(ChannelHandler handler);

    // Called by the application; answered by the host's handler.
    QFuture<ChannelReply> invokeHost(const QString& method, const QVariant& arguments = {});
    // Called by the host; answered by the application's handler.
    QFuture<ChannelReply> invokeApp(const QString& method, const QVariant& arguments = {});

    // True when the value holds only the channel's value types.
    static bool isChannelValue(const QVariant& value);

private:
    QFuture<ChannelReply> dispatch(const ChannelHandler& handler, const QString& method,
                                   const QVariant& arguments);

    QString _name;
    ChannelHandler _hostHandler;
    ChannelHandler _appHandler;
};

} // namespace tervix
