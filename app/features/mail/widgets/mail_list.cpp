/*
 * Shows a long list of mails through a small pool of tile widgets. A new list or selection is laid
 * out into row tops and a scroll range, and after that, as on each scroll step, tiles move between
 * the shown and the spare ones so that only rows in view hold one. The dividers are painted on the
 * viewport, in the one-pixel gaps that the layout leaves between tiles. Indices must be valid
 * positions in the list given last.
 */
#include "features/mail/widgets/mail_list.h"

#include "design/app_colors.h"
#include "features/mail/widgets/mail_tile.h"

#include <QPainter>
#include <QScrollBar>

namespace tervix {

namespace {
constexpr int kDivider = 1;
} // namespace

MailList::MailList(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(24);
}

void MailList::setMails(const QList<InboxMail>& mails, std::vector<int> indices,
                        const QDateTime& now) {
    _mails = mails;
    _now = now;
    // Heights cover the whole list and not just the selection, so that setIndices can pick other
    // rows without measuring. They must be complete before the call to setIndices below, which
    // lays out at once.
    _heights.assign(size_t(mails.size()), 0);
    for (qsizetype i = 0; i < mails.size(); ++i)
        _heights[size_t(i)] = MailTile::heightFor(mails[i]);
    // The tiles show other mails now; they are filled again when placed.
    for (MailTile* tile : std::as_const(_shown)) {
        tile->hide();
        _spare.append(tile);
    }
    _shown.clear();
    setIndices(std::move(indices));
}

void MailList::setIndices(std::vector<int> indices) {
    _indices = std::move(indices);
    relayout();
}

// Heights of 60, 80 and 60 give the tops 0, 61 and 142 and a content height of 202, as no divider
// follows the last row. An empty selection gives 0.
void MailList::relayout() {
    _tops.assign(_indices.size(), 0);
    int y = 0;
    for (size_t row = 0; row < _indices.size(); ++row) {
        _tops[row] = y;
        y += _heights[size_t(_indices[row])] + kDivider;
    }
    _contentHeight = std::max(0, y - kDivider);
    // A shorter range can pull the scroll value back and so call placeVisible from here, which is
    // why the tops are finished first.
    verticalScrollBar()->setRange(0, std::max(0, _contentHeight - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    placeVisible();
    viewport()->update();
}

void MailList::placeVisible() {
    const int offset = verticalScrollBar()->value();
    const int height = viewport()->height();
    // The first row that reaches into view, by binary search over the tops.
    auto first = std::upper_bound(_tops.begin(), _tops.end(), offset);
    // The search finds the first top beyond the offset, and the row before it is the one that
    // covers the offset. With tops 0, 61 and 142 and an offset of 100 it finds row 2, so placing
    // starts at row 1.
    size_t row = first == _tops.begin() ? 0 : size_t(first - _tops.begin()) - 1;
    QHash<int, MailTile*> placed;
    for (; row < _indices.size() && _tops[row] < offset + height; ++row) {
        const int index = _indices[row];
        // A tile that stays in view keeps its content and is only moved. Taking it out leaves in
        // _shown just the tiles that have left the view, which the loop below retires.
        MailTile* tile = _shown.take(index);
        if (!tile) {
            tile = _spare.isEmpty() ? nullptr : _spare.takeLast();
            if (!tile) {
                tile = new MailTile(viewport());
                connect(tile, &MailTile::activated, this, &MailList::activated);
                connect(tile, &MailTile::stateToggled, this, &MailList::stateToggled);
            }
            tile->setMail(_mails[index], _now);
        }
        tile->setGeometry(0, _tops[row] - offset, viewport()->width(), _heights[size_t(index)]);
        tile->show();
        placed.insert(index, tile);
    }
    for (MailTile* tile : std::as_const(_shown)) {
        tile->hide();
        _spare.append(tile);
    }
    _shown = std::move(placed);
}

QList<MailTile*> MailList::visibleTiles() const {
    QList<MailTile*> tiles = _shown.values();
    // The hash has no order of its own, so the tiles are sorted by their position on screen.
    std::sort(tiles.begin(), tiles.end(),
              [](const MailTile* a, const MailTile* b) { return a->y() < b->y(); });
    return tiles;
}

// Searches only the tiles in view, so a mail that is scrolled out or not selected gives null.
MailTile* MailList::tileFor(const QString& mailId) const {
    for (MailTile* tile : _shown) {
        if (tile->mail().id == mailId)
            return tile;
    }
    return nullptr;
}

void MailList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void MailList::scrollContentsBy(int, int) {
    placeVisible();
}

void MailList::paintEvent(QPaintEvent*) {
    // The dividers between the rows in view.
    QPainter p(viewport());
    const QColor line = AppColors::of(this).border();
    const int offset = verticalScrollBar()->value();
    // Each divider belongs to the row below it, hence the start at row 1.
    for (size_t row = 1; row < _tops.size(); ++row) {
        const int y = _tops[row] - kDivider - offset;
        if (y < -kDivider)
            continue;
        if (y > viewport()->height())
            break;
        p.fillRect(QRect(16, y, viewport()->width() - 32, kDivider), line);
    }
}

} // namespace tervix
