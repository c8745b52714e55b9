/*
 * Checks how the orders page turns the order list into columns, counts and messages, and how it
 * reacts to searching, dragging, focus changes and resizing. Tests on the fixture write orders,
 * wait until the board has followed, and then read cards and texts from the page. Some changes go
 * through the repository instead of the page, which shows that the board depends on the live list.
 * The preview test replaces the repository by one whose stream it feeds by hand, so it can hold
 * the page in the state before the list arrives. The last test checks the column widths as plain
 * arithmetic.
 */
#include "board_fixture.h"
#include "design/widgets/app_text.h"
#include "design/widgets/page_frame.h"
#include "features/orders/widgets/board_model.h"
#include "features/orders/widgets/card_list.h"
#include "features/orders/widgets/order_board.h"
#include "features/orders/widgets/status_chip.h"
#include "features/orders/widgets/status_column.h"

#include <QLineEdit>
#include <QTextLayout>
#include <stdexcept>

using namespace tervix;
using namespace tervix::testing;

namespace {

// Adds nothing to the fixture and does not show the page by itself. The tests call showPage when
// they are ready, with a size of their own where the layout matters.
class OrdersPageTest : public BoardFixture {};

TEST_F(OrdersPageTest, ColumnsSortByDueDateWithUndatedLastAndTheSummaryCountsEverything) {
    // The three orders in progress are added in exactly the reverse of the expected order, so a
    // board that kept the order of entry would fail.
    add(input(QStringLiteral("Ohne Termin"), QStringLiteral("A"), OrderStatus::inProgress));
    add(input(QStringLiteral("Später"), QStringLiteral("A"), OrderStatus::inProgress,
              QDate(2026, 12, 30)));
    add(input(QStringLiteral("Überfällig"), QStringLiteral("A"), OrderStatus::inProgress,
              QDate(2026, 12, 10)));
    add(input(QStringLiteral("Berechnet alt"), QStringLiteral("A"), OrderStatus::invoiced,
              QDate(2026, 11, 1)));
    showPage();
    ASSERT_TRUE(boardShows(4));

    EXPECT_EQ(partsIn(OrderStatus::inProgress),
              (QStringList{QStringLiteral("Überfällig"), QStringLiteral("Später"),
                           QStringLiteral("Ohne Termin")}));
    // Three orders are in progress, one of them due before 14.12.2026. The invoiced one counts in
    // the total alone.
    EXPECT_EQ(page->summary(), QStringLiteral("3 offen · 1 überfällig · 4 insgesamt"));
    // Overdue only while open: the delivered order with a past date is not outlined.
    EXPECT_TRUE(cardOf(QStringLiteral("Überfällig"))->order().isOverdue(now));
    EXPECT_FALSE(cardOf(QStringLiteral("Berechnet alt"))->order().isOverdue(now));
    EXPECT_EQ(page->board()->column(OrderStatus::inquiry)->emptyHintText(),
              QStringLiteral("Keine Aufträge"));
    // An invoiced order has no next step.
    EXPECT_TRUE(cardOf(QStringLiteral("Berechnet alt"))->nextButton()->isHidden());
    EXPECT_FALSE(cardOf(QStringLiteral("Später"))->nextButton()->isHidden());
}

// Where the header's title block is narrow, the counts wrap between them, never inside one.
TEST_F(OrdersPageTest, TheSummaryWrapsOnlyBetweenItsCounts) {
    // The first order alone gets a date, and a past one, which gives exactly one overdue order
    // among 17.
    for (int i = 0; i < 17; ++i)
        add(input(QStringLiteral("Teil %1").arg(i), QStringLiteral("A"), OrderStatus::inProgress,
                  i == 0 ? std::optional(QDate(2026, 12, 10)) : std::nullopt));
    showPage(QSize(900 - 89, 700));
    ASSERT_TRUE(boardShows(17));
    // The widths below are judged by this text, so a different summary has to stop the test.
    ASSERT_EQ(page->summary(), QStringLiteral("17 offen · 1 überfällig · 17 insgesamt"));
    AppText* subtitle = page->header()->subtitleLabel();
    // 39 widths in steps of 10 pixels, so that the break falls in different places.
    for (int width = 620; width <= 1000; width += 10) {
        window.resize(width, 700);
        QApplication::processEvents();
        // The label's text is laid out again with its own font and width, because the label does
        // not tell where its lines end. A break inside a count would show up as a line without a
        // closing dot.
        QTextLayout layout(subtitle->text(), subtitle->font());
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        QStringList lines;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width has to be set before the line's length is read; until then the line has
            // not been filled with text.
            line.setLineWidth(subtitle->contentsRect().width());
            // The blank at the break belongs to the line before it. Trimming removes it, so the
            // dot becomes the last character.
            lines.append(subtitle->text().mid(line.textStart(), line.textLength()).trimmed());
        }
        layout.endLayout();
        // The last line is left out, as it ends with a count. With a single line there is nothing
        // to check.
        for (qsizetype i = 0; i + 1 < lines.size(); ++i)
            EXPECT_TRUE(lines[i].endsWith(QChar(0x00B7)))
                << width << ": " << lines.join(QStringLiteral(" / ")).toStdString();
    }
}

