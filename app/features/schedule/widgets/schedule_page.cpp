/*
 * Shows the open orders in dated groups and redraws as little as it can when something changes.
 * Provider changes meet in scheduleRebuild, which queues a single rebuild for the next turn of the
 * event loop. That rebuild reads all values afresh, groups the orders and compares the resulting
 * arrangement with the one on screen. If they are equal, only changed rows are swapped inside
 * their cards; otherwise a new frame is built that takes over the unchanged rows. _frame, _shown
 * and _rows describe the same page and have to change together.
 */
#include "features/schedule/widgets/schedule_page.h"

#include "core/clock.h"
#include "core/formatting.h"
#include "core/scope.h"
#include "design/app_colors.h"
#include "design/icons.h"
#include "design/widgets/app_text.h"
#include "design/widgets/divider.h"
#include "design/widgets/page_frame.h"
#include "features/orders/data/order_repository.h"
#include "features/orders/widgets/order_actions.h"
#include "features/schedule/data/reminder_providers.h"
#include "features/schedule/widgets/schedule_row.h"

#include <QHBoxLayout>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace tervix {

namespace {

// The rounded card that holds the rows of one group, with a divider between rows.
class GroupCard : public QWidget {
public:
    GroupCard(bool overdue, QWidget* parent) : QWidget(parent), _overdue(overdue) {
        auto* layout = new QVBoxLayout(this);
        // Two pixels keep the rows off the border, which is two pixels wide on the overdue card.
        layout->setContentsMargins(2, 2, 2, 2);
        layout->setSpacing(0);
    }
    // A divider goes in only before a second or later row, so three rows give five layout items.
    // The cast relies on the QVBoxLayout set in the constructor.
    void addRow(QWidget* row) {
        auto* layout = static_cast<QVBoxLayout*>(this->layout());
        if (layout->count() > 0) {
            auto* divider = new Divider(this);
            layout->addWidget(divider);
        }
        layout->addWidget(row);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppColors& colors = AppColors::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double width = _overdue ? 2.0 : 1.0;
        // A pen draws centred on its path, so the box shrinks by half the pen width: at width 2 it
        // moves in by 1 on each side and the whole stroke stays inside the widget.
        const QRectF box = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
        QPainterPath path;
        path.addRoundedRect(box, 14, 14);
        painter.fillPath(path, colors.surface());
        painter.setPen(QPen(_overdue ? colors.danger() : colors.border(), width));
        painter.drawPath(path);
    }

private:
    bool _overdue;
};

// The header line of a group: icon (overdue only), title, date range of the two week groups and
// the number of orders.
QWidget* groupHeader(ScheduleGroup group, const QDate& monday, int count, QWidget* parent) {
    auto* header = new QWidget(parent);
    auto* line = new QHBoxLayout(header);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    if (group == ScheduleGroup::overdue) {
        auto* icon =
            new AppText(QString(QChar(icons::warning.code)), TextStyle::titleMedium, header);
        QFont font(QStringLiteral("Material Icons"));
        font.setPixelSize(20);
        icon->setFont(font);
        icon->setColorRole(AppColorRole::danger);
        line->addWidget(icon);
    }
    auto* title = new AppText(scheduleGroupLabel(group), TextStyle::titleMedium, header);
    if (group == ScheduleGroup::overdue)
        title->setColorRole(AppColorRole::danger);
    line->addWidget(title);
    QString range;
    // Both ranges count from the Monday of the current week: if that is the 1st, this week reads
    // 1st to 7th and next week 8th to 14th. The other groups leave range empty and get no date
    // label.
    if (group == ScheduleGroup::thisWeek)
        range = formatDate(monday) + QStringLiteral(" – ") + formatDate(monday.addDays(6));
    else if (group == ScheduleGroup::nextWeek)
        range =
            formatDate(monday.addDays(7)) + QStringLiteral(" – ") + formatDate(monday.addDays(13));
    if (!range.isEmpty()) {
        auto* dates = new AppText(range, TextStyle::bodySmall, header);
        dates->setColorRole(AppColorRole::textSecondary);
        line->addWidget(dates);
    }
    auto* number = new AppText(QString::number(count), TextStyle::bodySmall, header);
    number->setColorRole(AppColorRole::textMuted);
    line->addWidget(number);
    line->addStretch();
    return header;
}

} // namespace

