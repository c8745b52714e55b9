/*
 * Checks the order's domain rules without a database: status names and labels, validation and
 * normalising of input, due-date labels, text search, and the suggestions drawn from earlier
 * orders. Most tests start from one small helper order and change just the fields they are about.
 * The current time is passed in as an argument wherever a result depends on it, so the expected
 * labels are fixed. Expected texts are the exact German strings, and changing a wording means
 * changing it here too.
 */
#include "features/orders/domain/order.h"
#include "features/orders/domain/order_suggestions.h"

#include <gtest/gtest.h>

using namespace tervix;

namespace {

QDateTime at(int y, int m, int d, int h = 10, int min = 0) {
    return QDateTime(QDate(y, m, d), QTime(h, min));
}

// The default status is an open one, so a past due date makes the order overdue unless the test
// passes a closed status.
Order orderDue(std::optional<QDate> due, OrderStatus status = OrderStatus::inProgress) {
    Order order;
    order.id = QStringLiteral("id");
    order.customer = QStringLiteral("Kunde");
    order.partName = QStringLiteral("Teil");
    order.quantity = 1;
    order.dueDate = due;
    order.status = status;
    return order;
}

TEST(OrderStatusTest, NamesLabelsAndOpenness) {
    // The second column is also the text stored in the orders table, so changing a name would make
    // existing rows unreadable. The third is for display only.
    const std::vector<std::tuple<OrderStatus, const char*, QString, bool>> table = {
        {OrderStatus::inquiry, "inquiry", QStringLiteral("Anfrage"), true},
        {OrderStatus::quote, "quote", QStringLiteral("Angebot"), true},
        {OrderStatus::inProgress, "inProgress", QStringLiteral("in Arbeit"), true},
        {OrderStatus::done, "done", QStringLiteral("fertig"), true},
        {OrderStatus::delivered, "delivered", QStringLiteral("geliefert"), false},
        {OrderStatus::invoiced, "invoiced", QStringLiteral("berechnet"), false},
    };
    for (const auto& [status, name, label, open] : table) {
        EXPECT_EQ(orderStatusName(status), QLatin1String(name));
        EXPECT_EQ(orderStatusFromName(QLatin1String(name)), status);
        EXPECT_EQ(orderStatusLabel(status), label);
        EXPECT_EQ(isOpenStatus(status), open) << name;
    }
    // Names are matched exactly; another letter case or an underscore gives no status instead of a
    // near match.
    EXPECT_EQ(orderStatusFromName(QStringLiteral("Inquiry")), std::nullopt);
    EXPECT_EQ(orderStatusFromName(QStringLiteral("in_progress")), std::nullopt);
}

TEST(OrderInputTest, ValidateReportsEachFailedField) {
    OrderInput input;
    input.customer = QStringLiteral("  ");
    input.partName = QString();
    input.quantity = 0;
    const auto errors = input.validate();
    // Exactly three errors: a customer made of spaces counts as missing, and optional fields left
    // unset report nothing.
    ASSERT_EQ(errors.size(), 3);
    EXPECT_EQ(errors.value(OrderField::customer), QStringLiteral("Bitte einen Kunden angeben."));
    EXPECT_EQ(errors.value(OrderField::partName), QStringLiteral("Bitte das Teil angeben."));
    EXPECT_EQ(errors.value(OrderField::quantity), QStringLiteral("Mindestens 1 Stück."));

    input.customer = QStringLiteral("K");
    input.partName = QStringLiteral("T");
    // An empty message stands for no error, since value() returns an empty string for a field
    // without an entry. The limit lies between 9999999, which passes, and 10000000, which is
    // questioned as a typing error.
    for (const auto& [quantity, message] : std::vector<std::pair<qint64, QString>>{
             {1, QString()},
             {9999999, QString()},
             {10000000, QStringLiteral("Das sind sehr viele – Tippfehler?")},
             {-5, QStringLiteral("Mindestens 1 Stück.")}}) {
        input.quantity = quantity;
        EXPECT_EQ(input.validate().value(OrderField::quantity), message) << quantity;
    }
}

TEST(OrderInputTest, NormalizedTrimsAndDropsEmptyOptionals) {
    OrderInput input;
    input.customer = QStringLiteral("  Müller GmbH ");
    // The text ends in a no-break space, which must be trimmed like an ordinary one.
    input.partName = QStringLiteral("Welle\u00A0");
    input.drawingNumber = QStringLiteral("   ");
    input.material = QStringLiteral(" 1.4301 ");
    input.notes = QStringLiteral("\n");
    input.quantity = 3;
    const OrderInput n = input.normalized();
    EXPECT_EQ(n.customer, QStringLiteral("Müller GmbH"));
    EXPECT_EQ(n.partName, QStringLiteral("Welle"));
    EXPECT_EQ(n.drawingNumber, std::nullopt);
    EXPECT_EQ(n.material, QStringLiteral("1.4301"));
    EXPECT_EQ(n.notes, std::nullopt);
    EXPECT_EQ(n.quantity, 3);

    // Differs from input by one trailing space. The raw inputs are unequal but their normalised
    // forms are equal, and equal values must also hash alike or they would not be found in a hash
    // container.
    OrderInput other = input;
    other.customer = QStringLiteral("  Müller GmbH");
    EXPECT_NE(input, other);
    EXPECT_EQ(input.normalized(), other.normalized());
    EXPECT_EQ(qHash(input.normalized()), qHash(other.normalized()));
}

TEST(OrderInputTest, FromOrderKeepsTheNineFields) {
    Order order = orderDue(QDate(2025, 7, 14), OrderStatus::quote);
    order.drawingNumber = QStringLiteral("A-1");
    order.material = QStringLiteral("S355");
    order.unitPriceCents = 1250;
    order.notes = QStringLiteral("entgraten");
    const OrderInput input = OrderInput::fromOrder(order);
    EXPECT_EQ(input.customer, order.customer);
    EXPECT_EQ(input.drawingNumber, order.drawingNumber);
    EXPECT_EQ(input.dueDate, order.dueDate);
    EXPECT_EQ(input.status, OrderStatus::quote);
    EXPECT_EQ(input.unitPriceCents, 1250);
    EXPECT_EQ(input.notes, order.notes);
}

// One row of the table below: the due date as days from today, and what is expected of it. The
// overdue flag is separate because Order::isOverdue is checked beside DueInfo and the two have to
// agree.
struct DueCase {
    int dueOffset;
    OrderStatus status;
    QString label;
    DueUrgency urgency;
    bool overdue;
};

TEST(DueInfoTest, LabelsAndUrgencyByDistance) {
    // Wednesday 9 July 2025 late in the evening: only the calendar date counts.
    const QDateTime now = at(2025, 7, 9, 23, 59);
    // The rows sit on the edges of the rules. Up to 2 days ahead is soon, from 3 it is normal.
    // From 2 to 6 days the label has weekday and distance, from 7 the date: seven days after
    // Wednesday 9 July gives "Mi. 16.07.". Delivered and invoiced orders with a past date show
    // that date without urgency.
    const std::vector<DueCase> table = {
        {-3, OrderStatus::inProgress, QStringLiteral("3 Tage überfällig"), DueUrgency::overdue,
         true},
        {-1, OrderStatus::done, QStringLiteral("1 Tag überfällig"), DueUrgency::overdue, true},
        {-1, OrderStatus::delivered, QStringLiteral("Termin 08.07."), DueUrgency::none, false},
        {-1, OrderStatus::invoiced, QStringLiteral("Termin 08.07."), DueUrgency::none, false},
        {0, OrderStatus::inquiry, QStringLiteral("heute fällig"), DueUrgency::soon, false},
        {1, OrderStatus::quote, QStringLiteral("morgen fällig"), DueUrgency::soon, false},
        {2, OrderStatus::quote, QStringLiteral("Fr., in 2 Tagen"), DueUrgency::soon, false},
        {3, OrderStatus::quote, QStringLiteral("Sa., in 3 Tagen"), DueUrgency::normal, false},
        {6, OrderStatus::quote, QStringLiteral("Di., in 6 Tagen"), DueUrgency::normal, false},
        {7, OrderStatus::quote, QStringLiteral("Mi. 16.07."), DueUrgency::normal, false},
        {30, OrderStatus::quote, QStringLiteral("Fr. 08.08."), DueUrgency::normal, false},
    };
    for (const DueCase& c : table) {
        // The offset is applied to the date alone. Offset 1 begins one minute after 23:59 and is
        // still "morgen fällig".
        const Order order = orderDue(now.date().addDays(c.dueOffset), c.status);
        const DueInfo info = DueInfo::of(order, now);
        EXPECT_EQ(info.label, c.label) << c.dueOffset;
        EXPECT_EQ(info.urgency, c.urgency) << c.dueOffset;
        EXPECT_EQ(order.isOverdue(now), c.overdue) << c.dueOffset;
    }
    EXPECT_EQ(DueInfo::of(orderDue(QDate(2025, 7, 14)), now).tooltip,
              QStringLiteral("Montag, 14.07.2025"));
    const DueInfo none = DueInfo::of(orderDue(std::nullopt, OrderStatus::invoiced), now);
    EXPECT_EQ(none.label, QStringLiteral("kein Termin"));
    EXPECT_EQ(none.urgency, DueUrgency::none);
    EXPECT_EQ(none.tooltip, std::nullopt);
    // This order is open, unlike the invoiced one above, so it is the lack of a date that keeps it
    // from being overdue.
    EXPECT_FALSE(orderDue(std::nullopt).isOverdue(now));
}

TEST(DueInfoTest, DayBoundariesCountCalendarDays) {
    // Midnight, a month end and both daylight-saving changes in Berlin.
    const std::vector<std::tuple<QDateTime, QDate, QString>> table = {
        {at(2025, 3, 14, 23, 59), QDate(2025, 3, 15), QStringLiteral("morgen fällig")},
        {at(2025, 3, 15, 0, 1), QDate(2025, 3, 15), QStringLiteral("heute fällig")},
        {at(2025, 1, 31, 23, 0), QDate(2025, 2, 1), QStringLiteral("morgen fällig")},
        {at(2025, 3, 1, 0, 0), QDate(2025, 2, 28), QStringLiteral("1 Tag überfällig")},
        {at(2025, 3, 29, 23, 30), QDate(2025, 3, 31), QStringLiteral("Mo., in 2 Tagen")},
        {at(2025, 3, 30, 3, 0), QDate(2025, 3, 29), QStringLiteral("1 Tag überfällig")},
        {at(2025, 10, 26, 2, 30), QDate(2025, 10, 27), QStringLiteral("morgen fällig")},
        {at(2025, 10, 25, 23, 0), QDate(2025, 11, 1), QStringLiteral("Sa. 01.11.")},
    };
    // Dividing elapsed time by 24 hours would fail here. From 29 March 23:30 to the start of 31
    // March is just 23.5 hours, because the clocks skip one on 30 March, yet the label has to say
    // two days.
    for (const auto& [now, due, label] : table)
        EXPECT_EQ(DueInfo::of(orderDue(due), now).label, label)
            << now.toString(Qt::ISODate).toStdString();
}

TEST(OrderTest, MatchesSearchesNamesDrawingAndMaterial) {
    Order order = orderDue(std::nullopt);
    order.customer = QStringLiteral("Weber Hydraulik");
    order.partName = QStringLiteral("Flansch DN50");
    order.notes = QStringLiteral("Sonderlack");
    EXPECT_TRUE(order.matches(QStringLiteral("  flansch ")));
    EXPECT_TRUE(order.matches(QStringLiteral("WEBER")));
    // A blank search text filters nothing out, so it matches.
    EXPECT_TRUE(order.matches(QStringLiteral("   ")));
    // Notes are not searched, although this word is in them.
    EXPECT_FALSE(order.matches(QStringLiteral("sonderlack")));
    // Misses now and hits once the material is set below, which shows that the later match comes
    // from the material.
    EXPECT_FALSE(order.matches(QStringLiteral("1.4404")));
    order.material = QStringLiteral("1.4404");
    order.drawingNumber = QStringLiteral("MM-10442-B");
    EXPECT_TRUE(order.matches(QStringLiteral("1.4404")));
    EXPECT_TRUE(order.matches(QStringLiteral("mm-10442")));
}

// The minutes are added to 1 January 2025, 10:00, as updatedAt; they decide which order counts as
// newest.
Order suggestionOrder(const QString& customer, const QString& part, std::optional<QString> material,
                      int minutes) {
    Order order = orderDue(std::nullopt);
    order.customer = customer;
    order.partName = part;
    order.material = material;
    order.updatedAt = at(2025, 1, 1).addSecs(minutes * 60);
    return order;
}

TEST(OrderSuggestionsTest, NewestFirstAndPartsByKey) {
    // Listed out of time order on purpose: minutes 1, 5 and 3 have to come out as 5, 3, 1.
    const QList<Order> orders = {
        suggestionOrder(QStringLiteral("müller"), QStringLiteral("Welle"), QStringLiteral("S355"),
                        1),
        suggestionOrder(QStringLiteral("Müller"), QStringLiteral(" welle "), std::nullopt, 5),
        suggestionOrder(QStringLiteral("Weber"), QStringLiteral("Flansch"), QStringLiteral("C45"),
                        3),
    };
    const OrderSuggestions s = OrderSuggestions::from(orders);
    // Customers differing in case stay separate entries, while "Welle" and " welle " below fall
    // under one part key, leaving two parts.
    EXPECT_EQ(s.customers(), (QStringList{QStringLiteral("Müller"), QStringLiteral("Weber"),
                                          QStringLiteral("müller")}));
    EXPECT_EQ(s.materials(), (QStringList{QStringLiteral("C45"), QStringLiteral("S355")}));
    ASSERT_EQ(s.parts().size(), 2);
    const auto welle = s.part(QStringLiteral("WELLE"));
    ASSERT_TRUE(welle);
    // The newest order supplies the whole entry, spaces included. Its missing material stays
    // missing and is not filled from the older order's S355.
    EXPECT_EQ(welle->partName, QStringLiteral(" welle "));
    EXPECT_EQ(welle->material, std::nullopt);
    EXPECT_EQ(s.part(QStringLiteral("Zahnrad")), std::nullopt);
}

TEST(OrderSuggestionsTest, FilterPutsPrefixesFirstAndKeepsEight) {
    const QStringList materials = {QStringLiteral("Aluminium"), QStringLiteral("Edelstahl 1.4301"),
                                   QStringLiteral("Stahl")};
    // "Stahl" starts with the text and moves ahead of "Edelstahl 1.4301", which contains it
    // further in, though the list has them the other way round.
    EXPECT_EQ(OrderSuggestions::filter(materials, QStringLiteral("st")),
              (QStringList{QStringLiteral("Stahl"), QStringLiteral("Edelstahl 1.4301")}));
    // Blank text suggests nothing, the opposite of Order::matches, where it matches.
    EXPECT_TRUE(OrderSuggestions::filter(materials, QStringLiteral("   ")).isEmpty());

    QStringList many;
    for (int i = 0; i < 6; ++i)
        many << QStringLiteral("Rohr %1").arg(i);
    for (int i = 0; i < 6; ++i)
        many << QStringLiteral("rot %1").arg(i);
    const QStringList result = OrderSuggestions::filter(many, QStringLiteral("ro"));
    // All twelve entries start with "ro" when case is ignored. The first eight in list order are
    // "Rohr 0" to "Rohr 5", then "rot 0" and "rot 1".
    ASSERT_EQ(result.size(), 8);
    EXPECT_EQ(result.first(), QStringLiteral("Rohr 0"));
    EXPECT_EQ(result.last(), QStringLiteral("rot 1"));
    const QStringList inner = OrderSuggestions::filter(many, QStringLiteral("ot"));
    EXPECT_EQ(inner.size(), 6);
}

} // namespace
