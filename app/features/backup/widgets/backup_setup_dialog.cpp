/*
 * Leads through setting up the backup in steps: choose a folder, set a password, keep the recovery
 * code, then save and run the first backup. The answers live in members, and rebuild() makes the
 * widgets of the current step from them, so a handler changes a member and calls rebuild() or
 * go(). The two password fields are the exception: they exist once, are moved from content to
 * content and are read again in finish(). With an existing target the folder step falls away and
 * the same flow sets a new password and code.
 */
#include "features/backup/widgets/backup_setup_dialog.h"

#include "core/clock.h"
#include "core/object_continuation.h"
#include "core/root_providers.h"
#include "core/scope.h"
#include "design/app_colors.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_text.h"
#include "design/widgets/notice.h"
#include "features/backup/backup_controller.h"
#include "features/backup/backup_platform.h"
#include "features/backup/backup_providers.h"
#include "features/backup/data/backup_io.h"
#include "features/backup/domain/backup_errors.h"
#include "features/backup/domain/key_slot.h"
#include "features/backup/widgets/backup_icons.h"
#include "features/backup/widgets/busy_spinner.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPromise>
#include <QVBoxLayout>

namespace tervix {

namespace {

// A box on the sunken surface with a 1 px outline.
class FramedBox : public QWidget {
public:
    explicit FramedBox(QWidget* parent = nullptr) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const AppColors& colors = AppColors::of(this);
        painter.setPen(QPen(colors.border(), 1));
        painter.setBrush(colors.surfaceSunken());
        // A 1 px pen is centred on its path, so the rectangle is drawn in by half a pixel: 100 px
        // of width run from 0.5 to 99.5 and the outline fills whole pixels inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
};

QWidget* labelled(const QString& label, QWidget* field, QWidget* trailing = nullptr) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* caption = new AppText(label, TextStyle::bodySmall);
    caption->setColorRole(AppColorRole::textSecondary);
    layout->addWidget(caption);
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    row->addWidget(field, 1);
    // The password fields are hidden explicitly when their step is replaced, and would stay so
    // when the box is shown.
    field->show();
    if (trailing)
        row->addWidget(trailing);
    layout->addLayout(row);
    return box;
}

// Keeps a field level with the one above it that has a button at its end.
QWidget* spacer(const QWidget* besides) {
    auto* space = new QWidget;
    space->setFixedWidth(besides->sizeHint().width());
    return space;
}

QString stepName(BackupSetupDialog::Step step) {
    switch (step) {
    case BackupSetupDialog::Step::folder:
        return QStringLiteral("Speicherort");
    case BackupSetupDialog::Step::password:
        return QStringLiteral("Passwort");
    case BackupSetupDialog::Step::code:
        return QStringLiteral("Wiederherstellungscode");
    case BackupSetupDialog::Step::finish:
        break;
    }
    return QString();
}

} // namespace

QFuture<void> BackupSetupDialog::show(QWidget* context, Scope& scope,
                                      const std::optional<QString>& existingTarget) {
    auto* dialog = new BackupSetupDialog(context, scope, existingTarget);
    // QPromise can be moved but not copied; the shared pointer lets the handler keep it after this
    // function returns. The future says that the dialog was closed, by accept or reject alike, not
    // whether anything was set up. If the dialog is destroyed without finishing, the promise goes
    // with the handler and its destructor cancels the future.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    connect(dialog, &QDialog::finished, dialog, [promise] { promise->finish(); });
    dialog->present();
    return promise->future();
}

// The code is generated once per dialog, so going back and forth keeps the code that may already
// have been printed or copied.
BackupSetupDialog::BackupSetupDialog(QWidget* context, Scope& scope,
                                     const std::optional<QString>& existingTarget)
    : BackupDialogFrame(context, existingTarget ? QStringLiteral("Passwort und Code neu festlegen")
                                                : QStringLiteral("Datensicherung einrichten")),
      _scope(&scope), _changeOnly(existingTarget.has_value()),
      _step(existingTarget ? Step::password : Step::folder), _target(existingTarget),
      _password(new QLineEdit(this)), _repeat(new QLineEdit(this)),
      _code(RecoveryCode::generate()) {
    for (QLineEdit* field : {_password, _repeat}) {
        field->setEchoMode(QLineEdit::Password);
        field->hide();
        // Contents are deleted on every rebuild; registered here, the fields and what was typed
        // survive.
        keepAlive(field);
        connect(field, &QLineEdit::returnPressed, this, &BackupSetupDialog::checkPassword);
    }
    _password->setAccessibleName(QStringLiteral("Sicherungspasswort"));
    _repeat->setAccessibleName(QStringLiteral("Passwort wiederholen"));
    rebuild();
}

