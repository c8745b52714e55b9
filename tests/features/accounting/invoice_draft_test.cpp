/*
 * Checks the values an invoice is built from: the accounting targets and tax modes with their
 * stored names, and the draft with its net and tax totals in whole cents. The two helpers make
 * orders for InvoiceDraft::fromOrders and drafts directly from invoice lines, so the arithmetic
 * can be tested without orders. Amounts stay in qint64 throughout. A total that does not fit
 * raises AccountingException while the draft is being constructed, which is why a bare draftOf
 * call is enough to test the refusal.
 */
#include "features/accounting/domain/accounting_target.h"
#include "features/accounting/domain/invoice_draft.h"

#include <gtest/gtest.h>
#include <limits>

using namespace tervix;

namespace {

// Customer and status are the same for all orders made here; a test that needs another customer
// changes it afterwards. A price of std::nullopt means no price was agreed, which is different
// from a price of 0.
Order order(const QString& id, const QString& part, qint64 quantity, std::optional<qint64> price,
            std::optional<QString> drawing = std::nullopt,
            std::optional<QString> material = std::nullopt) {
    Order o;
    o.id = id;
    o.customer = QStringLiteral("Müller GmbH");
    o.partName = part;
    o.quantity = quantity;
    o.unitPriceCents = price;
    o.drawingNumber = drawing;
    o.material = material;
    o.status = OrderStatus::done;
    return o;
}

// The ids are just the line positions ("0", "1", ...), so there are as many ids as lines. Limits
// are checked in the constructor, so this call itself throws when an amount is too large.
InvoiceDraft draftOf(QList<InvoiceLine> lines, TaxMode mode = TaxMode::standard) {
    QStringList ids;
    for (qsizetype i = 0; i < lines.size(); ++i)
        ids.append(QString::number(i));
    return InvoiceDraft(QStringLiteral("K"), QDate(2025, 3, 5), QDate(2025, 3, 5), lines, mode,
                        ids);
}

} // namespace

TEST(AccountingTargetTest, NamesLabelsAndApiFlags) {
    const std::vector<std::tuple<AccountingTarget, const char*, QString, bool>> table = {
        {AccountingTarget::lexwareOffice, "lexwareOffice", QStringLiteral("Lexware Office"), true},
        {AccountingTarget::sevdesk, "sevdesk", QStringLiteral("sevdesk"), true},
        {AccountingTarget::meinBuero, "meinBuero", QStringLiteral("WISO MeinBüro"), false},
        {AccountingTarget::lexwareDesktop, "lexwareDesktop", QStringLiteral("Lexware (Desktop)"),
         false},
        {AccountingTarget::other, "other", QStringLiteral("Anderes Programm"), false},
    };
    // ASSERT rather than EXPECT, because the loop indexes the list of targets with positions of
    // the table. The table also fixes the order in which the targets are listed.
    ASSERT_EQ(allAccountingTargets().size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        const auto& [target, name, label, api] = table[i];
        EXPECT_EQ(allAccountingTargets()[i], target);
        EXPECT_EQ(accountingTargetName(target), QLatin1String(name));
        // Name and target must convert back into each other without loss.
        EXPECT_EQ(accountingTargetByName(QLatin1String(name)), target);
        EXPECT_EQ(accountingTargetLabel(target), label);
        EXPECT_EQ(accountingTargetHasApi(target), api) << name;
    }
    // No fallback: only the exact name.
    for (const char* unknown : {"", "Sevdesk", "lexware_office", " other"})
        EXPECT_EQ(accountingTargetByName(QLatin1String(unknown)), std::nullopt) << unknown;
}

TEST(AccountingTargetTest, TaxModesFallBackToStandard) {
    EXPECT_EQ(taxModeLabel(TaxMode::standard), QStringLiteral("19 % Umsatzsteuer"));
    EXPECT_EQ(taxModeLabel(TaxMode::smallBusiness), QStringLiteral("Kleinunternehmer (§ 19 UStG)"));
    EXPECT_EQ(taxModePercent(TaxMode::standard), 19);
    EXPECT_EQ(taxModePercent(TaxMode::smallBusiness), 0);
    EXPECT_EQ(taxModeByName(QStringLiteral("smallBusiness")), TaxMode::smallBusiness);
    EXPECT_EQ(taxModeByName(QStringLiteral("standard")), TaxMode::standard);
    // The comparison is case-sensitive, so the capital S makes this an unknown name. Unlike an
    // unknown accounting target, an unknown or absent tax mode yields standard instead of nothing.
    EXPECT_EQ(taxModeByName(QStringLiteral("SmallBusiness")), TaxMode::standard);
    EXPECT_EQ(taxModeByName(std::nullopt), TaxMode::standard);
}

