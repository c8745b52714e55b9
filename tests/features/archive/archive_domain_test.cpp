/*
 * Tests the archive's pure domain code: cleaning customer details, formatting addresses and
 * initials, the e-mail check, and buildArchive with the search on its result. buildArchive
 * receives four flat lists (contacts, customers, orders, parts) and nests them: contacts and parts
 * under their customer, orders under their part. The helpers create records with just the fields
 * that matter for this joining and sorting. No database is involved.
 */
#include "features/archive/domain/archive.h"

#include <gtest/gtest.h>

using namespace tervix;

namespace {

// Nine o'clock local time on a day in March 2025, so a larger number means a newer order.
const QDateTime day(int d) {
    return QDateTime(QDate(2025, 3, d), QTime(9, 0));
}

Customer customer(const char* id, const char* name, CustomerDetails details = {}) {
    return Customer{QString::fromUtf8(id), QString::fromUtf8(name), std::nullopt, details};
}

Part part(const char* id, const char* customerId, const char* name,
          std::optional<QString> drawing = std::nullopt) {
    return Part{QString::fromUtf8(id),
                QString::fromUtf8(customerId),
                QString::fromUtf8(name),
                drawing,
                std::nullopt,
                std::nullopt};
}

// No customer is set on the order, so buildArchive can reach the customer solely through the part.
// The default status delivered counts as finished, which keeps orders out of the open count unless
// a test says otherwise.
Order order(const char* id, std::optional<QString> partId, int createdDay,
            OrderStatus status = OrderStatus::delivered) {
    Order o;
    o.id = QString::fromUtf8(id);
    o.partId = partId;
    o.createdAt = day(createdDay);
    o.status = status;
    o.quantity = 1;
    return o;
}

CustomerContact contact(const char* id, const char* customerId, const char* name) {
    return CustomerContact{QString::fromUtf8(id),
                           QString::fromUtf8(customerId),
                           QString::fromUtf8(name),
                           {},
                           {},
                           {},
                           {}};
}

// Keeps the order of the list, so the result also shows the sorting.
QStringList idsOf(const QList<CustomerOverview>& list) {
    QStringList ids;
    for (const CustomerOverview& c : list)
        ids.append(c.customer.id);
    return ids;
}

} // namespace

// Blank or empty fields become std::nullopt, so a field that is present after normalizing has
// content. The VAT id additionally loses its inner blanks and is upper-cased, whereas the street
// keeps its inner blank.
TEST(ArchiveDetails, NormalizedTrimsAndCompactsTheVatId) {
    CustomerDetails d;
    d.vatId = QStringLiteral("  de 123 456 789 ");
    d.city = QStringLiteral("   ");
    d.street = QStringLiteral(" Hauptstr. 1 ");
    d.number = QStringLiteral("");
    const CustomerDetails n = d.normalized();
    EXPECT_EQ(n.vatId, std::optional<QString>(QStringLiteral("DE123456789")));
    EXPECT_EQ(n.city, std::nullopt);
    EXPECT_EQ(n.number, std::nullopt);
    EXPECT_EQ(n.street, std::optional<QString>(QStringLiteral("Hauptstr. 1")));
    // Only blanks are removed from inside the VAT id.
    d.vatId = QStringLiteral("de\t12");
    EXPECT_EQ(d.normalized().vatId, std::optional<QString>(QStringLiteral("DE\t12")));
    EXPECT_TRUE(CustomerDetails{}.isEmpty());
    EXPECT_FALSE(n.isEmpty());
}

// Street, then postal code with city, then country, each on its own line and left out when absent.
// Postal code and city share one line, and either of them can stand there alone without a stray
// blank.
TEST(ArchiveDetails, AddressLines) {
    CustomerDetails d;
    EXPECT_TRUE(d.addressLines().isEmpty());
    d.city = QStringLiteral("Ulm");
    EXPECT_EQ(d.addressLines(), QStringList({QStringLiteral("Ulm")}));
    d.postalCode = QStringLiteral("89073");
    EXPECT_EQ(d.addressLines(), QStringList({QStringLiteral("89073 Ulm")}));
    d.city.reset();
    EXPECT_EQ(d.addressLines(), QStringList({QStringLiteral("89073")}));
    d.street = QStringLiteral("Hauptstr. 1");
    d.city = QStringLiteral("Ulm");
    d.country = QStringLiteral("Österreich");
    EXPECT_EQ(d.addressLines(),
              QStringList({QStringLiteral("Hauptstr. 1"), QStringLiteral("89073 Ulm"),
                           QStringLiteral("Österreich")}));
}

