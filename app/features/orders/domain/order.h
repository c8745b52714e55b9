#pragma once

// The order domain: the immutable order record, its statuses, the editable input with its
// normalising and validation, the due-date presentation and the rules on one order. Rules that
// depend on the day take the current time as an argument (the value of clockProvider).

#include <QDate>
#include <QDateTime>
#include <QHashFunctions>
#include <QList>
#include <QMap>
#include <QString>
#include <QTypeInfo>
#include <array>
#include <optional>

namespace tervix {

// Declaration order is meaningful: the board offers the next status, and the first four are open.
enum class OrderStatus { inquiry, quote, inProgress, done, delivered, invoiced };

const std::array<OrderStatus, 6>& allOrderStatuses();
int orderStatusIndex(OrderStatus status);
// The name stored in the table ("inquiry", "inProgress", ...).
QString orderStatusName(OrderStatus status);
std::optional<OrderStatus> orderStatusFromName(const QString& name);
// The German label ("Anfrage", "in Arbeit", ...).
QString orderStatusLabel(OrderStatus status);
// Open until delivered: inquiry, quote, inProgress and done.
bool isOpenStatus(OrderStatus status);

struct Order {
    QString id;
    QString customer;
    QString partName;
    std::optional<QString> drawingNumber;
    qint64 quantity = 0;
    std::optional<QString> material;
    std::optional<QDate> dueDate;
    OrderStatus status = OrderStatus::inquiry;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QString> customerId;
    std::optional<QString> partId;
    std::optional<qint64> unitPriceCents;
    std::optional<QString> notes;
    std::optional<QString> sourceMailId;

    bool isOpen() const { return isOpenStatus(status); }
    // Open, with a due date before today. An order due today is not overdue.
    bool isOverdue(const QDateTime& now) const;
    // The trimmed, lower-cased query is found in customer, part name, drawing number or
    // material; an empty query matches every order.
    bool matches(const QString& query) const;

    bool operator==(const Order&) const = default;
};

// The editor fields that can carry a validation message.
enum class OrderField { customer, partName, quantity, unitPrice };

struct OrderInput {
    QString customer;
    QString partName;
    std::optional<QString> drawingNumber;
    qint64 quantity = 1;
    std::optional<QString> material;
    std::optional<QDate> dueDate;
    OrderStatus status = OrderStatus::inquiry;
    std::optional<qint64> unitPriceCents;
    std::optional<QString> notes;

    static OrderInput fromOrder(const Order& order);
    // Customer and part name trimmed; drawing number, material and notes trimmed with an empty
    // result becoming none; the rest as it is. The due date is a calendar date already.
    OrderInput normalized() const;
    // German message per failed field; empty when valid.
    QMap<OrderField, QString> validate() const;

    bool operator==(const OrderInput&) const = default;
    // Found only through the argument, so it hides no other qHash of the namespace.
    friend size_t qHash(const OrderInput& input, size_t seed = 0) { return hashOf(input, seed); }

private:
    static size_t hashOf(const OrderInput& input, size_t seed);
};

enum class DueUrgency { none, normal, soon, overdue };

struct DueInfo {
    QString label;
    DueUrgency urgency = DueUrgency::none;
    std::optional<QString> tooltip;

    static DueInfo of(const Order& order, const QDateTime& now);

    bool operator==(const DueInfo&) const = default;
};

} // namespace tervix

// Every member moves by copying its bytes (Qt's implicitly shared types, std::optional of them,
// plain values), so a growing QList<Order> moves its items with one realloc instead of moving and
// destroying them one by one.
Q_DECLARE_TYPEINFO(tervix::Order, Q_RELOCATABLE_TYPE);
