#pragma once

// The set-up dialog of the backup: folder, password, recovery code, then set-up and the first
// backup. With a current folder it only changes password and code. Closing it before the end
// stores nothing.

#include "features/backup/widgets/backup_dialog_frame.h"

#include <QFuture>
#include <QPointer>
#include <QString>
#include <optional>

class QCheckBox;
class QLineEdit;

namespace tervix {

class AppButton;
class Scope;

class BackupSetupDialog : public BackupDialogFrame {
    Q_OBJECT
public:
    enum class Step { folder, password, code, finish };

    static inline const QString examplePassphrase = QStringLiteral("Oma backt Kuchen seit 1998");

    // Opens the dialog over the window of context; completes when it closes.
    static QFuture<void> show(QWidget* context, Scope& scope,
                              const std::optional<QString>& existingTarget);

    BackupSetupDialog(QWidget* context, Scope& scope, const std::optional<QString>& existingTarget);

    Step step() const { return _step; }
    const QString& recoveryCode() const { return _code; }
    QLineEdit* passwordField() const { return _password; }
    QLineEdit* repeatField() const { return _repeat; }

private:
    QList<Step> numberedSteps() const;
    void rebuild();
    QWidget* folderStep(QList<QWidget*>& buttons);
    QWidget* passwordStep(QList<QWidget*>& buttons);
    QWidget* codeStep(QList<QWidget*>& buttons);
    QWidget* finishStep(QList<QWidget*>& buttons);
    void go(Step step);
    void chooseFolder();
    void checkPassword();
    void printCode();
    void finish();
    AppButton* backOrCancel(Step back);

    QPointer<Scope> _scope;
    bool _changeOnly;
    Step _step;
    std::optional<QString> _target;
    QLineEdit* _password;
    QLineEdit* _repeat;
    QPointer<QWidget> _eye;
    bool _shown = false;
    QString _code;
    bool _copied = false;
    bool _confirmed = false;
    std::optional<QString> _passwordError;
    bool _running = false;
    std::optional<QString> _finishError;
    std::optional<QString> _printMessage;
    bool _printing = false;
};

} // namespace tervix