TEST_F(OrdersPageTest, SearchFindsCustomerPartDrawingAndMaterialButNotNotes) {
    OrderInput a = input(QStringLiteral("Flansch DN50"), QStringLiteral("Weber GmbH"));
    a.drawingNumber = QStringLiteral("ZN-4711");
    a.material = QStringLiteral("1.4404");
    // Sonder occurs in no other field, so a hit for it could come from the notes alone.
    a.notes = QStringLiteral("Spannmittel Sonder");
    add(a);
    add(input(QStringLiteral("Welle"), QStringLiteral("Koch KG")));
    showPage();
    ASSERT_TRUE(boardShows(2));

    // Outer blanks and case do not matter, part of a number is enough, and a query of blanks alone
    // shows everything. The letter e is in both Weber and Welle.
    const QList<std::pair<QString, int>> cases = {
        {QStringLiteral("  flansch "), 1}, {QStringLiteral("KOCH"), 1},
        {QStringLiteral("zn-47"), 1},      {QStringLiteral("1.44"), 1},
        {QStringLiteral("sonder"), 0},     {QStringLiteral("   "), 2},
        {QStringLiteral("e"), 2},
    };
    for (const auto& [query, expected] : cases) {
        page->searchField()->setText(query);
        EXPECT_TRUE(boardShows(expected)) << query.toStdString();
        // The summary keeps counting the whole list whatever the search leaves on the board.
        EXPECT_EQ(page->summary(), QStringLiteral("2 offen · 2 insgesamt")) << query.toStdString();
    }
    page->searchField()->setText(QStringLiteral("nichts davon"));
    // A column emptied by the search shows the same hint as one without orders.
    EXPECT_EQ(page->board()->column(OrderStatus::inquiry)->emptyHintText(),
              QStringLiteral("Keine Aufträge"));
}

TEST_F(OrdersPageTest, TheBoardFollowsWritesMadeElsewhere) {
    showPage();
    ASSERT_TRUE(boardShows(0));
    EXPECT_EQ(page->summary(), QStringLiteral("0 offen · 0 insgesamt"));
    // Another screen (or the phone) writes: the board shows it without a reload.
    const Order created = add(input(QStringLiteral("Neu von woanders")));
    ASSERT_TRUE(boardShows(1));
    // The status is set through the repository, so the page learns of it from the stream alone.
    await(repository()->setStatus(created.id, OrderStatus::done));
    ASSERT_TRUE(waitUntil([this] {
        return partsIn(OrderStatus::done) == QStringList{QStringLiteral("Neu von woanders")};
    }));
    await(repository()->softDelete(created.id));
    EXPECT_TRUE(boardShows(0));
}

