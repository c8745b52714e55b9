#pragma once

// The page "Kunden & Teile": the customers of the archive with a search, and one customer in
// detail. On a wide window the list and the detail stand side by side; on a compact window the
// list fills the page and a customer opens as a screen of its own.

#include "core/scope.h"
#include "features/archive/domain/archive.h"
#include "features/archive/widgets/customer_detail.h"

#include <QAbstractListModel>
#include <QFuture>
#include <QListView>
#include <QPointer>
#include <QWidget>
#include <optional>

class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QVariantAnimation;

namespace tervix {

class AppText;
class Card;
class PageHeader;

// The rows of the customer list: the filtered customers of the archive.
class CustomerListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void setCustomers(QList<CustomerOverview> customers);
    const QList<CustomerOverview>& customers() const { return _customers; }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // The line below the name: city, parts and orders joined by " · ".
    static QString infoLine(const CustomerOverview& customer);

private:
    QList<CustomerOverview> _customers;
};

// The card with one row per customer; the selected one is highlighted with a 200 ms fade.
class CustomerList : public QListView {
    Q_OBJECT
public:
    explicit CustomerList(QWidget* parent = nullptr);
    CustomerListModel* customerModel() const { return _model; }
    void setCustomers(const QList<CustomerOverview>& customers);
    void setSelectedId(const std::optional<QString>& id);
    std::optional<QString> selectedId() const { return _selected; }
    // How far each row shows its selection (0 … 1).
    double highlight(const QString& id) const;
    QRect rowRect(int row) const;

Q_SIGNALS:
    void customerTapped(const QString& id);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CustomerListModel* _model;
    std::optional<QString> _selected;
    std::optional<QString> _previous;
    QVariantAnimation* _fade;
    double _progress = 1.0;
};

class ArchivePage : public QWidget {
    Q_OBJECT
public:
    explicit ArchivePage(Scope& scope, QWidget* parent = nullptr);
    ~ArchivePage() override;

    QString searchText() const { return _search; }
    void setSearchText(const QString& text);
    std::optional<QString> selectedId() const { return _selected; }
    void selectCustomer(const QString& id);
    bool isCompactLayout() const { return _compact; }

    PageHeader* header() const { return _header; }
    QLineEdit* searchField() const { return _searchField; }
    CustomerList* customerList() const { return _list; }
    // The detail on screen (wide layout), or none.
    CustomerDetail* detail() const { return _detail; }
    // The centred text instead of the list or the detail ("Noch keine Kunden …",
    // "Nichts gefunden.", a failure); empty when none shows.
    QString stateText() const;
    bool isLoading() const;
    // The customers the list shows.
    QList<CustomerOverview> shownCustomers() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void onArchive();
    void refresh();
    void applyLayout();
    void showCustomer(const std::optional<CustomerOverview>& customer);
    void openScreen(const QString& id);

    Scope& _scope;
    QString _search;
    std::optional<QString> _selected;
    bool _compact = false;
    std::optional<QList<CustomerOverview>> _archive;
    std::optional<QString> _failure;

    PageHeader* _header;
    QLineEdit* _searchField;
    QStackedWidget* _body;
    QWidget* _loading;
    AppText* _message;
    QWidget* _content;
    Card* _listCard;
    CustomerList* _list;
    QStackedWidget* _side;
    QScrollArea* _detailScroll;
    AppText* _nothing;
    QPointer<CustomerDetail> _detail;
};

// The customer as a screen of its own (compact windows): an app bar with the back button, the
// name and "Namen ändern", and the detail below. It finds its customer in the archive on every
// change, so it follows a rename; when the customer is gone the screen is empty.
class CustomerScreen : public QWidget {
    Q_OBJECT
public:
    CustomerScreen(Scope& scope, const QString& customerId, QWidget* parent = nullptr);
    // Pushes the screen over the window of context; completes when it is closed.
    static QFuture<QVariant> push(QWidget* context, Scope& scope, const QString& customerId);

    QString title() const;
    CustomerDetail* detail() const { return _detail; }
    QWidget* renameButton() const;

private:
    void refresh();

    Scope& _scope;
    QString _id;
    AppText* _title;
    QWidget* _rename;
    QScrollArea* _scroll;
    QPointer<CustomerDetail> _detail;
};

} // namespace tervix
