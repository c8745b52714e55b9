/*
 * Covers a window with a dimming barrier that holds one sheet, and delivers the value it was
 * closed with through a future. open() animates the progress from 0 to 1, and each step goes
 * through setProgress to placeSheet. Escape or a press on the barrier calls requestClose, which
 * may first ask a guard; closeWith then settles the result at once, plays the animation backwards
 * and deletes the route. Routes are children of their window, and their stacking order there
 * decides which one holds the focus and which closes first.
 */
#include "design/widgets/overlay_route.h"

#include "core/object_continuation.h"
#include "design/theme_factory.h"

#include <QApplication>
#include <QDialog>
#include <QEasingCurve>
#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPromise>
#include <QShortcut>
#include <QVariantAnimation>

namespace tervix {

namespace {
constexpr double kScrimOpacity = 0.3;
constexpr const char* kRouteProperty = "_tervixOverlayRoute";
} // namespace

OverlayRoute::OverlayRoute(QWidget* window, QWidget* sheet)
    : QWidget(window), _window(window), _sheet(sheet),
      _promise(std::make_shared<QPromise<QVariant>>()), _animation(new QVariantAnimation(this)) {
    setProperty(kRouteProperty, true);
    setAccessibleName(QStringLiteral("Schließen"));
    setAttribute(Qt::WA_NoSystemBackground, true);
    _promise->start();
    _result = _promise->future();
    sheet->setParent(this);
    setGeometry(window->rect());
    window->installEventFilter(this);
    _animation->setDuration(metrics::shortAnimationMs);
    _animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setProgress(value.toDouble()); });
    // The barrier holds the keyboard too: focus that leaves the open route for the page behind it
    // (Qt passes it on when the focused widget is disabled or hidden, as a button is while it
    // saves) comes back to the sheet.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        // Focus that goes nowhere, stays inside the route or moves to another window is left
        // alone.
        if (_closing || !isVisible() || now == nullptr || now == this || isAncestorOf(now) ||
            now->window() != this->window())
            return;
        const QList<OverlayRoute*> routes = openRoutes(_window);
        if (routes.isEmpty() || routes.last() != this)
            return; // a route above this one holds the focus
        // The widget that just lost the focus gets it back if it can still take it; otherwise the
        // sheet does.
        QWidget* back = old != nullptr && isAncestorOf(old) && old->isVisible() && old->isEnabled()
                            ? old
                            : _sheet;
        back->setFocus(Qt::OtherFocusReason);
    });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape reaches the route only while the focus is on it or inside it, one more reason to keep
    // the focus here.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] { requestClose(); });
}

// A route destroyed without closeWith, for instance along with its window, still settles its
// result, with an empty value, so that nobody waits for it forever.
OverlayRoute::~OverlayRoute() {
    if (_promise && !_result.isFinished()) {
        _promise->addResult(QVariant());
        _promise->finish();
    }
}

void OverlayRoute::open() {
    // Must come before the focus moves into the sheet, as giveFocusBack returns to this widget on
    // closing.
    if (QWidget* focused = QApplication::focusWidget();
        focused != nullptr && !isAncestorOf(focused))
        _previousFocus = focused;
    show();
    raise();
    setProgress(0.0);
    _animation->setStartValue(0.0);
    _animation->setEndValue(1.0);
    _animation->start();
    setFocus(Qt::OtherFocusReason);
    // A sheet without children is followed in the chain by a widget outside it; then the sheet
    // itself takes the focus.
    if (QWidget* first = _sheet->nextInFocusChain();
        first != nullptr && _sheet->isAncestorOf(first))
        first->setFocus(Qt::OtherFocusReason);
    else
        _sheet->setFocus(Qt::OtherFocusReason);
}

// The progress is kept because the scrim, a window resize and the start of the closing animation
// read it later.
void OverlayRoute::setProgress(double progress) {
    _progress = progress;
    placeSheet(progress);
    update();
}

// The future tells whether the route closes. A route already closing answers true, and a second
// request while the guard is still deciding answers false instead of asking twice.
QFuture<bool> OverlayRoute::requestClose() {
    if (_closing)
        return QtFuture::makeReadyFuture(true);
    if (_asking)
        return QtFuture::makeReadyFuture(false);
    if (!_guard) {
        closeWith(QVariant());
        return QtFuture::makeReadyFuture(true);
    }
    _asking = true;
    QPointer<OverlayRoute> self(this);
    auto answer = std::make_shared<QPromise<bool>>();
    answer->start();
    QFuture<bool> result = answer->future();
    onUi(_guard())
        .then(this,
              [self, answer](bool allowed) {
                  // The answer may come much later, so the route is reached only through the
                  // guarded pointer.
                  if (self) {
                      self->_asking = false;
                      if (allowed)
                          self->closeWith(QVariant());
                  }
                  // Answered after closeWith, so whoever receives true finds the route already
                  // marked as closing; closeNext needs this to move on to the next one.
                  answer->addResult(allowed && self);
                  answer->finish();
              })
        .onFailed(this, [self, answer] {
            // A guard that fails counts as a no: the route stays open and can be asked again.
            if (self)
                self->_asking = false;
            answer->addResult(false);
            answer->finish();
        });
    return result;
}

