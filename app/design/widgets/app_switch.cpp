/*
 * Paints a checkable button as a sliding switch. The shared state is _position: the toggled
 * handler animates it through slideTo or sets it directly, and paintEvent derives the track
 * colour, thumb size and thumb place from it. The hover flag feeds both the halo and the choice
 * between sliding and jumping.
 */
#include "design/widgets/app_switch.h"

#include "design/app_colors.h"

#include <QEasingCurve>
#include <QEnterEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace tervix {

namespace {
constexpr int kTrackWidth = 52;
constexpr int kTrackHeight = 32;
constexpr double kThumbOff = 16.0; // the thumb grows when the switch turns on
constexpr double kThumbOn = 24.0;
constexpr double kHalo = 40.0; // hover and focus ring around the thumb
constexpr int kSlideMs = 200;
} // namespace

AppSwitch::AppSwitch(QWidget* parent)
    : QAbstractButton(parent), _slide(new QVariantAnimation(this)) {
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    _slide->setDuration(kSlideMs);
    _slide->setEasingCurve(QEasingCurve::OutCubic);
    connect(_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        _position = value.toDouble();
        update();
    });
    // A change made by the program (setChecked) jumps; a change by the user slides.
    connect(this, &QAbstractButton::toggled, this, [this](bool on) {
        // The signal does not tell who caused the change, so a press, focus or hover stands for
        // the user.
        if (isVisible() && (isDown() || hasFocus() || _hovered)) {
            slideTo(on);
        } else {
            // A slide still running would overwrite the position with its next frame.
            _slide->stop();
            _position = on ? 1.0 : 0.0;
            update();
        }
    });
}

QSize AppSwitch::sizeHint() const {
    // At 60 by 40 the halo just fits: the thumb's centre runs from x = 20 to x = 40, and the
    // halo's radius is 20.
    return {kTrackWidth + 8, int(kHalo)};
}

void AppSwitch::slideTo(bool on) {
    _slide->stop();
    // Starting at the present position lets a switch toggled in mid-slide turn back without a
    // jump.
    _slide->setStartValue(_position);
    _slide->setEndValue(on ? 1.0 : 0.0);
    _slide->start();
}

bool AppSwitch::hitButton(const QPoint& pos) const {
    // The whole widget takes clicks, including the margin around the track.
    return rect().contains(pos);
}

void AppSwitch::enterEvent(QEnterEvent* event) {
    _hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void AppSwitch::leaveEvent(QEvent* event) {
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void AppSwitch::paintEvent(QPaintEvent*) {
    const AppColors& c = AppColors::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.38);

    const QRectF track(QPointF((width() - kTrackWidth) / 2.0, (height() - kTrackHeight) / 2.0),
                       QSizeF(kTrackWidth, kTrackHeight));
    const double t = _position;

    p.setPen(QPen(c.borderStrong(), 1.0));
    p.setBrush(lerpColor(c.surfaceSunken(), c.accent(), t));
    // Half a pixel of inset keeps the 1-pixel outline inside the track's bounds.
    const QRectF trackShape = track.adjusted(0.5, 0.5, -0.5, -0.5);
    p.drawRoundedRect(trackShape, trackShape.height() / 2, trackShape.height() / 2);

    // A pressed thumb is 28 wide at either end; otherwise the width follows the slide, for example
    // 16 + 8 * 0.5 = 20 halfway.
    const double diameter = (isDown() ? 28.0 : kThumbOff + (kThumbOn - kThumbOff) * t);
    // The thumb's centre travels between the centres of the two end caps.
    const double startX = track.left() + kTrackHeight / 2.0;
    const double endX = track.right() - kTrackHeight / 2.0;
    const QPointF centre(startX + (endX - startX) * t, track.center().y());

    if (_hovered || hasFocus()) {
        QColor halo = isChecked() ? c.accent() : c.textPrimary();
        // Focus takes precedence over hover and gives the stronger tint.
        halo.setAlphaF(hasFocus() ? 0.12f : 0.08f);
        p.setPen(Qt::NoPen);
        p.setBrush(halo);
        p.drawEllipse(centre, kHalo / 2, kHalo / 2);
    }

    p.setPen(Qt::NoPen);
    p.setBrush(lerpColor(c.textMuted(), c.onAccent(), t));
    p.drawEllipse(centre, diameter / 2, diameter / 2);
}

} // namespace tervix
