/*
 * Swaps one page widget for another inside a plain container and can soften the swap with a
 * cross-fade. show takes a picture of the old page, deletes that page and puts the new one in its
 * place; two animations of equal length and curve then run side by side, one dimming the picture
 * and one lifting the new page's opacity. The overlay with the picture deletes itself at the end,
 * which clears _fade. No layout is involved, so resizeEvent fits both by hand.
 */
#include "features/shell/shell_page_host.h"

#include "design/theme_factory.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QVariantAnimation>

namespace tervix {

namespace {

// The old page fading out over the new one.
class FadeOverlay : public QWidget {
public:
    // The animation starts right in the constructor, and the mouse attribute lets clicks through
    // to the new page while the picture still covers it.
    FadeOverlay(QWidget* parent, QPixmap pixmap) : QWidget(parent), _pixmap(std::move(pixmap)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* animation = new QVariantAnimation(this);
        animation->setDuration(metrics::shortAnimationMs);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        animation->setStartValue(1.0);
        animation->setEndValue(0.0);
        connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            _opacity = v.toDouble();
            update();
        });
        connect(animation, &QVariantAnimation::finished, this, &QObject::deleteLater);
        animation->start();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setOpacity(_opacity);
        p.drawPixmap(0, 0, _pixmap);
    }

private:
    QPixmap _pixmap;
    double _opacity = 1.0;
};

} // namespace

void ShellPageHost::show(QWidget* page, bool fade) {
    if (_page != nullptr) {
        if (fade && isVisible() && width() > 0 && height() > 0) {
            // The picture has to be taken before the delete below, while the old page can still
            // paint.
            auto* overlay = new FadeOverlay(this, _page->grab());
            overlay->setGeometry(rect());
            _fade = overlay;
        }
        delete _page;
    }
    _page = page;
    page->setParent(this);
    page->setGeometry(rect());
    page->show();
    if (_fade) {
        // A cross-fade: the new page eases in while the old one fades out above it.
        auto* effect = new QGraphicsOpacityEffect(page);
        effect->setOpacity(0.0);
        page->setGraphicsEffect(effect);
        auto* easeIn = new QVariantAnimation(page);
        easeIn->setDuration(metrics::shortAnimationMs);
        easeIn->setEasingCurve(QEasingCurve::OutCubic);
        easeIn->setStartValue(0.0);
        easeIn->setEndValue(1.0);
        QPointer<QGraphicsOpacityEffect> guarded(effect);
        connect(easeIn, &QVariantAnimation::valueChanged, effect, [guarded](const QVariant& v) {
            if (guarded)
                guarded->setOpacity(v.toDouble());
        });
        // At the end the effect goes: it would cost every later paint of the page.
        connect(easeIn, &QVariantAnimation::finished, page, [page, guarded] {
            // setGraphicsEffect(nullptr) deletes the effect; the comparison leaves alone an effect
            // that has been put in its place since.
            if (guarded && page->graphicsEffect() == guarded)
                page->setGraphicsEffect(nullptr);
        });
        easeIn->start(QAbstractAnimation::DeleteWhenStopped);
        // setParent put the new page on top of its siblings, so the overlay, created earlier, must
        // be raised above it.
        _fade->raise();
        _fade->show();
    }
}

void ShellPageHost::resizeEvent(QResizeEvent*) {
    if (_page != nullptr)
        _page->setGeometry(rect());
    if (_fade)
        _fade->setGeometry(rect());
}

} // namespace tervix
