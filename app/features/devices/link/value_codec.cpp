/*
 * Turns a LinkValue tree into a compact tagged byte form and back. Encoding takes two passes:
 * sizeOf walks the tree, rejects what has no binary form and yields the exact length, then put
 * writes into a buffer of that length without any bounds check. Decoding runs through Reader,
 * which moves one position over the input and throws LinkFormatError on malformed data. Both
 * directions share the tags, the big-endian four-byte counts and the depth limit. LinkMap keeps
 * its entries in insertion order and adds a hash index once it outgrows a linear search.
 */
#include "features/devices/link/value_codec.h"

#include "features/devices/link/link_exception.h"

#include <QStringDecoder>
#include <QtEndian>
#include <bit>
#include <cstring>
#include <limits>

namespace tervix {

namespace {

// First byte of every encoded value. put writes these numbers and Reader::value switches on them,
// so changing one breaks the exchange with a peer that uses the present ones.
enum Tag : quint8 {
    tagNull = 0x00,
    tagTrue = 0x01,
    tagFalse = 0x02,
    tagInteger = 0x03,
    tagReal = 0x04,
    tagText = 0x05,
    tagBytes = 0x06,
    tagList = 0x07,
    tagMap = 0x08,
};

// Maps of at most this many entries are searched from the front; longer ones get an index.
constexpr qsizetype indexFrom = 8;
// Lengths and element counts travel as four bytes. sizeOf refuses anything larger, which is why
// the quint32 casts in the put functions lose nothing.
constexpr qint64 maxCount = std::numeric_limits<quint32>::max();

[[noreturn]] void notCarried(const QString& what) {
    throw LinkArgumentError(QStringLiteral("Nicht übertragbar: ") + what);
}

// Exact number of bytes put will write for the value, so the two must change together. The depth
// is 0 at the root and grows by one per container; a list or map at depth maxDepth is refused,
// while a scalar may still sit there. Example: a map with key "a" and integer 1 takes 5 for the
// map's tag and count, 5 + 1 for the key and 9 for the integer, 20 in all.
qint64 sizeOf(const LinkValue& value, int depth) {
    switch (value.kind()) {
    case LinkValue::Kind::null:
    case LinkValue::Kind::boolean:
        return 1;
    case LinkValue::Kind::integer:
    case LinkValue::Kind::real:
        return 9;
    case LinkValue::Kind::text: {
        const QString& text = *value.asText();
        qint64 bytes = 0;
        bool surrogates = false;
        // Counts UTF-8 bytes without converting: "Aé€" gives 1 + 2 + 3 = 6, so the value takes 11
        // with tag and count. Each half of a surrogate pair would count 3 here, 6 instead of 4,
        // hence the recount below.
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            surrogates = surrogates || QChar::isSurrogate(u);
            bytes += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
        }
        // Pairs take four bytes and a lone half its replacement: the encoder's own count.
        if (surrogates)
            bytes = text.toUtf8().size();
        if (bytes > maxCount)
            notCarried(value.typeName());
        return 5 + bytes;
    }
    case LinkValue::Kind::bytes: {
        const qint64 count = value.asBytes()->size();
        if (count > maxCount)
            notCarried(value.typeName());
        return 5 + count;
    }
    case LinkValue::Kind::list: {
        if (depth >= ValueCodec::maxDepth)
            notCarried(QStringLiteral("zu tief verschachtelt"));
        const LinkList& list = *value.asList();
        if (qint64(list.size()) > maxCount)
            notCarried(value.typeName());
        qint64 total = 5;
        for (const LinkValue& element : list)
            total += sizeOf(element, depth + 1);
        return total;
    }
    case LinkValue::Kind::map: {
        if (depth >= ValueCodec::maxDepth)
            notCarried(QStringLiteral("zu tief verschachtelt"));
        const LinkMap& map = *value.asMap();
        if (qint64(map.size()) > maxCount)
            notCarried(value.typeName());
        qint64 total = 5;
        for (const auto& [key, element] : map)
            total += sizeOf(LinkValue(key), depth + 1) + sizeOf(element, depth + 1);
        return total;
    }
    }
    notCarried(value.typeName());
}

// Writes the five-byte head of texts, byte arrays, lists and maps and returns the position behind
// it. Tag 0x05 with count 3 becomes 05 00 00 00 03.
char* putCount(char* out, quint8 tag, quint32 count) {
    *out++ = char(tag);
    qToBigEndian(count, out);
    return out + 4;
}

// Where byte arrays from a size on are left out of the output instead of copied.
struct BulkList {
    // Start of the whole output; the offsets in bulks are measured from here, not from the
    // enclosing value.
    const char* start;
    qint64 from;
    std::vector<ValueCodec::Bulk>* bulks;
};

char* put(char* out, const LinkValue& value, const BulkList* bulk);

char* putTextValue(char* out, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    out = putCount(out, tagText, quint32(utf8.size()));
    std::memcpy(out, utf8.constData(), std::size_t(utf8.size()));
    return out + utf8.size();
}

// Writes the value at out and returns the position just behind it, which is where the next sibling
// starts. It relies on sizeOf having accepted the same value: neither depth, counts nor room are
// checked again.
char* put(char* out, const LinkValue& value, const BulkList* bulk) {
    switch (value.kind()) {
    case LinkValue::Kind::null:
        *out++ = char(tagNull);
        return out;
    case LinkValue::Kind::boolean:
        *out++ = char(*value.asBool() ? tagTrue : tagFalse);
        return out;
    case LinkValue::Kind::integer:
        *out++ = char(tagInteger);
        qToBigEndian(*value.asInt(), out);
        return out + 8;
    case LinkValue::Kind::real:
        *out++ = char(tagReal);
        // The bit pattern is sent, so NaN payloads and the sign of zero survive the trip.
        qToBigEndian(std::bit_cast<quint64>(*value.asReal()), out);
        return out + 8;
    case LinkValue::Kind::text:
        return putTextValue(out, *value.asText());
    case LinkValue::Kind::bytes: {
        const QByteArray& bytes = *value.asBytes();
        out = putCount(out, tagBytes, quint32(bytes.size()));
        // A bulk array still gets its head, and its space is skipped but left unwritten. With a
        // threshold of 1000, a lone array of 1000 bytes writes 5 bytes, records offset 5 and
        // returns out + 1005. The recorded pointer borrows the value's own data, so the value must
        // outlive its use.
        if (bulk && bytes.size() >= bulk->from)
            bulk->bulks->push_back({out - bulk->start, bytes.constData(), bytes.size()});
        else
            std::memcpy(out, bytes.constData(), std::size_t(bytes.size()));
        return out + bytes.size();
    }
    case LinkValue::Kind::list: {
        const LinkList& list = *value.asList();
        out = putCount(out, tagList, quint32(list.size()));
        for (const LinkValue& element : list)
            out = put(out, element, bulk);
        return out;
    }
    case LinkValue::Kind::map: {
        const LinkMap& map = *value.asMap();
        out = putCount(out, tagMap, quint32(map.size()));
        for (const auto& [key, element] : map) {
            out = putTextValue(out, key);
            out = put(out, element, bulk);
        }
        return out;
    }
    }
    return out;
}

// Reads values front to back from a view it does not own. Each read checks with need() before
// touching bytes and then moves _position past them; a failure throws and leaves no partial
// result.
class Reader {
public:
    Reader(QByteArrayView bytes, qint64 maxValues) : _bytes(bytes), _valuesLeft(maxValues) {}