// Takes the first letter of the first and of the last word that begins with a letter. "3D Druck"
// therefore gives just D, and "3D 4E" has no such word and gives a question mark. Upper-casing can
// lengthen the result: ß becomes SS, so "ßara Öz" has three characters.
TEST(ArchiveContact, Initials) {
    const struct {
        const char16_t* name;
        const char16_t* initials;
    } cases[] = {
        {u"Anna  Maria   Huber", u"AH"},
        {u"anna", u"A"},
        {u"3D Druck", u"D"},
        {u"3D 4E", u"?"},
        {u"", u"?"},
        {u"   ", u"?"},
        {u"ßara Öz", u"SSÖ"},
        {u"élan vital", u"ÉV"},
        {u"Dr. (Ing) Weber", u"DW"},
    };
    for (const auto& c : cases) {
        CustomerContact person;
        person.name = QString::fromUtf16(c.name);
        EXPECT_EQ(person.initials(), QString::fromUtf16(c.initials)) << person.name.toStdString();
    }
}

// A rough check on the trimmed text: exactly one @ with something before it, no blank inside, and
// after it a dot that is neither first nor last. "a@b..c" passes, so this does not prove that an
// address is valid.
TEST(ArchiveEmail, LooksLikeEmail) {
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"einkauf@firma.de", true}, {"  a@b.c  ", true}, {"a@b.c.d", true},   {"a@b", false},
        {"a @b.de", false},         {"a@@b.de", false},  {"a@b@c.de", false}, {"@firma.de", false},
        {"a@.de", false},           {"a@firma.", false}, {"", false},         {"a@b..c", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(looksLikeEmail(QString::fromUtf8(c.text)), c.ok) << c.text;
}

TEST(BuildArchive, JoinsSortsAndCounts) {
    // The lists are deliberately unsorted and contain records that lead nowhere: part p9 and
    // contact k3 name a customer that is not in the list, o5 has no part, and o6 hangs on p9.
    const QList<Customer> customers = {customer("c1", "ärzte"), customer("c2", "Zeller"),
                                       customer("c3", "Leer GmbH")};
    const QList<Part> parts = {
        part("p1", "c2", "Welle"),  part("p2", "c2", "Flansch"), part("p3", "c2", "Ohne"),
        part("p4", "c1", "Buchse"), part("p9", "gone", "Waise"),
    };
    const QList<Order> orders = {
        order("o1", QStringLiteral("p1"), 1),
        order("o2", QStringLiteral("p1"), 5, OrderStatus::done),
        order("o3", QStringLiteral("p2"), 3, OrderStatus::invoiced),
        order("o4", QStringLiteral("p2"), 7, OrderStatus::delivered),
        order("o5", std::nullopt, 9, OrderStatus::inquiry),
        order("o6", QStringLiteral("p9"), 9, OrderStatus::inquiry),
        order("o7", QStringLiteral("p4"), 2, OrderStatus::inProgress),
    };
    const QList<CustomerContact> contacts = {
        contact("k1", "c2", "bernd"), contact("k2", "c2", "Anna"), contact("k3", "gone", "Otto")};
    const QList<CustomerOverview> archive = buildArchive(contacts, customers, orders, parts);

    // Code-unit order after lower-casing: "ä" sorts after "z".
    EXPECT_EQ(idsOf(archive),
              QStringList({QStringLiteral("c3"), QStringLiteral("c2"), QStringLiteral("c1")}));
    // A customer without parts still gets an entry, with zero counts and no last order.
    const CustomerOverview& empty = archive[0];
    EXPECT_TRUE(empty.parts.isEmpty());
    EXPECT_TRUE(empty.contacts.isEmpty());
    EXPECT_EQ(empty.orderCount(), 0);
    EXPECT_EQ(empty.repeatCount(), 0);
    EXPECT_EQ(empty.lastOrder(), std::nullopt);

    const CustomerOverview& zeller = archive[1];
    ASSERT_EQ(zeller.contacts.size(), 2);
    EXPECT_EQ(zeller.contacts[0].name, QStringLiteral("Anna"));
    // Parts with the newest orders first, parts without orders last.
    ASSERT_EQ(zeller.parts.size(), 3);
    // p2 comes first because its newest order is from day 7, while the newest of p1 is from day 5.
    // p3 has no orders and goes last.
    EXPECT_EQ(zeller.parts[0].part.id, QStringLiteral("p2"));
    EXPECT_EQ(zeller.parts[1].part.id, QStringLiteral("p1"));
    EXPECT_EQ(zeller.parts[2].part.id, QStringLiteral("p3"));
    // Orders newest first.
    EXPECT_EQ(zeller.parts[1].orders[0].id, QStringLiteral("o2"));
    EXPECT_EQ(zeller.parts[1].last()->id, QStringLiteral("o2"));
    // last and firstOpen return pointers, null when there is no such order, so callers must check
    // before using them.
    EXPECT_EQ(zeller.parts[2].last(), nullptr);
    EXPECT_EQ(zeller.orderCount(), 4);
    // done counts as open; delivered and invoiced do not.
    EXPECT_EQ(zeller.openCount(), 1);
    EXPECT_EQ(zeller.parts[1].open().size(), 1);
    // The orders of p2 are delivered and invoiced, so none of them is open.
    EXPECT_EQ(zeller.parts[0].firstOpen(), nullptr);
    // p1 and p2 have two orders each and p3 has none, which gives 2.
    EXPECT_EQ(zeller.repeatCount(), 2);
    EXPECT_EQ(zeller.lastOrder(), std::optional<QDateTime>(day(7)));

    // Orders without a part, and parts and contacts of unknown customers, appear nowhere.
    qsizetype total = 0;
    for (const CustomerOverview& c : archive)
        total += c.orderCount();
    // Four orders of Zeller and one of ärzte. Of the seven given, o5 and o6 are left out.
    EXPECT_EQ(total, 5);
}

