/*
 * Leads the user from a backup file to restored data. In the locked state a file is picked and
 * inspected, then a password or recovery code is tried against it; success yields a prepared
 * restore, which switches the dialog to its confirming state. Each change of state goes through
 * rebuild, which creates the content and buttons anew from the members. The file and unlock steps
 * run asynchronously with a busy flag that blocks input and closing. The replacement itself starts
 * only after the dialog has been accepted.
 */
#include "features/backup/widgets/restore_dialog.h"

#include "core/clock.h"
#include "core/formatting.h"
#include "core/object_continuation.h"
#include "core/root_providers.h"
#include "core/scope.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_text.h"
#include "design/widgets/notice.h"
#include "features/backup/backup_platform.h"
#include "features/backup/backup_providers.h"
#include "features/backup/data/backup_io.h"
#include "features/backup/widgets/backup_icons.h"
#include "features/backup/widgets/busy_spinner.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPromise>
#include <QVBoxLayout>

namespace tervix {

QFuture<void> RestoreDialog::show(QWidget* context, Scope& scope) {
    auto* dialog = new RestoreDialog(context, scope);
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // Accepting and rejecting both emit finished, so the future says only that the dialog closed,
    // not whether a restore was started. The lambda shares ownership of the promise, which keeps
    // it alive after this function returns.
    connect(dialog, &QDialog::finished, dialog, [promise] { promise->finish(); });
    dialog->present();
    return promise->future();
}

RestoreDialog::RestoreDialog(QWidget* context, Scope& scope)
    : BackupDialogFrame(context, QStringLiteral("Aus Sicherung wiederherstellen")), _scope(&scope),
      _restorer(scope.read(restoreServiceProvider)), _secret(new QLineEdit(this)) {
    _secret->hide();
    // This one field goes into each newly built content, so it has to outlive the old one. That is
    // how the typed text survives the rebuild into the busy state and back.
    keepAlive(_secret);
    connect(_secret, &QLineEdit::returnPressed, this, [this] {
        if (_file && !_busy)
            unlock();
    });
    rebuild();
}

RestoreDialog::~RestoreDialog() {
    // Closing in any other way than restoring lets the prepared items go.
    if (_prepared && _restorer)
        _restorer->discard(*_prepared);
}

QString RestoreDialog::timeText(const QDateTime& time) const {
    // Without a scope the system time stands in for the app's clock.
    const QDateTime now = _scope ? _scope->read(clockProvider)() : QDateTime::currentDateTime();
    return formatTimestamp(time, now);
}

void RestoreDialog::rebuild() {
    QList<QWidget*> buttons;
    // A prepared restore alone decides which state is shown.
    QWidget* content = _prepared ? unlockedContent(buttons) : lockedContent(buttons);
    setClosable(!_busy);
    setContent(content, buttons);
    // Typing can start as soon as a file is accepted, and the focus returns to the field after a
    // failed attempt.
    if (_file && !_prepared && !_busy)
        _secret->setFocus();
}

// Builds the state before unlocking. The choice and the secret field remain null until a file has
// been accepted, and the error remains null without a message; contentColumn gets them as null
// entries.
QWidget* RestoreDialog::lockedContent(QList<QWidget*>& buttons) {
    auto* fileRow = new QWidget;
    auto* row = new QHBoxLayout(fileRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    AppText* chosen = nullptr;
    if (_file && _manifest) {
        chosen = new AppText(QFileInfo(*_file).fileName() + QStringLiteral("\nerstellt ") +
                             timeText(_manifest->createdAt));
        chosen->setWordWrap(true);
    } else {
        chosen = new AppText(QStringLiteral("Keine Datei gewählt"));
        chosen->setColorRole(AppColorRole::textMuted);
    }
    auto* pick = new AppButton(QStringLiteral("Datei wählen …"), ButtonVariant::outlined,
                               backup_icons::file);
    pick->setEnabled(!_busy);
    connect(pick, &QPushButton::clicked, this, &RestoreDialog::pickFile);
    row->addWidget(chosen, 1);
    row->addWidget(pick, 0, Qt::AlignTop);

    QWidget* choice = nullptr;
    QWidget* field = nullptr;
    if (_file) {
        choice = new QWidget;
        auto* choiceRow = new QHBoxLayout(choice);
        choiceRow->setContentsMargins(0, 0, 0, 0);
        choiceRow->setSpacing(8);
        // Only the selected type is drawn filled. Clicking it again still goes through choose,
        // which clears the text and rebuilds the buttons, so the click's own toggle does not last.
        const auto option = [&](KeySlotType type, const QString& label, AppIcon icon) {
            auto* button = new AppButton(
                label, _type == type ? ButtonVariant::filled : ButtonVariant::outlined, icon);
            button->setCheckable(true);
            button->setChecked(_type == type);
            button->setEnabled(!_busy);
            connect(button, &QPushButton::clicked, this, [this, type] { choose(type); });
            choiceRow->addWidget(button);
        };
        option(KeySlotType::password, QStringLiteral("Passwort"), backup_icons::password);
        option(KeySlotType::recoveryCode, QStringLiteral("Wiederherstellungscode"),
               backup_icons::key);
        choiceRow->addStretch(1);

        const bool code = _type == KeySlotType::recoveryCode;
        // The field is shared by both types, so echo mode and font are set at each build;
        // otherwise a code would stay masked after switching over from the password.
        _secret->setEchoMode(code ? QLineEdit::Normal : QLineEdit::Password);
        QFont font = this->font();
        if (code) {
            font.setFamilies({QStringLiteral("Consolas"), QStringLiteral("Cascadia Mono"),
                              QStringLiteral("Courier New"), QStringLiteral("DejaVu Sans Mono")});
            font.setStyleHint(QFont::Monospace);
        }
        _secret->setFont(font);
        _secret->setEnabled(!_busy);
        const QString label =
            code ? QStringLiteral("Code (z. B. ") + exampleCode + QStringLiteral("-…)")
                 : QStringLiteral("Sicherungspasswort");
        _secret->setAccessibleName(label);
        auto* caption = new AppText(label, TextStyle::bodySmall);
        caption->setColorRole(AppColorRole::textSecondary);
        field = contentColumn({caption, _secret}, 4);
    }
    QWidget* error = nullptr;
    if (_error)
        error = new Notice(AppColorRole::danger, icons::errorOutline, *_error);

    auto* cancel = new AppButton(QStringLiteral("Abbrechen"), ButtonVariant::text);
    cancel->setEnabled(!_busy);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* unlockButton =
        new AppButton(_busy ? QString() : QStringLiteral("Entsperren"), ButtonVariant::filled);
    unlockButton->setEnabled(_file && !_busy);
    if (_busy) {
        // While busy the button has no text, only the spinner. A temporary button with the label
        // is measured so that it does not become narrower than before.
        unlockButton->setMinimumWidth(
            AppButton(QStringLiteral("Entsperren"), ButtonVariant::filled).sizeHint().width());
        auto* inside = new QHBoxLayout(unlockButton);
        inside->setContentsMargins(0, 0, 0, 0);
        inside->addWidget(new BusySpinner(16, AppColorRole::textMuted), 0, Qt::AlignCenter);
    }
    connect(unlockButton, &QPushButton::clicked, this, &RestoreDialog::unlock);
    buttons = {cancel, unlockButton};
    return contentColumn(
        {contentParagraph(QStringLiteral("Wähle eine Sicherungsdatei (Endung „.sicherung“), "
                                         "z. B. von der USB-Festplatte oder dem NAS.")),
         fileRow, choice, field, error});
}

// Needs a prepared restore, which rebuild makes sure of. No control is disabled for the busy flag,
// since restoring closes the dialog instead of waiting in it.
QWidget* RestoreDialog::unlockedContent(QList<QWidget*>& buttons) {
    auto* unlocked =
        new Notice(AppColorRole::success, backup_icons::lockOpen,
                   QStringLiteral("Sicherung vom ") + timeText(_prepared->createdAt) +
                       QStringLiteral(" entsperrt · ") + QString::number(_prepared->orderCount) +
                       QStringLiteral(" Aufträge"));
    auto* cancel = new AppButton(QStringLiteral("Abbrechen"), ButtonVariant::text);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* restoreButton = new AppButton(QStringLiteral("Wiederherstellen"), ButtonVariant::filled);
    connect(restoreButton, &QPushButton::clicked, this, &RestoreDialog::restore);
    buttons = {cancel, restoreButton};
    return contentColumn({unlocked, contentParagraph(QStringLiteral(
                                        "Die aktuellen Daten auf diesem Rechner werden durch "
                                        "die Sicherung ersetzt. Sie werden nicht gelöscht, "
                                        "sondern als eigene Datei im Datenordner "
                                        "aufbewahrt."))});
}

// Text typed for one type is of no use for the other, so it is cleared along with its error. The
// chosen file stays.
void RestoreDialog::choose(KeySlotType type) {
    _type = type;
    _secret->clear();
    _error.reset();
    rebuild();
}

void RestoreDialog::pickFile() {
    if (!_scope || _busy)
        return;
    const auto file = _scope->read(backupPlatformProvider)->pickBackupFile(this);
    // Cancelling the file choice leaves the earlier file, its manifest and a shown error
    // untouched.
    if (!file)
        return;
    _busy = true;
    _error.reset();
    rebuild();
    // The answer may arrive when the dialog is gone, so the continuation checks this pointer
    // before it touches a member.
    QPointer<RestoreDialog> self(this);
    onUi(_restorer->inspect(*file)).then(this, [self, file](QFuture<BackupManifest> done) {
        if (!self)
            return;
        try {
            // result() throws if the inspection failed, before either member is set, so file and
            // manifest change together. If file A is chosen and B then fails, A stays selected
            // below B's error message.
            self->_manifest = done.result();
            self->_file = file;
        } catch (...) {
            self->_error = backup_io::failureText(std::current_exception());
        }
        self->_busy = false;
        self->rebuild();
    });
}

// Reached from the button and from the Return key. There are three outcomes: a value moves to the
// confirming state, an empty result means the secret does not match, and an exception becomes a
// failure text. The typed secret is kept after a miss, so it can be corrected.
void RestoreDialog::unlock() {
    if (!_file || _busy)
        return;
    _busy = true;
    _error.reset();
    rebuild();
    QPointer<RestoreDialog> self(this);
    const KeySlotType type = _type;
    onUi(_restorer->unlock(*_file, type, _secret->text()))
        .then(this, [self, type](QFuture<std::optional<PreparedRestore>> done) {
            if (!self)
                return;
            try {
                auto prepared = done.result();
                if (!prepared)
                    self->_error =
                        type == KeySlotType::password
                            ? QStringLiteral("Das Passwort passt nicht zu dieser Sicherung.")
                            : QStringLiteral("Der Code passt nicht zu dieser Sicherung. Bitte "
                                             "genau prüfen – Bindestriche und "
                                             "Groß-/Kleinschreibung sind egal.");
                else
                    self->_prepared = std::move(prepared);
            } catch (...) {
                self->_error = backup_io::failureText(std::current_exception());
            }
            // Reached after success and failure alike; if it were skipped, the dialog could be
            // neither used nor closed.
            self->_busy = false;
            self->rebuild();
        });
}

void RestoreDialog::restore() {
    if (!_prepared || !_scope)
        return;
    // Taking the value out empties the member, so the destructor does not discard the items that
    // are about to be applied.
    const PreparedRestore prepared = *std::exchange(_prepared, std::nullopt);
    const QString time = timeText(prepared.createdAt);
    const ReplaceData replaceData = _scope->read(replaceDataProvider);
    // Time text, function and service are copied into locals before accept, because the work below
    // must not depend on the dialog still existing.
    const std::shared_ptr<RestoreService> restorer = _restorer;
    accept();
    replaceData(
        [restorer, prepared]() -> QFuture<void> {
            // The optional string from apply is dropped to get a future without a value. A failure
            // in apply skips this step and travels on in the returned future.
            return onUi(restorer->apply(prepared)).then([](const std::optional<QString>&) {});
        },
        QStringLiteral("Sicherung wird wiederhergestellt …"),
        QStringLiteral("Die Sicherung von ") + time + QStringLiteral(" wurde wiederhergestellt."));
}

} // namespace tervix