TEST_F(OrdersPageTest, DragAndDropMovesWithUndoAndTwoMovesKeepOnlyTheSecondMessage) {
    const Order order =
        add(input(QStringLiteral("Flansch"), QStringLiteral("Weber GmbH"), OrderStatus::inquiry));
    showPage();
    ASSERT_TRUE(boardShows(1));

    // Presses, moves and releases one card. A failed ASSERT in here ends the lambda and not the
    // test, which then goes on to its own checks.
    auto dragTo = [this](const QString& part, OrderStatus target) {
        OrderCard* card = cardOf(part);
        ASSERT_NE(card, nullptr);
        // Start and end are taken in global coordinates before the press, so the path does not
        // shift when the card is lifted.
        const QPoint start = card->mapToGlobal(QPoint(40, 50));
        StatusColumn* column = page->board()->column(target);
        const QPoint end = column->mapToGlobal(QPoint(column->width() / 2, column->height() / 2));
        sendMouse(card, QEvent::MouseButtonPress, start, Qt::LeftButton);
        // A first short move starts the drag; its state is checked here, before the card reaches
        // the target column.
        sendMouse(card, QEvent::MouseMove, start + QPoint(12, 12), Qt::LeftButton);
        ASSERT_TRUE(page->board()->isDragging());
        EXPECT_TRUE(card->isLifted());
        EXPECT_NE(page->board()->dragImage(), nullptr);
        sendMouse(card, QEvent::MouseMove, end, Qt::LeftButton);
        // The highlight is expected just for a column other than the card's own, so the first call
        // below checks that it is absent.
        EXPECT_EQ(column->isDropHover(), target != card->order().status);
        sendMouse(card, QEvent::MouseButtonRelease, end, Qt::NoButton);
        EXPECT_FALSE(page->board()->isDragging());
    };

    // Dropping on its own column is refused: no highlight, no write, no message.
    dragTo(QStringLiteral("Flansch"), OrderStatus::inquiry);
    // An unwanted write or message gets time to appear before its absence is checked.
    settle(50ms);
    EXPECT_EQ(liveOrder(order.id)->status, OrderStatus::inquiry);
    EXPECT_EQ(snack(), nullptr);

    dragTo(QStringLiteral("Flansch"), OrderStatus::inProgress);
    ASSERT_TRUE(waitUntil([&] { return liveOrder(order.id)->status == OrderStatus::inProgress; }));
    ASSERT_TRUE(waitUntil(
        [this] { return snackText() == QStringLiteral("„Flansch“ ist jetzt: in Arbeit"); }));
    EXPECT_TRUE(snack()->hasAction());
    // The next drag looks the card up and measures its place, so the board must have moved it
    // first.
    ASSERT_TRUE(waitUntil([this] { return partsIn(OrderStatus::inProgress).size() == 1; }));

    // A second move replaces the message; its undo goes back to the status before that move.
    dragTo(QStringLiteral("Flansch"), OrderStatus::done);
    ASSERT_TRUE(
        waitUntil([this] { return snackText() == QStringLiteral("„Flansch“ ist jetzt: fertig"); }));
    int shown = 0;
    // A replaced message may still exist as a child of the window, therefore the visible ones are
    // counted.
    for (SnackBar* bar : window.findChildren<SnackBar*>())
        shown += bar->isVisible() ? 1 : 0;
    EXPECT_EQ(shown, 1);
    snack()->trigger();
    // Undo leads back to in progress, the status before the second move, and not to the inquiry
    // where the card began.
    EXPECT_TRUE(waitUntil([&] { return liveOrder(order.id)->status == OrderStatus::inProgress; }));
    EXPECT_TRUE(waitUntil([this] {
        return partsIn(OrderStatus::inProgress) == QStringList{QStringLiteral("Flansch")};
    }));
}

TEST_F(OrdersPageTest, NextStepAndMenuMoveTheOrder) {
    const Order order =
        add(input(QStringLiteral("Welle"), QStringLiteral("Koch"), OrderStatus::quote));
    showPage();
    ASSERT_TRUE(boardShows(1));
    OrderCard* card = cardOf(QStringLiteral("Welle"));
    // The tooltip names the status the click will set, here the one after quote.
    EXPECT_EQ(card->nextButton()->toolTip(), QStringLiteral("Weiter: in Arbeit"));
    card->nextButton()->click();
    ASSERT_TRUE(waitUntil([&] { return liveOrder(order.id)->status == OrderStatus::inProgress; }));
    EXPECT_TRUE(waitUntil(
        [this] { return snackText() == QStringLiteral("„Welle“ ist jetzt: in Arbeit"); }));
}

