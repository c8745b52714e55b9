/*
 * Shows the update flow's status as a sliding banner and turns its buttons into calls on the
 * controller. UpdateBanner listens to statusChanged and rebuilds its content in refresh() only
 * when a key made from the status changes; a mere progress step just rewrites the text. A ready
 * update with autoInstall set gets an UpdateCountdown, which calls install when its ticks run out,
 * and the other visible phases get a plain Notice. The widgets keep their own copies of the
 * manifest, so a later status change cannot pull it from under them.
 */
#include "features/updates/widgets/update_banner.h"

#include "core/scope.h"
#include "design/app_colors.h"
#include "design/icons.h"
#include "design/layout.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_text.h"
#include "design/widgets/notice.h"
#include "features/updates/update_controller.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace tervix {

namespace {

constexpr AppIcon kUpdateIcon{0xe62a};   // system_update
constexpr AppIcon kDownloadIcon{0xe2c4}; // file_download
constexpr AppIcon kShieldIcon{0xe32a};   // security

// The release notes on the raised surface of the program's dialogs.
class WhatsNewDialog : public QDialog {
public:
    WhatsNewDialog(QWidget* parent, const UpdateManifest& manifest)
        : QDialog(parent ? parent->window() : nullptr) {
        setObjectName(QStringLiteral("whatsNewDialog"));
        const QString title = QStringLiteral("Neu in Version ") + manifest.version;
        setWindowTitle(title);
        setMaximumWidth(520);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(24, 24, 24, 20);
        column->setSpacing(16);
        auto* heading = new AppText(title, TextStyle::titleLarge);
        heading->setWordWrap(true);
        column->addWidget(heading);
        auto* notes = new AppText(manifest.notes.isEmpty() ? QStringLiteral("Keine Angaben.")
                                                           : manifest.notes,
                                  TextStyle::bodyMedium);
        notes->setObjectName(QStringLiteral("releaseNotes"));
        notes->setWordWrap(true);
        notes->setSelectable(true);
        auto* scroll = new QScrollArea;
        // The label follows the width of the scroll area, so long lines wrap and no horizontal bar
        // is needed. Beyond the maximum height only the notes scroll, while heading and button
        // stay in view.
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(notes);
        scroll->setMaximumHeight(420);
        scroll->setMinimumWidth(400);
        column->addWidget(scroll, 1);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        auto* close = new AppButton(QStringLiteral("Schließen"), ButtonVariant::filled);
        connect(close, &QPushButton::clicked, this, &QDialog::accept);
        row->addWidget(close);
        column->addLayout(row);
        // open() makes a new dialog on each call, so a closed one has to delete itself or they
        // would pile up under the window.
        setAttribute(Qt::WA_DeleteOnClose);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), AppColors::current().surfaceRaised());
    }
};

// The connection lasts only as long as both the button and the context, so an action that uses the
// context is not called after its end.
AppButton* actionButton(const QString& text, ButtonVariant variant, QObject* context,
                        std::function<void()> action) {
    auto* button = new AppButton(text, variant);
    QObject::connect(button, &QPushButton::clicked, context, std::move(action));
    return button;
}

// Needs a status with a manifest, which refresh() ensures by calling it only while the banner is
// showing. The percentage is rounded down, as in the controller's progress steps: 0.429 reads 42
// %, and 100 % appears only at the full fraction.
QString progressText(const UpdateStatus& status) {
    return QStringLiteral("Version ") + status.manifest->version +
           QStringLiteral(" wird heruntergeladen … ") +
           QString::number(int(std::floor(status.progress * 100))) + QStringLiteral(" %");
}

} // namespace

QString megabytes(qint64 bytes) {
    // Counts in units of 1024 × 1024 bytes and rounds to the nearest whole number: 1572864 bytes
    // are 1.5 and read "2 MB". One byte less than 1048576 still reads "< 1 MB", so a small file is
    // never shown as 0 MB.
    const double mb = double(bytes) / 1048576.0;
    if (mb < 1)
        return QStringLiteral("< 1 MB");
    return QString::number(qint64(std::round(mb))) + QStringLiteral(" MB");
}

