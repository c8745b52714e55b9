#pragma once

// The phone link's card of the settings page: pairing a new phone (through PairDialog), the
// paired phones with their connection state and last contact, each with its removal, and how
// the link works.

#include "core/clock.h"
#include "core/scope.h"

#include <QFuture>
#include <QWidget>
#include <memory>

class QVBoxLayout;

namespace tervix {

class PairedDevicesFeed;
class SettingsGroup;
struct PairedDevice;

class DeviceSettings : public QWidget {
    Q_OBJECT
public:
    explicit DeviceSettings(Scope& scope, QWidget* parent = nullptr);

    // Asks whether to remove the phone; only on yes the server forgets it (which also ends its
    // session at once). Completes when the question is answered and a removal has ended; a
    // failed removal says nothing.
    QFuture<void> remove(const PairedDevice& device);

private:
    void rebuildList();

    Scope& _scope;
    Clock _clock;
    std::shared_ptr<PairedDevicesFeed> _feed;
    SettingsGroup* _paired;
    QWidget* _list;
    QVBoxLayout* _listLayout;
    QList<QWidget*> _rows;
};

// The subtitle of a paired phone's tile: "Verbunden", "Noch nicht verbunden", or "Zuletzt
// verbunden " and the time of its last contact (local time) against now.
QString pairedDeviceSubtitle(bool connected, const std::optional<QDateTime>& lastSeen,
                             const QDateTime& now);

} // namespace tervix