TEST_F(OrdersPageTest, TheFocusStaysWithItsOrderAndNeverJumpsToAnotherCard) {
    const Order welle = add(input(QStringLiteral("Welle")));
    add(input(QStringLiteral("Flansch")));
    add(input(QStringLiteral("Bolzen"), QStringLiteral("Weber GmbH"), OrderStatus::quote));
    showPage();
    ASSERT_TRUE(boardShows(3));
    // Null when the focus is on something other than a card, or on nothing.
    const auto focusedCard = [] { return qobject_cast<OrderCard*>(QApplication::focusWidget()); };
    cardOf(QStringLiteral("Welle"))->setFocus(Qt::MouseFocusReason);
    ASSERT_NE(focusedCard(), nullptr);

    // Into another column: the card of the same order there has the focus.
    await(repository()->setStatus(welle.id, OrderStatus::done));
    ASSERT_TRUE(waitUntil(
        [this] { return partsIn(OrderStatus::done) == QStringList{QStringLiteral("Welle")}; }));
    ASSERT_NE(focusedCard(), nullptr);
    // Compared by id, because the card in the other column may be a new widget for the same order.
    EXPECT_EQ(focusedCard()->order().id, welle.id);
    EXPECT_EQ(focusedCard(), cardOf(QStringLiteral("Welle")));

    // Out of the search: no other card takes it; the page keeps it.
    page->searchField()->setText(QStringLiteral("Flansch"));
    // The focus is put on the card that the next search removes.
    cardOf(QStringLiteral("Flansch"))->setFocus(Qt::MouseFocusReason);
    page->searchField()->setText(QStringLiteral("Bolzen"));
    ASSERT_TRUE(boardShows(1));
    EXPECT_EQ(focusedCard(), nullptr);
    // isAncestorOf does not count the page itself, so the page holding the focus is checked
    // separately.
    EXPECT_TRUE(page->isAncestorOf(QApplication::focusWidget()) ||
                QApplication::focusWidget() == page);
}

TEST_F(OrdersPageTest, TabGoesFromTheNewOrderButtonStraightToTheFirstCard) {
    add(input(QStringLiteral("Welle")));
    showPage();
    ASSERT_TRUE(boardShows(1));
    AppButton* create = buttonIn(page, QStringLiteral("Neuer Auftrag"));
    ASSERT_NE(create, nullptr);
    create->setFocus(Qt::MouseFocusReason);
    // A single Tab must reach the card; a stop in between would leave the focus elsewhere.
    QTest::keyClick(create, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), cardOf(QStringLiteral("Welle")));
}

TEST_F(OrdersPageTest, CompactWindowShowsOneStatusWithCountsAndItsEmptyTexts) {
    add(input(QStringLiteral("Welle"), QStringLiteral("Koch"), OrderStatus::inProgress));
    add(input(QStringLiteral("Bolzen"), QStringLiteral("Koch"), OrderStatus::quote));
    showPage(QSize(480, 800));
    ASSERT_TRUE(waitUntil([this] { return page->compactList()->cardCount() == 1; }))
        << page->compactList()->cardCount() << page->isCompactLayout()
        << page->compactEmptyText().toStdString();
    EXPECT_TRUE(page->isCompactLayout());
    // The compact list starts with the orders in progress, although the quote column has an order
    // too.
    EXPECT_EQ(page->compactStatus(), OrderStatus::inProgress);
    QStringList chips;
    for (StatusChip* chip : page->statusChips())
        chips << chip->text();
    EXPECT_EQ(chips, (QStringList{QStringLiteral("Anfrage 0"), QStringLiteral("Angebot 1"),
                                  QStringLiteral("in Arbeit 1"), QStringLiteral("fertig 0"),
                                  QStringLiteral("geliefert 0"), QStringLiteral("berechnet 0")}));
    // Index 3 is the chip for finished orders, which has none, so the empty text names that
    // status.
    page->statusChips()[3]->click();
    EXPECT_EQ(page->compactEmptyText(), QStringLiteral("Keine Aufträge „fertig“"));
    page->compactSearchField()->setText(QStringLiteral("gibt es nicht"));
    // With a search set, the text speaks of the search instead of the status.
    EXPECT_EQ(page->compactEmptyText(), QStringLiteral("Nichts gefunden"));
    // The search and the status survive a switch to the board and back.
    window.resize(1300, 800);
    QApplication::processEvents();
    EXPECT_FALSE(page->isCompactLayout());
    EXPECT_EQ(page->searchField()->text(), QStringLiteral("gibt es nicht"));
    window.resize(480, 800);
    QApplication::processEvents();
    // The chosen status is still set after the detour over the board, where no chip selects one.
    EXPECT_EQ(page->compactStatus(), OrderStatus::done);
}

