/*
 * Builds the settings card with one switch per kind and keeps the switches in step with the stored
 * list of switched-off kinds. A click writes through the notification centre, then invalidates the
 * provider of that list and calls refresh, which reads it again and sets the switches. What is
 * stored decides what is shown, and _generation makes sure that the answer of the latest read
 * wins.
 */
#include "features/notifications/widgets/notification_settings.h"

#include "core/object_continuation.h"
#include "core/scope.h"
#include "design/widgets/app_switch.h"
#include "design/widgets/settings_tiles.h"
#include "features/notifications/notification_providers.h"

#include <QPointer>
#include <QVBoxLayout>

namespace tervix {

namespace {
constexpr AppIcon kBellActive{0xe7f7}; // notifications_active
constexpr AppIcon kUnreadMail{0xe159}; // markunread
constexpr AppIcon kEvent{0xe878};
constexpr AppIcon kProblem{0xe002}; // warning

// The return after the switch serves values outside the enum; a new kind needs a case of its own
// to get a fitting icon.
AppIcon iconOf(NotificationKind kind) {
    switch (kind) {
    case NotificationKind::orders:
        return kUnreadMail;
    case NotificationKind::schedule:
        return kEvent;
    case NotificationKind::problems:
        return kProblem;
    }
    return kProblem;
}
} // namespace

NotificationSettings::NotificationSettings(Scope& scope, QWidget* parent)
    : QWidget(parent), _scope(scope) {
    auto* group = new SettingsGroup(QStringLiteral("Meldungen"), {});
    group->addChild(new SettingsTile(
        kBellActive, QStringLiteral("Am PC und auf gekoppelten Handys"),
        QStringLiteral("Am PC als Benachrichtigung des Systems, auf Handys in der App – solange "
                       "sie im selben WLAN sind.")));
    for (NotificationKind kind : allNotificationKinds()) {
        auto* toggle = new AppSwitch;
        toggle->setChecked(true); // while the stored state loads, every kind is on
        toggle->setAccessibleName(notificationKindLabel(kind));
        // Uses clicked and not toggled: setChecked in refresh does not emit clicked, so showing
        // the stored state does not write it back. The centre stores what is off, hence the
        // negated value.
        connect(toggle, &QAbstractButton::clicked, this, [this, kind](bool on) {
            QPointer<NotificationSettings> self(this);
            onUi(_scope.read(notificationCenterProvider)->setSwitchedOff(kind, !on))
                .then(this, [self] {
                    if (!self)
                        return;
                    // Invalidated after the write has finished, because an earlier read could
                    // still return the old list.
                    self->_scope.invalidate(notificationsOffProvider);
                    self->refresh();
                });
        });
        _switches.insert(kind, toggle);
        group->addChild(new SettingsTile(iconOf(kind), notificationKindLabel(kind),
                                         notificationKindDescription(kind), toggle));
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(group);
    // Also follows changes of the list made elsewhere. After a click both this listener and the
    // direct call may start a refresh, which the generation count makes harmless.
    scope.listen(notificationsOffProvider, this, [this] { refresh(); });
    refresh();
}

void NotificationSettings::refresh() {
    // Counts up before the read, so answers to earlier reads are outdated from here on. If reads 1
    // and 2 are both running and 1 answers last, it finds the count at 2 and changes nothing.
    const int generation = ++_generation;
    QPointer<NotificationSettings> self(this);
    QFuture<QList<NotificationKind>> off;
    try {
        off = _scope.read(notificationsOffProvider);
    } catch (...) {
        return; // no database in this scope: the switches stay on
    }
    onUi(off).then(this, [self, generation](const QList<NotificationKind>& kinds) {
        if (!self || self->_generation != generation)
            return;
        // Goes through all switches, not just those in the list, so a kind that was switched on
        // again gets its switch back too.
        for (auto it = self->_switches.cbegin(); it != self->_switches.cend(); ++it)
            it.value()->setChecked(!kinds.contains(it.key()));
    });
}

} // namespace tervix
