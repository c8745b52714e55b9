/*
 * Shows the state of the backup on a card whose content is thrown away and built anew whenever
 * something changes. A new controller, its stateChanged signal and a one-minute timer lead to
 * rebuild(), which saves the keyboard focus, calls build() and gives the focus back. build() reads
 * the state and the clock afresh and chooses between a hidden card, the setup offer and the full
 * view with facts and actions. The buttons hand over to the dialogs, the controller or the
 * platform; a failure to open the folder is kept in a member so that it survives the next rebuild.
 */
#include "features/backup/widgets/backup_settings_card.h"

#include "core/clock.h"
#include "core/formatting.h"
#include "core/object_continuation.h"
#include "core/scope.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_text.h"
#include "design/widgets/flow_layout.h"
#include "design/widgets/notice.h"
#include "features/backup/backup_controller.h"
#include "features/backup/backup_platform.h"
#include "features/backup/backup_providers.h"
#include "features/backup/domain/backup_errors.h"
#include "features/backup/widgets/backup_icons.h"
#include "features/backup/widgets/backup_now.h"
#include "features/backup/widgets/backup_setup_dialog.h"
#include "features/backup/widgets/busy_spinner.h"
#include "features/backup/widgets/restore_dialog.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace tervix {

namespace {

// A small icon in a colour role.
class StatusIcon : public QWidget {
public:
    StatusIcon(AppIcon icon, AppColorRole color) : _icon(icon), _color(color) {
        setFixedSize(18, 18);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintIcon(painter, rect(), _icon, AppColors::of(this)[_color], 18);
    }

private:
    AppIcon _icon;
    AppColorRole _color;
};

AppText* secondary(const QString& text) {
    auto* label = new AppText(text, TextStyle::bodyMedium);
    label->setColorRole(AppColorRole::textSecondary);
    return label;
}

} // namespace

