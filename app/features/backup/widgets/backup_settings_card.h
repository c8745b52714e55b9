#pragma once

// The backup's card of the settings page: set up or not, the last success with its health, the
// folder, the last error, and the actions (back up now, change folder, change password and code,
// open the folder, restore).

#include "design/widgets/card.h"

#include <QPointer>
#include <optional>

class QTimer;

namespace tervix {

class Scope;

class BackupSettingsCard : public Card {
    Q_OBJECT
public:
    explicit BackupSettingsCard(Scope& scope, QWidget* parent = nullptr);

private:
    void follow();
    void rebuild();
    void build();
    void changeFolder();
    void openFolder(const QString& folder);

    QPointer<Scope> _scope;
    QWidget* _content = nullptr;
    QTimer* _clock;
    QMetaObject::Connection _state;
    bool _waiting = false;
    std::optional<QString> _focusedAction;
    // Why "Ordner öffnen" failed, shown below the buttons until it is clicked again.
    std::optional<QString> _openFailure;
};

} // namespace tervix
