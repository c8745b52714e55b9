#pragma once

// Rows of equal-width tiles: as many columns as fit tiles of at least minTileWidth with spacing
// between them (at least one); the last row is filled up with empty cells, and every cell of a
// row is as tall as the row's tallest tile.

#include <QLayout>
#include <QList>
#include <QWidget>

namespace tervix {

class AdaptiveGridLayout : public QLayout {
public:
    AdaptiveGridLayout(int minTileWidth, int spacing, QWidget* parent = nullptr);
    ~AdaptiveGridLayout() override;

    static int columnsFor(int width, int minTileWidth, int spacing);
    int columnsForWidth(int width) const { return columnsFor(width, _minTileWidth, _spacing); }

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(_items.size()); }
    QLayoutItem* itemAt(int index) const override { return _items.value(index); }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> _items;
    int _minTileWidth;
    int _spacing;
};

class AdaptiveGrid : public QWidget {
    Q_OBJECT
public:
    AdaptiveGrid(int minTileWidth, int spacing, const QList<QWidget*>& children = {},
                 QWidget* parent = nullptr);
    void addTile(QWidget* tile);
    AdaptiveGridLayout* gridLayout() const { return _layout; }

private:
    AdaptiveGridLayout* _layout;
};

} // namespace tervix
