#pragma once

// The values every phone-link message is made of, and their binary form. A value is null, a
// boolean, a signed 64-bit integer, a 64-bit floating-point number, a text, a byte array, a list
// of values or a map from texts to values that keeps the order of its entries. Integers and
// floating-point numbers stay distinct: 1.0 is never sent as 1.
//
// Encoding: one tag byte and a big-endian body (see docs/phone-link.md for the table). Lists and
// maps are shared when a value is copied, so wrapping a large result in a message costs nothing.

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <initializer_list>
#include <limits>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

namespace tervix {

class LinkValue;
class LinkMap;
using LinkList = std::vector<LinkValue>;

class LinkValue {
public:
    enum class Kind { null, boolean, integer, real, text, bytes, list, map };

    LinkValue() = default;
    LinkValue(std::nullptr_t) {}
    LinkValue(bool value) : _value(value) {}
    LinkValue(int value) : _value(qint64(value)) {}
    LinkValue(long value) : _value(qint64(value)) {}
    LinkValue(qint64 value) : _value(value) {}
    LinkValue(double value) : _value(value) {}
    LinkValue(QString value) : _value(std::move(value)) {}
    LinkValue(QByteArray value) : _value(std::move(value)) {}
    LinkValue(LinkList value);
    LinkValue(LinkMap value);
    // A C string would silently become a boolean: texts are always QStrings.
    LinkValue(const char*) = delete;

    Kind kind() const { return Kind(_value.index()); }
    bool isNull() const { return kind() == Kind::null; }

    // The value when it is of that kind, else nullptr.
    const bool* asBool() const { return std::get_if<bool>(&_value); }
    const qint64* asInt() const { return std::get_if<qint64>(&_value); }
    const double* asReal() const { return std::get_if<double>(&_value); }
    const QString* asText() const { return std::get_if<QString>(&_value); }
    const QByteArray* asBytes() const { return std::get_if<QByteArray>(&_value); }
    const LinkList* asList() const;
    const LinkMap* asMap() const;

    // The name of the kind, for messages ("Text", "Liste", …).
    QString typeName() const;

    // Deep equality; floating-point numbers compare by their bits, so NaN equals itself.
    bool operator==(const LinkValue& other) const;

private:
    std::variant<std::monostate, bool, qint64, double, QString, QByteArray,
                 std::shared_ptr<const LinkList>, std::shared_ptr<const LinkMap>>
        _value;
};

// A map with text keys in insertion order. Setting a key that exists replaces its value in
// place, as the phone app's maps do.
class LinkMap {
public:
    using Entry = std::pair<QString, LinkValue>;

    LinkMap() = default;
    LinkMap(std::initializer_list<Entry> entries);

    void insert(const QString& key, LinkValue value);
    // The value of the key, or nullptr.
    const LinkValue* find(const QString& key) const;
    bool contains(const QString& key) const { return find(key) != nullptr; }
    // The value of the key, null when absent.
    LinkValue value(const QString& key) const;

    qsizetype size() const { return qsizetype(_entries.size()); }
    bool isEmpty() const { return _entries.empty(); }
    const std::vector<Entry>& entries() const { return _entries; }
    std::vector<Entry>::const_iterator begin() const { return _entries.begin(); }
    std::vector<Entry>::const_iterator end() const { return _entries.end(); }

    // Same entries in the same order.
    bool operator==(const LinkMap& other) const { return _entries == other._entries; }

private:
    std::vector<Entry> _entries;
    // Built once a map grows past a few entries, so a long map from outside stays linear.
    QHash<QString, qsizetype> _index;
};

class ValueCodec {
public:
    // Lists and maps nested deeper than this are refused in both directions, so a hostile
    // message cannot exhaust the stack.
    static constexpr int maxDepth = 64;

    // Throws LinkArgumentError "Nicht übertragbar: …" for a value that has no binary form (a
    // text or collection beyond 2^32 - 1 bytes or entries, or nesting deeper than maxDepth).
    static QByteArray encode(const LinkValue& value);
    // The number of bytes encode() gives, and the encoding written to `out`, which must have
    // room for exactly that many bytes.
    static qint64 encodedSize(const LinkValue& value);
    static void encodeInto(const LinkValue& value, char* out);

    // A byte array that encodeInto left where it is: its `length` bytes at `data` belong at
    // `offset` of the output.
    struct Bulk {
        qint64 offset = 0;
        const char* data = nullptr;
        qint64 length = 0;
    };
    // Like encodeInto, but the bytes of every byte array of at least `bulkFrom` bytes are not
    // copied: their place in `out` stays unwritten and they are listed in `bulks` in output
    // order (pointing into `value`, which must outlive them), so that a sealer can read them
    // from where they are.
    static void encodeInto(const LinkValue& value, char* out, qint64 bulkFrom,
                           std::vector<Bulk>& bulks);

    // Exactly one value; throws LinkFormatError "Daten zu kurz", "Daten zu lang", "Schlüssel",
    // "Unbekannter Typ <n>", "Ungültiges UTF-8", "Zu tief verschachtelt" or, beyond maxValues
    // values in all (every element and key counts), "Zu viele Werte".
    static LinkValue decode(QByteArrayView bytes,
                            qint64 maxValues = std::numeric_limits<qint64>::max());
};

} // namespace tervix
