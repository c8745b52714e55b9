/*
 * Joins flat lists of customers, contacts, parts and orders into one list of customer overviews
 * and answers the questions asked of it: counts, the newest order and the text search.
 * buildArchive looks up each id by hash, groups by index and sorts, and hands every part a range
 * of one shared index list over one shared order list. The queries on parts and customers rely on
 * that range being sorted newest first, so they look at the front instead of comparing dates. The
 * search text is made on first use and kept in state that copies of an overview share.
 */
#include "features/archive/domain/archive.h"

#include "features/archive/domain/archive_keys.h"

#include <QHash>
#include <algorithm>
#include <cstdlib>
#include <vector>

namespace tervix {

namespace {

std::optional<QString> trimmedOrNone(const std::optional<QString>& text) {
    return cleanOptional(text);
}

// The first code point of the text as a string (a surrogate pair stays whole).
QString firstCharacter(QStringView word, char32_t* codePoint) {
    // The word must not be empty; initials only passes words of at least one unit.
    const QChar first = word.at(0);
    // A lone surrogate fails this test and is returned as a single unit. It does not count as a
    // letter, so initials leaves such a word out.
    if (first.isHighSurrogate() && word.size() > 1 && word.at(1).isLowSurrogate()) {
        *codePoint = QChar::surrogateToUcs4(first, word.at(1));
        return word.first(2).toString();
    }
    *codePoint = first.unicode();
    return QString(first);
}

// A text with the position of its item. Sorting these pairs needs the lower-casing once per item
// instead of once per comparison, and the items themselves stay where they are.
struct Keyed {
    QString key;
    qsizetype index;
};

// Indices of the items sorted by their lower-cased text, in code-unit order.
template <typename Text> std::vector<qsizetype> sortedByLowerCase(qsizetype count, Text text) {
    std::vector<Keyed> keyed;
    keyed.reserve(std::size_t(count));
    for (qsizetype i = 0; i < count; ++i)
        keyed.push_back({fullLowerCase(text(i)), i});
    // Items with equal keys keep their input order, so "ACME" and "Acme" stay as they came.
    // Code-unit order puts "zander" (z is 0x7A) before "äpfel" (ä is 0xE4).
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    std::vector<qsizetype> order;
    order.reserve(keyed.size());
    for (const Keyed& k : keyed)
        order.push_back(k.index);
    return order;
}

} // namespace

CustomerDetails CustomerDetails::normalized() const {
    // Starts with all fields absent, so a field that trims to nothing simply stays absent.
    CustomerDetails d;
    d.number = trimmedOrNone(number);
    d.street = trimmedOrNone(street);
    d.postalCode = trimmedOrNone(postalCode);
    d.city = trimmedOrNone(city);
    d.country = trimmedOrNone(country);
    d.phone = trimmedOrNone(phone);
    d.email = trimmedOrNone(email);
    d.website = trimmedOrNone(website);
    if (const std::optional<QString> vat = trimmedOrNone(vatId)) {
        // The outer white space is gone by now; this takes the plain blanks inside, so " de 123
        // 456 " becomes "DE123456".
        QString compact = fullUpperCase(*vat);
        compact.remove(QLatin1Char(' '));
        if (!compact.isEmpty())
            d.vatId = compact;
    }
    return d;
}

// Tests presence, not content: a field that holds an empty string counts as filled. On a value
// from normalized the two mean the same.
bool CustomerDetails::isEmpty() const {
    return !number && !street && !postalCode && !city && !country && !phone && !email && !website &&
           !vatId;
}

QStringList CustomerDetails::addressLines() const {
    QStringList lines;
    if (street)
        lines.append(*street);
    // Joined in a list of its own so that a missing half leaves no stray blank: "89073" and "Ulm"
    // give "89073 Ulm", the city alone gives "Ulm".
    QStringList place;
    if (postalCode)
        place.append(*postalCode);
    if (city)
        place.append(*city);
    if (!place.isEmpty())
        lines.append(place.join(QLatin1Char(' ')));
    if (country)
        lines.append(*country);
    return lines;
}

QString CustomerContact::initials() const {
    QStringList firsts;
    // The start of the current word, or -1 between words.
    qsizetype start = -1;
    // Runs one step past the end, where the end counts as white space, so the last word is closed
    // by the same code as the others. The size test must come first, as there is no character at
    // that index.
    for (qsizetype i = 0; i <= name.size(); ++i) {
        const bool space = i == name.size() || isPatternWhiteSpace(name.at(i).unicode());
        if (!space) {
            if (start < 0)
                start = i;
            continue;
        }
        if (start >= 0) {
            char32_t codePoint = 0;
            const QString first =
                firstCharacter(QStringView(name).mid(start, i - start), &codePoint);
            // Words that begin with a digit or a sign are passed over: "Anna 2 Berg" yields A and
            // B.
            if (QChar::isLetter(codePoint))
                firsts.append(first);
            start = -1;
        }
    }
    if (firsts.isEmpty())
        return QStringLiteral("?");
    if (firsts.size() == 1)
        return fullUpperCase(firsts.first());
    // Upper-casing the pair may lengthen it, since "ß" becomes "SS". For "anna maria berg" the
    // list is a, m, b and the result "AB".
    return fullUpperCase(firsts.first() + firsts.last());
}

OrderRefs OrderRefs::of(QList<Order> orders) {
    auto indices = std::make_shared<std::vector<qsizetype>>(std::size_t(orders.size()));
    // Position i refers to order i, so the range covers the whole list in its given order.
    for (std::size_t i = 0; i < indices->size(); ++i)
        (*indices)[i] = qsizetype(i);
    // Taken before the call, because the list is moved away in the arguments and their order of
    // evaluation is not fixed.
    const qsizetype count = orders.size();
    return OrderRefs(std::make_shared<const QList<Order>>(std::move(orders)), std::move(indices), 0,
                     count);
}

QList<Order> OrderRefs::toList() const {
    QList<Order> list;
    list.reserve(size());
    for (const Order& order : *this)
        list.append(order);
    return list;
}

// Compares the orders themselves in sequence, not the lists or indices behind them, so ranges over
// different order lists can be equal.
bool OrderRefs::operator==(const OrderRefs& other) const {
    if (size() != other.size())
        return false;
    for (qsizetype i = 0; i < size(); ++i) {
        if (!(at(i) == other.at(i)))
            return false;
    }
    return true;
}

QList<Order> PartOverview::open() const {
    QList<Order> result;
    for (const Order& order : orders) {
        if (order.isOpen())
            result.append(order);
    }
    return result;
}

// The first hit is the newest open order because the list is sorted newest first. The pointer
// leads into the shared order list and is valid only while something keeps that list alive.
const Order* PartOverview::firstOpen() const {
    for (const Order& order : orders) {
        if (order.isOpen())
            return &order;
    }
    return nullptr;
}

const Order* PartOverview::last() const {
    // The last order in time stands first in the list. The same lifetime rule holds as for
    // firstOpen.
    return orders.isEmpty() ? nullptr : &orders.first();
}

qsizetype CustomerOverview::orderCount() const {
    qsizetype n = 0;
    for (const PartOverview& part : parts)
        n += part.orders.size();
    return n;
}

qsizetype CustomerOverview::openCount() const {
    qsizetype n = 0;
    for (const PartOverview& part : parts) {
        for (const Order& order : part.orders)
            n += order.isOpen() ? 1 : 0;
    }
    return n;
}

// Counts parts, not orders: parts with 3, 1 and 2 orders give 2.
qsizetype CustomerOverview::repeatCount() const {
    qsizetype n = 0;
    for (const PartOverview& part : parts)
        n += part.orders.size() >= 2 ? 1 : 0;
    return n;
}

std::optional<QDateTime> CustomerOverview::lastOrder() const {
    std::optional<QDateTime> latest;
    for (const PartOverview& part : parts) {
        // One look per part is enough, since last returns the newest order of the part; parts
        // without orders give null and are passed over.
        if (const Order* newest = part.last()) {
            if (!latest || newest->createdAt > *latest)
                latest = newest->createdAt;
        }
    }
    return latest;
}

// The first call writes to state that copies share, without a lock, so it must be done before
// another thread searches the same overview or a copy; prepareSearch serves that. The text is not
// made again, so the searched fields must not change afterwards.
const QString& CustomerOverview::searchText() const {
    if (!_search->text) {
        // The keys of all searched fields, each ended by a line break: a key never holds one
        // (line breaks are white space and become blanks), so a key found in this text is found
        // in one field's key. Trimming and joining white space commute with lower-casing, so the
        // text is lower-cased once as a whole.
        QList<const QString*> fields;
        // An upper bound: name, number and city make 3, and each part adds its name and perhaps a
        // drawing number.
        fields.reserve(3 + contacts.size() + 2 * parts.size());
        fields.append(&customer.name);
        if (customer.details.number)
            fields.append(&*customer.details.number);
        if (customer.details.city)
            fields.append(&*customer.details.city);
        for (const CustomerContact& contact : contacts)
            fields.append(&contact.name);
        for (const PartOverview& overview : parts) {
            fields.append(&overview.part.name);
            if (overview.part.drawingNumber)
                fields.append(&*overview.part.drawingNumber);
        }
        // Room for each field at full length plus its line break. Trimming and joining white space
        // only shorten a field, so the unchecked writes below stay inside the buffer.
        qsizetype length = 0;
        for (const QString* field : std::as_const(fields))
            length += field->size() + 1;
        QString text(length, Qt::Uninitialized);
        char16_t* out = reinterpret_cast<char16_t*>(text.data());
        char16_t* const first = out;
        bool ascii = true;
        for (const QString* field : std::as_const(fields)) {
            const char16_t* begin = reinterpret_cast<const char16_t*>(field->constData());
            const char16_t* end = begin + field->size();
            // Trims by moving the two pointers, with the same character set as trimWhiteSpace but
            // without a copy.
            while (begin < end && isTrimWhiteSpace(*begin))
                ++begin;
            while (end > begin && isTrimWhiteSpace(*(end - 1)))
                --end;
            bool inRun = false;
            for (; begin < end; ++begin) {
                const char16_t c = *begin;
                // ASCII is lower-cased here; any other text is lower-cased as a whole below.
                const bool space =
                    c < 0x80 ? (c == u' ' || (c >= 0x09 && c <= 0x0D)) : isPatternWhiteSpace(c);
                if (space) {
                    // Only the first character of a run writes a blank: "Weber  &\tSohn" becomes
                    // "weber & sohn".
                    if (!inRun)
                        *out++ = u' ';
                    inRun = true;
                    continue;
                }
                // Reached only by characters that are kept, so a no-break space, already written
                // as a plain blank, does not force the slower path.
                ascii = ascii && c < 0x80;
                *out++ = (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
                inRun = false;
            }
            *out++ = u'\n';
        }
        // Cuts the room left over. The 13 characters of "Weber  &\tSohn" reserve 14 with the line
        // break, but only 13 are written.
        text.truncate(out - first);
        _search->text = ascii ? text : fullLowerCase(text);
    }
    return *_search->text;
}

// An empty key matches every customer and is tested first, so a blank search does not even make
// the search text. With the name "Weber" and the city "Ulm" the text holds "weber", a line break
// and "ulm", so the query "weber ulm" finds nothing there.
bool CustomerOverview::matches(const QString& query) const {
    const QString key = archiveKey(query);
    return key.isEmpty() || searchText().contains(key);
}

bool looksLikeEmail(const QString& text) {
    const QString trimmed = trimWhiteSpace(text);
    const qsizetype at = trimmed.indexOf(QLatin1Char('@'));
    // Covers both a missing at sign (-1) and one at the very start (0), then a second at sign.
    if (at <= 0 || trimmed.indexOf(QLatin1Char('@'), at + 1) >= 0)
        return false;
    for (const QChar c : trimmed) {
        if (isPatternWhiteSpace(c.unicode()))
            return false;
    }
    // A dot after the at sign with at least one character on each side.
    for (qsizetype i = at + 2; i < trimmed.size() - 1; ++i) {
        if (trimmed.at(i) == QLatin1Char('.'))
            return true;
    }
    return false;
}

namespace {

// A creation time that sorts without turning every local time into an instant (which reads the
// time-zone rules each time): local times compare by their wall clock while they are hours apart,
// and as instants only when they are close (where a change of daylight-saving time could turn
// the order around) or when one is not a local time.
struct TimeKey {
    // Milliseconds of the wall clock counted from Julian day 0 for a local time, milliseconds
    // since the epoch otherwise. The two scales have different origins and must not be compared
    // with each other.
    qint64 value;
    bool local;
    // Points at the caller's date and time, which must outlive the key.
    const QDateTime* time;

    static TimeKey of(const QDateTime& time) {
        if (time.timeSpec() == Qt::LocalTime) {
            const qint64 wall =
                time.date().toJulianDay() * 86'400'000LL + time.time().msecsSinceStartOfDay();
            return {wall, true, &time};
        }
        return {time.toMSecsSinceEpoch(), false, &time};
    }
    // True when this time is later than the other.
    bool later(const TimeKey& other) const {
        constexpr qint64 margin = 26LL * 3600 * 1000; // beyond any change of a zone's offset
        // Two times that are not local already hold instants and compare directly. Local times 30
        // hours apart also compare by value, while 2 hours apart, or a local time against another
        // kind, go on to the conversion below.
        if (local == other.local && (!local || std::abs(value - other.value) > margin))
            return value > other.value;
        return time->toMSecsSinceEpoch() > other.time->toMSecsSinceEpoch();
    }
};

} // namespace

QList<CustomerOverview> buildArchive(const QList<CustomerContact>& contacts,
                                     const QList<Customer>& customers, const QList<Order>& orders,
                                     const QList<Part>& parts) {
    // Everything is grouped by index with counting sorts over flat lists, so the cost is one hash
    // lookup per order, part and contact plus the sorting; the overviews share the order list.
    QHash<QString, qsizetype> customerIndex;
    customerIndex.reserve(customers.size());
    // With a repeated id the later customer replaces the earlier one in the index, and the earlier
    // one gets no contacts or parts. The same goes for parts and their orders.
    for (qsizetype c = 0; c < customers.size(); ++c)
        customerIndex.insert(customers.at(c).id, c);
    QHash<QString, qsizetype> partIndex;
    partIndex.reserve(parts.size());
    for (qsizetype p = 0; p < parts.size(); ++p)
        partIndex.insert(parts.at(p).id, p);
    // Gives -1 for an unknown id; the callers leave such entries out.
    const auto lookup = [](const QHash<QString, qsizetype>& index, const QString& id) {
        const auto found = index.constFind(id);
        return found == index.cend() ? qsizetype(-1) : *found;
    };

    // Contacts by customer, each group by lower-cased name.
    std::vector<QList<CustomerContact>> contactsOf(std::size_t(customers.size()));
    const std::vector<qsizetype> contactOrder = sortedByLowerCase(
        contacts.size(), [&contacts](qsizetype i) { return contacts.at(i).name; });
    // The contacts are sorted once as a whole, so handing them out in that order leaves each
    // customer's group sorted.
    for (qsizetype i : contactOrder) {
        const qsizetype c = lookup(customerIndex, contacts.at(i).customerId);
        if (c >= 0)
            contactsOf[std::size_t(c)].append(contacts.at(i));
    }

    // Orders by part, newest first.
    const auto all = std::make_shared<const QList<Order>>(orders);
    // -1 marks an order without a known part; the second pass skips it.
    std::vector<qsizetype> partOfOrder(std::size_t(all->size()), -1);
    // One entry more than there are parts. Counts go one place to the right, so that after the
    // running sum the orders of part p lie from start[p] up to start[p + 1]. For parts with 2, 0
    // and 3 orders, 0 2 0 3 becomes 0 2 2 5.
    std::vector<qsizetype> start(std::size_t(parts.size()) + 1, 0);
    for (qsizetype i = 0; i < all->size(); ++i) {
        const Order& order = all->at(i);
        if (!order.partId)
            continue;
        const qsizetype p = lookup(partIndex, *order.partId);
        if (p < 0)
            continue;
        partOfOrder[std::size_t(i)] = p;
        ++start[std::size_t(p) + 1];
    }
    for (std::size_t p = 1; p < start.size(); ++p)
        start[p] += start[p - 1];
    auto byPart = std::make_shared<std::vector<qsizetype>>(std::size_t(start.back()));
    // Indexed by the order's position in the whole list, not by its place in byPart.
    std::vector<TimeKey> keys(std::size_t(all->size()), TimeKey{0, false, nullptr});
    {
        // The next free slot of each part. It is a copy because start is still needed as the range
        // borders.
        std::vector<qsizetype> fill(start.begin(), start.end() - 1);
        for (qsizetype i = 0; i < all->size(); ++i) {
            const qsizetype p = partOfOrder[std::size_t(i)];
            if (p < 0)
                continue;
            (*byPart)[std::size_t(fill[std::size_t(p)]++)] = i;
            keys[std::size_t(i)] = TimeKey::of(all->at(i).createdAt);
        }
    }
    for (std::size_t p = 0; p + 1 < start.size(); ++p) {
        if (start[p + 1] - start[p] > 1)
            std::stable_sort(byPart->begin() + start[p], byPart->begin() + start[p + 1],
                             [&keys](qsizetype a, qsizetype b) {
                                 // Equal times count as not later, so the stable sort keeps such
                                 // orders in list order.
                                 return keys[std::size_t(a)].later(keys[std::size_t(b)]);
                             });
    }
    const std::shared_ptr<const std::vector<qsizetype>> orderIndices = byPart;

    // Parts by customer: parts with the newest orders first, parts without orders last.
    std::vector<qsizetype> customerStart(std::size_t(customers.size()) + 1, 0);
    std::vector<qsizetype> customerOfPart(std::size_t(parts.size()));
    for (qsizetype p = 0; p < parts.size(); ++p) {
        const qsizetype c = lookup(customerIndex, parts.at(p).customerId);
        customerOfPart[std::size_t(p)] = c;
        if (c >= 0)
            ++customerStart[std::size_t(c) + 1];
    }
    for (std::size_t c = 1; c < customerStart.size(); ++c)
        customerStart[c] += customerStart[c - 1];
    std::vector<qsizetype> partsByCustomer(std::size_t(customerStart.back()));
    {
        std::vector<qsizetype> fill(customerStart.begin(), customerStart.end() - 1);
        for (qsizetype p = 0; p < parts.size(); ++p) {
            const qsizetype c = customerOfPart[std::size_t(p)];
            if (c >= 0)
                partsByCustomer[std::size_t(fill[std::size_t(c)]++)] = p;
        }
    }
    // Works only after the sorting above, which puts the newest order at the front of each range;
    // null means the part has no orders.
    const auto newest = [&](qsizetype p) -> const TimeKey* {
        const qsizetype first = start[std::size_t(p)];
        return first == start[std::size_t(p) + 1]
                   ? nullptr
                   : &keys[std::size_t((*orderIndices)[std::size_t(first)])];
    };

    QList<CustomerOverview> overviews;
    overviews.reserve(customers.size());
    for (qsizetype c = 0; c < customers.size(); ++c) {
        const auto from = partsByCustomer.begin() + customerStart[std::size_t(c)];
        const auto to = partsByCustomer.begin() + customerStart[std::size_t(c) + 1];
        std::stable_sort(from, to, [&newest](qsizetype a, qsizetype b) {
            const TimeKey* x = newest(a);
            const TimeKey* y = newest(b);
            if (x && y)
                return x->later(*y);
            // A part with orders goes before one without. Two parts without orders are equal and
            // keep their input order.
            return x && !y;
        });
        QList<PartOverview> partList;
        partList.reserve(to - from);
        for (auto it = from; it != to; ++it) {
            const qsizetype p = *it;
            partList.append(PartOverview{
                parts.at(p), OrderRefs(all, orderIndices, start[std::size_t(p)],
                                       start[std::size_t(p) + 1] - start[std::size_t(p)])});
        }
        overviews.append(CustomerOverview(customers.at(c), std::move(contactsOf[std::size_t(c)]),
                                          std::move(partList)));
    }

    // The whole order is worked out before anything is moved, as the names are read from the
    // overviews. Each index occurs once, so no overview is moved twice.
    const std::vector<qsizetype> order = sortedByLowerCase(
        overviews.size(), [&overviews](qsizetype i) { return overviews.at(i).customer.name; });
    QList<CustomerOverview> sorted;
    sorted.reserve(overviews.size());
    for (qsizetype i : order)
        sorted.append(std::move(overviews[i]));
    return sorted;
}

} // namespace tervix
