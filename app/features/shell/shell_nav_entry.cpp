/*
 * Draws the navigation entries by hand and turns clicks and keys into the callback given at
 * construction. Two values describe the selection: _selected switches icon, text colour and weight
 * at once, while _selection runs between 0 and 1 and fades the background behind them. An entry
 * never selects itself; pressing only calls the callback, and the owner answers with
 * setSelected(). Setters and the animation just store state and request a repaint, and
 * paintEvent() derives the picture from it.
 */
#include "features/shell/shell_nav_entry.h"

#include "design/app_style.h"
#include "design/text_styles.h"
#include "design/theme_factory.h"

#include <QEasingCurve>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>
#include <algorithm>

namespace tervix {

namespace {
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(float(std::clamp(alpha, 0.0, 1.0) * color.alphaF()));
    return color;
}
} // namespace

ShellNavEntry::ShellNavEntry(Kind kind, QString label, AppIcon icon, AppIcon selectedIcon,
                             std::function<void()> onPress)
    : _kind(kind), _label(std::move(label)), _icon(icon), _selectedIcon(selectedIcon),
      _onPress(std::move(onPress)), _animation(new QVariantAnimation(this)) {
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint when the pointer enters or leaves, which the underMouse() check in
    // paintEvent() depends on.
    setAttribute(Qt::WA_Hover);
    // Tab reaches the entry, but a click doesn't move the focus to it.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(_label);
    switch (kind) {
    case Kind::sidebar:
        setFixedHeight(40);
        break;
    case Kind::rail:
        setFixedSize(80, 60);
        break;
    case Kind::bar:
        setFixedHeight(64);
        break;
    case Kind::railSettings:
        setFixedSize(48, 48);
        // This kind paints no label, so the tooltip is where the text can be seen.
        setToolTip(_label);
        break;
    }
    _animation->setDuration(metrics::shortAnimationMs);
    _animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _selection = v.toDouble();
        update();
    });
}

// An animated change starts from the current _selection, so reversing halfway doesn't jump: an
// entry deselected at 0.6 fades from 0.6 to 0. The animation is stopped first, because a running
// one would overwrite a value set directly.
void ShellNavEntry::setSelected(bool selected, bool animate) {
    if (selected == _selected)
        return;
    _selected = selected;
    _animation->stop();
    if (animate && isVisible()) {
        _animation->setStartValue(_selection);
        _animation->setEndValue(selected ? 1.0 : 0.0);
        _animation->start();
    } else {
        _selection = selected ? 1.0 : 0.0;
        update();
    }
}

void ShellNavEntry::setBadge(const std::optional<ShellBadge>& badge) {
    _badge = badge;
    setAccessibleDescription(badge ? badge->accessibleLabel() : QString());
    update();
}

