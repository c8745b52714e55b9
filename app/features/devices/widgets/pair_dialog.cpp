/*
 * Shows a pairing code and notices when a new phone has used it. The first showing runs start,
 * which waits for the device server, records the ids already paired and then requests an offer;
 * from then on the server's change signal runs checkPaired, which looks for an id outside that
 * set. The optional fields for offer, expiry, error and paired name hold the state: view derives
 * the page from them and refresh displays it, so refresh must follow a change to them. Late
 * answers are dropped by the closed flag and, in start, a generation number.
 */
#include "features/devices/widgets/pair_dialog.h"

#include "core/object_continuation.h"
#include "core/product_info.h"
#include "core/root_providers.h"
#include "design/app_colors.h"
#include "design/icons.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_text.h"
#include "features/devices/device_providers.h"
#include "features/devices/widgets/qr_view.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPromise>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tervix {

namespace {

constexpr int kQrSize = 280;
constexpr int kContentWidth = 380;

// As wide as the content: a wrapped text centred in a column would otherwise keep the width of
// its first text and cut off the lines of a longer one. At that fixed width its preferred height
// is the height of all its lines, and it gets no less: by its smallest size alone (one line) the
// dialog, grown from the spinner to the code, was too low, and the code covered the hint.
AppText* centred(const QString& text, TextStyle style = TextStyle::bodyMedium) {
    auto* label = new AppText(text, style);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    label->setFixedWidth(kContentWidth);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
    return label;
}

// A turning arc in the accent colour while the offer is on its way.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent = nullptr) : QWidget(parent) {
        setFixedSize(36, 36);
        setAccessibleName(QStringLiteral("Lädt"));
        // One full turn per second, repeated without end until the widget is hidden.
        _turn.setStartValue(0.0);
        _turn.setEndValue(360.0);
        _turn.setDuration(1000);
        _turn.setLoopCount(-1);
        connect(&_turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }

protected:
    // The animation runs only while the spinner is visible, so the hidden loading page causes no
    // repaints.
    void showEvent(QShowEvent*) override { _turn.start(); }
    void hideEvent(QHideEvent*) override { _turn.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(AppColors::current().accent(), 3.5);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        const double start = _turn.currentValue().toDouble();
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the negated start
        // makes the arc turn clockwise: a quarter of a second in, 90 degrees become -1440. The
        // length of 270 * 16 is three quarters of a circle. The margin of 3 leaves room for half
        // of the 3.5 wide pen.
        p.drawArc(QRectF(rect()).adjusted(3, 3, -3, -3), int(-start * 16), 270 * 16);
    }

private:
    QVariantAnimation _turn;
};

// The QR code with rounded corners.
class RoundedFrame : public QWidget {
public:
    // Takes over the child's size once, here, so the child must already have its final size;
    // QrView fixes its own in its constructor.
    explicit RoundedFrame(QWidget* child) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(child);
        setFixedSize(child->size());
    }

protected:
    void paintEvent(QPaintEvent*) override {}
    // The child fills the whole frame with its white square, so painting here could not round the
    // corners. The mask clips the child as well.
    void resizeEvent(QResizeEvent*) override {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 12, 12);
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
};

class SuccessMark : public QWidget {
public:
    SuccessMark() { setFixedSize(48, 48); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintIcon(p, rect(), icons::checkCircle, AppColors::current().success(), 48);
    }
};

// Stacks the children at their own widths, each centred. The returned box has no parent yet; the
// caller must put it into a layout, which then owns it.
QWidget* column(const QList<QWidget*>& children, int spacing = 12) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* child : children)
        layout->addWidget(child, 0, Qt::AlignHCenter);
    return box;
}

} // namespace

