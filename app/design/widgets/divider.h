#pragma once

#include <QWidget>

namespace tervix {

// A 1 px line in the border colour across the full width. A taller divider keeps the line in
// its middle and the rest as room above and below.
class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent = nullptr) : Divider(1, parent) {}
    explicit Divider(int height, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tervix