TEST(BuildArchive, OrdersAreComparedAsInstants) {
    // 10:30 at +02:00 is earlier than 09:00 UTC.
    Order early = order("early", QStringLiteral("p"), 1);
    // This is 08:30 UTC. By the clock face alone 10:30 would look later than 09:00, and the order
    // of the two would be reversed.
    early.createdAt = QDateTime(QDate(2025, 6, 1), QTime(10, 30), Qt::OffsetFromUTC, 7200);
    Order late = order("late", QStringLiteral("p"), 1);
    late.createdAt = QDateTime(QDate(2025, 6, 1), QTime(9, 0), Qt::UTC);
    const QList<CustomerOverview> archive =
        buildArchive({}, {customer("c", "K")}, {early, late}, {part("p", "c", "T")});
    EXPECT_EQ(archive[0].parts[0].orders[0].id, QStringLiteral("late"));

    // When the clocks go back, 02:10 (standard time) comes 40 minutes after 02:30 (summer time).
    Order summer = order("summer", QStringLiteral("p"), 1);
    // Built from UTC because 02:30 local time occurs twice in this night and could not be given
    // unambiguously. 00:30 UTC is 02:30 in summer time, 01:10 UTC is 02:10 in standard time.
    summer.createdAt =
        QDateTime::fromMSecsSinceEpoch(
            QDateTime(QDate(2025, 10, 26), QTime(0, 30), Qt::UTC).toMSecsSinceEpoch())
            .toLocalTime();
    Order winter = order("winter", QStringLiteral("p"), 1);
    winter.createdAt =
        QDateTime::fromMSecsSinceEpoch(
            QDateTime(QDate(2025, 10, 26), QTime(1, 10), Qt::UTC).toMSecsSinceEpoch())
            .toLocalTime();
    // Holds just where the local time zone is Central European. Elsewhere the test stops here, as
    // the wall clock times would not overlap.
    ASSERT_EQ(summer.createdAt.time(), QTime(2, 30));
    ASSERT_EQ(winter.createdAt.time(), QTime(2, 10));
    // The June order is passed last and must also end up last, behind both orders of the October
    // night.
    const QList<CustomerOverview> autumn =
        buildArchive({}, {customer("c", "K")}, {summer, winter, early}, {part("p", "c", "T")});
    EXPECT_EQ(autumn[0].parts[0].orders[0].id, QStringLiteral("winter"));
    EXPECT_EQ(autumn[0].parts[0].orders[1].id, QStringLiteral("summer"));
    EXPECT_EQ(autumn[0].lastOrder(), std::optional<QDateTime>(winter.createdAt));
}

// Street and e-mail are filled in although the search does not cover them: "gießerweg" and
// "mueller.de" must find nothing.
TEST(CustomerSearch, MatchesNamesNumbersCitiesContactsPartsAndDrawings) {
    CustomerDetails details;
    details.number = QStringLiteral("K-10023");
    details.city = QStringLiteral("Neu-Ulm");
    details.street = QStringLiteral("Gießerweg 4");
    details.email = QStringLiteral("info@mueller.de");
    const QList<CustomerOverview> archive = buildArchive(
        {contact("k", "c", "Erika Mustermann")}, {customer("c", "Müller  Präzision GmbH", details)},
        {}, {part("p", "c", "Lagerdeckel", QStringLiteral("ZN 4711-01")), part("q", "c", "Welle")});
    const CustomerOverview& c = archive[0];
    // Copies share what the first search prepared.
    const CustomerOverview copy = c;
    EXPECT_TRUE(copy.matches(QStringLiteral("mustermann")));
    // An empty or blank query matches. Case and repeated blanks do not matter on either side, and
    // parts of a word are enough: "k-100" is found in K-10023. "gmbh x" fails because the whole
    // query has to occur, not just one of its words.
    const struct {
        const char* query;
        bool found;
    } cases[] = {
        {"", true},        {"   ", true},        {"MÜLLER   präzision", true}, {"k-100", true},
        {"neu-ulm", true}, {"mustermann", true}, {"lagerdeckel", true},        {"zn 4711", true},
        {"welle", true},   {"gießerweg", false}, {"mueller.de", false},        {"gmbh x", false},
    };
    for (const auto& q : cases)
        EXPECT_EQ(c.matches(QString::fromUtf8(q.query)), q.found) << q.query;
}