// Builds all pages up front and only toggles them later. No offer is requested here: that waits
// for showEvent, so a dialog that is never shown starts no pairing.
PairDialog::PairDialog(Scope& scope, QWidget* parent)
    : QDialog(parent ? parent->window() : nullptr), _scope(scope),
      _clock(scope.read(clockProvider)), _productName(scope.read(productInfoProvider).name) {
    setObjectName(QStringLiteral("pairDialog"));
    setModal(true);
    setWindowTitle(QStringLiteral("Gerät koppeln"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 20);
    outer->setSpacing(16);
    auto* heading = new AppText(QStringLiteral("Gerät koppeln"), TextStyle::titleLarge);
    outer->addWidget(heading);

    // The fixed width keeps the dialog equally wide whichever page is visible.
    auto* content = new QWidget;
    content->setFixedWidth(kContentWidth);
    auto* pages = new QVBoxLayout(content);
    pages->setContentsMargins(0, 0, 0, 0);

    // Loading: a progress indicator as tall as the code.
    _loading = new QWidget;
    _loading->setFixedHeight(kQrSize);
    auto* loadingLayout = new QVBoxLayout(_loading);
    loadingLayout->addWidget(new Spinner, 0, Qt::AlignCenter);
    pages->addWidget(_loading);

    // The code with the hint and the countdown.
    _qr = new QrView(QString(), kQrSize);
    _qr->setObjectName(QStringLiteral("pairingCode"));
    auto* hint = centred(QStringLiteral("Öffne die App „") + _productName +
                         QStringLiteral("“ auf dem Handy, tippe auf „Mit PC koppeln“ und scanne "
                                        "diesen Code."));
    _countdown = centred(QString(), TextStyle::bodySmall);
    _countdown->setColorRole(AppColorRole::textMuted);
    _countdown->setObjectName(QStringLiteral("countdown"));
    _codePage = column({new RoundedFrame(_qr), hint, _countdown});
    pages->addWidget(_codePage);

    // Expired: a new code on request.
    auto* renew = new AppButton(QStringLiteral("Neuen Code"), ButtonVariant::filled);
    renew->setObjectName(QStringLiteral("renewButton"));
    connect(renew, &QPushButton::clicked, this, [this] { start(); });
    _expiredPage = column({centred(QStringLiteral("Der Code ist abgelaufen.")), renew}, 16);
    pages->addWidget(_expiredPage);

    _failure = new AppText(QString(), TextStyle::bodyMedium);
    _failure->setColorRole(AppColorRole::danger);
    _failure->setWordWrap(true);
    _failure->setFixedWidth(kContentWidth);
    _failure->setObjectName(QStringLiteral("pairError"));
    pages->addWidget(_failure);

    _pairedText = centred(QString(), TextStyle::titleMedium);
    _pairedPage = column({new SuccessMark, _pairedText,
                          centred(QStringLiteral("Die App verbindet sich jetzt mit diesem PC."))});
    pages->addWidget(_pairedPage);
    outer->addWidget(content);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addStretch(1);
    _cancel = new AppButton(QStringLiteral("Abbrechen"), ButtonVariant::text);
    _finish = new AppButton(QStringLiteral("Fertig"), ButtonVariant::filled);
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_finish, &QPushButton::clicked, this, &QDialog::accept);
    actions->addWidget(_cancel);
    actions->addWidget(_finish);
    outer->addLayout(actions);

    _timer = new QTimer(this);
    _timer->setInterval(1000);
    // The timer is only prepared here; start sets it going once there is an expiry to count down
    // to.
    connect(_timer, &QTimer::timeout, this, &PairDialog::refresh);
    // Must come last, since it touches the pages and both buttons. With no offer yet it shows the
    // loading page.
    refresh();
}

PairDialog::~PairDialog() {
    // Also when the window goes away without the dialog being closed.
    if (!_closed) {
        _closed = true;
        if (!_pairedName && _server)
            _server->cancelPairing();
    }
}

QFuture<void> PairDialog::show(Scope& scope, QWidget* parent) {
    auto* dialog = new PairDialog(scope, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Shared because the handler outlives this call. If the dialog is destroyed without finishing,
    // the last reference goes with the connection, and QPromise then cancels the future.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    connect(dialog, &QDialog::finished, dialog, [promise] { promise->finish(); });
    dialog->open();
    return promise->future();
}

void PairDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog can be shown more than once; only the first showing asks for an offer, so a later
    // one does not replace the code on display.
    if (!_started) {
        _started = true;
        start();
    }
}

// Chains three steps: get the server, list its paired devices, request the offer. Until the answer
// arrives the previous page stays, because the old offer is kept; a renewal therefore goes from
// the expired page straight to the new code.
void PairDialog::start() {
    // Each call makes earlier ones stale. If two calls get the numbers 1 and 2, the answer to 1
    // finds _generation at 2 and is dropped.
    const quint64 generation = ++_generation;
    const QPointer<PairDialog> self(this);
    QFuture<std::shared_ptr<DeviceServer>> server = _scope.read(deviceServerProvider);
    onUi(server)
        .then(this,
              [self](std::shared_ptr<DeviceServer> known) {
                  self->_server = known;
                  return known->devices().list();
              })
        .unwrap()
        .then(this,
              [self, generation](const QList<PairedDevice>& paired) {
                  if (!self || self->_closed || generation != self->_generation)
                      return;
                  // The known ids are recorded before the offer is made, so a phone that pairs
                  // through this offer is not taken for an old one.
                  self->_knownIds.clear();
                  for (const PairedDevice& device : paired)
                      self->_knownIds.insert(device.id);
                  PairingOffer offer = self->_server->offerPairing();
                  // A renewal keeps the existing connection; a second one would run checkPaired
                  // twice for each change.
                  if (!self->_subscription)
                      self->_subscription = connect(self->_server.get(), &DeviceServer::changed,
                                                    self, &PairDialog::checkPaired);
                  self->_offer = offer;
                  // Clears the error of an earlier attempt. If one is set again below, view picks
                  // the failed page even though an offer is stored.
                  self->_error.reset();
                  if (offer.h.isEmpty())
                      self->_error = QStringLiteral("Dieser PC ist mit keinem Netzwerk verbunden.");
                  self->_expiresAt =
                      self->_clock().addSecs(self->_server->settings().offerLifetime.count());
                  self->_timer->start();
                  self->refresh();
              })
        .onFailed(this, [self, generation](const std::exception& e) {
            if (self && !self->_closed && generation == self->_generation)
                self->fail(QString::fromUtf8(e.what()));
        });
}

