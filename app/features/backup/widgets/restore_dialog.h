#pragma once

// The one screen through which a backup comes back: choose a backup file, see when it was made,
// unlock it with the backup password or the recovery code, see how many orders it holds, and
// confirm. The last step hands the prepared restore to the restart hook. It needs no open
// database, so the welcome and start-up error pages open it too.

#include "features/backup/data/restore_service.h"
#include "features/backup/widgets/backup_dialog_frame.h"

#include <QFuture>
#include <QPointer>
#include <memory>
#include <optional>

class QLineEdit;

namespace tervix {

class Scope;

class RestoreDialog : public BackupDialogFrame {
    Q_OBJECT
public:
    // The two example groups in the code field's label.
    static inline const QString exampleCode = QStringLiteral("7K3QX-M2P9A");

    // Opens the dialog over the window of context; completes when it closes.
    static QFuture<void> show(QWidget* context, Scope& scope);

    RestoreDialog(QWidget* context, Scope& scope);
    ~RestoreDialog() override;

    QLineEdit* secretField() const { return _secret; }
    bool isBusy() const { return _busy; }
    const std::optional<PreparedRestore>& prepared() const { return _prepared; }

private:
    void rebuild();
    QWidget* lockedContent(QList<QWidget*>& buttons);
    QWidget* unlockedContent(QList<QWidget*>& buttons);
    void pickFile();
    void unlock();
    void restore();
    void choose(KeySlotType type);
    QString timeText(const QDateTime& time) const;

    QPointer<Scope> _scope;
    std::shared_ptr<RestoreService> _restorer;
    std::optional<QString> _file;
    std::optional<BackupManifest> _manifest;
    KeySlotType _type = KeySlotType::password;
    QLineEdit* _secret;
    bool _busy = false;
    std::optional<QString> _error;
    std::optional<PreparedRestore> _prepared;
};

} // namespace tervix
