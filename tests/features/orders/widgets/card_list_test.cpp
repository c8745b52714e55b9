/*
 * Compares the shortcuts of the orders board with plain recomputation: part names measured once,
 * searches narrowed or widened step by step, entries carried over to a new list, and layouts at
 * changing widths. Test orders go into a BoardData, whose entries are then measured, filtered or
 * shown in a CardList by index. In these tests the expected value comes from a fresh calculation,
 * while counters on the measuring callback show whether work was really saved. The last test
 * compares painted cards as pictures.
 */
#include "features/orders/widgets/board_model.h"
#include "features/orders/widgets/card_list.h"
#include "features/orders/widgets/order_card.h"

#include <QApplication>
#include <gtest/gtest.h>
#include <numeric>

using namespace tervix;

namespace {

// Part names that take one line at any width and some that wrap below a few hundred pixels.
std::shared_ptr<const BoardData> someOrders(int count) {
    QList<Order> orders;
    for (int i = 0; i < count; ++i) {
        // Name length and drawing number vary independently: order 0 is short with a drawing, 1
        // long without, 2 long with and 3 short without, so the different card heights occur.
        Order order;
        order.id = QStringLiteral("order-%1").arg(i);
        order.customer = QStringLiteral("Weber GmbH");
        order.partName = i % 3 == 0 ? QStringLiteral("Welle %1").arg(i)
                                    : QStringLiteral("Grundplatte gefräst mit Passbohrungen und "
                                                     "Gewinde, Nummer %1")
                                          .arg(i);
        if (i % 2 == 0)
            order.drawingNumber = QStringLiteral("ZN-%1").arg(i);
        orders.append(order);
    }
    return std::make_shared<const BoardData>(orders);
}

std::vector<int> allOf(const BoardData& data) {
    // CardList takes positions in data.entries(), so 0, 1, 2 and so on select the whole list in
    // the order of its entries.
    std::vector<int> indices(data.entries().size());
    std::iota(indices.begin(), indices.end(), 0);
    return indices;
}

QStringList shownIds(const CardList& list) {
    QStringList ids;
    for (OrderCard* card : list.visibleCards())
        ids << card->order().id;
    return ids;
}

const QDateTime kNow(QDate(2026, 12, 14), QTime(9, 0));

TEST(CardListTest, APartNameIsMeasuredOnceAndGivesTheCardsHeightAtEveryWidth) {
    const auto data = someOrders(2);
    for (const BoardEntry& entry : data->entries()) {
        int measured = 0;
        const auto measure = [&](const QString& part) {
            ++measured;
            return OrderCard::partNameAdvance(part);
        };
        // The board's column, the same column with its scroll bar, the compact list and more.
        for (int round = 0; round < 3; ++round) {
            // Each entry is asked for its advance 18 times, in three rounds of six widths, yet the
            // callback may run just once. The right-hand side measures the order afresh and so
            // checks the remembered value.
            for (int width : {250, 238, 380, 180, 520, 1200})
                EXPECT_EQ(OrderCard::heightFor(entry.partAdvance(measure), entry.hasDrawing, width),
                          OrderCard::heightFor(entry.order(), width))
                    << width;
        }
        EXPECT_EQ(measured, 1);
    }
}

// Each search as the user types and takes it back gives what a fresh filter of the same list
// gives; a new list is searched anew.
TEST(BoardSearchesTest, EveryKeyGivesTheFreshFilter) {
    QList<Order> orders;
    for (int i = 0; i < 40; ++i) {
        Order order;
        order.id = QStringLiteral("order-%1").arg(i);
        order.customer = i % 2 ? QStringLiteral("Weber GmbH") : QStringLiteral("Koch KG");
        order.partName = QStringLiteral("Flansch DN%1").arg(i);
        if (i % 3 == 0)
            order.drawingNumber = QStringLiteral("ZN-%1").arg(1200 + i);
        if (i % 4 == 0)
            order.material = QStringLiteral("1.4404");
        order.status = allOrderStatuses()[std::size_t(i % kStatusCount)];
        orders.append(order);
    }
    auto data = std::make_shared<const BoardData>(orders);
    BoardSearches searches;
    // The steps lengthen a search, shorten it, and jump to an unrelated one. "zn-121" finds orders
    // 12, 15 and 18, and going back to "zn-12" must bring the others back. Padding and upper case
    // are covered too, as are words from two fields and, with "x", a text that occurs in no name,
    // number or material here.
    const QStringList typed = {QString(),
                               QStringLiteral("f"),
                               QStringLiteral("fl"),
                               QStringLiteral("fla"),
                               QStringLiteral("fl"),
                               QStringLiteral("f"),
                               QString(),
                               QStringLiteral("z"),
                               QStringLiteral("zn-121"),
                               QStringLiteral("zn-12"),
                               QStringLiteral("  ZN-12 "),
                               QStringLiteral("1.44"),
                               QStringLiteral("weber dn1"),
                               QStringLiteral("dn1"),
                               QStringLiteral("x"),
                               QString()};
    // Takes data by reference, so after the reassignment below it checks against the new list,
    // while searches keeps what it remembers from the old one.
    const auto expectFresh = [&](const QString& search) {
        const BoardColumns got = searches.filter(data, search);
        const BoardColumns want = filterBoard(data, search);
        // Compares pointers: the indices are valid only for the list that was passed in, not for
        // an older one with similar content.
        EXPECT_EQ(got.data, data) << search.toStdString();
        EXPECT_EQ(got.indices, want.indices) << search.toStdString();
    };
    for (const QString& search : typed)
        expectFresh(search);
    // A new list: the same searches find its orders, not the old list's.
    orders.removeAt(3);
    // After the removal, index 5 is order-6, so the new list differs by a missing order and a
    // changed one.
    orders[5].partName = QStringLiteral("Welle");
    // The old list stays alive until the assignment, so the constructor can still read from the
    // pointer it is given.
    data = std::make_shared<const BoardData>(orders, data.get());
    for (const QString& search : typed)
        expectFresh(search);
}

TEST(BoardDataTest, ANewListKeepsTheEntriesOfUnchangedOrdersAndEqualsAFreshBuild) {
    QList<Order> base;
    for (int i = 0; i < 12; ++i) {
        Order order;
        order.id = QStringLiteral("order-%1").arg(i);
        order.customer = QStringLiteral("Kunde %1").arg(i % 4);
        order.partName = QStringLiteral("Welle %1").arg(i);
        // Orders 0, 5 and 10 have no due date, and the others share three dates, so ties and
        // missing dates both occur.
        if (i % 5 != 0)
            order.dueDate = QDate(2026, 12, 1).addDays(i % 3);
        order.status = allOrderStatuses()[std::size_t(i % kStatusCount)];
        base.append(order);
    }
    struct Case {
        const char* name;
        std::function<void(QList<Order>&)> change;
        // An entry counts as changed with any edit, so a new status costs a measurement although
        // the part name is the same.
        int remeasured; // entries that are new or changed
    };
    const QList<Case> cases{
        {"nothing changed", [](QList<Order>&) {}, 0},
        {"status", [](QList<Order>& o) { o[1].status = OrderStatus::done; }, 1},
        {"due date moves the card", [](QList<Order>& o) { o[4].dueDate = QDate(2026, 11, 1); }, 1},
        {"part name", [](QList<Order>& o) { o[7].partName = QStringLiteral("Flansch"); }, 1},
        {"inserted",
         [](QList<Order>& o) {
             // Has the part name of an existing order but a new id, and is still measured anew.
             Order added = o[2];
             added.id = QStringLiteral("order-new");
             o.insert(5, added);
         },
         1},
        {"removed and edited",
         [](QList<Order>& o) {
             // The remaining orders move up by one and must keep their measurements. Index 8 is
             // then order-9, the one entry expected to be measured.
             o.removeAt(0);
             o[8].customer = QStringLiteral("Neu KG");
         },
         1},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so no measurement is left over from the case before.
        const BoardData previous(base);
        int measured = 0;
        const auto measure = [&](const QString& part) {
            ++measured;
            return OrderCard::partNameAdvance(part);
        };
        // Fills in the widths that the patched list is meant to inherit. Without this, its entries
        // would all have to be measured and the counts below would fail.
        for (const BoardEntry& entry : previous.entries())
            entry.partAdvance(measure);
        QList<Order> next = base;
        c.change(next);
        const BoardData patched(next, &previous);
        const BoardData fresh(next);
        ASSERT_EQ(patched.entries().size(), fresh.entries().size()) << c.name;
        // Drops the 12 measurements just made on the previous list.
        measured = 0;
        for (std::size_t i = 0; i < fresh.entries().size(); ++i) {
            const BoardEntry& got = patched.entries()[i];
            const BoardEntry& want = fresh.entries()[i];
            EXPECT_EQ(got.order(), want.order()) << c.name << " at " << i;
            EXPECT_EQ(got.customerKey, want.customerKey) << c.name;
            EXPECT_EQ(got.partKey, want.partKey) << c.name;
            EXPECT_EQ(OrderCard::heightFor(got.partAdvance(measure), got.hasDrawing, 250),
                      OrderCard::heightFor(want.order(), 250))
                << c.name;
        }
        EXPECT_EQ(measured, c.remeasured) << c.name;
    }
}

TEST(CardListTest, EveryWidthLaysTheCardsOutAsAFreshMeasureWould) {
    const auto data = someOrders(12);
    CardList list(nullptr, nullptr);
    list.setPadding(8, 20);
    list.resize(400, 5000);
    list.show();
    list.setCards(data, allOf(*data), kNow);
    // More widths than the heights kept per card, and back to earlier ones.
    for (int width : {400, 180, 400, 240, 180, 520, 300, 400, 180}) {
        list.resize(width, 5000);
        // Lets pending layout events run before the heights are read.
        QApplication::processEvents();
        // Cards fill the viewport, which can be narrower than the list itself.
        const int cardWidth = list.viewport()->width();
        int expected = 8 + 20;
        for (const BoardEntry& entry : data->entries())
            expected += OrderCard::heightFor(entry.order(), cardWidth);
        // Spacing lies between cards, so 12 cards have 11 gaps, on top of the 28 pixels of
        // padding.
        expected += CardList::kSpacing * int(data->entries().size() - 1);
        EXPECT_EQ(list.contentHeight(), expected) << width;
        for (OrderCard* card : list.visibleCards())
            EXPECT_EQ(card->height(), OrderCard::heightFor(card->order(), cardWidth))
                << width << " " << card->order().id.toStdString();
    }
}

TEST(CardListTest, AHiddenListMakesItsCardsWhenShownFromItsLatestCards) {
    const auto first = someOrders(3);
    const auto second = someOrders(6);
    QWidget window;
    auto* list = new CardList(nullptr, nullptr, &window);
    list->resize(300, 2000);
    list->setCards(first, allOf(*first), kNow);
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(shownIds(*list).size(), 3);

    list->hide();
    // Positions in the second list, none of which the first list of three had.
    std::vector<int> lastThree{3, 4, 5};
    list->setCards(second, lastThree, kNow);
    // Nothing is laid out for a list nobody sees: no card widget carries a new order yet.
    for (OrderCard* card : list->findChildren<OrderCard*>())
        EXPECT_LT(card->order().id, QStringLiteral("order-3")) << card->order().id.toStdString();

    list->show();
    QApplication::processEvents();
    // Taken from the entries, as the board's data may order them differently from the way they
    // were made.
    QStringList expected;
    for (int i : lastThree)
        expected << second->entries()[std::size_t(i)].order().id;
    EXPECT_EQ(shownIds(*list), expected);
}

} // namespace