BackupSettingsCard::BackupSettingsCard(Scope& scope, QWidget* parent)
    : Card(parent), _scope(&scope), _clock(new QTimer(this)) {
    body()->setSpacing(16);
    // Health and the wording of the last success are worked out from the current time, so they are
    // renewed once a minute even if the state stands still.
    _clock->setInterval(60'000);
    connect(_clock, &QTimer::timeout, this, &BackupSettingsCard::rebuild);
    _clock->start();
    scope.listen(backupControllerProvider, this, [this] { follow(); });
    follow();
}

void BackupSettingsCard::follow() {
    if (!_scope)
        return;
    // Drops the link to an earlier controller, so that it cannot cause rebuilds beside the current
    // one.
    disconnect(_state);
    _state = connect(_scope->read(backupControllerProvider).get(), &BackupController::stateChanged,
                     this, &BackupSettingsCard::rebuild);
    rebuild();
}

void BackupSettingsCard::rebuild() {
    // The content is built anew on every change. Focus inside it is held on the card meanwhile
    // and then handed to the action of the same name, so it never jumps to the window's first
    // widget (a disabled action hands it over once it is enabled again).
    QWidget* focused = QApplication::focusWidget();
    // Example: "Jetzt sichern" has the focus and starts a run. The rebuild stores that text and
    // moves the focus to the card; the new button reads "Sichert …" and is disabled, so nothing
    // matches and the focus stays. When the run has ended, the focused widget is the card itself,
    // neither branch applies, the stored text is still there and the new "Jetzt sichern" gets the
    // focus. Once the focus is elsewhere, the text is dropped so that the card does not pull it
    // back.
    if (focused && _content && _content->isAncestorOf(focused)) {
        auto* action = qobject_cast<QAbstractButton*>(focused);
        // A focused widget that is no button leaves an empty text, which matches none of the
        // action labels built below, so the focus rests on the card.
        _focusedAction = action ? action->text() : QString();
        setFocus(Qt::OtherFocusReason);
    } else if (focused != this) {
        _focusedAction.reset();
    }
    build();
    // build() may have left no content at all, as when no state is loaded.
    if (!_focusedAction || QApplication::focusWidget() != this || !_content)
        return;
    // Actions are told apart by their text alone, so the labels on the card must stay distinct.
    for (AppButton* action : _content->findChildren<AppButton*>()) {
        if (action->text() == *_focusedAction && action->isEnabled()) {
            action->setFocus(Qt::OtherFocusReason);
            _focusedAction.reset();
            return;
        }
    }
}

void BackupSettingsCard::build() {
    if (!_scope)
        return;
    if (_content) {
        body()->removeWidget(_content);
        _content->hide();
        // The rebuild may run inside the click of a button in this content, so the widget has to
        // outlive the current handler.
        _content->deleteLater();
        _content = nullptr;
    }
    const auto controller = _scope->read(backupControllerProvider);
    const BackupState* state = controller->state().valueOrNull();
    // Nothing while no state is loaded.
    if (!state) {
        // Remembers that the card hid itself, so that the next loaded state shows it again while a
        // hide from outside is left alone.
        _waiting = true;
        hide();
        return;
    }
    if (std::exchange(_waiting, false))
        show();
    const QDateTime now = _scope->read(clockProvider)();

    _content = new QWidget;
    auto* column = new QVBoxLayout(_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    auto* actions = new QWidget;
    auto* flow = new FlowLayout(actions, 8, 8);
    auto* restore = new AppButton(QStringLiteral("Aus Sicherung wiederherstellen …"),
                                  ButtonVariant::text, icons::restore);
    connect(restore, &QPushButton::clicked, this, [this] {
        if (_scope)
            RestoreDialog::show(this, *_scope);
    });

    // The view without a setup ends with its own return; the restore button belongs to both views,
    // so it is created above the branch.
    if (!state->configured) {
        column->addWidget(new Notice(AppColorRole::warning, backup_icons::shield,
                                     QStringLiteral("Noch keine Datensicherung eingerichtet. Alle "
                                                    "Daten liegen nur auf diesem Rechner – fällt "
                                                    "er aus, sind sie weg.")));
        auto* setUp = new AppButton(QStringLiteral("Datensicherung einrichten"),
                                    ButtonVariant::filled, backup_icons::shield);
        connect(setUp, &QPushButton::clicked, this, [this] {
            if (_scope)
                BackupSetupDialog::show(this, *_scope, std::nullopt);
        });
        flow->addWidget(setUp);
        flow->addWidget(restore);
        column->addWidget(actions);
        body()->addWidget(_content);
        _content->show();
        return;
    }

    auto* facts = new QGridLayout;
    facts->setHorizontalSpacing(24);
    facts->setVerticalSpacing(10);
    facts->setColumnStretch(1, 1);
    auto* last = new QWidget;
    auto* lastRow = new QHBoxLayout(last);
    lastRow->setContentsMargins(0, 0, 0, 0);
    lastRow->setSpacing(6);
    // The icon is chosen by the health and the text by the last success, so a red icon can stand
    // beside a time.
    const bool ok = state->health(now) == BackupHealth::ok;
    lastRow->addWidget(ok ? new StatusIcon(icons::checkCircle, AppColorRole::success)
                          : new StatusIcon(icons::error, AppColorRole::danger));
    lastRow->addWidget(new AppText(state->lastSuccess ? formatTimestamp(*state->lastSuccess, now)
                                                      : QStringLiteral("noch keine")),
                       1);
    auto* folder = new AppText(state->backupTarget.value_or(QString()));
    folder->setSelectable(true);
    folder->setWordWrap(true);
    auto* automatic =
        new AppText(QStringLiteral("täglich – beim Programmstart und während das Programm läuft"));
    automatic->setWordWrap(true);
    facts->addWidget(secondary(QStringLiteral("Letzte Sicherung")), 0, 0, Qt::AlignTop);
    facts->addWidget(last, 0, 1);
    facts->addWidget(secondary(QStringLiteral("Speicherort")), 1, 0, Qt::AlignTop);
    facts->addWidget(folder, 1, 1);
    facts->addWidget(secondary(QStringLiteral("Automatisch")), 2, 0, Qt::AlignTop);
    facts->addWidget(automatic, 2, 1);
    column->addLayout(facts);

    if (state->lastError)
        column->addWidget(new Notice(AppColorRole::danger, icons::errorOutline, *state->lastError));

    auto* run = new AppButton(state->running ? QStringLiteral("Sichert …")
                                             : QStringLiteral("Jetzt sichern"),
                              ButtonVariant::filled, state->running ? icons::none : icons::backup);
    run->setEnabled(!state->running);
    connect(run, &QPushButton::clicked, this, [this] {
        if (_scope)
            backupNow(this, *_scope);
    });
    auto* move = new AppButton(QStringLiteral("Speicherort ändern …"), ButtonVariant::outlined);
    connect(move, &QPushButton::clicked, this, &BackupSettingsCard::changeFolder);
    auto* change =
        new AppButton(QStringLiteral("Passwort und Code ändern …"), ButtonVariant::outlined);
    // The folder is copied into the handler, because the state behind this pointer may be replaced
    // before the click.
    connect(change, &QPushButton::clicked, this, [this, target = state->backupTarget] {
        if (_scope)
            BackupSetupDialog::show(this, *_scope, target);
    });
    auto* open = new AppButton(QStringLiteral("Ordner öffnen"), ButtonVariant::outlined);
    connect(open, &QPushButton::clicked, this, [this, target = state->backupTarget] {
        if (target)
            openFolder(*target);
    });
    // During a run the button and its spinner share one box, so the flow layout cannot break the
    // line between them.
    QWidget* runBox = run;
    if (state->running) {
        runBox = new QWidget;
        auto* row = new QHBoxLayout(runBox);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(10);
        row->addWidget(run);
        row->addWidget(new BusySpinner(16));
    }
    for (QWidget* button : {runBox, static_cast<QWidget*>(move), static_cast<QWidget*>(change),
                            static_cast<QWidget*>(open), static_cast<QWidget*>(restore)})
        flow->addWidget(button);
    auto* actionsColumn = new QVBoxLayout;
    actionsColumn->setSpacing(8);
    actionsColumn->addWidget(actions);
    if (_openFailure) {
        // Right below the buttons, where "Ordner öffnen" was clicked.
        auto* failure = new AppText(*_openFailure, TextStyle::bodyMedium);
        failure->setObjectName(QStringLiteral("openFolderFailure"));
        failure->setColorRole(AppColorRole::danger);
        failure->setWordWrap(true);
        actionsColumn->addWidget(failure);
    }
    column->addLayout(actionsColumn);
    body()->addWidget(_content);
    _content->show();
}

void BackupSettingsCard::openFolder(const QString& folder) {
    if (!_scope)
        return;
    // An earlier message goes away before the new attempt. The rebuild replaces the clicked
    // button, whose handler owns the string behind folder; this works because build() deletes the
    // old content later and not at once.
    if (std::exchange(_openFailure, std::nullopt))
        rebuild();
    onUi(_scope->read(backupPlatformProvider)->openFolder(folder))
        .then(this, [this](QFuture<void> opened) {
            try {
                opened.waitForFinished();
                // Success changes nothing on the card, so the rebuild below is reached after a
                // failure only.
                return;
            } catch (const BackupException& error) {
                _openFailure = error.message();
            } catch (const std::exception& error) {
                _openFailure = QString::fromUtf8(error.what());
            }
            rebuild();
        });
}

void BackupSettingsCard::changeFolder() {
    if (!_scope)
        return;
    const auto controller = _scope->read(backupControllerProvider);
    const BackupState* state = controller->state().valueOrNull();
    const auto chosen = _scope->read(backupPlatformProvider)
                            ->pickFolder(this, state ? state->backupTarget : std::nullopt);
    // A cancelled picker gives no folder and leaves the target as it is.
    if (chosen)
        controller->changeTarget(*chosen);
}

} // namespace tervix
