/*
 * Paints a rounded, outlined surface behind a column of content, unless a widget above it carries
 * the flatCards property.
 */
#include "design/widgets/card.h"

#include "design/app_colors.h"
#include "design/theme_factory.h"

#include <QPainter>
#include <QVBoxLayout>

namespace tervix {

Card::Card(QWidget* parent) : QWidget(parent), _body(new QVBoxLayout(this)) {
    _body->setContentsMargins(20, 20, 20, 20);
    _body->setSpacing(12);
}

// Looks up the parents anew on each call, so a card moved into or out of FlatCards follows at its
// next paint.
bool Card::isFlat() const {
    for (const QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (w->property("flatCards").toBool())
            return true;
    }
    return false;
}

void Card::paintEvent(QPaintEvent*) {
    if (isFlat())
        return;
    const AppColors& c = AppColors::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(c.border(), 1));
    p.setBrush(c.surface());
    // The half pixel inset centres the 1 px pen on whole pixels, inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), metrics::radiusLarge,
                      metrics::radiusLarge);
}

FlatCards::FlatCards(QWidget* child, QWidget* parent) : QWidget(parent) {
    setProperty("flatCards", true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child != nullptr)
        layout->addWidget(child);
}

} // namespace tervix