void PairDialog::fail(const QString& message) {
    _error = QStringLiteral("Die Verbindung für Handys ließ sich nicht öffnen: ") + message;
    refresh();
}

// Fetches the list anew on a change and takes the first device whose id is unknown: with a and b
// known, a list of a, b and c reports c.
void PairDialog::checkPaired() {
    if (!_server || _pairedName)
        return;
    const QPointer<PairDialog> self(this);
    onUi(_server->devices().list()).then(this, [self](const QList<PairedDevice>& paired) {
        // Checked again because several queries may be under way at once; the first that finds a
        // new phone settles the name.
        if (!self || self->_closed || self->_pairedName)
            return;
        for (const PairedDevice& device : paired) {
            if (!self->_knownIds.contains(device.id)) {
                self->_pairedName = device.name;
                self->_timer->stop();
                self->refresh();
                return;
            }
        }
    });
}

// The order is the priority. A paired phone outranks an error or an expired code, and an error
// outranks the offer.
PairDialog::View PairDialog::view() const {
    if (_pairedName)
        return View::paired;
    if (_error)
        return View::failed;
    if (!_offer)
        return View::loading;
    // Strictly less: at the exact moment of expiry the code is still shown, with 0:00 left.
    if (_expiresAt && *_expiresAt < _clock())
        return View::expired;
    return View::code;
}

QString PairDialog::countdownText() const {
    // Never negative, and zero without an expiry. With 125 seconds left, 125 / 60 gives 2 and 125
    // % 60 gives 5, padded to two digits: 2:05.
    const qint64 left = _expiresAt ? std::max<qint64>(0, _clock().secsTo(*_expiresAt)) : 0;
    return QStringLiteral("Gültig noch ") + QString::number(left / 60) + QLatin1Char(':') +
           QStringLiteral("%1").arg(left % 60, 2, 10, QLatin1Char('0')) +
           QStringLiteral(" · Handy und PC im selben WLAN");
}

void PairDialog::refresh() {
    const View now = view();
    _loading->setVisible(now == View::loading);
    _codePage->setVisible(now == View::code);
    _expiredPage->setVisible(now == View::expired);
    _failure->setVisible(now == View::failed);
    _pairedPage->setVisible(now == View::paired);
    // The optionals are read only in the view that guarantees they are set. Passing the code again
    // every second is cheap, since QrView ignores a text it has already encoded.
    if (now == View::code) {
        _qr->setData(_offer->toQr());
        _countdown->setText(countdownText());
    }
    if (now == View::failed)
        _failure->setText(*_error);
    if (now == View::paired)
        _pairedText->setText(QStringLiteral("„") + *_pairedName +
                             QStringLiteral("“ ist gekoppelt."));
    // Once a phone is paired there is nothing left to cancel, so "Fertig" takes the place of
    // "Abbrechen" and also becomes the default button.
    _cancel->setVisible(now != View::paired);
    _finish->setVisible(now == View::paired);
    (now == View::paired ? _finish : _cancel)->setDefault(true);
}

// Both buttons, Escape and the window's close button end up here. The cleanup precedes
// QDialog::done because that emits finished, which completes the future of show.
void PairDialog::done(int result) {
    if (!_closed) {
        _closed = true;
        _timer->stop();
        // Disconnected before the pairing is cancelled, so no change signal reaches a closing
        // dialog. Without a subscription this does nothing.
        disconnect(_subscription);
        if (!_pairedName && _server)
            _server->cancelPairing();
    }
    QDialog::done(result);
}

void PairDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), AppColors::current().surfaceRaised());
}

} // namespace tervix
