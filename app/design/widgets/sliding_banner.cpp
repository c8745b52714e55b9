/*
 * Gives a banner a height that follows its content, sliding between heights by animating
 * maximumHeight. A subclass sets the showing state and calls slideToContent, which reads
 * targetHeight; a resize measures the content again, because wrapped text changes height with
 * width. Once a slide has finished, the height is pinned with setFixedHeight.
 */
#include "design/widgets/sliding_banner.h"

#include "design/layout.h"

#include <QEasingCurve>
#include <QLayout>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace tervix {

SlidingBanner::SlidingBanner(QWidget* parent)
    : QWidget(parent), _inner(new QWidget(this)),
      _animation(new QPropertyAnimation(this, "maximumHeight", this)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(_inner);
    layout->setContentsMargins(0, 0, 0, 0);
    _animation->setDuration(200);
    _animation->setEasingCurve(QEasingCurve::OutCubic);
    setMaximumHeight(0);
}

int SlidingBanner::targetHeight() const {
    if (!_showing)
        return 0;
    const QMargins padding = bannerPadding(this);
    const int width = qMax(0, this->width() - padding.left() - padding.right());
    return _inner->layout()->hasHeightForWidth()
               ? _inner->layout()->heightForWidth(width) + padding.top() + padding.bottom()
               : _inner->sizeHint().height() + padding.top() + padding.bottom();
}

void SlidingBanner::slideToContent() {
    const int target = targetHeight();
    _animation->stop();
    if (_first || target == height()) {
        _first = false;
        setMaximumHeight(target);
        setFixedHeight(target);
        return;
    }
    // setFixedHeight pinned the minimum as well; left in place it would stop the falling maximum
    // from shrinking the banner.
    setMinimumHeight(0);
    _animation->setStartValue(height());
    _animation->setEndValue(target);
    // Measured again at the end, since width or content may have changed during the slide.
    connect(
        _animation, &QPropertyAnimation::finished, this, [this] { setFixedHeight(targetHeight()); },
        Qt::SingleShotConnection);
    _animation->start();
}

void SlidingBanner::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const QMargins padding = bannerPadding(this);
    // A notice decides at its new width whether its buttons stand beside or below the text, which
    // changes its height: lay out twice.
    for (int pass = 0; pass < 2; ++pass) {
        // Drops the cached sizes so that this pass measures afresh.
        _inner->layout()->invalidate();
        _inner->setGeometry(padding.left(), padding.top(),
                            qMax(0, width() - padding.left() - padding.right()),
                            qMax(0, targetHeight() - padding.top() - padding.bottom()));
        // A running slide owns the height, so no correction is made until it has stopped.
        if (_animation->state() != QAbstractAnimation::Running && height() != targetHeight())
            setFixedHeight(targetHeight());
    }
}

} // namespace tervix