void ShellNavEntry::paintEvent(QPaintEvent*) {
    const AppColors& c = AppColors::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool hover = underMouse();
    const AppIcon icon = _selected ? _selectedIcon : _icon;
    switch (_kind) {
    case Kind::sidebar: {
        const QRectF box = rect();
        // The hover fill lies under the selection fill and is skipped once that has fully faded
        // in.
        if (hover && _selection < 1.0) {
            p.setPen(Qt::NoPen);
            p.setBrush(c.surfaceSunken());
            p.drawRoundedRect(box, metrics::radiusMedium, metrics::radiusMedium);
        }
        if (_selection > 0.0) {
            p.setPen(Qt::NoPen);
            p.setBrush(withAlpha(c.soft(c.accent()), _selection));
            p.drawRoundedRect(box, metrics::radiusMedium, metrics::radiusMedium);
        }
        paintIcon(p, QRectF(12, (height() - 20) / 2.0, 20, 20), icon,
                  _selected ? c.accent() : c.textSecondary(), 20);
        QFont font = textFont(TextStyle::labelLarge, _selected ? 600 : 500);
        p.setFont(font);
        p.setPen(_selected ? c.accent() : c.textPrimary());
        // The label gives way to the badge. At a width of 211 and a badge of 20, right is 199 - 28
        // = 171, the text gets 127 px, and the badge starts at 179, leaving a gap of 8.
        double right = width() - 12;
        if (_badge)
            right -= badgeWidth(*_badge, 20) + 8;
        const QRectF textBox(44, 0, right - 44, height());
        p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetrics(font).elidedText(_label, Qt::ElideRight, int(textBox.width())));
        if (_badge)
            paintBadge(p,
                       QRectF(width() - 12 - badgeWidth(*_badge, 20), (height() - 20) / 2.0,
                              badgeWidth(*_badge, 20), 20),
                       *_badge, c);
        break;
    }
    case Kind::rail:
    case Kind::bar: {
        // The mark surrounds only the icon, and the label starts 2 px below it. In an 80 x 60 rail
        // entry it spans x 12 to 68 and y 4 to 34, with the text from y 36.
        const QRectF pill(width() / 2.0 - 28, _kind == Kind::rail ? 4 : 8, 56, 30);
        if (hover && _selection < 1.0) {
            p.setPen(Qt::NoPen);
            p.setBrush(c.surfaceSunken());
            p.drawRoundedRect(pill, 15, 15);
        }
        if (_selection > 0.0) {
            p.setPen(Qt::NoPen);
            p.setBrush(withAlpha(c.soft(c.accent()), _selection));
            p.drawRoundedRect(pill, 15, 15);
        }
        paintIcon(p, QRectF(pill.center().x() - 10, pill.center().y() - 10, 20, 20), icon,
                  _selected ? c.accent() : c.textSecondary(), 20);
        QFont font = textFont(TextStyle::labelMedium, _selected ? 600 : 500);
        p.setFont(font);
        p.setPen(_selected ? c.accent() : c.textSecondary());
        const QRectF textBox(2, pill.bottom() + 2, width() - 4, 20);
        p.drawText(textBox, Qt::AlignHCenter | Qt::AlignTop,
                   QFontMetrics(font).elidedText(_label, Qt::ElideRight, int(textBox.width())));
        if (_badge) {
            const double w = badgeWidth(*_badge, 16);
            paintBadge(p, QRectF(pill.center().x() + 4, pill.top() - 3, w, 16), *_badge, c);
        }
        break;
    }
    // Selection shows only in the icon and its colour here; there is no fading background.
    case Kind::railSettings: {
        if (hover) {
            p.setPen(Qt::NoPen);
            p.setBrush(c.surfaceSunken());
            p.drawRoundedRect(QRectF(rect()), metrics::radiusMedium, metrics::radiusMedium);
        }
        paintIcon(p, QRectF(rect()).adjusted(12, 12, -12, -12), icon,
                  _selected ? c.accent() : c.textSecondary(), 24);
        break;
    }
    }
    // The ring appears only for focus gained by keyboard, as recorded in focusInEvent(). The inset
    // of 1 keeps the 2 px pen inside the widget.
    if (hasFocus() && _keyboardFocus) {
        p.setPen(QPen(c.accent(), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), metrics::radiusMedium,
                          metrics::radiusMedium);
    }
}

void ShellNavEntry::focusInEvent(QFocusEvent* event) {
    _keyboardFocus = isKeyboardFocus(event);
    QWidget::focusInEvent(event);
}

// Acts on release, so a press that is dragged off the entry before letting go does nothing.
void ShellNavEntry::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        _onPress)
        _onPress();
}

void ShellNavEntry::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Space ||
         event->key() == Qt::Key_Enter) &&
        _onPress) {
        _onPress();
        return;
    }
    QWidget::keyPressEvent(event);
}

QFont ShellNavEntry::badgeFont(double height) {
    return textFont(height >= 20 ? TextStyle::labelSmall : TextStyle::labelSmall, 700);
}

// The width never falls below the height, so a short number gets a circle. At height 20, a text 7
// px wide needs 19 and gets 20, while one of 14 px gets 26.
double ShellNavEntry::badgeWidth(const ShellBadge& badge, double height) {
    QFont font = badgeFont(height);
    if (height < 20)
        setLogicalPixelSize(font, 11);
    const double text = QFontMetricsF(font).horizontalAdvance(QString::number(badge.count));
    return std::max(height, text + (height >= 20 ? 12 : 8));
}

// The font setup must match badgeWidth(), which measured the number for this box. A radius of half
// the height rounds the ends fully.
void ShellNavEntry::paintBadge(QPainter& p, const QRectF& box, const ShellBadge& badge,
                               const AppColors& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c[badge.color]);
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    QFont font = badgeFont(box.height());
    if (box.height() < 20)
        setLogicalPixelSize(font, 11);
    p.setFont(font);
    p.setPen(c.surface());
    p.drawText(box, Qt::AlignCenter, QString::number(badge.count));
}

// The border is painted inside the widget, so layouts on it must leave that pixel free. An edge
// other than the right one gets the line at the top.
void NavSurface::paintEvent(QPaintEvent*) {
    const AppColors& c = AppColors::current();
    QPainter p(this);
    p.fillRect(rect(), c.surface());
    if (_edge == Qt::RightEdge)
        p.fillRect(QRect(width() - 1, 0, 1, height()), c.border());
    else
        p.fillRect(QRect(0, 0, width(), 1), c.border());
}

} // namespace tervix
