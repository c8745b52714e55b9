#pragma once

// Untyped results: one row of a query with its column names, values as QVariant (NULL is an
// invalid QVariant, INTEGER qint64, REAL double, TEXT QString, BLOB QByteArray).

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>

namespace tervix {

// Arguments of a statement, bound in order to its parameters. A QDateTime is bound as its
// stored text (date_time_codec.h), a QDate as yyyy-MM-dd, a bool as 0 or 1.
using SqlArgs = QVariantList;

class SqlRow {
public:
    SqlRow() = default;
    SqlRow(std::shared_ptr<const QStringList> columns, QVariantList values)
        : _columns(std::move(columns)), _values(std::move(values)) {}

    const QStringList& columns() const;
    const QVariantList& values() const { return _values; }
    QVariant value(int index) const { return _values.value(index); }
    bool contains(const QString& column) const { return columns().contains(column); }
    // The value of the named column; throws DatabaseStateException for an unknown column.
    QVariant value(const QString& column) const;

    bool operator==(const SqlRow& other) const {
        return columns() == other.columns() && _values == other._values;
    }

private:
    std::shared_ptr<const QStringList> _columns;
    QVariantList _values;
};

using SqlRows = QList<SqlRow>;

} // namespace tervix
