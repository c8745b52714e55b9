/*
 * Shows content in a panel that rises from the bottom edge of a window. The content is wrapped in
 * a painted surface whose size hint sets the sheet's height, up to the height of the window. The
 * route's animation calls placeSheet with a progress from 0 to 1 while opening and back towards 0
 * while closing.
 */
#include "design/widgets/bottom_sheet.h"

#include "design/app_colors.h"
#include "design/theme_factory.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tervix {

namespace {
class SheetSurface : public QWidget {
public:
    explicit SheetSurface(QWidget* content) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(8, 20, 8, 16);
        layout->addWidget(content);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppColors& c = AppColors::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // Reaches one radius past the bottom edge, where the lower round corners are clipped away.
        const QRectF r = QRectF(rect()).adjusted(0, 0, 0, metrics::radiusLarge);
        path.addRoundedRect(r, metrics::radiusLarge, metrics::radiusLarge);
        p.fillPath(path, c.surfaceRaised());
        // The grab handle.
        p.setPen(Qt::NoPen);
        p.setBrush(c.borderStrong());
        p.drawRoundedRect(QRectF(width() / 2.0 - 16, 8, 32, 4), 2, 2);
    }
};
} // namespace

BottomSheetRoute::BottomSheetRoute(QWidget* window, QWidget* content)
    : OverlayRoute(window, new SheetSurface(content)) {}

void BottomSheetRoute::placeSheet(double progress) {
    const int h = std::min(height(), sheet()->sizeHint().height());
    const int w = std::min(width(), 640);
    // With h = 400 and progress 0.75 the sheet sits 100 px below its final place.
    const int offset = int((1.0 - progress) * h);
    sheet()->setGeometry((width() - w) / 2, height() - h + offset, w, h);
}

BottomSheetRoute* showBottomSheet(QWidget* context, QWidget* content) {
    auto* route = new BottomSheetRoute(context->window(), content);
    route->open();
    return route;
}

} // namespace tervix
