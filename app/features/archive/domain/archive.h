#pragma once

// The archive's values: customers with their company details, contact persons and parts, and the
// read model that joins them with the orders into one list sorted by customer name. Customers
// and parts come into being when orders are saved; the archive only reads them and edits a few
// of their fields.

#include "features/orders/domain/order.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <exception>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

namespace tervix {

struct CustomerDetails {
    std::optional<QString> number; // customer number in the accounting program
    std::optional<QString> street; // street and house number
    std::optional<QString> postalCode;
    std::optional<QString> city;
    std::optional<QString> country;
    std::optional<QString> phone; // switchboard
    std::optional<QString> email;
    std::optional<QString> website;
    std::optional<QString> vatId;

    // Every field trimmed, an empty one absent; the VAT id also upper-cased without blanks.
    CustomerDetails normalized() const;
    bool isEmpty() const;
    // Up to three lines: the street; postal code and city; the country (each when present).
    QStringList addressLines() const;

    bool operator==(const CustomerDetails&) const = default;
};

struct Customer {
    QString id;
    QString name;
    std::optional<QString> notes;
    CustomerDetails details;

    bool operator==(const Customer&) const = default;
};

struct CustomerContact {
    QString id;
    QString customerId;
    QString name;
    std::optional<QString> role;  // function or department
    std::optional<QString> phone; // direct line
    std::optional<QString> mobile;
    std::optional<QString> email;

    // The first letters of the first and the last word that begin with a letter, upper-cased;
    // one letter for one such word, "?" for none.
    QString initials() const;

    bool operator==(const CustomerContact&) const = default;
};

struct Part {
    QString id;
    QString customerId;
    QString name;
    std::optional<QString> drawingNumber;
    std::optional<QString> material;
    std::optional<QString> notes;

    bool operator==(const Part&) const = default;
};

// A read-only list of orders that shares the one order list it was picked from, so building the
// archive never copies an order: a range of a shared index list into the shared order list.
class OrderRefs {
public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Order;
        using difference_type = std::ptrdiff_t;
        using pointer = const Order*;
        using reference = const Order&;

        const_iterator() = default;
        const_iterator(const QList<Order>* all, const qsizetype* index)
            : _all(all), _index(index) {}
        reference operator*() const { return _all->at(*_index); }
        pointer operator->() const { return &_all->at(*_index); }
        const_iterator& operator++() {
            ++_index;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator old = *this;
            ++_index;
            return old;
        }
        bool operator==(const const_iterator& other) const { return _index == other._index; }

    private:
        const QList<Order>* _all = nullptr;
        const qsizetype* _index = nullptr;
    };

    OrderRefs() = default;
    // The orders of the list at indices[begin, begin + count), in that order.
    OrderRefs(std::shared_ptr<const QList<Order>> all,
              std::shared_ptr<const std::vector<qsizetype>> indices, qsizetype begin,
              qsizetype count)
        : _all(std::move(all)), _indices(std::move(indices)), _begin(begin), _count(count) {}
    // A list of its own.
    static OrderRefs of(QList<Order> orders);

    qsizetype size() const { return _count; }
    bool isEmpty() const { return _count == 0; }
    const Order& at(qsizetype i) const { return _all->at((*_indices)[std::size_t(_begin + i)]); }
    const Order& operator[](qsizetype i) const { return at(i); }
    const Order& first() const { return at(0); }
    const_iterator begin() const { return {_all.get(), indexAt(0)}; }
    const_iterator end() const { return {_all.get(), indexAt(_count)}; }
    QList<Order> toList() const;

    bool operator==(const OrderRefs& other) const;

private:
    const qsizetype* indexAt(qsizetype i) const {
        return _indices ? _indices->data() + _begin + i : nullptr;
    }

    std::shared_ptr<const QList<Order>> _all;
    std::shared_ptr<const std::vector<qsizetype>> _indices;
    qsizetype _begin = 0;
    qsizetype _count = 0;
};

struct PartOverview {
    Part part;
    // The orders linked to the part, newest first.
    OrderRefs orders;

    // The open orders, newest first.
    QList<Order> open() const;
    // The newest open order, or none.
    const Order* firstOpen() const;
    // The newest order, or none.
    const Order* last() const;

    bool operator==(const PartOverview&) const = default;
};

struct CustomerOverview {
    CustomerOverview() = default;
    CustomerOverview(Customer customer, QList<CustomerContact> contacts, QList<PartOverview> parts)
        : customer(std::move(customer)), contacts(std::move(contacts)), parts(std::move(parts)) {}

    Customer customer;
    QList<CustomerContact> contacts; // by name
    QList<PartOverview> parts;       // parts with the newest orders first

    qsizetype orderCount() const;
    qsizetype openCount() const;
    // Parts with at least two orders.
    qsizetype repeatCount() const;
    // The creation time of the newest order over all parts.
    std::optional<QDateTime> lastOrder() const;
    // The search of the archive page: the query's key is found in the key of the name, the
    // customer number, the city, a contact's name, a part's name or a part's drawing number.
    bool matches(const QString& query) const;
    // Makes the keys the search looks in now (on a worker, before the list is handed over).
    void prepareSearch() const { searchText(); }

    bool operator==(const CustomerOverview& other) const {
        return customer == other.customer && contacts == other.contacts && parts == other.parts;
    }

private:
    // The keys the search looks in, made on the first search and shared by every copy made from
    // buildArchive's value.
    struct SearchText {
        std::optional<QString> text;
    };
    std::shared_ptr<SearchText> _search = std::make_shared<SearchText>();
    const QString& searchText() const;
};

// Refused archive write (a duplicate drawing number or customer name), with the German message
// shown at the field.
class ArchiveConflict : public std::exception {
public:
    explicit ArchiveConflict(QString message)
        : _message(std::move(message)), _utf8(_message.toUtf8()) {}
    const QString& message() const { return _message; }
    const char* what() const noexcept override { return _utf8.constData(); }

private:
    QString _message;
    QByteArray _utf8;
};

// The trimmed text is one or more characters that are neither white space nor "@", one "@",
// and then such characters with a dot that has at least one of them on each side.
bool looksLikeEmail(const QString& text);

// The customers (in list order, then sorted by lower-cased name in code-unit order), each with
// its contacts (sorted the same way) and its parts with their orders. Orders without a part,
// and parts and contacts of customers not in the list, appear nowhere.
QList<CustomerOverview> buildArchive(const QList<CustomerContact>& contacts,
                                     const QList<Customer>& customers, const QList<Order>& orders,
                                     const QList<Part>& parts);

} // namespace tervix
