#pragma once

// The product's mark in a square: a machined block drawn in fixed colours that do not follow
// the theme. From 48 px on, fine white detail lines are added.

#include <QIcon>
#include <QWidget>

namespace tervix {

class ProductLogoPainter {
public:
    explicit ProductLogoPainter(bool detailed) : _detailed(detailed) {}
    bool detailed() const { return _detailed; }
    // Paints the mark on the 100 × 100 grid scaled to the shorter side of rect, centred.
    void paint(QPainter& painter, const QRectF& rect) const;
    // The painter paints something different only when the detail changes.
    bool shouldRepaint(const ProductLogoPainter& old) const { return old._detailed != _detailed; }

private:
    bool _detailed;
};

class ProductLogo : public QWidget {
    Q_OBJECT
public:
    explicit ProductLogo(int size, QWidget* parent = nullptr);
    int logoSize() const { return _size; }
    bool isDetailed() const { return _size >= 48; }
    QSize sizeHint() const override { return QSize(_size, _size); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int _size;
};

// The mark as the icon of the program's windows and of the application, in the sizes that
// title bars, task bars and switchers ask for. The sizes are painted on a worker the moment the
// icon is made, so setting it costs the caller nothing; the first use of a picture (a window
// shown, a size asked for) waits for the painting. Needs the application object.
QIcon productIcon();

} // namespace tervix