// The pixels of the customer's line between two x positions.
QImage customerBand(const QImage& card, int from, int to) {
    // A grabbed picture is in device pixels: at a ratio of 2, the positions 200 to 320 become 400
    // to 640.
    const qreal ratio = card.devicePixelRatio();
    return card.copy(QRect(QPoint(int(from * ratio), int(12 * ratio)),
                           QPoint(int(to * ratio), int(32 * ratio))));
}

TEST(OrderCardTest, ARepaintedCardShowsItsOrderAsItIsNowAtItsWidthNow) {
    Order order;
    order.id = QStringLiteral("card-width");
    order.customer = QStringLiteral("Maschinenbau Hoffmann & Söhne Kommanditgesellschaft Werk Süd");
    order.partName = QStringLiteral("Welle");
    Order other = order;
    other.customer = QStringLiteral("A.");
    OrderCard card(nullptr, nullptr);
    // One height serves both widths, so the pictures differ by width alone.
    const int height = OrderCard::heightFor(order, 400);

    // Painted narrow first, then wide: the wide card shows more of the name than the narrow
    // one had room for.
    card.setOrder(order, kNow);
    card.resize(200, height);
    const QImage narrow = card.grab().toImage();
    card.resize(400, height);
    const QImage wide = card.grab().toImage();
    card.setOrder(other, kNow);
    const QImage wideOther = card.grab().toImage();
    // This band lies beyond the narrow card's edge. Had the text shortened for 200 pixels been
    // reused at 400, the band would be blank for both customers and the pictures would be equal.
    EXPECT_NE(customerBand(wide, 200, 320), customerBand(wideOther, 200, 320));

    // Its order back, and its width back: the same pictures as before.
    card.setOrder(order, kNow);
    // Returning to an earlier order or width must not show text kept from the other customer or
    // the other width.
    EXPECT_EQ(card.grab().toImage(), wide);
    card.resize(200, height);
    EXPECT_EQ(card.grab().toImage(), narrow);
}
