#pragma once

#include <QWidget>
#include <functional>

class QPropertyAnimation;

namespace tervix {

class Scope;
class Notice;

// Above every page of the shell: how many orders are overdue or due soon, until the user hides it
// for the day. Takes no height while there is nothing to tell; appearing and disappearing
// animate its height over 200 ms.
class ReminderBanner : public QWidget {
    Q_OBJECT
public:
    ReminderBanner(Scope& scope, std::function<void()> onOpen, QWidget* parent = nullptr);

    // True while the banner has something to show (it may still be animating).
    bool isShowing() const { return _showing; }
    Notice* notice() const { return _notice; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    int targetHeight() const;

    Scope& _scope;
    std::function<void()> _onOpen;
    QWidget* _inner;
    Notice* _notice = nullptr;
    QPropertyAnimation* _animation;
    bool _showing = false;
    bool _first = true;
};

} // namespace tervix