    bool atEnd() const { return _position == _bytes.size(); }

    LinkValue value(int depth) {
        need(1);
        // Containers, elements and map keys each use up one. With a limit of 3, a list of two
        // integers passes and a list of three throws at its last element.
        if (--_valuesLeft < 0)
            throw LinkFormatError(QStringLiteral("Zu viele Werte"));
        const quint8 tag = quint8(_bytes[_position++]);
        switch (tag) {
        case tagNull:
            return LinkValue();
        case tagTrue:
            return LinkValue(true);
        case tagFalse:
            return LinkValue(false);
        case tagInteger: {
            need(8);
            const qint64 v = qFromBigEndian<qint64>(_bytes.data() + _position);
            _position += 8;
            return LinkValue(v);
        }
        case tagReal: {
            need(8);
            const quint64 bits = qFromBigEndian<quint64>(_bytes.data() + _position);
            _position += 8;
            return LinkValue(std::bit_cast<double>(bits));
        }
        case tagText:
            return LinkValue(text());
        case tagBytes: {
            const qint64 count = length();
            need(count);
            // Copies the bytes, so the decoded value does not depend on the input buffer.
            QByteArray bytes(_bytes.data() + _position, qsizetype(count));
            _position += count;
            return LinkValue(std::move(bytes));
        }
        case tagList: {
            const qint64 count = length();
            enter(depth);
            LinkList list;
            // Every element takes at least one byte: never reserve more than could follow.
            list.reserve(std::size_t(qMin(qMin(count, qint64(_bytes.size() - _position)),
                                          qMax<qint64>(_valuesLeft, 0))));
            // A count that promises more than the data holds ends in the need(1) of the first
            // missing element.
            for (qint64 i = 0; i < count; ++i)
                list.push_back(value(depth + 1));
            return LinkValue(std::move(list));
        }
        case tagMap: {
            const qint64 count = length();
            enter(depth);
            LinkMap map;
            // No space is reserved from the claimed count. A repeated key is accepted: insert
            // replaces the earlier value, so the last one wins and the entry keeps its first
            // position.
            for (qint64 i = 0; i < count; ++i) {
                LinkValue key = value(depth + 1);
                const QString* text = key.asText();
                if (text == nullptr)
                    throw LinkFormatError(QStringLiteral("Schlüssel"));
                map.insert(*text, value(depth + 1));
            }
            return LinkValue(std::move(map));
        }
        default:
            throw LinkFormatError(QStringLiteral("Unbekannter Typ %1").arg(tag));
        }
    }

private:
    // Compares with the bytes remaining instead of adding count to the position, so a huge count
    // cannot overflow the sum.
    void need(qint64 count) const {
        if (count > _bytes.size() - _position)
            throw LinkFormatError(QStringLiteral("Daten zu kurz"));
    }
    qint64 length() {
        need(4);
        const quint32 count = qFromBigEndian<quint32>(_bytes.data() + _position);
        _position += 4;
        return qint64(count);
    }
    // Same bound as in sizeOf, so whatever nesting can be encoded can be decoded. It also limits
    // the recursion of value() on foreign input.
    static void enter(int depth) {
        if (depth >= ValueCodec::maxDepth)
            throw LinkFormatError(QStringLiteral("Zu tief verschachtelt"));
    }
    QString text() {
        const qint64 count = length();
        need(count);
        const char* data = _bytes.data() + _position;
        _position += count;
        // Bytes below 0x80 mean the same in Latin-1 and UTF-8, so pure ASCII skips the decoder.
        bool ascii = true;
        for (qint64 i = 0; i < count; ++i) {
            if (quint8(data[i]) >= 0x80) {
                ascii = false;
                break;
            }
        }
        if (ascii)
            return QString::fromLatin1(data, qsizetype(count));
        // Strict: malformed sequences are an error, and a leading BOM stays part of the text.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless |
                                                         QStringConverter::Flag::ConvertInitialBom);
        // decode() returns a lazy object; converting it to QString here does the work, and
        // hasError() means something only afterwards.
        QString result = decoder.decode(QByteArrayView(data, qsizetype(count)));
        if (decoder.hasError())
            throw LinkFormatError(QStringLiteral("Ungültiges UTF-8"));
        return result;
    }

