/*
 * Draws a three-quarter arc that turns clockwise without end. A looping animation moves the angle
 * from 0 to 360 degrees in 900 ms; each new value is stored and triggers a repaint that starts the
 * arc there. The animation runs between show and hide, so a hidden spinner asks for no repaints.
 */
#include "features/backup/widgets/busy_spinner.h"

#include <QPainter>
#include <QVariantAnimation>

namespace tervix {

BusySpinner::BusySpinner(int size, AppColorRole color, QWidget* parent)
    : QWidget(parent), _color(color), _turn(new QVariantAnimation(this)) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _turn->setStartValue(0.0);
    _turn->setEndValue(360.0);
    _turn->setDuration(900);
    _turn->setLoopCount(-1);
    connect(_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        _angle = value.toDouble();
        update();
    });
}

void BusySpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double stroke = qMax(2.0, width() / 8.0);
    // The pen is centred on the arc, so half the stroke lies outside this box; at 18 px the stroke
    // is 2.25 px and still fits.
    const QRectF box = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    QPen pen(AppColors::of(this)[_color], stroke);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Qt counts angles in 1/16 degree, counter-clockwise; the arc turns clockwise.
    painter.drawArc(box, int((90 - _angle) * 16), -270 * 16);
}

void BusySpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _turn->start();
}

void BusySpinner::hideEvent(QHideEvent* event) {
    _turn->stop();
    QWidget::hideEvent(event);
}

} // namespace tervix
