#pragma once

// Typed access to the tables: a row type per table (one field per column, value equality), a
// companion per table (one Value per column: absent, or present with a value, which is null
// only for a nullable column) and Table<Row, Companion> with select / insert / update / exists
// that run on the worker.
//
// A row type names each column once, beside its field:
//     static constexpr auto columns() {
//         return std::make_tuple(column("id", &PartRow::id), column("name", &PartRow::name), …);
//     }
// A companion pairs each of its values with the row field whose column it writes, so it never
// repeats a column name:
//     static constexpr auto fields() {
//         return std::make_tuple(slot(&PartRow::id, &PartsCompanion::id), …);
//     }
// Types, NULL rules and defaults are the table descriptions of schema.h.

#include "core/database/database_errors.h"
#include "core/database/date_time_codec.h"
#include "core/database/sql_connection.h"
#include "core/database/table_info.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace tervix {

// A companion value: absent (the column is not written) or present. For a nullable column T is
// std::optional<X>, and a present std::nullopt writes NULL.
template <typename T> class Value {
public:
    Value() = default;
    Value(T value) : _value(std::move(value)) {} // NOLINT: a value reads as present
    static Value absent() { return Value(); }
    bool present() const { return _value.has_value(); }
    const T& value() const { return *_value; }
    bool operator==(const Value&) const = default;

private:
    std::optional<T> _value;
};

// Present NULL for a nullable column: Value<std::optional<QString>>(null).
inline constexpr std::nullopt_t null = std::nullopt;

// One column of a row type: its SQL name and the field that holds it.
template <typename Row, typename T> struct Column {
    const char* name;
    T Row::*field;
};

template <typename Row, typename T>
constexpr Column<Row, T> column(const char* name, T Row::*field) {
    return {name, field};
}

// One value of a companion: the row field whose column it writes, and the companion's member.
template <typename Row, typename Companion, typename T> struct Slot {
    T Row::*column;
    Value<T> Companion::*member;
};

template <typename Row, typename Companion, typename T>
constexpr Slot<Row, Companion, T> slot(T Row::*column, Value<T> Companion::*member) {
    return {column, member};
}

// How one field type is read from a statement and bound as an argument.
template <typename T> struct ColumnCodec;

// A codec whose values are read from text has fromUtf8(QByteArrayView) (see ReadFromText).
template <> struct ColumnCodec<QString> {
    static QString fromUtf8(QByteArrayView text) { return QString::fromUtf8(text); }
    static QString read(const SqlCursor& c, int i) { return fromUtf8(c.utf8(i)); }
    static QVariant toSql(const QString& v) { return v; }
};

template <> struct ColumnCodec<qint64> {
    static qint64 read(const SqlCursor& c, int i) { return c.int64(i); }
    static QVariant toSql(qint64 v) { return v; }
};

template <> struct ColumnCodec<bool> {
    static bool read(const SqlCursor& c, int i) { return c.int64(i) != 0; }
    static QVariant toSql(bool v) { return qint64(v ? 1 : 0); }
};

template <> struct ColumnCodec<QDateTime> {
    static QDateTime read(const SqlCursor& c, int i) { return fromUtf8(c.utf8(i)); }
    static QDateTime fromUtf8(QByteArrayView text) {
        const auto value = decodeDateTimeUtf8(text);
        if (!value)
            throw DatabaseStateException(
                QStringLiteral("„%1“ ist keine gültige Zeitangabe.").arg(QString::fromUtf8(text)));
        return *value;
    }
    static QVariant toSql(const QDateTime& v) { return encodeDateTime(v); }
};

// Values read from text: a column of them is asked for once for both its NULL and its text.
template <typename T>
concept ReadFromText = requires(QByteArrayView text) {
    ColumnCodec<T>::fromUtf8(text);
};

