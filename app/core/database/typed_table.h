#pragma once

// Typed access to the tables: row values (one field per column, value equality, JSON map and
// text form), companions (one optional value per column: absent, or present with a value, which
// is null only for a nullable column) and Table<Row, Companion> with insert / update / select
// that run on the worker.
//
// A row or companion class lists its fields once:
//     static constexpr auto fields() { return std::make_tuple(field("id", &OrderRow::id), ...); }
// The column descriptions (types, NULL rules, defaults) are the TableInfo of schema.h.

#include "core/database/database_errors.h"
#include "core/database/date_time_codec.h"
#include "core/database/sql_connection.h"
#include "core/database/table_info.h"

#include <QDateTime>
#include <QHash>
#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <tuple>
#include <utility>

namespace tervix {

// The names of an enumeration stored by name, in declaration order:
//     template <> struct EnumNames<MailState> { static constexpr const char* type = "MailState";
//         static const QStringList& names(); static MailState from(int); static int
//         index(MailState); };
template <typename E> struct EnumNames;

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

template <typename Owner, typename T> struct Field {
    const char* column;
    const char* name;
    T Owner::*member;
};

template <typename Owner, typename T>
constexpr Field<Owner, T> field(const char* column, const char* name, T Owner::*member) {
    return {column, name, member};
}

// How one field type meets SQL, JSON and the text form.
template <typename T, typename = void> struct ColumnCodec;

template <> struct ColumnCodec<QString> {
    static QString read(const SqlCursor& c, int i) { return c.text(i); }
    static QVariant toSql(const QString& v) { return v; }
    static nlohmann::ordered_json toJson(const QString& v) { return v.toStdString(); }
    static QString toText(const QString& v) { return v; }
};

template <> struct ColumnCodec<qint64> {
    static qint64 read(const SqlCursor& c, int i) { return c.int64(i); }
    static QVariant toSql(qint64 v) { return v; }
    static nlohmann::ordered_json toJson(qint64 v) { return v; }
    static QString toText(qint64 v) { return QString::number(v); }
};

template <> struct ColumnCodec<bool> {
    static bool read(const SqlCursor& c, int i) { return c.int64(i) != 0; }
    static QVariant toSql(bool v) { return qint64(v ? 1 : 0); }
    static nlohmann::ordered_json toJson(bool v) { return v; }
    static QString toText(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }
};

template <> struct ColumnCodec<QDateTime> {
    static QDateTime read(const SqlCursor& c, int i) {
        const QString text = c.text(i);
        const auto value = decodeDateTime(text);
        if (!value)
            throw DatabaseStateException(
                QStringLiteral("„%1“ ist keine gültige Zeitangabe.").arg(text));
        return *value;
    }
    static QVariant toSql(const QDateTime& v) { return encodeDateTime(v); }
    static nlohmann::ordered_json toJson(const QDateTime& v) { return v.toMSecsSinceEpoch(); }
    static QString toText(const QDateTime& v) { return encodeDateTime(v); }
};

template <typename E> struct ColumnCodec<E, std::void_t<decltype(EnumNames<E>::type)>> {
    static E read(const SqlCursor& c, int i) {
        const QString text = c.text(i);
        const int index = EnumNames<E>::names().indexOf(text);
        if (index < 0)
            throw DatabaseStateException(QStringLiteral("„%1“ ist kein Wert von %2.")
                                             .arg(text, QLatin1String(EnumNames<E>::type)));
        return EnumNames<E>::from(index);
    }
    static QString name(E v) { return EnumNames<E>::names().at(EnumNames<E>::index(v)); }
    static QVariant toSql(E v) { return name(v); }
    static nlohmann::ordered_json toJson(E v) { return name(v).toStdString(); }
    static QString toText(E v) {
        return QLatin1String(EnumNames<E>::type) + QLatin1Char('.') + name(v);
    }
};

template <typename T> struct ColumnCodec<std::optional<T>> {
    static std::optional<T> read(const SqlCursor& c, int i) {
        if (c.isNull(i))
            return std::nullopt;
        return ColumnCodec<T>::read(c, i);
    }
    static QVariant toSql(const std::optional<T>& v) {
        return v ? ColumnCodec<T>::toSql(*v) : QVariant();
    }
    static nlohmann::ordered_json toJson(const std::optional<T>& v) {
        return v ? ColumnCodec<T>::toJson(*v) : nlohmann::ordered_json();
    }
    static QString toText(const std::optional<T>& v) {
        return v ? ColumnCodec<T>::toText(*v) : QStringLiteral("null");
    }
};

template <typename T> struct IsOptional : std::false_type {};
template <typename T> struct IsOptional<std::optional<T>> : std::true_type {};

namespace detail {
template <typename Tuple, typename F> void forEachField(const Tuple& fields, F&& f) {
    std::apply([&](const auto&... each) { (f(each), ...); }, fields);
}
inline size_t hashOf(const QString& v, size_t seed) {
    return ::qHash(v, seed);
}
inline size_t hashOf(qint64 v, size_t seed) {
    return ::qHash(v, seed);
}
inline size_t hashOf(bool v, size_t seed) {
    return ::qHash(v, seed);
}
inline size_t hashOf(const QDateTime& v, size_t seed) {
    return ::qHash(v, seed);
}
template <typename E, typename = std::enable_if_t<std::is_enum_v<E> || std::is_class_v<E>>>
size_t hashOf(const E& v, size_t seed) {
    return ::qHash(EnumNames<E>::index(v), seed);
}
template <typename T> size_t hashOf(const std::optional<T>& v, size_t seed) {
    return v ? hashOf(*v, seed) : ::qHash(-1, seed);
}
} // namespace detail

// Helpers every row class gets through RowBase<Row>.
template <typename Row> struct RowBase {
    // The base holds no data; the row's defaulted == compares the fields.
    bool operator==(const RowBase&) const { return true; }
    // Column values for a write: every field under its column name, leaving out nullable fields
    // that hold null.
    QList<std::pair<QString, QVariant>> toColumns() const {
        QList<std::pair<QString, QVariant>> columns;
        detail::forEachField(Row::fields(), [&](const auto& f) {
            const auto& v = self().*(f.member);
            using T = std::decay_t<decltype(v)>;
            if constexpr (IsOptional<T>::value) {
                if (!v)
                    return;
            }
            columns.append({QLatin1String(f.column), ColumnCodec<T>::toSql(v)});
        });
        return columns;
    }
    // Keys are the field names; date-times as milliseconds since the epoch, enumerations by name.
    nlohmann::ordered_json toJson() const {
        nlohmann::ordered_json json = nlohmann::ordered_json::object();
        detail::forEachField(Row::fields(), [&](const auto& f) {
            const auto& v = self().*(f.member);
            json[f.name] = ColumnCodec<std::decay_t<decltype(v)>>::toJson(v);
        });
        return json;
    }
    // "OrderRow(id: …, createdAt: …, …)"
    QString toString() const {
        QStringList parts;
        detail::forEachField(Row::fields(), [&](const auto& f) {
            const auto& v = self().*(f.member);
            parts.append(QLatin1String(f.name) + QStringLiteral(": ") +
                         ColumnCodec<std::decay_t<decltype(v)>>::toText(v));
        });
        return QLatin1String(Row::className) + QLatin1Char('(') + parts.join(QStringLiteral(", ")) +
               QLatin1Char(')');
    }
    friend size_t qHash(const Row& row, size_t seed = 0) {
        detail::forEachField(Row::fields(),
                             [&](const auto& f) { seed = detail::hashOf(row.*(f.member), seed); });
        return seed;
    }

private:
    const Row& self() const { return static_cast<const Row&>(*this); }
};

// Helpers every companion class gets through CompanionBase<Companion>.
template <typename Companion> struct CompanionBase {
    bool operator==(const CompanionBase&) const { return true; }
    // The present values, by column name.
    QList<std::pair<QString, QVariant>> toColumns() const {
        QList<std::pair<QString, QVariant>> columns;
        detail::forEachField(Companion::fields(), [&](const auto& f) {
            const auto& v = self().*(f.member);
            if (v.present())
                columns.append({QLatin1String(f.column),
                                ColumnCodec<std::decay_t<decltype(v.value())>>::toSql(v.value())});
        });
        return columns;
    }
    // Names of the fields whose columns the companion leaves absent.
    QStringList absentFields() const {
        QStringList absent;
        detail::forEachField(Companion::fields(), [&](const auto& f) {
            if (!(self().*(f.member)).present())
                absent.append(QLatin1String(f.name));
        });
        return absent;
    }
    // "OrdersCompanion(id: Value(…), …, rowid: Value.absent())"
    QString toString() const {
        QStringList parts;
        detail::forEachField(Companion::fields(), [&](const auto& f) {
            const auto& v = self().*(f.member);
            parts.append(QLatin1String(f.name) + QStringLiteral(": ") +
                         (v.present() ? QStringLiteral("Value(") +
                                            ColumnCodec<std::decay_t<decltype(v.value())>>::toText(
                                                v.value()) +
                                            QLatin1Char(')')
                                      : QStringLiteral("Value.absent()")));
        });
        parts.append(QStringLiteral("rowid: Value.absent()"));
        return QLatin1String(Companion::className) + QLatin1Char('(') +
               parts.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    // New companion: the other's present values replace this one's.
    Companion copyWith(const Companion& other) const {
        Companion result = self();
        detail::forEachField(Companion::fields(), [&](const auto& f) {
            if ((other.*(f.member)).present())
                result.*(f.member) = other.*(f.member);
        });
        return result;
    }

private:
    const Companion& self() const { return static_cast<const Companion&>(*this); }
};

// A table of the schema with its row and companion classes. All methods taking a SqlConnection
// run on the worker; AppDatabase offers the same as futures.
template <typename RowT, typename CompanionT> class Table {
public:
    using Row = RowT;
    using Companion = CompanionT;

    explicit Table(const TableInfo& (*info)()) : _info(info) {}
    const TableInfo& info() const { return _info(); }
    const QString& name() const { return info().name; }

    // Checks the companion (every required column present), then inserts its present values.
    void insert(SqlConnection& c, const Companion& companion) const {
        const auto values = companion.toColumns();
        const QStringList absent = companion.absentFields();
        for (const ColumnInfo& column : info().columns) {
            if (column.required() && absent.contains(column.field))
                throw InvalidDataException(name(), column.field,
                                           QStringLiteral("Pflichtwert fehlt"));
        }
        QStringList columns, marks;
        SqlArgs args;
        for (const auto& [column, value] : values) {
            columns.append(QLatin1Char('"') + column + QLatin1Char('"'));
            marks.append(QStringLiteral("?"));
            args.append(value);
        }
        c.execute(
            QStringLiteral("INSERT INTO \"%1\" (%2) VALUES (%3)")
                .arg(name(), columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
            args);
    }
    // Updates only the companion's present columns of the rows matching the condition (SQL
    // after WHERE, with its own bound arguments); returns the number of rows changed.
    int update(SqlConnection& c, const Companion& companion, const QString& where,
               const SqlArgs& whereArgs = {}) const {
        const auto values = companion.toColumns();
        if (values.isEmpty())
            return 0;
        QStringList sets;
        SqlArgs args;
        for (const auto& [column, value] : values) {
            sets.append(QLatin1Char('"') + column + QStringLiteral("\" = ?"));
            args.append(value);
        }
        args.append(whereArgs);
        return c.execute(QStringLiteral("UPDATE \"%1\" SET %2 WHERE %3")
                             .arg(name(), sets.join(QStringLiteral(", ")), where),
                         args);
    }
    // Rows of the table; `tail` follows FROM (e.g. "WHERE deleted_at IS NULL ORDER BY ...").
    QList<Row> select(SqlConnection& c, const QString& tail = {}, const SqlArgs& args = {}) const {
        return read(c, QStringLiteral("SELECT * FROM \"%1\" %2").arg(name(), tail), args);
    }
    // Rows from any query that yields this table's columns by name; with a prefix, the columns
    // are looked up as "<prefix>.<column>" (joins that alias their columns so).
    QList<Row> read(SqlConnection& c, const QString& sql, const SqlArgs& args = {},
                    const QString& prefix = {}) const {
        QList<Row> rows;
        std::array<int, std::tuple_size_v<decltype(Row::fields())>> indexes{};
        bool mapped = false;
        c.forEach(sql, args, [&](const SqlCursor& cursor) {
            if (!mapped) {
                size_t i = 0;
                detail::forEachField(Row::fields(), [&](const auto& f) {
                    const QString column =
                        prefix.isEmpty() ? QLatin1String(f.column)
                                         : prefix + QLatin1Char('.') + QLatin1String(f.column);
                    indexes[i++] = cursor.indexOf(column);
                });
                mapped = true;
            }
            rows.append(readOne(cursor, indexes));
        });
        return rows;
    }

private:
    template <typename Indexes> Row readOne(const SqlCursor& cursor, const Indexes& indexes) const {
        Row row;
        size_t i = 0;
        detail::forEachField(Row::fields(), [&](const auto& f) {
            using T = std::decay_t<decltype(row.*(f.member))>;
            const int index = indexes[i++];
            if (index < 0)
                throw DatabaseStateException(QStringLiteral("Die Spalte %1.%2 fehlt im Ergebnis.")
                                                 .arg(name(), QLatin1String(f.column)));
            if constexpr (!IsOptional<T>::value) {
                if (cursor.isNull(index))
                    throw DatabaseStateException(
                        QStringLiteral("Die Spalte %1.%2 ist leer, darf es aber nicht sein.")
                            .arg(name(), QLatin1String(f.column)));
            }
            row.*(f.member) = ColumnCodec<T>::read(cursor, index);
        });
        return row;
    }

    const TableInfo& (*_info)();
};

} // namespace tervix