// A window that turns compact only later finds the board's search, counts and summary there.
TEST_F(OrdersPageTest, ACompactWindowLaterTakesOverTheBoardsSearchAndCounts) {
    add(input(QStringLiteral("Welle"), QStringLiteral("Koch"), OrderStatus::inProgress));
    add(input(QStringLiteral("Bolzen"), QStringLiteral("Koch"), OrderStatus::inProgress));
    showPage();
    ASSERT_TRUE(boardShows(2));
    ASSERT_FALSE(page->isCompactLayout());
    page->searchField()->setText(QStringLiteral("Welle"));
    // Noted while the board is shown, to be compared with the compact header later.
    const QString summary = page->header()->subtitleLabel()->text();

    window.resize(480, 800);
    QApplication::processEvents();
    ASSERT_TRUE(page->isCompactLayout());
    EXPECT_EQ(page->compactSearchField()->text(), QStringLiteral("Welle"));
    EXPECT_EQ(page->header()->subtitleLabel()->text(), summary);
    EXPECT_EQ(page->compactList()->cardCount(), 1);
    // Both orders are in progress but one matches Welle, so the chip counts hits while the summary
    // above stays the same.
    EXPECT_EQ(page->statusChips()[2]->text(), QStringLiteral("in Arbeit 1"));
    EXPECT_TRUE(page->newButton()->isVisible());
}

// A stream the test feeds: first the board's preview, then the list.
class FedStream : public OrderListStream {
public:
    using OrderListStream::publish;
    using OrderListStream::publishPreview;
};

// A repository that can be watched but not written to. It opens up the stream's publishing calls,
// so the test decides when the page receives something.
class FedRepository : public OrderRepository {
public:
    std::shared_ptr<FedStream> stream = std::make_shared<FedStream>();
    // Every call returns the same stream, so whatever the test publishes reaches whoever asked for
    // it.
    std::shared_ptr<OrderListStream> watchAll() override { return stream; }
    QFuture<Order> create(const OrderInput&) override { return refused<Order>(); }
    QFuture<void> update(const QString&, const OrderInput&) override { return refused<void>(); }
    QFuture<void> setStatus(const QString&, OrderStatus) override { return refused<void>(); }
    QFuture<void> softDelete(const QString&) override { return refused<void>(); }
    QFuture<void> restore(const QString&) override { return refused<void>(); }

private:
    // The refusal arrives as a future that has already failed, not as an exception out of the
    // call, so callers meet it where they read the result.
    template <typename T> static QFuture<T> refused() {
        return QtFuture::makeExceptionalFuture<T>(
            std::make_exception_ptr(std::runtime_error("not in this test")));
    }
};