template <typename T> struct ColumnCodec<std::optional<T>> {
    static std::optional<T> read(const SqlCursor& c, int i) {
        if constexpr (ReadFromText<T>) {
            const std::optional<QByteArrayView> text = c.utf8OrNull(i);
            if (!text)
                return std::nullopt;
            return ColumnCodec<T>::fromUtf8(*text);
        } else {
            if (c.isNull(i))
                return std::nullopt;
            return ColumnCodec<T>::read(c, i);
        }
    }
    static QVariant toSql(const std::optional<T>& v) {
        return v ? ColumnCodec<T>::toSql(*v) : QVariant();
    }
};

template <typename T> struct IsOptional : std::false_type {};
template <typename T> struct IsOptional<std::optional<T>> : std::true_type {};

namespace detail {

template <typename Tuple, typename F> void forEachOf(const Tuple& tuple, F&& f) {
    std::apply([&](const auto&... each) { (f(each), ...); }, tuple);
}

// The SQL name of the column that a row field holds.
template <typename Row, typename T> const char* columnOf(T Row::*field) {
    const char* name = nullptr;
    forEachOf(Row::columns(), [&](const auto& c) {
        if constexpr (std::is_same_v<decltype(c.field), T Row::*>) {
            if (c.field == field)
                name = c.name;
        }
    });
    return name;
}

} // namespace detail

// What every companion offers; Row is the table's row type.
template <typename Companion, typename RowT> struct CompanionBase {
    using Row = RowT;

    bool operator==(const CompanionBase&) const { return true; }
    // The present values, by column name.
    QList<std::pair<QString, QVariant>> toColumns() const {
        QList<std::pair<QString, QVariant>> columns;
        detail::forEachOf(Companion::fields(), [&](const auto& s) {
            const auto& v = self().*(s.member);
            if (v.present())
                columns.append({QLatin1String(detail::columnOf(s.column)),
                                ColumnCodec<std::decay_t<decltype(v.value())>>::toSql(v.value())});
        });
        return columns;
    }
    // New companion: the other's present values replace this one's.
    Companion copyWith(const Companion& other) const {
        Companion result = self();
        detail::forEachOf(Companion::fields(), [&](const auto& s) {
            if ((other.*(s.member)).present())
                result.*(s.member) = other.*(s.member);
        });
        return result;
    }

private:
    const Companion& self() const { return static_cast<const Companion&>(*this); }
};

