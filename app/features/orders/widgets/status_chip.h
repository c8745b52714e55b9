#pragma once

// A choice chip of one order status: a dot in the status colour and a label. The editor's
// chips show the selection in the status colour (its soft tint and outline); the compact list's
// chips show it in the accent, as every selected chip of the program.

#include "features/orders/domain/order.h"

#include <QAbstractButton>

namespace tervix {

class StatusChip : public QAbstractButton {
    Q_OBJECT
public:
    enum class Selection { statusColor, accent };

    StatusChip(OrderStatus status, const QString& label, int dotSize, Selection selection,
               QWidget* parent = nullptr);

    OrderStatus status() const { return _status; }
    void setLabel(const QString& label);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    OrderStatus _status;
    int _dotSize;
    Selection _selection;
};

} // namespace tervix
