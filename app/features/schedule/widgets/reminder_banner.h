#pragma once

#include "design/widgets/sliding_banner.h"

#include <functional>

namespace tervix {

class Scope;
class Notice;

// Above every page of the shell: how many orders are overdue or due soon, until the user hides it
// for the day.
class ReminderBanner : public SlidingBanner {
    Q_OBJECT
public:
    ReminderBanner(Scope& scope, std::function<void()> onOpen, QWidget* parent = nullptr);

    Notice* notice() const { return _notice; }

private:
    void refresh();

    Scope& _scope;
    std::function<void()> _onOpen;
    Notice* _notice = nullptr;
};

} // namespace tervix