// A table of the schema with its row and companion types. Every method runs on the worker (in
// a function given to AppDatabase::run or transaction); AppDatabase offers the same as futures.
// `where` is the SQL after WHERE, `tail` the SQL after FROM; their values are always bound.
template <typename RowT, typename CompanionT> class Table {
public:
    using Row = RowT;
    using Companion = CompanionT;
    static_assert(std::is_same_v<typename Companion::Row, Row>);

    explicit Table(const TableInfo& (*info)()) : _info(info) {}
    const TableInfo& info() const { return _info(); }
    const QString& name() const { return info().name; }

    // Checks the companion (every required column present), then inserts its present values.
    void insert(SqlConnection& c, const Companion& companion) const {
        insertColumns(c, companion.toColumns());
    }
    // The same, taking the companion: its values are let go as they are bound, so a large text
    // is held once on its way into the row, not also by the companion.
    void insert(SqlConnection& c, Companion&& companion) const {
        auto values = companion.toColumns();
        companion = Companion();
        insertColumns(c, std::move(values));
    }

    // Updates only the companion's present columns of the rows matching the condition; returns
    // the number of rows changed.
    int update(SqlConnection& c, const Companion& companion, const QString& where,
               const SqlArgs& whereArgs = {}) const {
        const auto values = companion.toColumns();
        if (values.isEmpty())
            return 0;
        QStringList sets;
        SqlArgs args;
        for (const auto& [column, value] : values) {
            sets.append(quoted(column) + QStringLiteral(" = ?"));
            args.append(value);
        }
        args.append(whereArgs);
        return c.execute(QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                             .arg(quoted(name()), sets.join(QStringLiteral(", ")), where),
                         args);
    }

    // Decodes every row of the table that the tail selects straight from the statement and
    // hands it to onRow, in the statement's order.
    template <typename F>
    void forEach(SqlConnection& c, const QString& tail, const SqlArgs& args, F&& onRow) const {
        c.forEach(selectStatement(tail), args,
                  [&](const SqlCursor& cursor) { onRow(readOne(cursor)); });
    }

    // The same with each row's rowid (as the update hook reports it): onRow(Row&&, qint64).
    template <typename F>
    void forEachWithRowId(SqlConnection& c, const QString& tail, const SqlArgs& args,
                          F&& onRow) const {
        QStringList columns = ownColumns();
        const int rowIdIndex = int(columns.size());
        columns.append(QStringLiteral("rowid"));
        c.forEach(selectStatement(columns, tail), args, [&](const SqlCursor& cursor) {
            onRow(readOne(cursor), cursor.int64(rowIdIndex));
        });
    }

    QList<Row> select(SqlConnection& c, const QString& tail = {}, const SqlArgs& args = {}) const {
        QList<Row> rows;
        forEach(c, tail, args, [&](Row&& row) { rows.append(std::move(row)); });
        return rows;
    }

    // Reads only the given fields' columns, in that order; the rows' other fields keep their
    // defaults. For reads that need a few columns of many rows, and for reads of a table that
    // does not have every column yet (inside a schema upgrade).
    template <typename F, typename... T>
    void forEachOnly(SqlConnection& c, const QString& tail, const SqlArgs& args, F&& onRow,
                     T Row::*... fields) const {
        const QStringList columns{quoted(QLatin1String(detail::columnOf(fields)))...};
        c.forEach(selectStatement(columns, tail), args, [&](const SqlCursor& cursor) {
            Row row;
            int index = 0;
            (readField(cursor, index++, row, fields), ...);
            onRow(std::move(row));
        });
    }

    template <typename... T>
    QList<Row> selectOnly(SqlConnection& c, const QString& tail, const SqlArgs& args,
                          T Row::*... fields) const {
        QList<Row> rows;
        forEachOnly(
            c, tail, args, [&](Row&& row) { rows.append(std::move(row)); }, fields...);
        return rows;
    }

    // The one row the condition selects; none when there is none.
    std::optional<Row> selectOne(SqlConnection& c, const QString& where,
                                 const SqlArgs& args = {}) const {
        std::optional<Row> found;
        forEach(c, QStringLiteral("WHERE ") + where + QStringLiteral(" LIMIT 1"), args,
                [&](Row&& row) { found = std::move(row); });
        return found;
    }

    // True when a row matches the condition (without one: when the table has a row).
    bool exists(SqlConnection& c, const QString& where = {}, const SqlArgs& args = {}) const {
        QString sql = QStringLiteral("SELECT 1 FROM ") + quoted(name());
        if (!where.isEmpty())
            sql += QStringLiteral(" WHERE ") + where;
        return c.selectValue(sql + QStringLiteral(" LIMIT 1"), args).has_value();
    }

    // The number of rows the condition selects (without one: all rows).
    qint64 count(SqlConnection& c, const QString& where = {}, const SqlArgs& args = {}) const {
        QString sql = QStringLiteral("SELECT count(*) FROM ") + quoted(name());
        if (!where.isEmpty())
            sql += QStringLiteral(" WHERE ") + where;
        return c.selectValue(sql, args).value_or(QVariant(0)).toLongLong();
    }

private:
    void insertColumns(SqlConnection& c, QList<std::pair<QString, QVariant>> values) const {
        for (const ColumnInfo& column : info().columns) {
            if (!column.required())
                continue;
            const bool given = std::any_of(values.cbegin(), values.cend(), [&](const auto& value) {
                return value.first == column.name;
            });
            if (!given)
                throw InvalidDataException(name(), column.field,
                                           QStringLiteral("Pflichtwert fehlt"));
        }
        QStringList columns, marks;
        SqlArgs args;
        args.reserve(values.size());
        for (auto& [column, value] : values) {
            columns.append(quoted(column));
            marks.append(QStringLiteral("?"));
            args.append(std::move(value));
        }
        values.clear();
        c.execute(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                      .arg(quoted(name()), columns.join(QStringLiteral(", ")),
                           marks.join(QStringLiteral(", "))),
                  std::move(args));
    }

    static QString quoted(const QString& name) {
        return QLatin1Char('"') + name + QLatin1Char('"');
    }

    QString selectStatement(const QStringList& columns, const QString& tail) const {
        QString sql = QStringLiteral("SELECT %1 FROM %2")
                          .arg(columns.join(QStringLiteral(", ")), quoted(name()));
        if (!tail.isEmpty())
            sql += QLatin1Char(' ') + tail;
        return sql;
    }

    static QStringList ownColumns() {
        QStringList columns;
        detail::forEachOf(Row::columns(),
                          [&](const auto& c) { columns.append(quoted(QLatin1String(c.name))); });
        return columns;
    }

    // SELECT with the row's own columns in their order, so each is read by its position.
    QString selectStatement(const QString& tail) const {
        return selectStatement(ownColumns(), tail);
    }

    template <typename T>
    void readField(const SqlCursor& cursor, int index, Row& row, T Row::*field) const {
        if constexpr (IsOptional<T>::value) {
            row.*field = ColumnCodec<T>::read(cursor, index);
        } else if constexpr (ReadFromText<T>) {
            const std::optional<QByteArrayView> text = cursor.utf8OrNull(index);
            if (!text)
                throwEmpty(field);
            row.*field = ColumnCodec<T>::fromUtf8(*text);
        } else {
            if (cursor.isNull(index))
                throwEmpty(field);
            row.*field = ColumnCodec<T>::read(cursor, index);
        }
    }

    template <typename T> [[noreturn]] void throwEmpty(T Row::*field) const {
        throw DatabaseStateException(
            QStringLiteral("Die Spalte %1.%2 ist leer, darf es aber nicht sein.")
                .arg(name(), QLatin1String(detail::columnOf(field))));
    }

    Row readOne(const SqlCursor& cursor) const {
        Row row;
        int index = 0;
        detail::forEachOf(Row::columns(),
                          [&](const auto& c) { readField(cursor, index++, row, c.field); });
        return row;
    }

    const TableInfo& (*_info)();
};