// The order gives both the numbering and the first step, at which the back button turns into
// cancel.
QList<BackupSetupDialog::Step> BackupSetupDialog::numberedSteps() const {
    if (_changeOnly)
        return {Step::password, Step::code};
    return {Step::folder, Step::password, Step::code};
}

void BackupSetupDialog::go(Step step) {
    _step = step;
    rebuild();
    // The focus is set after the rebuild, as the field is hidden and moved during it.
    if (step == Step::password)
        _password->setFocus();
}

// The argument counts when the current step is not the first. In the change flow passwordStep()
// also passes the folder step, but there the password is first, so the button cancels and the
// folder step is not reached.
AppButton* BackupSetupDialog::backOrCancel(Step back) {
    const bool cancel = _step == numberedSteps().first();
    auto* button = new AppButton(cancel ? QStringLiteral("Abbrechen") : QStringLiteral("Zurück"),
                                 ButtonVariant::text);
    connect(button, &QPushButton::clicked, this, [this, cancel, back] {
        if (cancel)
            reject();
        else
            go(back);
    });
    return button;
}

void BackupSetupDialog::rebuild() {
    const QList<Step> steps = numberedSteps();
    // The password is "Schritt 2 von 3" in the full flow and "Schritt 1 von 2" in the change flow.
    // The finish step is not in the list: indexOf gives -1 and the line is hidden.
    const qsizetype position = steps.indexOf(_step);
    setStepLine(position < 0 ? std::nullopt
                             : std::optional<QString>(
                                   QStringLiteral("Schritt ") + QString::number(position + 1) +
                                   QStringLiteral(" von ") + QString::number(steps.size()) +
                                   QStringLiteral(": ") + stepName(_step)));
    QList<QWidget*> buttons;
    QWidget* content = nullptr;
    switch (_step) {
    case Step::folder:
        content = folderStep(buttons);
        break;
    case Step::password:
        content = passwordStep(buttons);
        break;
    case Step::code:
        content = codeStep(buttons);
        break;
    case Step::finish:
        content = finishStep(buttons);
        break;
    }
    // While the setup runs, neither Esc nor the window's close button may end the dialog, which
    // would delete itself and the view of the outcome with it.
    setClosable(!_running);
    setContent(content, buttons);
    // Tab goes from the password to its repetition; the eye that shows them comes after.
    if (_step == Step::password && _eye) {
        // setTabOrder needs both widgets in the same window, which holds once setContent() has
        // taken in the new eye button.
        setTabOrder(_password, _repeat);
        setTabOrder(_repeat, _eye);
    }
}

QWidget* BackupSetupDialog::folderStep(QList<QWidget*>& buttons) {
    auto* box = new FramedBox;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(14, 8, 8, 8);
    row->setSpacing(12);
    auto* path = new AppText(_target.value_or(QStringLiteral("Noch kein Ordner gewählt")),
                             TextStyle::bodyMedium);
    path->setElided(true);
    if (!_target)
        path->setColorRole(AppColorRole::textMuted);
    auto* choose =
        new AppButton(QStringLiteral("Ordner wählen …"), ButtonVariant::outlined, icons::folder);
    connect(choose, &QPushButton::clicked, this, &BackupSetupDialog::chooseFolder);
    row->addWidget(path, 1);
    row->addWidget(choose);

    // Stays null when the drives differ; contentColumn() leaves such entries out. The warning does
    // not block the next step.
    QWidget* warning = nullptr;
    if (_target && _scope &&
        BackupPlatform::sameDrive(*_target, _scope->read(databaseFileProvider)))
        warning = new Notice(AppColorRole::warning, icons::warningAmber,
                             QStringLiteral("Dieser Ordner liegt auf demselben Laufwerk wie die "
                                            "Daten. Fällt die Festplatte aus, ist auch die "
                                            "Sicherung weg. Für den Anfang geht es, besser ist "
                                            "aber eine USB-Festplatte oder ein NAS."));

    auto* next = new AppButton(QStringLiteral("Weiter"), ButtonVariant::filled);
    next->setEnabled(_target.has_value());
    connect(next, &QPushButton::clicked, this, [this] { go(Step::password); });
    buttons = {backOrCancel(Step::folder), next};
    return contentColumn(
        {contentParagraph(QStringLiteral("Wohin sollen die Sicherungen? Am besten auf eine "
                                         "USB-Festplatte oder ein NAS – nicht auf dieselbe "
                                         "Festplatte wie das Programm.")),
         box, warning});
}