    QByteArrayView _bytes;
    // Values that may still be read, nested ones included.
    qint64 _valuesLeft;
    qint64 _position = 0;
};

} // namespace

// Lists and maps sit behind a shared pointer to const, so their content cannot be changed through
// the value.
LinkValue::LinkValue(LinkList value) : _value(std::make_shared<const LinkList>(std::move(value))) {}

LinkValue::LinkValue(LinkMap value) : _value(std::make_shared<const LinkMap>(std::move(value))) {}

const LinkList* LinkValue::asList() const {
    const auto* list = std::get_if<std::shared_ptr<const LinkList>>(&_value);
    return list ? list->get() : nullptr;
}

const LinkMap* LinkValue::asMap() const {
    const auto* map = std::get_if<std::shared_ptr<const LinkMap>>(&_value);
    return map ? map->get() : nullptr;
}

QString LinkValue::typeName() const {
    switch (kind()) {
    case Kind::null:
        return QStringLiteral("Null");
    case Kind::boolean:
        return QStringLiteral("Wahrheitswert");
    case Kind::integer:
        return QStringLiteral("Ganzzahl");
    case Kind::real:
        return QStringLiteral("Kommazahl");
    case Kind::text:
        return QStringLiteral("Text");
    case Kind::bytes:
        return QStringLiteral("Bytes");
    case Kind::list:
        return QStringLiteral("Liste");
    case Kind::map:
        return QStringLiteral("Map");
    }
    return QString();
}

