#pragma once

// A recorded page of the order sheet: the drawing commands in points on an A4 portrait page,
// replayed onto any painter. Texts are kept as text and laid out again on replay, the same way
// as when the page was painted, so a page can be replayed on any thread.

#include <QColor>
#include <QLineF>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <memory>
#include <vector>

class QPainter;
class QTextLayout;

namespace tervix {

// A text with its look: size in points, weight (400, 600, 700), colour, line height factor and
// the width it wraps to (0: one line without limit).
struct SheetText {
    QString text;
    double size = 11;
    int weight = 400;
    QColor color = QColor(0x11, 0x11, 0x11);
    double factor = 1.3;
    double maxWidth = 0;
};

// A laid-out text: each line's box is factor × size high.
struct LaidText {
    std::shared_ptr<QTextLayout> layout;
    double width = 0;
    double height = 0;
};

LaidText layOutSheetText(const SheetText& text);

struct SheetItem {
    enum class Kind { text, fill, stroke, line };
    Kind kind = Kind::text;
    SheetText text; // text
    QPointF at;     // text: top left
    QRectF rect;    // fill, stroke
    QLineF line;    // line
    QColor color;   // fill, stroke, line
    double pen = 0; // stroke, line
};

class SheetPicture {
public:
    SheetPicture();

    // Unique for the life of the process: another painting gives another number.
    quint64 id() const { return _id; }
    const std::vector<SheetItem>& items() const { return _items; }
    void add(SheetItem item) { _items.push_back(std::move(item)); }

    void play(QPainter& painter) const;

private:
    quint64 _id;
    std::vector<SheetItem> _items;
};

} // namespace tervix
