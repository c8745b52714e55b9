#pragma once

#include "features/schedule/domain/schedule.h"

#include <QDate>
#include <QList>
#include <QStringList>
#include <QWidget>
#include <utility>
#include <vector>

class QVBoxLayout;

namespace tervix {

class Scope;
class PageFrame;
class ScheduleRow;

// The page "Termine": the open orders grouped by due date, with the reminder sentence as the
// subtitle. Follows the orders, the day and the lead days. A row is made anew only for a changed
// order: while every order keeps its place the new row takes the old one's, otherwise the groups
// are built anew around the rows of the unchanged orders. A new day makes every row anew.
class SchedulePage : public QWidget {
    Q_OBJECT
public:
    explicit SchedulePage(Scope& scope, QWidget* parent = nullptr);

private:
    // The day the rows were built for and, per shown group, the ids of its orders in their order.
    struct Arrangement {
        QDate today;
        std::vector<std::pair<ScheduleGroup, QStringList>> groups;
        bool operator==(const Arrangement&) const = default;
    };

    void scheduleRebuild();
    void rebuild();
    ScheduleRow* makeRow(const Order& order, const QDateTime& now, QWidget* card);

    Scope& _scope;
    QVBoxLayout* _layout;
    PageFrame* _frame = nullptr;
    Arrangement _shown;
    QList<ScheduleRow*> _rows; // in the order of _shown's groups
    bool _rebuildPending = false;
};

} // namespace tervix