// Kinds must match first, so integer 1 and real 1.0 differ. Reals compare by bits: a NaN equals
// the same NaN, and 0.0 differs from -0.0. That also keeps the pointer shortcut for lists
// consistent with comparing element by element.
bool LinkValue::operator==(const LinkValue& other) const {
    if (kind() != other.kind())
        return false;
    switch (kind()) {
    case Kind::null:
        return true;
    case Kind::boolean:
        return *asBool() == *other.asBool();
    case Kind::integer:
        return *asInt() == *other.asInt();
    case Kind::real:
        return std::bit_cast<quint64>(*asReal()) == std::bit_cast<quint64>(*other.asReal());
    case Kind::text:
        return *asText() == *other.asText();
    case Kind::bytes:
        return *asBytes() == *other.asBytes();
    case Kind::list:
        return asList() == other.asList() || *asList() == *other.asList();
    case Kind::map:
        return asMap() == other.asMap() || *asMap() == *other.asMap();
    }
    return false;
}

LinkMap::LinkMap(std::initializer_list<Entry> entries) {
    for (const Entry& entry : entries)
        insert(entry.first, entry.second);
}

// Adds the entry or, for a known key, replaces its value in place without changing the order.
void LinkMap::insert(const QString& key, LinkValue value) {
    if (_entries.size() < std::size_t(indexFrom)) {
        for (Entry& entry : _entries) {
            if (entry.first == key) {
                entry.second = std::move(value);
                return;
            }
        }
        _entries.emplace_back(key, std::move(value));
        return;
    }
    // Built once, on the first insert that finds eight entries: they get positions 0 to 7, and a
    // new ninth key gets 8. Positions stay valid because insert only appends or overwrites.
    if (_index.isEmpty()) {
        for (qsizetype i = 0; i < qsizetype(_entries.size()); ++i)
            _index.insert(_entries[std::size_t(i)].first, i);
    }
    const auto it = _index.constFind(key);
    if (it != _index.constEnd()) {
        _entries[std::size_t(*it)].second = std::move(value);
        return;
    }
    _index.insert(key, qsizetype(_entries.size()));
    _entries.emplace_back(key, std::move(value));
}

// Null means the key is absent, which value() cannot tell from a stored null. The pointer refers
// into _entries, so it must not outlive the map.
const LinkValue* LinkMap::find(const QString& key) const {
    if (!_index.isEmpty()) {
        const auto it = _index.constFind(key);
        return it == _index.constEnd() ? nullptr : &_entries[std::size_t(*it)].second;
    }
    for (const Entry& entry : _entries) {
        if (entry.first == key)
            return &entry.second;
    }
    return nullptr;
}

LinkValue LinkMap::value(const QString& key) const {
    const LinkValue* found = find(key);
    return found ? *found : LinkValue();
}

qint64 ValueCodec::encodedSize(const LinkValue& value) {
    return sizeOf(value, 0);
}

void ValueCodec::encodeInto(const LinkValue& value, char* out) {
    put(out, value, nullptr);
}

// Leaves gaps in out for byte arrays of at least bulkFrom bytes and appends them to bulks by
// rising offset. The output is complete only once the caller has filled those gaps.
void ValueCodec::encodeInto(const LinkValue& value, char* out, qint64 bulkFrom,
                            std::vector<Bulk>& bulks) {
    const BulkList bulk{out, bulkFrom, &bulks};
    put(out, value, &bulk);
}

QByteArray ValueCodec::encode(const LinkValue& value) {
    const qint64 size = encodedSize(value);
    if (size > std::numeric_limits<qsizetype>::max() / 2)
        notCarried(value.typeName());
    // Can stay uninitialized because put fills exactly the size computed above.
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    encodeInto(value, bytes.data());
    return bytes;
}

// Expects exactly one value: empty input throws in need(1), and bytes left over behind the value
// throw as well.
LinkValue ValueCodec::decode(QByteArrayView bytes, qint64 maxValues) {
    Reader reader(bytes, maxValues);
    LinkValue value = reader.value(0);
    if (!reader.atEnd())
        throw LinkFormatError(QStringLiteral("Daten zu lang"));
    return value;
}

} // namespace tervix
