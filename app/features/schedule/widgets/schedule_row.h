#pragma once

#include "features/orders/domain/order.h"

#include <QDateTime>
#include <QWidget>
#include <functional>

namespace tervix {

// One order on the schedule page: the due day, the part with its details, the status and, for
// orders due within six days or overdue, the due label.
class ScheduleRow : public QWidget {
    Q_OBJECT
public:
    ScheduleRow(const Order& order, const QDateTime& now, QWidget* parent = nullptr);
    const Order& order() const { return _order; }

Q_SIGNALS:
    void activated(const Order& order);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Order _order;
    bool _hovered = false;
};

} // namespace tervix
