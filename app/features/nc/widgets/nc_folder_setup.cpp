/*
 * Lets the user pick the NC folder and shows its state on the settings page. NcFolderSetup runs
 * the folder picker and hands the result to the controller; NcSettingsCard embeds it and switches
 * between it and a card with the folder, the last check and the error. The card keeps no copy of
 * the status: when the controller signals a change, refresh() reads the status anew and sets the
 * widgets from it. The two free functions offer the same status to other widgets, as a text and as
 * a callback.
 */
#include "features/nc/widgets/nc_folder_setup.h"

#include "core/clock.h"
#include "core/formatting.h"
#include "core/object_continuation.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_text.h"
#include "design/widgets/card.h"
#include "design/widgets/notice.h"
#include "features/nc/nc_providers.h"
#include "features/nc/widgets/nc_platform.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace tervix {

NcFolderSetup::NcFolderSetup(Scope& scope, QWidget* parent)
    : QWidget(parent), _scope(scope), _choose(new AppButton(QStringLiteral("NC-Ordner wählen …"),
                                                            ButtonVariant::filled, icons::folder)) {
    setObjectName(QStringLiteral("ncFolderSetup"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new Notice(
        AppColorRole::info, icons::folder,
        QStringLiteral("Wähle den Ordner, in dem deine NC-Programme liegen (z. B. dort, wo das "
                       "CAM sie ablegt). Unterordner zählen mit. Neue und geänderte Programme "
                       "werden dann automatisch erkannt, als Version gespeichert und dem Teil "
                       "zugeordnet. Die Dateien im Ordner werden dabei nicht verändert."),
        {_choose}));
    // The click drops the returned future; code that calls choose() directly can wait for it.
    connect(_choose, &QPushButton::clicked, this, [this] { choose(); });
}

QFuture<void> NcFolderSetup::choose() {
    // The continuation gets its own shared_ptr, so the controller stays alive while the picker is
    // open.
    std::shared_ptr<NcController> controller = _scope.read(ncControllerProvider);
    // The continuation returns a future itself. unwrap() flattens the two, so the caller's future
    // finishes when setFolder() has finished and not already when the picker closes.
    return onUi(_scope.read(ncPlatformProvider)->pickFolder(this))
        .then(this,
              [controller](const std::optional<QString>& folder) -> QFuture<void> {
                  // Without a picked folder the setting stays as it is and the future is finished
                  // at once.
                  if (!folder)
                      return QtFuture::makeReadyFuture();
                  return controller->setFolder(*folder);
              })
        .unwrap();
}

NcSettingsCard::NcSettingsCard(Scope& scope, QWidget* parent)
    : QWidget(parent), _scope(scope), _setup(new NcFolderSetup(scope)), _card(new Card),
      _folder(new AppText(QString(), TextStyle::bodyMedium)),
      _lastScan(new AppText(QString(), TextStyle::bodySmall)),
      _error(new Notice(AppColorRole::danger, icons::errorOutline, QString())),
      _change(new AppButton(QStringLiteral("Ordner ändern …"), ButtonVariant::outlined,
                            icons::folderOpen)),
      _scan(
          new AppButton(QStringLiteral("Jetzt prüfen"), ButtonVariant::outlined, icons::refresh)) {
    setObjectName(QStringLiteral("ncSettingsCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The set-up stands on a card of its own like the folder's card, so that its notice keeps
    // the card's inner padding (inside an expander, which gives its card no right or bottom
    // padding, it ran into the expander's border).
    auto* setupCard = new Card;
    setupCard->body()->addWidget(_setup);
    _setupCard = setupCard;
    column->addWidget(setupCard);
    column->addWidget(_card);

    // _card is declared as a QWidget, so reaching body() takes a cast; it holds because the
    // initializer list creates a Card.
    auto* body = static_cast<Card*>(_card)->body();
    body->setSpacing(8);
    auto* label = new AppText(QStringLiteral("Überwachter Ordner"), TextStyle::bodySmall);
    label->setColorRole(AppColorRole::textSecondary);
    body->addWidget(label);
    _folder->setSelectable(true);
    _folder->setWordWrap(true);
    body->addWidget(_folder);
    _lastScan->setColorRole(AppColorRole::textSecondary);
    _lastScan->setWordWrap(true);
    body->addWidget(_lastScan);
    body->addWidget(_error);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(_change);
    buttons->addWidget(_scan);
    buttons->addStretch(1);
    body->addSpacing(4);
    body->addLayout(buttons);

    // Changing the folder takes the same path as choosing the first one, through the embedded
    // set-up.
    connect(_change, &QPushButton::clicked, this, [this] { _setup->choose(); });
    connect(_scan, &QPushButton::clicked, this,
            [this] { _scope.read(ncControllerProvider)->scan(); });
    connect(scope.read(ncControllerProvider).get(), &NcController::statusChanged, this,
            &NcSettingsCard::refresh);
    // The signal reports later changes only, so the present status has to be put in here.
    refresh();
}

QString NcSettingsCard::mode() const {
    // isVisibleTo() disregards whether the settings card itself is on screen, so the answer is
    // right even before it is shown. Both inner cards are hidden while there is no status value.
    if (_setupCard->isVisibleTo(this))
        return QStringLiteral("setup");
    return _card->isVisibleTo(this) ? QStringLiteral("card") : QStringLiteral("loading");
}

QString NcSettingsCard::folderText() const {
    return _folder->text();
}

QString NcSettingsCard::lastScanText() const {
    return _lastScan->text();
}

std::optional<QString> NcSettingsCard::errorText() const {
    return _error->isVisibleTo(this) ? std::optional<QString>(_error->text()) : std::nullopt;
}

void NcSettingsCard::refresh() {
    const NcStatus* status = _scope.read(ncControllerProvider)->status().valueOrNull();
    // At most one of the two conditions holds. No status hides both cards, a status without a
    // folder shows the set-up, and one with a folder shows the folder's card.
    _setupCard->setVisible(status && !status->folder);
    _card->setVisible(status && status->folder);
    // Everything below dereferences the status and its folder. On this return the texts keep their
    // old values, hidden together with their card.
    if (!status || !status->folder)
        return;
    _folder->setText(*status->folder);
    // The clock provider holds a function; the trailing call asks it for the present time, which
    // formatTimestamp() takes next to the scan time.
    _lastScan->setText(
        status->lastScan
            ? QStringLiteral("Zuletzt geprüft %1 – danach bei jeder Änderung und "
                             "alle 5 Minuten.")
                  .arg(formatTimestamp(*status->lastScan, _scope.read(clockProvider)()))
            : QStringLiteral("Noch nicht geprüft."));
    // errorText() goes by the notice's visibility, so hiding it is what reports "no error"; the
    // text is emptied along with it.
    _error->setVisible(status->error.has_value());
    _error->setText(status->error.value_or(QString()));
    // Off during a scan; the refresh after the scan turns it on again.
    _scan->setEnabled(!status->scanning);
}

QString ncFolderSummary(Scope& scope) {
    const NcStatus* status = scope.read(ncControllerProvider)->status().valueOrNull();
    return status && status->folder ? *status->folder : QStringLiteral("Noch kein Ordner gewählt");
}

// changed is not called for the present status, so the caller shows the first state itself.
void followNcStatus(Scope& scope, QObject* context, std::function<void()> changed) {
    QObject::connect(scope.read(ncControllerProvider).get(), &NcController::statusChanged, context,
                     std::move(changed));
}

} // namespace tervix