QWidget* BackupSetupDialog::passwordStep(QList<QWidget*>& buttons) {
    auto* eye = new AppButton(QString(), ButtonVariant::icon,
                              _shown ? backup_icons::visibilityOff : backup_icons::visibility);
    // Kept for rebuild(), which needs this step's new button to set the tab order.
    _eye = eye;
    eye->setToolTip(_shown ? QStringLiteral("Passwort verbergen")
                           : QStringLiteral("Passwort anzeigen"));
    eye->setAccessibleName(eye->toolTip());
    connect(eye, &QPushButton::clicked, this, [this] {
        _shown = !_shown;
        // Both fields switch together; the rebuild then renews icon and tooltip, while the typed
        // text stays in the fields.
        for (QLineEdit* field : {_password, _repeat})
            field->setEchoMode(_shown ? QLineEdit::Normal : QLineEdit::Password);
        rebuild();
    });
    auto* hint = new AppText(QStringLiteral("Mindestens 12 Zeichen. Ein kurzer Satz ist leicht zu "
                                            "merken und schwer zu erraten, z. B. „") +
                                 examplePassphrase + QStringLiteral("“."),
                             TextStyle::bodySmall);
    hint->setWordWrap(true);
    hint->setColorRole(AppColorRole::textSecondary);
    QWidget* error = nullptr;
    if (_passwordError)
        error = new Notice(AppColorRole::danger, icons::errorOutline, *_passwordError);

    auto* next = new AppButton(QStringLiteral("Weiter"), ButtonVariant::filled);
    connect(next, &QPushButton::clicked, this, &BackupSetupDialog::checkPassword);
    buttons = {backOrCancel(Step::folder), next};
    return contentColumn(
        {contentParagraph(QStringLiteral("Mit diesem Passwort lassen sich die Sicherungen auf "
                                         "einem neuen Rechner öffnen. Im Alltag wird es nicht "
                                         "gebraucht.")),
         labelled(QStringLiteral("Sicherungspasswort"), _password, eye),
         labelled(QStringLiteral("Passwort wiederholen"), _repeat, spacer(eye)), hint, error},
        12);
}

QWidget* BackupSetupDialog::codeStep(QList<QWidget*>& buttons) {
    auto* box = new FramedBox;
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(16, 18, 16, 18);
    auto* code = new AppText(_code, TextStyle::titleLarge);
    QFont mono = code->font();
    mono.setFamilies({QStringLiteral("Consolas"), QStringLiteral("Cascadia Mono"),
                      QStringLiteral("Courier New"), QStringLiteral("DejaVu Sans Mono")});
    mono.setStyleHint(QFont::Monospace);
    mono.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    code->setFont(mono);
    code->setAlignment(Qt::AlignCenter);
    code->setSelectable(true);
    code->setObjectName(QStringLiteral("recoveryCode"));
    boxLayout->addWidget(code);

    auto* print =
        new AppButton(QStringLiteral("Drucken"), ButtonVariant::outlined, backup_icons::print);
    print->setEnabled(!_printing);
    connect(print, &QPushButton::clicked, this, &BackupSetupDialog::printCode);
    auto* copy =
        new AppButton(_copied ? QStringLiteral("Kopiert") : QStringLiteral("Kopieren"),
                      ButtonVariant::outlined, _copied ? icons::check : backup_icons::copy);
    connect(copy, &QPushButton::clicked, this, [this] {
        QGuiApplication::clipboard()->setText(_code);
        // The flag outlives the button, so the label stays "Kopiert" for the rest of the dialog.
        _copied = true;
        rebuild();
    });
    auto* actions = new QWidget;
    auto* actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(8);
    actionRow->addWidget(print);
    actionRow->addWidget(copy);
    if (_printing)
        actionRow->addWidget(new BusySpinner(16));
    actionRow->addStretch(1);

    QWidget* printed = nullptr;
    if (_printMessage) {
        auto* line = new AppText(*_printMessage, TextStyle::bodySmall);
        line->setWordWrap(true);
        line->setColorRole(AppColorRole::textSecondary);
        printed = line;
    }
    auto* confirm =
        new QCheckBox(QStringLiteral("Ich habe den Code ausgedruckt oder sicher notiert."));
    // The tick is restored before the signal is connected. The other way round, setChecked(true)
    // on the new box would emit toggled and call rebuild(), which would build another ticked box,
    // without end.
    confirm->setChecked(_confirmed);
    connect(confirm, &QCheckBox::toggled, this, [this](bool checked) {
        _confirmed = checked;
        rebuild();
    });

    auto* done =
        new AppButton(_changeOnly ? QStringLiteral("Speichern") : QStringLiteral("Einrichten"),
                      ButtonVariant::filled);
    // The rebuild on a toggle renews this; without the tick the code step cannot be left forwards.
    done->setEnabled(_confirmed);
    connect(done, &QPushButton::clicked, this, &BackupSetupDialog::finish);
    buttons = {backOrCancel(Step::password), done};
    return contentColumn(
        {contentParagraph(QStringLiteral("Falls das Passwort einmal vergessen wird, geht es auch "
                                         "mit diesem Code. Bitte ausdrucken und sicher abheften "
                                         "– nicht am Rechner aufbewahren.")),
         box, actions, printed, confirm},
        12);
}

