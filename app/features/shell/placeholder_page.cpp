#include "features/shell/placeholder_page.h"

#include "design/app_colors.h"
#include "design/widgets/app_text.h"
#include "design/widgets/card.h"
#include "design/widgets/page_frame.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace tervix {

namespace {
// Paints a 48 px disc in the soft accent colour with the icon at 24 px on it. Colours are looked
// up at each paint, not stored.
class PlaceholderSymbol : public QWidget {
public:
    explicit PlaceholderSymbol(AppIcon icon) : _icon(icon) { setFixedSize(48, 48); }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppColors& c = AppColors::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(c.soft(c.accent()));
        p.drawEllipse(QRectF(rect()));
        paintIcon(p, rect(), _icon, c.accent(), 24);
    }

private:
    AppIcon _icon;
};
} // namespace

// No parent is passed to the frame, so the caller has to place the returned page in a widget tree
// or delete it.
QWidget* makePlaceholderPage(const DestinationInfo& destination) {
    auto* frame = new PageFrame(destination.label);
    auto* card = new Card;
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    row->addWidget(new PlaceholderSymbol(destination.selectedIcon), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(
        new AppText(QStringLiteral("Noch nicht eingerichtet"), TextStyle::titleMedium));
    auto* text =
        new AppText(QStringLiteral("Dieser Bereich kommt mit einer der nächsten Versionen dazu."),
                    TextStyle::bodyMedium);
    text->setColorRole(AppColorRole::textSecondary);
    text->setWordWrap(true);
    texts->addWidget(text);
    row->addLayout(texts, 1);
    card->body()->addLayout(row);
    frame->addChild(card);
    // Lets a lookup by object name tell this page from a feature's own.
    frame->setObjectName(QStringLiteral("placeholder"));
    return frame;
}

} // namespace tervix
