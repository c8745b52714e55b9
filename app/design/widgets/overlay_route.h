#pragma once

// A modal route drawn over the top-level window: a barrier in the scrim colour that covers the
// page, and a sheet (a side panel, a bottom sheet). Every way of closing it – Esc, a click on
// the barrier, a close button, "Abbrechen", a clicked notification – goes through one rule,
// requestClose(): the route's guard may ask the user and refuse.

#include "core/object_continuation.h"

#include <QFuture>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>

class QVariantAnimation;
template <typename T> class QPromise;

namespace tervix {

class OverlayRoute : public QWidget {
    Q_OBJECT
public:
    // Answers whether the route may close now (for example after asking to drop changes). The
    // answer is given on the UI thread, so the route takes it as it is given and a close asked
    // right after it is not refused as still asking.
    using CloseGuard = std::function<UiFuture<bool>()>;

    ~OverlayRoute() override;

    // The value the route was closed with; an invalid QVariant when it was dismissed.
    QFuture<QVariant> result() const { return _result; }
    void setCloseGuard(CloseGuard guard) { _guard = std::move(guard); }
    bool isClosing() const { return _closing; }
    QWidget* sheet() const { return _sheet; }

    // The polite close: asks the guard, then closes with nothing. Completes with true when the
    // route closed (or was closing already), false when the guard refused.
    QFuture<bool> requestClose();
    // Closes at once with the value, without asking.
    void closeWith(const QVariant& value);
    // Shows the route and starts the opening motion.
    void open();

    // The open routes of a window, bottom to top.
    static QList<OverlayRoute*> openRoutes(const QWidget* window);
    // The route a widget is shown in, or none.
    static OverlayRoute* of(const QWidget* inside);
    // Closes every route of the window, top first, each through its guard, after rejecting open
    // dialogs. Completes with false as soon as one guard refuses (that route and those below it
    // stay open).
    static QFuture<bool> closeAll(QWidget* window);

Q_SIGNALS:
    void closed();

protected:
    OverlayRoute(QWidget* window, QWidget* sheet);
    // Places the sheet for the route's size and the open progress (0 closed … 1 open).
    virtual void placeSheet(double progress) = 0;

    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    double progress() const { return _progress; }

private:
    void setProgress(double progress);
    void giveFocusBack();

    QPointer<QWidget> _window;
    // Where the keyboard was before the route opened; it goes back there when the route closes.
    QPointer<QWidget> _previousFocus;
    QWidget* _sheet;
    CloseGuard _guard;
    std::shared_ptr<QPromise<QVariant>> _promise;
    QFuture<QVariant> _result;
    QVariantAnimation* _animation;
    double _progress = 0.0;
    bool _closing = false;
    bool _asking = false;
};

} // namespace tervix