void OverlayRoute::closeWith(const QVariant& value) {
    if (_closing)
        return;
    // Set before the promise finishes, since code waiting for the result may call back into the
    // route. It also stops the focus handler from pulling the focus back when giveFocusBack lets
    // it go.
    _closing = true;
    setProperty(kRouteProperty, false);
    _promise->addResult(value);
    _promise->finish();
    if (_window)
        _window->removeEventFilter(this);
    giveFocusBack();
    _animation->stop();
    // Starts from where the sheet is: closed halfway through opening, at 0.5, it goes back from
    // there instead of jumping to 1 first.
    _animation->setStartValue(_progress);
    _animation->setEndValue(0.0);
    // Connected only now, because the end of the opening animation must not hide and delete the
    // route.
    connect(_animation, &QVariantAnimation::finished, this, [this] {
        hide();
        Q_EMIT closed();
        deleteLater();
    });
    _animation->start();
}

void OverlayRoute::giveFocusBack() {
    QWidget* focused = QApplication::focusWidget();
    if (focused == nullptr || (focused != this && !isAncestorOf(focused)))
        return;
    // Left to Qt, hiding the route would pass the focus on as if by Tab, and the next widget in
    // the chain would show a keyboard focus ring that no key asked for.
    if (_previousFocus && _previousFocus->isVisible() && _previousFocus->isEnabled() &&
        _previousFocus->window() == window())
        _previousFocus->setFocus(Qt::OtherFocusReason);
    else
        focused->clearFocus();
}

bool OverlayRoute::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _window && event->type() == QEvent::Resize) {
        // No layout sizes the route, so it copies the window's size itself and places the sheet
        // again at the present progress, also in the middle of an animation.
        setGeometry(_window->rect());
        placeSheet(_progress);
    }
    return QWidget::eventFilter(watched, event);
}

void OverlayRoute::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QColor scrim(0, 0, 0); // the theme's scrim is black
    // Fades with the sheet: at progress 0.5 the alpha is 0.15.
    scrim.setAlphaF(float(kScrimOpacity * _progress));
    p.fillRect(rect(), scrim);
}

void OverlayRoute::mousePressEvent(QMouseEvent* event) {
    // Accepted so that the press does not travel on to the window behind the barrier.
    event->accept();
    // A press that the sheet's own widgets did not take bubbles up here: only the barrier closes.
    if (_sheet->geometry().contains(event->position().toPoint()))
        return;
    requestClose();
}

// The last entry is the topmost route, which the focus handler and closeNext rely on. Routes still
// playing their closing animation are left out.
QList<OverlayRoute*> OverlayRoute::openRoutes(const QWidget* window) {
    QList<OverlayRoute*> routes;
    if (window == nullptr)
        return routes;
    // Children are kept in stacking order, bottom first.
    for (QObject* child : window->children()) {
        auto* route = qobject_cast<OverlayRoute*>(child);
        if (route != nullptr && !route->isClosing())
            routes.append(route);
    }
    std::stable_sort(routes.begin(), routes.end(), [window](OverlayRoute* a, OverlayRoute* b) {
        const QObjectList& order = window->children();
        return order.indexOf(a) < order.indexOf(b);
    });
    return routes;
}

// The search starts at the widget itself, so a route passed in is its own answer.
OverlayRoute* OverlayRoute::of(const QWidget* inside) {
    for (const QWidget* w = inside; w != nullptr; w = w->parentWidget()) {
        if (auto* route = qobject_cast<OverlayRoute*>(const_cast<QWidget*>(w)))
            return route;
    }
    return nullptr;
}

namespace {
// Closes the topmost route and calls itself again once that one has agreed, so the guards are
// asked one at a time from the top down. The first refusal ends the chain with false and leaves
// that route and those below it open. No routes left, or a window that is gone, counts as success.
void closeNext(QPointer<QWidget> window, std::shared_ptr<QPromise<bool>> done) {
    const QList<OverlayRoute*> routes = OverlayRoute::openRoutes(window);
    if (!window || routes.isEmpty()) {
        done->addResult(true);
        done->finish();
        return;
    }
    OverlayRoute* top = routes.last();
    onUi(top->requestClose()).then(window.data(), [window, done](bool closed) {
        if (!closed) {
            done->addResult(false);
            done->finish();
            return;
        }
        closeNext(window, done);
    });
}
} // namespace

QFuture<bool> OverlayRoute::closeAll(QWidget* window) {
    // Dialogs stand above every route: they go first.
    const QWidgetList tops = QApplication::topLevelWidgets();
    // This covers the visible dialogs of the whole application, not just those over this window.
    for (QWidget* top : tops) {
        auto* dialog = qobject_cast<QDialog*>(top);
        if (dialog != nullptr && dialog->isVisible())
            dialog->reject();
    }
    auto done = std::make_shared<QPromise<bool>>();
    done->start();
    QFuture<bool> result = done->future();
    closeNext(QPointer<QWidget>(window), done);
    return result;
}

} // namespace tervix