// While a large list is read, the board shows the preview's first cards with the whole list's
// counts in the column heads and the summary; the list then takes over.
TEST(OrdersPagePreviewTest, FirstCardsAndExactCountsStandUntilTheListComes) {
    const QDateTime now(QDate(2026, 12, 14), QTime(9, 0));
    // The test keeps the concrete type to reach the stream, while the scope shares the same object
    // through its base class.
    auto repository = std::make_shared<FedRepository>();
    Scope scope{
        {Override::value(clockProvider, Clock([now] { return now; })),
         Override::value(orderRepositoryProvider, std::shared_ptr<OrderRepository>(repository))}};
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* page = new OrdersPage(scope, &window);
    layout->addWidget(page);
    window.resize(1400, 900);
    window.show();
    // The window has no handle until its native window exists, so the handle is tested before it
    // is asked about exposure.
    ASSERT_TRUE(
        waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    // Before any data there is no summary at all, which differs from the zeros of an empty list.
    EXPECT_EQ(page->summary(), std::nullopt);

    // The part name serves as the id too, so names must differ within this test.
    const auto order = [](const char* part, OrderStatus status, std::optional<QDate> due) {
        Order o;
        o.id = QString::fromLatin1(part);
        o.customer = QStringLiteral("Koch KG");
        o.partName = QString::fromLatin1(part);
        o.quantity = 1;
        o.status = status;
        o.dueDate = due;
        return o;
    };
    const Order late = order("Flansch", OrderStatus::inquiry, QDate(2026, 12, 10));
    const Order soon = order("Welle", OrderStatus::inquiry, QDate(2026, 12, 20));
    const Order undated = order("Deckel", OrderStatus::inquiry, std::nullopt);
    // Long past its date but invoiced, so it must not count as overdue.
    const Order billed = order("Bolzen", OrderStatus::invoiced, QDate(2026, 1, 5));
    OrderBoardPreview preview;
    preview.countedOn = now.date();
    preview.firstOrders[std::size_t(orderStatusIndex(OrderStatus::inquiry))] = {late, soon};
    preview.firstOrders[std::size_t(orderStatusIndex(OrderStatus::invoiced))] = {billed};
    // The counts stand apart from the first cards: 4000 inquiries are announced while two are
    // given. A board that counted its cards would show 2.
    preview.counts[std::size_t(orderStatusIndex(OrderStatus::inquiry))] = 4000;
    preview.counts[std::size_t(orderStatusIndex(OrderStatus::invoiced))] = 9000;
    // Likewise not derivable from the cards, where just one open order is overdue.
    preview.overdue = 17;
    repository->stream->publishPreview(preview);

    const auto parts = [&](OrderStatus status) {
        QStringList shown;
        for (OrderCard* card : page->board()->column(status)->list()->visibleCards())
            shown << card->order().partName;
        return shown;
    };
    ASSERT_TRUE(
        waitUntil([&] { return page->board()->column(OrderStatus::inquiry)->count() == 4000; }));
    EXPECT_TRUE(page->board()->isVisible());
    EXPECT_EQ(parts(OrderStatus::inquiry),
              (QStringList{QStringLiteral("Flansch"), QStringLiteral("Welle")}));
    EXPECT_EQ(page->board()->column(OrderStatus::invoiced)->count(), 9000);
    // A status the preview does not mention stands at zero.
    EXPECT_EQ(page->board()->column(OrderStatus::quote)->count(), 0);
    // The 9000 invoiced orders are not open, so 4000 remain open out of 4000 + 9000 = 13000.
    EXPECT_EQ(page->summary(), QStringLiteral("4000 offen · 17 überfällig · 13000 insgesamt"));

    // The preview cannot answer a search: the board waits for the list meanwhile.
    page->setSearchText(QStringLiteral("welle"));
    EXPECT_FALSE(page->board()->isVisible());
    page->setSearchText(QString());
    EXPECT_TRUE(page->board()->isVisible());

    // Published out of order, so the expected sequence below must come from sorting by date, with
    // the undated order last.
    repository->stream->publish({undated, soon, billed, late});
    ASSERT_TRUE(
        waitUntil([&] { return page->board()->column(OrderStatus::inquiry)->count() == 3; }));
    EXPECT_EQ(parts(OrderStatus::inquiry),
              (QStringList{QStringLiteral("Flansch"), QStringLiteral("Welle"),
                           QStringLiteral("Deckel")}));
    EXPECT_EQ(page->board()->column(OrderStatus::invoiced)->count(), 1);
    // The list's own figures replace those of the preview: three inquiries are open, and of the
    // two past dates only that of the open order counts.
    EXPECT_EQ(page->summary(), QStringLiteral("3 offen · 1 überfällig · 4 insgesamt"));
}

TEST(BoardGeometryTest, SixEqualColumnsFrom1200AndScrollingColumnsBelow) {
    const BoardGeometry wide = BoardGeometry::forWidth(1200);
    EXPECT_TRUE(wide.equalColumns);
    // Five gaps of 12 pixels leave 1140 for six columns, which is 190 each.
    EXPECT_EQ(wide.columnWidth, (1200 - 5 * 12) / 6);
    // One pixel less changes the layout: the columns take a fixed width of 250, and the content
    // needs 1500 + 60 = 1560 pixels, more than the 1199 there are.
    const BoardGeometry narrow = BoardGeometry::forWidth(1199);
    EXPECT_FALSE(narrow.equalColumns);
    EXPECT_EQ(narrow.columnWidth, 250);
    EXPECT_EQ(narrow.contentWidth, 6 * 250 + 5 * 12);
}

} // namespace