SchedulePage::SchedulePage(Scope& scope, QWidget* parent) : QWidget(parent), _scope(scope) {
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    for (const ProviderBase* provider : std::initializer_list<const ProviderBase*>{
             &ordersProvider, &todayProvider, &reminderLeadDaysProvider, &reminderSummaryProvider})
        _scope.listen(*provider, this, [this] { scheduleRebuild(); });
    rebuild();
}

void SchedulePage::scheduleRebuild() {
    // One edit can reach several of the providers listened to; the flag turns such a burst into
    // one rebuild.
    if (_rebuildPending)
        return;
    _rebuildPending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the rebuild, so that a change arriving during it queues another one
        // instead of being dropped.
        _rebuildPending = false;
        rebuild();
    });
}

ScheduleRow* SchedulePage::makeRow(const Order& order, const QDateTime& now, QWidget* card) {
    auto* row = new ScheduleRow(order, now, card);
    connect(row, &ScheduleRow::activated, this,
            [this](const Order& activated) { openOrderEditor(this, _scope, activated); });
    return row;
}

void SchedulePage::rebuild() {
    const AsyncValue<QList<Order>>& orders = _scope.read(ordersProvider);
    const QDate today = _scope.read(todayProvider);
    const int leadDays = _scope.read(reminderLeadDaysProvider);
    const std::optional<ReminderSummary> summary = _scope.read(reminderSummaryProvider);

    if (!orders.hasData()) {
        // Without data the page is blank. The rows are children of the frame and go with it, so
        // _rows must not keep their pointers; the emptied _shown makes the next data take the full
        // build.
        if (_frame)
            _frame->deleteLater();
        _frame = nullptr;
        _rows.clear();
        _shown = {};
        return;
    }

    // Today's date with the clock's time of day when the clock is still on that day.
    const QDateTime clockNow = _scope.read(clockProvider)();
    // Around midnight the clock can be ahead of todayProvider: with today on the 5th and the clock
    // at 00:01 on the 6th, now becomes the start of the 5th, so grouping and rows still agree on
    // one day.
    const QDateTime now = clockNow.date() == today ? clockNow : today.startOfDay();
    const auto groups = groupByDueDate(orders.value(), now);
    int open = 0;
    for (const auto& [group, list] : groups)
        open += int(list.size());

    QString subtitle;
    if (open == 0)
        subtitle = QStringLiteral("Keine offenen Aufträge");
    else if (!summary || summary->isEmpty())
        // One open order is "1 offener Auftrag", not "1 offene Aufträge".
        subtitle =
            count(open, QStringLiteral("offener Auftrag"), QStringLiteral("offene Aufträge")) +
            QStringLiteral(" – nichts überfällig");
    else
        subtitle = summary->describe(leadDays);

    // A row shows its order as seen on one day, so rows of the same day can stay.
    Arrangement arrangement{today, {}};
    for (ScheduleGroup group : allScheduleGroups()) {
        const QList<Order>& list = groups.at(group);
        // The two week groups appear even without orders and then say so; the others are left out
        // when empty. The lookup with at() adds nothing, so groupByDueDate has to deliver an entry
        // for every group.
        const bool always = group == ScheduleGroup::thisWeek || group == ScheduleGroup::nextWeek;
        if (list.isEmpty() && !always)
            continue;
        QStringList ids;
        ids.reserve(list.size());
        for (const Order& order : list)
            ids << order.id;
        arrangement.groups.emplace_back(group, std::move(ids));
    }

    // Equal means the same day, the same groups and the same ids in the same order, so the running
    // index below meets in _rows exactly the row of each order.
    if (_frame && arrangement == _shown) {
        _frame->header()->setSubtitle(subtitle);
        qsizetype index = 0;
        for (const auto& [group, ids] : arrangement.groups) {
            for (const Order& order : groups.at(group)) {
                // A reference into the list, so that the assignment at the end of the loop body
                // puts the new row into the old one's slot.
                ScheduleRow*& row = _rows[index++];
                if (row->order() == order)
                    continue;
                QWidget* card = row->parentWidget();
                ScheduleRow* fresh = makeRow(order, now, card);
                // Asked before the old row is hidden, because hiding a focused widget takes the
                // focus from it.
                const bool focused = row->hasFocus();
                // replaceWidget hands back the layout item of the old row, which then belongs to
                // the caller; the old row itself stays a child of the card until it is deleted
                // below.
                delete card->layout()->replaceWidget(row, fresh);
                // Tab moves through the rows in their order: the new row takes the old one's place.
                QWidget::setTabOrder(row, fresh);
                // A child added to a parent that is already visible stays hidden until it is
                // shown.
                fresh->show();
                if (focused)
                    fresh->setFocus(Qt::OtherFocusReason);
                row->hide();
                row->deleteLater();
                row = fresh;
            }
        }
        return;
    }

    // The rows of unchanged orders move into the new page; the old page goes with the rest.
    QHash<QString, ScheduleRow*> reusable;
    // On a new day the hash stays empty, so every row is made anew with the new due information.
    if (_shown.today == today)
        for (ScheduleRow* row : std::as_const(_rows))
            reusable.insert(row->order().id, row);
    int scrollPosition = 0;
    if (_frame) {
        scrollPosition = _frame->verticalScrollBar() ? _frame->verticalScrollBar()->value() : 0;
        // Deletion waits for the event loop, which leaves time to move the reusable rows out;
        // those still in the old frame are deleted with it.
        _frame->deleteLater();
        _frame = nullptr;
    }
    _rows.clear();
    _shown = arrangement;

    _frame = new PageFrame(QStringLiteral("Termine"), subtitle, {}, this);
    const QDate monday = mondayOf(today);
    for (const auto& [group, ids] : arrangement.groups) {
        const QList<Order>& list = groups.at(group);
        auto* section = new QWidget(_frame->content());
        auto* column = new QVBoxLayout(section);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(10);
        column->addWidget(groupHeader(group, monday, int(list.size()), section));
        if (list.isEmpty()) {
            auto* empty =
                new AppText(QStringLiteral("Keine Termine"), TextStyle::bodyMedium, section);
            empty->setColorRole(AppColorRole::textMuted);
            column->addWidget(empty);
        } else {
            auto* card = new GroupCard(group == ScheduleGroup::overdue, section);
            for (const Order& order : list) {
                // take removes the entry, so a row can be placed only once. A row whose order has
                // changed is not moved and goes with the old frame.
                ScheduleRow* row = reusable.take(order.id);
                if (row != nullptr && row->order() == order)
                    row->setParent(card); // out of the old card's layout, without a warning
                else
                    row = makeRow(order, now, card);
                _rows << row;
                card->addRow(row);
            }
            column->addWidget(card);
        }
        _frame->addChild(section);
    }
    _layout->addWidget(_frame);
    if (scrollPosition > 0) {
        // The scroll range is known only after the new frame has been laid out, hence the delay.
        // Another rebuild may have deleted this frame by then, which the QPointer reveals.
        QPointer<PageFrame> frame(_frame);
        QTimer::singleShot(0, this, [frame, scrollPosition] {
            if (frame)
                frame->verticalScrollBar()->setValue(scrollPosition);
        });
    }
}

} // namespace tervix
