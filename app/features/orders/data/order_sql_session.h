#pragma once

// The few things the order code needs of the database connection while it runs inside a
// transaction on the database worker: statements with bound values, rows as value lists in the
// order of the selected columns. Every value is bound; no text is ever pasted into SQL.

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tervix {

class OrderSqlSession {
public:
    virtual ~OrderSqlSession() = default;
    // Runs a query and returns every row; values are null, qint64, double, QString or QByteArray.
    virtual std::vector<QVariantList> select(const QString& sql,
                                             const QVariantList& params = {}) = 0;
    // Runs a statement and returns the number of rows it changed.
    virtual qint64 execute(const QString& sql, const QVariantList& params = {}) = 0;
};

// A failure of an order operation with a German message for the user.
class OrderException : public std::runtime_error {
public:
    explicit OrderException(const QString& message)
        : std::runtime_error(message.toStdString()), _message(message) {}
    const QString& message() const { return _message; }

private:
    QString _message;
};

// Date-time columns: a local value as ISO-8601 text with milliseconds, a blank and its offset
// from UTC (2025-03-14T08:15:30.000 +01:00); an offset with a seconds part cannot be written.
QString dateTimeColumnText(const QDateTime& value);
// Text ending in an offset is a local value; any other text is read as UTC.
QDateTime dateTimeFromColumn(const QString& text);

// Null for none, else the value.
inline QVariant optionalValue(const std::optional<QString>& value) {
    return value ? QVariant(*value) : QVariant();
}
inline QVariant optionalValue(const std::optional<qint64>& value) {
    return value ? QVariant(*value) : QVariant();
}
inline std::optional<QString> optionalText(const QVariant& value) {
    if (value.isNull())
        return std::nullopt;
    return value.toString();
}

} // namespace tervix
