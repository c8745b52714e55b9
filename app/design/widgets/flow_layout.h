#pragma once

// A row of items that wraps onto further runs when the width runs out. Runs are aligned to the
// start, the centre or the end; the items of one run are centred on each other vertically. With
// setFillExpanding, an item that expands horizontally (a search field) takes a run of its own at
// the full width.

#include <QLayout>
#include <QList>

namespace tervix {

class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr, int horizontalGap = 8, int runGap = 8,
                        Qt::Alignment runAlignment = Qt::AlignLeft);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(_items.size()); }
    QLayoutItem* itemAt(int index) const override { return _items.value(index); }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;
    void setFillExpanding(bool fill);

private:
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> _items;
    int _horizontalGap;
    int _runGap;
    Qt::Alignment _runAlignment;
    bool _fillExpanding = false;
};

} // namespace tervix
