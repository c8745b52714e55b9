#include "features/archive/domain/archive.h"

#include "features/archive/domain/archive_keys.h"

#include <QHash>
#include <algorithm>
#include <vector>

namespace tervix {

namespace {

std::optional<QString> trimmedOrNone(const std::optional<QString>& text) {
    return cleanOptional(text);
}

// The first code point of the text as a string (a surrogate pair stays whole).
QString firstCharacter(QStringView word, char32_t* codePoint) {
    const QChar first = word.at(0);
    if (first.isHighSurrogate() && word.size() > 1 && word.at(1).isLowSurrogate()) {
        *codePoint = QChar::surrogateToUcs4(first, word.at(1));
        return word.first(2).toString();
    }
    *codePoint = first.unicode();
    return QString(first);
}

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
        QString compact = fullUpperCase(*vat);
        compact.remove(QLatin1Char(' '));
        if (!compact.isEmpty())
            d.vatId = compact;
    }
    return d;
}

bool CustomerDetails::isEmpty() const {
    return !number && !street && !postalCode && !city && !country && !phone && !email && !website &&
           !vatId;
}

QStringList CustomerDetails::addressLines() const {
    QStringList lines;
    if (street)
        lines.append(*street);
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
    qsizetype start = -1;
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
            if (QChar::isLetter(codePoint))
                firsts.append(first);
            start = -1;
        }
    }
    if (firsts.isEmpty())
        return QStringLiteral("?");
    if (firsts.size() == 1)
        return fullUpperCase(firsts.first());
    return fullUpperCase(firsts.first() + firsts.last());
}

QList<Order> PartOverview::open() const {
    QList<Order> result;
    for (const Order& order : orders) {
        if (order.isOpen())
            result.append(order);
    }
    return result;
}

const Order* PartOverview::firstOpen() const {
    for (const Order& order : orders) {
        if (order.isOpen())
            return &order;
    }
    return nullptr;
}

const Order* PartOverview::last() const {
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

qsizetype CustomerOverview::repeatCount() const {
    qsizetype n = 0;
    for (const PartOverview& part : parts)
        n += part.orders.size() >= 2 ? 1 : 0;
    return n;
}

std::optional<QDateTime> CustomerOverview::lastOrder() const {
    std::optional<QDateTime> latest;
    for (const PartOverview& part : parts) {
        if (const Order* newest = part.last()) {
            if (!latest || newest->createdAt > *latest)
                latest = newest->createdAt;
        }
    }
    return latest;
}

bool CustomerOverview::matches(const QString& query) const {
    const QString key = archiveKey(query);
    if (key.isEmpty())
        return true;
    const auto has = [&key](const QString& text) { return archiveKey(text).contains(key); };
    const auto hasOptional = [&has](const std::optional<QString>& text) {
        return text && has(*text);
    };
    if (has(customer.name) || hasOptional(customer.details.number) ||
        hasOptional(customer.details.city))
        return true;
    for (const CustomerContact& contact : contacts) {
        if (has(contact.name))
            return true;
    }
    for (const PartOverview& overview : parts) {
        if (has(overview.part.name) || hasOptional(overview.part.drawingNumber))
            return true;
    }
    return false;
}

bool looksLikeEmail(const QString& text) {
    const QString trimmed = trimWhiteSpace(text);
    const qsizetype at = trimmed.indexOf(QLatin1Char('@'));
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

QList<CustomerOverview> buildArchive(const QList<CustomerContact>& contacts,
                                     const QList<Customer>& customers, const QList<Order>& orders,
                                     const QList<Part>& parts) {
    // Contacts by customer, each group by lower-cased name.
    QHash<QString, QList<CustomerContact>> contactsByCustomer;
    const std::vector<qsizetype> contactOrder = sortedByLowerCase(
        contacts.size(), [&contacts](qsizetype i) { return contacts.at(i).name; });
    for (qsizetype i : contactOrder)
        contactsByCustomer[contacts.at(i).customerId].append(contacts.at(i));

    // Orders by part, newest first (creation times compared as instants).
    QHash<QString, qsizetype> partIndex;
    partIndex.reserve(parts.size());
    for (qsizetype i = 0; i < parts.size(); ++i)
        partIndex.insert(parts.at(i).id, i);
    std::vector<std::vector<std::pair<qint64, qsizetype>>> ordersOfPart(std::size_t(parts.size()));
    for (qsizetype i = 0; i < orders.size(); ++i) {
        const Order& order = orders.at(i);
        if (!order.partId)
            continue;
        const auto part = partIndex.constFind(*order.partId);
        if (part == partIndex.cend())
            continue;
        ordersOfPart[std::size_t(*part)].push_back({order.createdAt.toMSecsSinceEpoch(), i});
    }

    // Part overviews by customer: parts with the newest orders first, parts without orders last.
    struct Ranked {
        std::optional<qint64> newest;
        PartOverview overview;
    };
    QHash<QString, std::vector<Ranked>> partsByCustomer;
    for (qsizetype p = 0; p < parts.size(); ++p) {
        auto& group = ordersOfPart[std::size_t(p)];
        std::stable_sort(group.begin(), group.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        Ranked ranked{group.empty() ? std::nullopt : std::optional<qint64>(group.front().first),
                      PartOverview{parts.at(p), {}}};
        ranked.overview.orders.reserve(qsizetype(group.size()));
        for (const auto& entry : group)
            ranked.overview.orders.append(orders.at(entry.second));
        partsByCustomer[parts.at(p).customerId].push_back(std::move(ranked));
    }

    QList<CustomerOverview> overviews;
    overviews.reserve(customers.size());
    for (const Customer& customer : customers) {
        CustomerOverview overview{customer, contactsByCustomer.value(customer.id), {}};
        const auto group = partsByCustomer.find(customer.id);
        if (group != partsByCustomer.end()) {
            std::vector<Ranked>& ranked = *group;
            std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
                if (a.newest && b.newest)
                    return *a.newest > *b.newest;
                return a.newest.has_value() && !b.newest.has_value();
            });
            overview.parts.reserve(qsizetype(ranked.size()));
            for (Ranked& r : ranked)
                overview.parts.append(std::move(r.overview));
        }
        overviews.append(std::move(overview));
    }

    const std::vector<qsizetype> order = sortedByLowerCase(
        overviews.size(), [&overviews](qsizetype i) { return overviews.at(i).customer.name; });
    QList<CustomerOverview> sorted;
    sorted.reserve(overviews.size());
    for (qsizetype i : order)
        sorted.append(std::move(overviews[i]));
    return sorted;
}

} // namespace tervix
