#pragma once

// Above every page of the shell: a warning while backups are not set up, a danger notice while
// the last success is too old or none succeeded. Nothing while the backup is healthy or a run is
// going. Appearing and disappearing animate its height over 200 ms.

#include <QPointer>
#include <QWidget>

class QPropertyAnimation;
class QTimer;

namespace tervix {

class Notice;
class Scope;

class BackupBanner : public QWidget {
    Q_OBJECT
public:
    explicit BackupBanner(Scope& scope, QWidget* parent = nullptr);

    bool isShowing() const { return _showing; }
    Notice* notice() const { return _notice; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void follow();
    void refresh();
    int targetHeight() const;

    QPointer<Scope> _scope;
    QWidget* _inner;
    Notice* _notice = nullptr;
    QPropertyAnimation* _animation;
    QTimer* _clock;
    QMetaObject::Connection _state;
    bool _showing = false;
    QString _shown; // what the notice says, so a tick of the clock rebuilds only a change
    bool _first = true;
};

} // namespace tervix
