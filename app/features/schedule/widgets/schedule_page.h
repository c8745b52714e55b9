#pragma once

#include <QWidget>

class QVBoxLayout;

namespace tervix {

class Scope;
class PageFrame;

// The page "Termine": the open orders grouped by due date, with the reminder sentence as the
// subtitle. Built again whenever the orders, the day, or the lead days change.
class SchedulePage : public QWidget {
    Q_OBJECT
public:
    explicit SchedulePage(Scope& scope, QWidget* parent = nullptr);

private:
    void scheduleRebuild();
    void rebuild();

    Scope& _scope;
    QVBoxLayout* _layout;
    PageFrame* _frame = nullptr;
    bool _rebuildPending = false;
};

} // namespace tervix
