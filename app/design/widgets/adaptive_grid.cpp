/*
 * Lays tiles out in equal columns whose number follows from the available width. arrange both
 * measures and places: heightForWidth runs it as a dry run and setGeometry runs it with apply set,
 * so the two use the same row heights. AdaptiveGrid is the widget around the layout and announces
 * through its size policy that its height depends on its width.
 */
#include "design/widgets/adaptive_grid.h"

#include <cmath>

namespace tervix {

AdaptiveGridLayout::AdaptiveGridLayout(int minTileWidth, int spacing, QWidget* parent)
    : QLayout(parent), _minTileWidth(minTileWidth), _spacing(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

AdaptiveGridLayout::~AdaptiveGridLayout() {
    // The layout owns its items; takeAt returns null once the list is empty, which ends the loop.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

int AdaptiveGridLayout::columnsFor(int width, int minTileWidth, int spacing) {
    // n tiles have only n - 1 gaps, so one spacing is added to the width before dividing. With
    // tiles of 200 and spacing 10, a width of 620 gives 630 / 210 = 3 columns, and 619 gives 2.
    const double n = std::floor(double(width + spacing) / double(minTileWidth + spacing));
    return std::max(1, int(n));
}

void AdaptiveGridLayout::addItem(QLayoutItem* item) {
    _items.append(item);
}

QLayoutItem* AdaptiveGridLayout::takeAt(int index) {
    if (index < 0 || index >= _items.size())
        return nullptr;
    return _items.takeAt(index);
}

int AdaptiveGridLayout::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

QSize AdaptiveGridLayout::minimumSize() const {
    return QSize(std::min(_minTileWidth, 1), 0);
}

QSize AdaptiveGridLayout::sizeHint() const {
    const int width = _minTileWidth * 2 + _spacing;
    return QSize(width, heightForWidth(width));
}

void AdaptiveGridLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int AdaptiveGridLayout::arrange(const QRect& rect, bool apply) const {
    if (_items.isEmpty())
        return 0;
    const int n = columnsForWidth(rect.width());
    const double cell = double(rect.width() - (n - 1) * _spacing) / n;
    int y = rect.top();
    for (int start = 0; start < _items.size(); start += n) {
        int rowHeight = 0;
        for (int i = start; i < std::min<int>(start + n, int(_items.size())); ++i) {
            QLayoutItem* item = _items[i];
            const int w = int(cell);
            const int h =
                item->hasHeightForWidth() ? item->heightForWidth(w) : item->sizeHint().height();
            rowHeight = std::max(rowHeight, h);
        }
        if (apply) {
            for (int i = start; i < std::min<int>(start + n, int(_items.size())); ++i) {
                const int column = i - start;
                // Both edges are rounded from the exact position, so fractions do not add up
                // across a row. For width 100, three columns and spacing 10, the cell is 26.67 and
                // the tiles span 0–27, 37–63 and 73–100.
                const int x0 = rect.left() + int(std::round(column * (cell + _spacing)));
                const int x1 = rect.left() + int(std::round(column * (cell + _spacing) + cell));
                _items[i]->setGeometry(QRect(x0, y, x1 - x0, rowHeight));
            }
        }
        y += rowHeight;
        // Spacing goes between rows only, not below the last one.
        if (start + n < _items.size())
            y += _spacing;
    }
    return y - rect.top();
}

AdaptiveGrid::AdaptiveGrid(int minTileWidth, int spacing, const QList<QWidget*>& children,
                           QWidget* parent)
    : QWidget(parent), _layout(new AdaptiveGridLayout(minTileWidth, spacing, this)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    for (QWidget* child : children)
        addTile(child);
}

void AdaptiveGrid::addTile(QWidget* tile) {
    _layout->addWidget(tile);
}

} // namespace tervix
