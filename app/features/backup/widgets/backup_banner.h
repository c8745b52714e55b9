#pragma once

// Above every page of the shell: a warning while backups are not set up, a danger notice while
// the last success is too old or none succeeded. Nothing while the backup is healthy or a run is
// going.

#include "design/widgets/sliding_banner.h"

#include <QPointer>
#include <optional>

class QTimer;

namespace tervix {

class Notice;
class Scope;

class BackupBanner : public SlidingBanner {
    Q_OBJECT
public:
    explicit BackupBanner(Scope& scope, QWidget* parent = nullptr);

    Notice* notice() const { return _notice; }

private:
    void follow();
    void refresh();

    QPointer<Scope> _scope;
    Notice* _notice = nullptr;
    QTimer* _clock;
    QMetaObject::Connection _state;
    // What the notice says (none before the first refresh), so a tick of the clock rebuilds only
    // a change.
    std::optional<QString> _shown;
};

} // namespace tervix
