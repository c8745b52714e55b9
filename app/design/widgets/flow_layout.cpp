/*
 * Places items side by side and starts a new run when the next one no longer fits. Measuring and
 * placing share arrange: heightForWidth runs it without touching the items, and setGeometry runs
 * it again to move them, so both break the runs in the same places. The runs are worked out afresh
 * on each call from the items' size hints.
 */
#include "design/widgets/flow_layout.h"

#include <QWidget>

namespace tervix {

FlowLayout::FlowLayout(QWidget* parent, int horizontalGap, int runGap, Qt::Alignment runAlignment)
    : QLayout(parent), _horizontalGap(horizontalGap), _runGap(runGap), _runAlignment(runAlignment) {
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items. Deleting a widget's item leaves the widget itself alive.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
    _items.append(item);
}

// Hands the item over to the caller. Null past the end is also what stops the destructor's loop.
QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= _items.size())
        return nullptr;
    return _items.takeAt(index);
}

int FlowLayout::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

// The widest single item sets the width, since each item can stand in a run of its own.
QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : _items)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
    int width = 0;
    int height = 0;
    for (const QLayoutItem* item : _items) {
        if (item->isEmpty())
            continue;
        // All items in one run: widths 50 and 30 with a gap of 8 give 88.
        width += (width > 0 ? _horizontalGap : 0) + item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
    }
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

void FlowLayout::setFillExpanding(bool fill) {
    _fillExpanding = fill;
    invalidate();
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
    const QMargins m = contentsMargins();
    const QRect area = rect.marginsRemoved(m);
    const int available = std::max(1, area.width());
    const auto fills = [this](const QLayoutItem* item) {
        return _fillExpanding && (item->expandingDirections() & Qt::Horizontal);
    };
    const auto widthOf = [&](const QLayoutItem* item) {
        // A filling item asks for its maximum width; when that is beyond the available width it is
        // cut to it, which leaves no room for a neighbour.
        return std::min(fills(item) ? item->maximumSize().width() : item->sizeHint().width(),
                        available);
    };
    struct Run {
        QList<QLayoutItem*> items;
        int width = 0;
        int height = 0;
    };
    QList<Run> runs;
    Run current;
    for (QLayoutItem* item : _items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        const int w = widthOf(item);
        const int next = current.items.isEmpty() ? w : current.width + _horizontalGap + w;
        // With 200 px, a gap of 8 and widths 90, 90 and 60, the second item brings the run to 188
        // and the third would need 256, so it opens a new run.
        if (!current.items.isEmpty() && next > available) {
            runs.append(current);
            current = Run();
        }
        current.width = current.items.isEmpty() ? w : current.width + _horizontalGap + w;
        current.height = std::max(current.height, hint.height());
        current.items.append(item);
    }
    // The loop stores a run only when the next one begins, so the last is added here.
    if (!current.items.isEmpty())
        runs.append(current);

    int y = area.top();
    for (int r = 0; r < runs.size(); ++r) {
        const Run& run = runs[r];
        int x = area.left();
        if (_runAlignment & Qt::AlignRight)
            x = area.left() + available - run.width;
        else if (_runAlignment & Qt::AlignHCenter)
            x = area.left() + (available - run.width) / 2;
        if (apply) {
            for (QLayoutItem* item : run.items) {
                const QSize hint = item->sizeHint();
                const int w = widthOf(item);
                item->setGeometry(QRect(x, y + (run.height - hint.height()) / 2, w, hint.height()));
                x += w + _horizontalGap;
            }
        }
        // The gap stands only between runs: heights 30 and 20 with a gap of 8 give 58.
        y += run.height + (r + 1 < runs.size() ? _runGap : 0);
    }
    return y - area.top() + m.top() + m.bottom();
}

} // namespace tervix