// Items with the rowid of each, ascending by rowid.
template <typename T> struct RowIdList {
    QList<T> items;
    QList<qint64> rowIds;
};

// Reads the rows of the table that match `condition` (SQL after WHERE; empty: every row) in
// rowid order, each mapped with map(Row&&): all of them, or only those among `rowIds` (ascending)
// when given.
template <typename R, typename C, typename Map>
auto readRowIdList(SqlConnection& c, const Table<R, C>& table, const QString& condition,
                   const QList<qint64>* rowIds, const Map& map)
    -> RowIdList<std::invoke_result_t<const Map&, R&&>> {
    RowIdList<std::invoke_result_t<const Map&, R&&>> result;
    QStringList where;
    if (!condition.isEmpty())
        where.append(QStringLiteral("(") + condition + QStringLiteral(")"));
    SqlArgs args;
    if (rowIds) {
        if (rowIds->isEmpty())
            return result;
        QStringList marks;
        for (const qint64 rowId : *rowIds) {
            marks.append(QStringLiteral("?"));
            args.append(rowId);
        }
        where.append(QStringLiteral("rowid IN (") + marks.join(QLatin1Char(',')) +
                     QStringLiteral(")"));
    }
    QString tail;
    if (!where.isEmpty())
        tail = QStringLiteral("WHERE ") + where.join(QStringLiteral(" AND ")) + QLatin1Char(' ');
    tail += QStringLiteral("ORDER BY rowid");
    table.forEachWithRowId(c, tail, args, [&](R&& row, qint64 rowId) {
        result.items.append(map(std::move(row)));
        result.rowIds.append(rowId);
    });
    return result;
}

} // namespace tervix
