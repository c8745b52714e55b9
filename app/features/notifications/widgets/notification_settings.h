#pragma once

// The settings card "Meldungen": one switch per kind of notification.

#include "features/notifications/domain/app_notification.h"

#include <QMap>
#include <QWidget>

namespace tervix {

class AppSwitch;
class Scope;

class NotificationSettings : public QWidget {
    Q_OBJECT
public:
    explicit NotificationSettings(Scope& scope, QWidget* parent = nullptr);
    AppSwitch* switchOf(NotificationKind kind) const { return _switches.value(kind); }

private:
    void refresh();

    Scope& _scope;
    QMap<NotificationKind, AppSwitch*> _switches;
    int _generation = 0;
};

} // namespace tervix
