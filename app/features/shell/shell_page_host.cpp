#include "features/shell/shell_page_host.h"

#include "design/theme_factory.h"

#include <QEasingCurve>
#include <QPainter>
#include <QPixmap>
#include <QVariantAnimation>

namespace tervix {

namespace {

// The old page fading out over the new one.
class FadeOverlay : public QWidget {
public:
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
