#pragma once

// Choosing the NC folder (NcFolderSetup), and the NC card of the settings page: the watched
// folder, when it was last checked, the last error, and the buttons to change the folder or
// check now.

#include "core/scope.h"

#include <QFuture>
#include <QWidget>
#include <functional>

namespace tervix {

class AppButton;
class AppText;
class Notice;

class NcFolderSetup : public QWidget {
    Q_OBJECT
public:
    explicit NcFolderSetup(Scope& scope, QWidget* parent = nullptr);
    AppButton* chooseButton() const { return _choose; }
    // Opens the folder picker; a chosen folder becomes the NC folder (which scans at once).
    QFuture<void> choose();

private:
    Scope& _scope;
    AppButton* _choose;
};

class NcSettingsCard : public QWidget {
    Q_OBJECT
public:
    explicit NcSettingsCard(Scope& scope, QWidget* parent = nullptr);
    // "setup", "card" or "loading": what the card shows now.
    QString mode() const;
    QString folderText() const;
    QString lastScanText() const;
    std::optional<QString> errorText() const;
    AppButton* scanButton() const { return _scan; }
    AppButton* changeButton() const { return _change; }

private:
    void refresh();

    Scope& _scope;
    NcFolderSetup* _setup;
    QWidget* _setupCard;
    QWidget* _card;
    AppText* _folder;
    AppText* _lastScan;
    Notice* _error;
    AppButton* _change;
    AppButton* _scan;
};

// The subtitle of the card's row on the settings page: the watched folder, or "Noch kein Ordner
// gewählt" (also while the status loads).
QString ncFolderSummary(Scope& scope);
// Calls changed after every change of the NC status, while context lives.
void followNcStatus(Scope& scope, QObject* context, std::function<void()> changed);

} // namespace tervix