QWidget* BackupSetupDialog::finishStep(QList<QWidget*>& buttons) {
    QWidget* body = nullptr;
    // Running comes first, as _finishError was cleared at the start and says nothing until the run
    // has ended.
    if (_running) {
        body = new QWidget;
        auto* row = new QHBoxLayout(body);
        row->setContentsMargins(0, 8, 0, 8);
        row->setSpacing(12);
        row->addWidget(new BusySpinner(22));
        row->addWidget(new AppText(QStringLiteral("Einrichtung und erste Sicherung laufen …")), 1);
    } else if (_finishError) {
        body = new Notice(AppColorRole::danger, icons::errorOutline,
                          QStringLiteral("Die Datensicherung ist eingerichtet, aber die erste "
                                         "Sicherung ist fehlgeschlagen: ") +
                              *_finishError +
                              QStringLiteral("\n\nSie wird automatisch erneut versucht."));
    } else {
        body = new Notice(AppColorRole::success, icons::checkCircle,
                          QStringLiteral("Fertig! Die erste Sicherung ist erstellt. Ab jetzt wird "
                                         "täglich automatisch gesichert."));
    }
    auto* done = new AppButton(QStringLiteral("Fertig"), ButtonVariant::filled);
    // accept() passes by the closable flag, so this button has to be disabled by itself during the
    // run.
    done->setEnabled(!_running);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    buttons = {done};
    return contentColumn({body});
}

void BackupSetupDialog::chooseFolder() {
    if (!_scope)
        return;
    const auto chosen = _scope->read(backupPlatformProvider)->pickFolder(this, _target);
    // A cancelled picker leaves the earlier choice in place; a new one also enables "Weiter"
    // through the rebuild.
    if (chosen) {
        _target = chosen;
        rebuild();
    }
}

void BackupSetupDialog::checkPassword() {
    // Return in a field and the button both lead here; a signal that arrives during another step
    // is ignored.
    if (_step != Step::password)
        return;
    // The length is checked before the match: "abc" and "abd" get the message about length, while
    // two different entries with a first one of 12 or more characters get the other. On an error
    // the step is rebuilt with the message, and the typed text remains.
    if (_password->text().size() < 12)
        _passwordError = QStringLiteral("Bitte mindestens 12 Zeichen verwenden.");
    else if (_password->text() != _repeat->text())
        _passwordError = QStringLiteral("Die beiden Eingaben stimmen nicht überein.");
    else
        _passwordError.reset();
    if (_passwordError)
        rebuild();
    else
        go(Step::code);
}

void BackupSetupDialog::printCode() {
    if (!_scope || _printing)
        return;
    // Set before the rebuild, so the new button is disabled and the spinner appears.
    _printing = true;
    _printMessage.reset();
    rebuild();
    QPointer<BackupSetupDialog> self(this);
    const QDateTime now = _scope->read(clockProvider)();
    onUi(_scope->read(backupPlatformProvider)
             ->printRecoveryCode(this, _code, now, _scope->read(productInfoProvider).name))
        .then(this, [self](QFuture<QString> done) {
            if (!self)
                return;
            try {
                // result() rethrows what went wrong in printing. An empty message means there is
                // nothing to tell, and no line is shown.
                const QString message = done.result();
                self->_printMessage =
                    message.isEmpty() ? std::nullopt : std::optional<QString>(message);
            } catch (...) {
                self->_printMessage = backup_io::failureText(std::current_exception());
            }
            // Reached after success and failure alike. The user may have moved on to another step
            // by now; rebuild() draws whichever is current.
            self->_printing = false;
            self->rebuild();
        });
}

void BackupSetupDialog::finish() {
    if (!_scope || _running)
        return;
    // Step and flag are set before the rebuild, so the wait view appears and the dialog is locked
    // before the work begins.
    _step = Step::finish;
    _running = true;
    _finishError.reset();
    rebuild();
    const auto controller = _scope->read(backupControllerProvider);
    QPointer<BackupSetupDialog> self(this);
    // The password is read from the field, which still exists although its step is gone. The run
    // starts after configure() has succeeded; a failure skips it and goes on to the last handler,
    // which takes the future itself and therefore sees both outcomes. unwrap() makes the chain
    // wait for the run and not just for its start.
    onUi(controller->configure(_password->text(), _code, _target.value_or(QString())))
        .then(this, [controller] { return controller->runNow(); })
        .unwrap()
        .then(this, [self](QFuture<void> done) {
            if (!self)
                return;
            try {
                done.waitForFinished();
            } catch (...) {
                self->_finishError = backup_io::failureText(std::current_exception());
            }
            self->_running = false;
            self->rebuild();
        });
}

} // namespace tervix
