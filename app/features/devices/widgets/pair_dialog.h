#pragma once

// The pairing dialog: asks the device server for a pairing offer and shows it as a QR code with
// a countdown until it expires; switches to "paired" as soon as a phone that was not paired
// when the dialog opened appears in the paired list. Closing it before a phone paired makes the
// shown code stop working; the server it started keeps running.

#include "core/clock.h"
#include "core/scope.h"
#include "features/devices/link/handshake.h"

#include <QDateTime>
#include <QDialog>
#include <QFuture>
#include <QSet>
#include <memory>
#include <optional>

class QLabel;
class QTimer;
class QVBoxLayout;

namespace tervix {

class AppButton;
class AppText;
class DeviceServer;
class QrView;

class PairDialog : public QDialog {
    Q_OBJECT
public:
    explicit PairDialog(Scope& scope, QWidget* parent = nullptr);
    ~PairDialog() override;
    using QDialog::show;

    // Opens the dialog modally over parent's window; completes when it closes.
    static QFuture<void> show(Scope& scope, QWidget* parent);

    // What the dialog shows now.
    enum class View { loading, code, expired, failed, paired };
    View view() const;
    const std::optional<PairingOffer>& offer() const { return _offer; }
    const std::optional<QString>& error() const { return _error; }
    const std::optional<QString>& pairedName() const { return _pairedName; }
    // The countdown line under the code ("Gültig noch 4:59 · …").
    QString countdownText() const;
    // Asks for a new offer, as "Neuen Code" does.
    void start();
    // Shows the state at the current time (the dialog's timer does this every second).
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void checkPaired();
    void fail(const QString& message);

    Scope& _scope;
    Clock _clock;
    QString _productName;
    std::shared_ptr<DeviceServer> _server;
    QSet<QString> _knownIds;
    std::optional<PairingOffer> _offer;
    std::optional<QDateTime> _expiresAt;
    std::optional<QString> _error;
    std::optional<QString> _pairedName;
    QTimer* _timer = nullptr;
    QMetaObject::Connection _subscription;
    bool _started = false;
    bool _closed = false;
    quint64 _generation = 0;

    QWidget* _loading;
    QWidget* _codePage;
    QrView* _qr;
    AppText* _countdown;
    QWidget* _expiredPage;
    AppText* _failure;
    QWidget* _pairedPage;
    AppText* _pairedText;
    AppButton* _cancel;
    AppButton* _finish;
};

} // namespace tervix
