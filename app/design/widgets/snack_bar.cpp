/*
 * Floats one message over a window and keeps track of it through a dynamic property on that
 * window, so that a widget inside can find it. show dismisses the old bar, stores the new one in
 * the property and places it; place runs again when the window is resized or the bottom inset
 * changes. Timer, close button and action button all end in dismiss, which clears the property and
 * schedules the deletion.
 */
#include "design/widgets/snack_bar.h"

#include "design/app_colors.h"
#include "design/icons.h"
#include "design/theme_factory.h"
#include "design/widgets/app_text.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

namespace tervix {

namespace {
constexpr const char* kCurrentProperty = "_tervixSnackBar";
constexpr const char* kInsetProperty = "_tervixSnackInset";

// Buttons on the inverted surface of the bar, painted here rather than by the style.
class SnackButton : public QPushButton {
public:
    SnackButton(const QString& text, bool iconOnly) : _iconOnly(iconOnly) {
        if (iconOnly) {
            setFixedSize(32, 32);
            setToolTip(text);
            setAccessibleName(text);
        } else {
            setText(text);
            setFont(textFont(TextStyle::labelLarge));
        }
        setCursor(Qt::PointingHandCursor);
        // Repaints on enter and leave, which the underMouse() test in paintEvent depends on.
        setAttribute(Qt::WA_Hover);
    }
    QSize sizeHint() const override {
        if (_iconOnly)
            return QSize(32, 32);
        return QSize(fontMetrics().horizontalAdvance(text()) + 24, 36);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppColors& c = AppColors::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor inverse = c.soft(c.accent()); // the scheme's inverse primary
        if (underMouse()) {
            QColor hover = c.surface();
            hover.setAlphaF(0.12f);
            p.setPen(Qt::NoPen);
            p.setBrush(hover);
            p.drawRoundedRect(QRectF(rect()), metrics::radiusMedium, metrics::radiusMedium);
        }
        if (_iconOnly) {
            paintIcon(p, rect(), icons::close, c.surface(), 18);
        } else {
            p.setPen(inverse);
            p.drawText(rect(), Qt::AlignCenter, text());
        }
    }

private:
    bool _iconOnly;
};
} // namespace

SnackBar::SnackBar(QWidget* window, const QString& text, std::optional<SnackAction> action)
    : QWidget(window), _window(window), _text(new AppText(text, TextStyle::bodyMedium)),
      _action(std::move(action)), _timer(new QTimer(this)) {
    setObjectName(QStringLiteral("snackBar"));
    _text->setColorRole(AppColorRole::surface);
    _text->setWordWrap(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 6, 8, 6);
    row->setSpacing(8);
    row->addWidget(_text, 1);
    if (_action) {
        auto* button = new SnackButton(_action->label, false);
        connect(button, &QPushButton::clicked, this, &SnackBar::trigger);
        row->addWidget(button);
        auto* close = new SnackButton(QStringLiteral("Schließen"), true);
        connect(close, &QPushButton::clicked, this, &SnackBar::dismiss);
        row->addWidget(close);
    } else {
        row->setContentsMargins(16, 12, 16, 12);
        _timer->setSingleShot(true);
        _timer->start(kVisibleMs);
        connect(_timer, &QTimer::timeout, this, &SnackBar::dismiss);
    }
    window->installEventFilter(this);
    setAccessibleName(text);
}

SnackBar* SnackBar::show(QWidget* context, const QString& text, std::optional<SnackAction> action) {
    QWidget* window = context->window();
    if (SnackBar* old = current(window))
        old->dismiss();
    auto* bar = new SnackBar(window, text, std::move(action));
    window->setProperty(kCurrentProperty, QVariant::fromValue<QObject*>(bar));
    bar->place();
    // Qualified because the static show() of this class hides the one inherited from QWidget.
    bar->QWidget::show();
    bar->raise();
    return bar;
}

SnackBar* SnackBar::current(const QWidget* context) {
    if (context == nullptr)
        return nullptr;
    const QWidget* window = context->window();
    // An unset property yields a null pointer, and so null here.
    return qobject_cast<SnackBar*>(window->property(kCurrentProperty).value<QObject*>());
}

QString SnackBar::text() const {
    return _text->text();
}

// Works at most once: the action is moved out and reset, so a second call returns at the first
// test. The bar is dismissed before the callback runs, so a callback that shows a new bar does not
// find this one still registered.
void SnackBar::trigger() {
    if (!_action)
        return;
    auto callback = std::move(_action->onPressed);
    _action.reset();
    dismiss();
    if (callback)
        callback();
}

void SnackBar::dismiss() {
    // Cleared only while it still names this bar, so a late dismiss cannot wipe out its successor.
    if (_window && current(_window) == this)
        _window->setProperty(kCurrentProperty, QVariant());
    hide();
    // Deferred because the call may come from the click signal of a button inside the bar.
    deleteLater();
}

void SnackBar::setBottomInset(QWidget* window, int inset) {
    // Kept on the window, so bars shown later use it too; place() reads 0 when it was never set.
    window->window()->setProperty(kInsetProperty, inset);
    if (SnackBar* bar = current(window))
        bar->place();
}

void SnackBar::place() {
    if (!_window)
        return;
    const int inset = _window->property(kInsetProperty).toInt();
    const int available = _window->width() - 32;
    // 560 px, or less where the window leaves less between its 16 px margins: a 1000 px window
    // gives 560, a 400 px one 368. The height is worked out after this, since the text wraps to
    // the width.
    const int w = std::min(available, std::max(std::min(560, available), 320));
    const int h =
        layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(w) : sizeHint().height();
    // With a window 800 px high, an inset of 56 and h of 48, the top lies at 680.
    setGeometry((_window->width() - w) / 2, _window->height() - inset - 16 - h, w, h);
}

bool SnackBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _window && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

void SnackBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppColors::current().textPrimary());
    p.drawRoundedRect(QRectF(rect()), metrics::radiusMedium, metrics::radiusMedium);
}

} // namespace tervix