TEST(InvoiceDraftTest, FromOrdersBuildsOneLinePerOrderOnTheCalendarDay) {
    const QList<Order> orders = {
        order(QStringLiteral("a"), QStringLiteral("Flansch"), 10, 1250, QStringLiteral("4711"),
              QStringLiteral("S235")),
        order(QStringLiteral("b"), QStringLiteral("Welle"), 2, std::nullopt, std::nullopt,
              QStringLiteral("1.4301")),
        order(QStringLiteral("c"), QStringLiteral("Buchse"), 1, 99, QStringLiteral("B-7")),
        order(QStringLiteral("d"), QStringLiteral("Platte"), 4, 0),
    };
    // The second order gets another customer to show that the draft takes its customer from the
    // first order and neither refuses nor splits a mixed list.
    QList<Order> withOtherCustomer = orders;
    withOtherCustomer[1].customer = QStringLiteral("Jemand anderes");
    // One second before midnight: the time is dropped and the day must stay 5 March for both
    // invoice date and delivery date.
    const InvoiceDraft draft = InvoiceDraft::fromOrders(
        withOtherCustomer, QDateTime(QDate(2025, 3, 5), QTime(23, 59, 59)), TaxMode::smallBusiness);

    EXPECT_EQ(draft.customer(), QStringLiteral("Müller GmbH"));
    EXPECT_EQ(draft.invoiceDate(), QDate(2025, 3, 5));
    EXPECT_EQ(draft.deliveryDate(), QDate(2025, 3, 5));
    EXPECT_EQ(draft.taxMode(), TaxMode::smallBusiness);
    EXPECT_EQ(draft.orderIds(), (QStringList{"a", "b", "c", "d"}));
    // The description joins drawing and material with a middle dot and leaves out whichever is
    // absent, down to an empty string for "Platte". The missing price of "Welle" stays missing,
    // while the 0 of "Platte" stays a real price.
    const QList<InvoiceLine> expected = {
        {QStringLiteral("Flansch"), QStringLiteral("Zeichnung 4711 · Material S235"), 10, 1250},
        {QStringLiteral("Welle"), QStringLiteral("Material 1.4301"), 2, std::nullopt},
        {QStringLiteral("Buchse"), QStringLiteral("Zeichnung B-7"), 1, 99},
        {QStringLiteral("Platte"), QString(), 4, 0},
    };
    EXPECT_EQ(draft.lines(), expected);
}

// Tax is 19 % of the net sum, rounded half away from zero: 50 cents give 9.5 and become 10, 49
// give 9.31 and become 9, and -50 give -9.5 and become -10. A line without price adds nothing to
// the net sum but sets missingPrices.
TEST(InvoiceDraftTest, TotalsInCents) {
    struct Case {
        QList<InvoiceLine> lines;
        TaxMode mode;
        qint64 net, tax;
        bool missing;
    };
    const std::vector<Case> cases = {
        // 3 × 12,50 € and two pieces without price: 712.5 rounds away from zero.
        {{{"A", {}, 3, 1250}, {"B", {}, 2, std::nullopt}}, TaxMode::standard, 3750, 713, true},
        {{{"A", {}, 1, 50}}, TaxMode::standard, 50, 10, false},
        {{{"A", {}, 1, 49}}, TaxMode::standard, 49, 9, false},
        {{{"A", {}, 1, -50}}, TaxMode::standard, -50, -10, false},
        {{{"A", {}, 5, std::nullopt}, {"B", {}, 1, std::nullopt}}, TaxMode::standard, 0, 0, true},
        {{{"A", {}, 3, 1250}}, TaxMode::smallBusiness, 3750, 0, false},
    };
    for (const Case& c : cases) {
        const InvoiceDraft draft = draftOf(c.lines, c.mode);
        EXPECT_EQ(draft.netCents(), c.net);
        EXPECT_EQ(draft.taxCents(), c.tax) << c.net;
        EXPECT_EQ(draft.missingPrices(), c.missing);
    }
}

TEST(InvoiceDraftTest, TaxIsExactBeyondDoublePrecision) {
    // 2^53 cents × 19 = 171136785840078848: the rest 48 rounds down; in double precision the
    // quotient would come out one cent higher.
    const InvoiceDraft draft = draftOf({{"A", {}, 1, qint64(1) << 53}});
    // Doubles of this size are 0.25 apart, so the quotient 1711367858400788.48 would be stored as
    // .5 and round up to ...789. Integer arithmetic keeps the .48.
    EXPECT_EQ(draft.taxCents(), 1711367858400788);
}

// Each case overflows at a different step while the steps before it still fit: 3 × max/2 is about
// 1.5 × max, max - 10 + 11 is one above max, and max/10 × 19 is about 1.9 × max.
TEST(InvoiceDraftTest, AmountsBeyondSixtyFourBitsAreRefused) {
    const qint64 max = std::numeric_limits<qint64>::max();
    const QList<QList<InvoiceLine>> cases = {
        {{"A", {}, 3, max / 2}},                    // one line total
        {{"A", {}, 1, max - 10}, {"B", {}, 1, 11}}, // the net sum
        {{"A", {}, 1, max / 10}},                   // net × 19
    };
    for (const auto& lines : cases) {
        // Written as try and catch because the message for the user is compared as well, not just
        // the exception type.
        try {
            draftOf(lines);
            ADD_FAILURE() << "no failure for " << lines.first().unitPriceCents.value_or(0);
        } catch (const AccountingException& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Die Beträge dieser Rechnung sind zu groß. Bitte "
                                                  "Menge und Preis der Aufträge prüfen."));
        }
    }
    // Without VAT the same net fits.
    EXPECT_NO_THROW(draftOf({{"A", {}, 1, max / 10}}, TaxMode::smallBusiness));
    // An empty list of orders is refused with the same exception type; its message is not checked
    // here.
    EXPECT_THROW(InvoiceDraft::fromOrders({}, QDateTime::currentDateTime(), TaxMode::standard),
                 AccountingException);
}
