#pragma once

// The orders page, the shop's daily working view: the board of six status columns, or on a
// compact window the list of one status at a time. It follows the live orders of the database,
// so a write anywhere (another screen, the inbox, the phone) shows without a reload. From here
// the user searches, creates and opens orders, and moves them between statuses.

#include "core/scope.h"
#include "features/orders/data/order_repository.h"
#include "features/orders/domain/order.h"
#include "features/orders/widgets/board_model.h"
#include "features/orders/widgets/order_card.h"

#include <QList>
#include <QWidget>
#include <memory>
#include <optional>

class QLineEdit;
class QStackedLayout;
class QStackedWidget;

namespace tervix {

class AppButton;
class AppText;
class CardList;
class OrderBoard;
class PageHeader;
class StatusChip;

class OrdersPage : public QWidget {
    Q_OBJECT
public:
    explicit OrdersPage(Scope& scope, QWidget* parent = nullptr);
    ~OrdersPage() override;

    QString searchText() const { return _search; }
    void setSearchText(const QString& text);
    OrderStatus compactStatus() const { return _compactStatus; }
    void setCompactStatus(OrderStatus status);
    bool isCompactLayout() const { return _compact; }

    // The page's own actions (cards, buttons and keys run these).
    void openEditor(const std::optional<Order>& order = std::nullopt);
    void move(const Order& order, OrderStatus status);

    std::optional<QString> summary() const { return _summary; }
    // What the compact list shows when it has no card ("Nichts gefunden", …); empty otherwise.
    QString compactEmptyText() const;
    // The text that stands instead of the board or list (loading, failure); empty with data.
    QString stateText() const;

    OrderBoard* board() const { return _board; }
    // The compact layout's parts are there once the window was compact (nothing before).
    CardList* compactList() const { return _phoneList; }
    QLineEdit* searchField() const { return _boardSearch; }
    QLineEdit* compactSearchField() const { return _phoneSearch; }
    PageHeader* header() const { return _compact ? _phoneHeader : _boardHeader; }
    AppButton* newButton() const { return _compact ? _fab : _newButton; }
    QList<StatusChip*> statusChips() const { return _chips; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildBoardPage();
    QWidget* buildPhonePage();
    void ensurePhonePage();
    std::optional<QString> compactSummary(const QDateTime& now) const;
    void onOrders();
    void onPreview();
    // The preview stands in for the list: the list is still being read and no search is typed.
    bool showsPreview() const;
    std::optional<QString> previewSummary(const QDateTime& now) const;
    void refresh();
    void refreshPhone();
    void applyLayoutClass();

    Scope& _scope;
    CardActions _actions;
    QString _search;
    OrderStatus _compactStatus = OrderStatus::inProgress;
    bool _compact = false;
    std::optional<QString> _summary;
    // The day the summary lines were counted for; none when a new list came.
    std::optional<QDate> _summaryDate;
    std::shared_ptr<const BoardData> _data; // the last list of the stream
    std::optional<QList<Order>> _lastList;
    // The first orders and the counts of a list still being read; none once a list came.
    std::optional<OrderBoardPreview> _preview;
    bool _hasError = false;
    bool _loading = true;
    BoardColumns _columns;
    BoardSearches _searches;

    QWidget* _boardPage = nullptr;
    QWidget* _phonePage = nullptr;
    PageHeader* _boardHeader = nullptr;
    PageHeader* _phoneHeader = nullptr;
    QLineEdit* _boardSearch = nullptr;
    QLineEdit* _phoneSearch = nullptr;
    AppButton* _newButton = nullptr;
    AppButton* _fab = nullptr;
    QStackedWidget* _boardBody = nullptr;
    OrderBoard* _board = nullptr;
    AppText* _boardState = nullptr;
    QWidget* _boardLoading = nullptr;
    QStackedWidget* _phoneBody = nullptr;
    CardList* _phoneList = nullptr;
    AppText* _phoneState = nullptr;
    QWidget* _phoneLoading = nullptr;
    QList<StatusChip*> _chips;
};

} // namespace tervix
