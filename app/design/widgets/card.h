#pragma once

// A card: the surface colour, radius 14 and a 1 px outline in border. Below FlatCards every
// card is flat (transparent, square, no outline) so settings cards blend into an expander.

#include <QWidget>

class QVBoxLayout;

namespace tervix {

class Card : public QWidget {
    Q_OBJECT
public:
    explicit Card(QWidget* parent = nullptr);
    // The card's own column, with 20 px inner padding (set other margins as needed).
    QVBoxLayout* body() const { return _body; }
    bool isFlat() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* _body;
};

// Makes every Card below it flat.
class FlatCards : public QWidget {
    Q_OBJECT
public:
    explicit FlatCards(QWidget* child, QWidget* parent = nullptr);
};

} // namespace tervix
