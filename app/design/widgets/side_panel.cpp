/*
 * Shows a panel over a window as a sheet that slides in from the right, and builds the common
 * frame for such panels. showSidePanel creates the route, gives it the close guard, opens it and
 * hands back its future. A widget inside the panel finds its route again through OverlayRoute::of,
 * either to ask for a close or to close with a value. The frame keeps its labels and column so
 * that they can change after construction.
 */
#include "design/widgets/side_panel.h"

#include "design/app_colors.h"
#include "design/icons.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_text.h"
#include "design/widgets/divider.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tervix {

namespace {} // namespace

SidePanelRoute::SidePanelRoute(QWidget* window, QWidget* panel) : OverlayRoute(window, panel) {}

// The travel is the whole window width, so a narrower panel is out of sight for the first part of
// the slide. In a 1200 px window with a 500 px panel, x is 1900 at progress 0, 1000 at 0.75 and
// 700 at 1.
void SidePanelRoute::placeSheet(double progress) {
    const int w = std::min(width(), std::max(1, sheet()->sizeHint().width()));
    // The panel slides in from the right by the full width of the window.
    const int offset = int((1.0 - progress) * width());
    sheet()->setGeometry(width() - w + offset, 0, w, height());
}

void SidePanelRoute::paintEvent(QPaintEvent* event) {
    OverlayRoute::paintEvent(event);
    // The raised sheet's shadow along its left edge.
    QPainter p(this);
    // Taken from the sheet's present position, so the shadow moves with it while its alpha grows
    // with progress, up to 60.
    const int x = sheet()->geometry().left();
    QLinearGradient shade(x - 24, 0, x, 0);
    shade.setColorAt(0.0, QColor(0, 0, 0, 0));
    shade.setColorAt(1.0, QColor(0, 0, 0, int(60 * progress())));
    p.fillRect(QRect(x - 24, 0, 24, height()), shade);
}

QFuture<QVariant> showSidePanel(QWidget* context, QWidget* panel, OverlayRoute::CloseGuard guard) {
    QWidget* window = context->window();
    auto* route = new SidePanelRoute(window, panel);
    route->setCloseGuard(std::move(guard));
    route->open();
    return route->result();
}

QFuture<bool> requestCloseSidePanel(QWidget* inside) {
    // A widget outside any route gets false at once.
    if (OverlayRoute* route = OverlayRoute::of(inside))
        return route->requestClose();
    return QtFuture::makeReadyFuture(false);
}

void closeSidePanel(QWidget* inside, const QVariant& value) {
    if (OverlayRoute* route = OverlayRoute::of(inside))
        route->closeWith(value);
}

SidePanelFrame::SidePanelFrame(const QString& title, const std::optional<QString>& subtitle,
                               const QList<QWidget*>& children, QWidget* footer, QWidget* parent)
    : QWidget(parent), _title(new AppText(title, TextStyle::titleLarge)),
      _subtitle(new AppText(subtitle.value_or(QString()), TextStyle::bodySmall)),
      _closeButton(
          new AppButton(QStringLiteral("Schließen (Esc)"), ButtonVariant::icon, icons::close)),
      _scroll(new QScrollArea), _column(nullptr) {
    setAutoFillBackground(false);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(1, 0, 0, 0); // the 1 px line on the left edge
    root->setSpacing(0);

    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(24, 16, 12, 16);
    headerRow->setSpacing(8);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    _title->setWordWrap(true);
    titles->addWidget(_title);
    _subtitle->setWordWrap(true);
    // Hidden rather than left out, so setSubtitle can bring the line back later.
    _subtitle->setVisible(subtitle.has_value());
    titles->addWidget(_subtitle);
    headerRow->addLayout(titles, 1);
    headerRow->addWidget(_closeButton, 0, Qt::AlignTop);
    connect(_closeButton, &QPushButton::clicked, this, [this] { requestCloseSidePanel(this); });
    root->addWidget(header);
    root->addWidget(new Divider);

    auto* content = new QWidget;
    _column = new QVBoxLayout(content);
    _column->setContentsMargins(24, 24, 24, 24);
    _column->setSpacing(16);
    for (QWidget* child : children)
        _column->addWidget(child);
    // Keeps the children at the top when they are few; addChild counts on this stretch being the
    // last item.
    _column->addStretch(1);
    _scroll->setWidget(content);
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->viewport()->setAutoFillBackground(false);
    // QScrollArea::setWidget turns this on, so it has to be switched off after that call for the
    // frame's own surface to show through.
    content->setAutoFillBackground(false);
    root->addWidget(_scroll, 1);

    if (footer != nullptr) {
        root->addWidget(new Divider);
        auto* footerBox = new QWidget;
        auto* footerLayout = new QVBoxLayout(footerBox);
        footerLayout->setContentsMargins(24, 12, 24, 12);
        footerLayout->addWidget(footer);
        root->addWidget(footerBox);
    }
}

void SidePanelFrame::setTitle(const QString& title) {
    _title->setText(title);
}

void SidePanelFrame::setSubtitle(const std::optional<QString>& subtitle) {
    _subtitle->setText(subtitle.value_or(QString()));
    _subtitle->setVisible(subtitle.has_value());
}

QString SidePanelFrame::title() const {
    return _title->text();
}

void SidePanelFrame::addChild(QWidget* child) {
    // The index just before the closing stretch: with three children the count is 4 and the new
    // one goes in at 3.
    _column->insertWidget(_column->count() - 1, child);
}

QSize SidePanelFrame::sizeHint() const {
    // placeSheet uses only the width of its sheet's hint; the height there is the window's.
    return QSize(kWidth, 600);
}

void SidePanelFrame::paintEvent(QPaintEvent*) {
    const AppColors& c = AppColors::current();
    QPainter p(this);
    p.fillRect(rect(), c.surfaceRaised());
    p.fillRect(QRect(0, 0, 1, height()), c.borderStrong());
}

} // namespace tervix