WhatsNewButton::WhatsNewButton(UpdateManifest manifest, QWidget* parent)
    : AppButton(QStringLiteral("Was ist neu?"), ButtonVariant::text, icons::none, parent),
      _manifest(std::move(manifest)) {
    connect(this, &QPushButton::clicked, this, [this] { open(); });
}

// QDialog::open() returns at once instead of waiting for the user. The returned pointer is valid
// only until the dialog closes, because it then deletes itself.
QDialog* WhatsNewButton::open() {
    auto* dialog = new WhatsNewDialog(this, _manifest);
    dialog->open();
    return dialog;
}

// Installs by itself after the remaining ticks unless a button or a status change intervenes. The
// text counts in seconds, so it is true only with a tick of one second; other values just change
// the pace. The install action is stored because both the button and the timer use it, whereas
// later goes straight to its button.
UpdateCountdown::UpdateCountdown(UpdateManifest manifest, std::function<void()> later,
                                 std::function<void()> install, std::chrono::milliseconds tick,
                                 QWidget* parent)
    : QWidget(parent), _manifest(std::move(manifest)), _install(std::move(install)),
      _timer(new QTimer(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _notice = new Notice(
        AppColorRole::accent, kUpdateIcon, text(),
        {new WhatsNewButton(_manifest),
         actionButton(QStringLiteral("Später"), ButtonVariant::outlined, this, later),
         actionButton(QStringLiteral("Jetzt installieren"), ButtonVariant::filled, this, [this] {
             // Stopped before the call, so that no later tick can start the installation a second
             // time while this widget still exists.
             _timer->stop();
             _install();
         })});
    layout->addWidget(_notice);
    connect(_timer, &QTimer::timeout, this, [this] {
        // The text is renewed before the test, so with 3 remaining the ticks show 2, 1 and 0, and
        // the third one installs.
        --_remaining;
        _notice->setText(text());
        if (_remaining <= 0) {
            _timer->stop();
            _install();
        }
    });
    _timer->start(tick);
}

bool UpdateCountdown::isCounting() const {
    return _timer->isActive();
}

QString UpdateCountdown::text() const {
    return QStringLiteral("Version ") + _manifest.version + QStringLiteral(" wird in ") +
           QString::number(_remaining) +
           QStringLiteral(" s installiert. Das Programm schließt sich dafür kurz und startet von "
                          "selbst neu.");
}

UpdateBanner::UpdateBanner(Scope& scope, std::chrono::milliseconds tick, QWidget* parent)
    : SlidingBanner(parent), _controller(scope.read(updateControllerProvider)), _tick(tick) {
    // The signal reports only later changes. The direct call after it shows a status the
    // controller had already reached before the banner was made.
    connect(_controller.get(), &UpdateController::statusChanged, this, [this] { refresh(); });
    refresh();
}

// At most one of the two is set, since refresh() builds either a countdown or a plain notice. The
// result is null while there is no content.
Notice* UpdateBanner::notice() const {
    return _countdown ? _countdown->notice() : _notice;
}

void UpdateBanner::refresh() {
    const UpdateStatus& status = _controller->status();
    const bool countdown = status.phase == UpdatePhase::ready && status.autoInstall;
    // A failed check has no manifest and so stays invisible here, whereas a failed download or
    // backup keeps its manifest and is shown with its error.
    setShowing(status.manifest &&
               (status.phase == UpdatePhase::available ||
                status.phase == UpdatePhase::downloading || status.phase == UpdatePhase::ready ||
                status.phase == UpdatePhase::installing || status.phase == UpdatePhase::failed));
    // Holds what decides the content's form. A running download of version 2.1.0 gives
    // "4/0/2.1.0/", a countdown "5/1/2.1.0/", and after "Später" it becomes "5/0/2.1.0/", which
    // swaps in the manual notice. Progress is left out on purpose: with it, each percent would
    // rebuild the widgets. Statuses that are not shown share the empty key.
    const QString key = isShowing() ? QString::number(int(status.phase)) + QLatin1Char('/') +
                                          QString::number(countdown) + QLatin1Char('/') +
                                          status.manifest->version + QLatin1Char('/') +
                                          status.error.value_or(QString())
                                    : QString();
    // Returning here also keeps a running countdown alive: a repeated signal with the same key
    // does not build a new one that would begin again.
    if (key == _shownKey) {
        if (_notice && status.phase == UpdatePhase::downloading)
            _notice->setText(progressText(status)); // the same notice, the new percentage
        return;
    }
    _shownKey = key;
    if (_content) {
        // Deletion waits for the event loop, so the old content is taken out of the layout and
        // hidden at once, or it would stand beside the new one for a moment. The pointers are
        // cleared because notice() and the progress branch above would otherwise reach a widget
        // about to be deleted.
        inner()->layout()->removeWidget(_content);
        _content->hide();
        _content->deleteLater(); // a button of it may be what changed the status
        _content = nullptr;
        _notice = nullptr;
        _countdown = nullptr;
    }

    if (isShowing()) {
        const UpdateManifest manifest = *status.manifest;
        const std::weak_ptr<UpdateController> weak = _controller;
        // Used by the buttons of all phases and by the countdown. The controller chooses the way
        // from its phase: in ready it takes the downloaded file, in available and failed it
        // downloads first. The lock keeps the controller alive during the call.
        const auto install = [weak] {
            if (const auto controller = weak.lock())
                controller->install();
        };
        const QString version = QStringLiteral("Version ") + manifest.version;
        if (countdown) {
            _countdown = new UpdateCountdown(
                manifest,
                [weak] {
                    if (const auto controller = weak.lock())
                        controller->later();
                },
                install, _tick);
            _content = _countdown;
        } else {
            switch (status.phase) {
            case UpdatePhase::available:
                _notice = new Notice(AppColorRole::accent, kUpdateIcon,
                                     version + QStringLiteral(" ist verfügbar (") +
                                         megabytes(manifest.size) + QStringLiteral(")."),
                                     {new WhatsNewButton(manifest),
                                      actionButton(QStringLiteral("Installieren"),
                                                   ButtonVariant::filled, this, install)});
                break;
            // No buttons here or while installing, since install() would return without effect in
            // both phases.
            case UpdatePhase::downloading:
                _notice = new Notice(AppColorRole::accent, kDownloadIcon, progressText(status));
                break;
            case UpdatePhase::ready:
                _notice = new Notice(AppColorRole::accent, kUpdateIcon,
                                     version + QStringLiteral(" ist bereit zur Installation."),
                                     {new WhatsNewButton(manifest),
                                      actionButton(QStringLiteral("Jetzt installieren"),
                                                   ButtonVariant::filled, this, install)});
                break;
            case UpdatePhase::installing:
                _notice = new Notice(AppColorRole::accent, kShieldIcon,
                                     QStringLiteral("Vor dem Update werden die Daten gesichert …"));
                break;
            // The phases without a banner were ruled out by isShowing(), so only failed arrives
            // here. The retry works because the manifest was kept.
            default: // failed
                _notice = new Notice(AppColorRole::danger, icons::error,
                                     QStringLiteral("Das Update auf ") + manifest.version +
                                         QStringLiteral(" hat nicht geklappt. ") +
                                         status.error.value_or(QString()),
                                     {actionButton(QStringLiteral("Erneut versuchen"),
                                                   ButtonVariant::filled, this, install)});
                break;
            }
            _content = _notice;
        }
        inner()->layout()->addWidget(_content);
    }

    // Also reached when nothing is to be shown; the old content has been removed by then and
    // _content is null.
    slideToContent();
}

} // namespace tervix
