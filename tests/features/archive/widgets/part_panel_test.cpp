/*
 * Drives the part panel through its own fields and buttons on a seeded database and checks the
 * outcome in three places: the widgets, the future that opening returns, and the rows read back by
 * SQL. The fixture seeds one customer with two parts and two orders and waits until the archive
 * provider has loaded them, because a panel is opened from the provider's data and not from the
 * database. Closing and saving finish later than the click that starts them, so the tests wait for
 * the future before they look at rows.
 */
#include "design/widgets/app_button.h"
#include "design/widgets/app_text.h"
#include "design/widgets/overlay_route.h"
#include "design/widgets/text_field.h"
#include "features/archive/widgets/part_panel.h"
#include "features/archive/widgets/screen_fixture.h"
#include "features/orders/widgets/order_editor.h"

#include <QLineEdit>
#include <QPlainTextEdit>

using namespace tervix;
using namespace tervix::testing;

namespace {

class PartPanelTest : public ScreenTest {
protected:
    void SetUp() override {
        // The base setup comes first: it opens the database that the seeding writes to and makes
        // the scope and window used below.
        ScreenTest::SetUp();
        customer(QStringLiteral("c"), QStringLiteral("Zeller"));
        part(QStringLiteral("p"), QStringLiteral("c"), QStringLiteral("Welle"),
             QStringLiteral("ZN-1"));
        part(QStringLiteral("q"), QStringLiteral("c"), QStringLiteral("Flansch"),
             QStringLiteral("ZN-2"));
        // The two orders differ on purpose: o1 has neither material nor due date, o2 has both, so
        // one panel shows the short and the full form of an order line.
        order(QStringLiteral("o1"), QStringLiteral("c"), QStringLiteral("p"),
              QStringLiteral("2025-01-01T08:00:00.000Z"), QStringLiteral("inquiry"), 3);
        order(QStringLiteral("o2"), QStringLiteral("c"), QStringLiteral("p"),
              QStringLiteral("2025-02-01T08:00:00.000Z"), QStringLiteral("done"), 5,
              QStringLiteral("1.4301"), QStringLiteral("2025-03-20"));
        // The empty widget only gives the window a central widget, which open() hands to the panel
        // as the place to appear in.
        show(new QWidget, 1280);
        // overview() and zeller() take the provider's value without asking whether it is there, so
        // it has to be loaded before a test body runs.
        ASSERT_TRUE(waitUntil([this] { return scope->read(archiveProvider).hasData(); }));
    }
    PartOverview overview(const QString& partId) {
        // Searches the provider's present value at each call, so a part written a moment ago may
        // still be absent. That case throws, and a caller that waits for new data has to catch it.
        for (const CustomerOverview& c : scope->read(archiveProvider).value()) {
            for (const PartOverview& p : c.parts) {
                if (p.part.id == partId)
                    return p;
            }
        }
        throw std::runtime_error("no part");
    }
    // Taking the first entry is enough because the setup seeds a single customer.
    Customer zeller() { return scope->read(archiveProvider).value().front().customer; }
    // Opens the panel; the future says whether a new order was asked for.
    QFuture<bool> open(const QString& partId, PartPanel** panel) {
        // A panel closed before is gone first.
        waitUntil([this] { return window->findChild<PartPanel*>() == nullptr; });
        QFuture<bool> result =
            PartPanel::show(window->centralWidget(), *scope, overview(partId), zeller());
        *panel = nullptr;
        // If no panel appears in time the pointer stays null; the wait's own result is dropped, so
        // the tests check the pointer.
        waitUntil([&] {
            *panel = window->findChild<PartPanel*>();
            return *panel != nullptr;
        });
        return result;
    }
    // Reads the stored name, not the field's text, and so tells whether a save got as far as the
    // database.
    QString partName() { return text(QStringLiteral("SELECT name FROM parts WHERE id = 'p'")); }
};

} // namespace

TEST_F(PartPanelTest, ShowsOrdersFilesAndProgramsOfThePart) {
    PartPanel* panel = nullptr;
    open(QStringLiteral("p"), &panel);
    ASSERT_NE(panel, nullptr);
    // The newest order comes first. For o2, created on 2025-02-01 with quantity 5, all parts are
    // shown and the due date 2025-03-20 is shortened to 20.03.; o1 leaves out material and due
    // date together with their separators.
    EXPECT_EQ(panel->orderLines(),
              QStringList({QStringLiteral("01.02.2025|5 Stk. · 1.4301 · Termin 20.03.|fertig"),
                           QStringLiteral("01.01.2025|3 Stk.|Anfrage")}));
    // The panel gets this section through the provider that the screen fixture overrides, and no
    // program is seeded, hence the count of 0 and the hint.
    auto* programs = panel->findChild<NcPartSection*>();
    ASSERT_NE(programs, nullptr);
    EXPECT_EQ(programs->headingText(), QStringLiteral("NC-Programme (0)"));
    EXPECT_TRUE(programs->emptyText().startsWith(QStringLiteral("Noch keine. Programme aus dem")));

    PartPanel* other = nullptr;
    // open() first waits for the earlier panel to be gone, so that panel must be closed here;
    // otherwise the search by type could find it again.
    OverlayRoute::closeAll(window.get());
    open(QStringLiteral("q"), &other);
    EXPECT_EQ(other->orderLines(), QStringList({QStringLiteral("Keine Aufträge.")}));
}

// An order's line with a long material keeps its due date: it wraps between its parts.
TEST_F(PartPanelTest, AnOrderLineWrapsInsteadOfCuttingTheDueDate) {
    part(QStringLiteral("r"), QStringLiteral("c"), QStringLiteral("Lagerdeckel"));
    order(QStringLiteral("o3"), QStringLiteral("c"), QStringLiteral("r"),
          QStringLiteral("2025-04-01T08:00:00.000Z"), QStringLiteral("inProgress"), 250,
          QStringLiteral("AlMgSi1 (EN AW-6082) gezogen, eloxiert"), QStringLiteral("2025-05-20"));
    // The provider follows the two inserts with a delay. An absent part (which throws) and a part
    // still without its order both count as not ready yet.
    ASSERT_TRUE(waitUntil([this] {
        try {
            return !overview(QStringLiteral("r")).orders.isEmpty();
        } catch (const std::exception&) {
            return false;
        }
    }));
    PartPanel* panel = nullptr;
    open(QStringLiteral("r"), &panel);
    ASSERT_NE(panel, nullptr);
    QApplication::processEvents();
    AppText* line = nullptr;
    for (AppText* label : panel->findChildren<AppText*>()) {
        if (label->text().contains(QStringLiteral("Termin")))
            line = label;
    }
    ASSERT_NE(line, nullptr);
    // Before the layout has run the label may have no width, and the measurements below would mean
    // nothing.
    ASSERT_TRUE(waitUntil([line] { return line->isVisible() && line->width() > 0; }));
    const QRect room = line->contentsRect();
    // Measures the text wrapped at the label's real width with 10000 pixels of height to spare.
    // The result is the height that the whole text needs; a piece too long to wrap shows up as a
    // width larger than the room.
    const QRect needed = line->fontMetrics().boundingRect(QRect(0, 0, room.width(), 10000),
                                                          Qt::TextWordWrap, line->text());
    EXPECT_LE(needed.width(), room.width());
    EXPECT_LE(needed.height(), room.height());
    // The label's own position is relative to its direct parent, so it is mapped into the panel
    // before its right edge is compared with the panel's width.
    const QRect inPanel(line->mapTo(panel, QPoint(0, 0)), line->size());
    EXPECT_LE(inPanel.right(), panel->width());
}

TEST_F(PartPanelTest, ClosingAsksOnlyAboutRealChanges) {
    PartPanel* panel = nullptr;
    QFuture<bool> result = open(QStringLiteral("p"), &panel);
    // Blanks at the end are no change: the panel closes at once.
    panel->notesField()->setText(QStringLiteral("   "));
    panel->closeButton()->click();
    ASSERT_TRUE(waitUntil([&] { return result.isFinished(); }));
    EXPECT_FALSE(result.result());

    result = open(QStringLiteral("p"), &panel);
    panel->notesField()->setText(QStringLiteral("Spannen auf Backen 3"));
    panel->closeButton()->click();
    ASSERT_TRUE(answer(QStringLiteral("Weiter bearbeiten")));
    // That something does not happen cannot be waited for, so the test gives a wrong close 50 ms
    // to show itself.
    settle(50ms);
    EXPECT_FALSE(result.isFinished());
    EXPECT_EQ(panel->notesField()->text(), QStringLiteral("Spannen auf Backen 3"));
    panel->closeButton()->click();
    ASSERT_TRUE(answer(QStringLiteral("Verwerfen")));
    ASSERT_TRUE(waitUntil([&] { return result.isFinished(); }));
    // A NULL column and an empty text both read as an empty string here, so this holds for either
    // as long as the discarded note was not written.
    EXPECT_EQ(text(QStringLiteral("SELECT notes FROM parts WHERE id = 'p'")), QString());
}

TEST_F(PartPanelTest, SavingRefusesEmptyNamesAndTakenDrawingNumbers) {
    PartPanel* panel = nullptr;
    QFuture<bool> result = open(QStringLiteral("p"), &panel);
    panel->nameField()->setText(QStringLiteral("  "));
    // The key goes to the inner line edit, so the save shortcut has to work while the user is
    // typing in a field.
    QTest::keyClick(static_cast<QWidget*>(panel->nameField()->lineEdit()), Qt::Key_S,
                    Qt::ControlModifier);
    EXPECT_EQ(panel->nameField()->errorText(),
              std::optional<QString>(QStringLiteral("Bitte einen Namen angeben.")));

    // A new order with changes saves first; a conflict keeps the panel open.
    panel->nameField()->setText(QStringLiteral("Welle lang"));
    // The number is compared without its outer blanks and without regard to case: " zn-2 "
    // collides with the ZN-2 of part q. The message quotes it trimmed but in the case that was
    // typed.
    panel->drawingField()->setText(QStringLiteral(" zn-2 "));
    panel->reorderButton()->click();
    // The field still carries the error of the first attempt, so the wait is for that text to
    // change, not for just any error.
    ASSERT_TRUE(waitUntil([&] {
        return panel->nameField()->errorText() !=
               std::optional<QString>(QStringLiteral("Bitte einen Namen angeben."));
    }));
    EXPECT_EQ(panel->nameField()->errorText(),
              std::optional<QString>(
                  QStringLiteral("Dieser Kunde hat schon ein Teil mit der Zeichnung „zn-2“.")));
    EXPECT_FALSE(result.isFinished());
    // The new name was valid by itself, but a refused save writes none of the fields.
    EXPECT_EQ(partName(), QStringLiteral("Welle"));

    // The part's own number must not count as taken when it is saved again.
    panel->drawingField()->setText(QStringLiteral("ZN-1"));
    panel->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return result.isFinished(); }));
    EXPECT_FALSE(result.result());
    EXPECT_EQ(partName(), QStringLiteral("Welle lang"));
    // An order keeps its own copy of the part's name, seeded as "Teil", so this shows that a
    // rename is carried into the orders too.
    EXPECT_EQ(text(QStringLiteral("SELECT part_name FROM orders WHERE id = 'o1'")),
              QStringLiteral("Welle lang"));
}

TEST_F(PartPanelTest, NewOrderWithoutChangesWritesNothing) {
    // The seeded stamp lies in January and the test clock stands in March, so a save that stamps
    // the row would change this value.
    const QString updated = text(QStringLiteral("SELECT updated_at FROM parts WHERE id = 'p'"));
    PartPanel* panel = nullptr;
    QFuture<bool> result = open(QStringLiteral("p"), &panel);
    panel->reorderButton()->click();
    ASSERT_TRUE(waitUntil([&] { return result.isFinished(); }));
    EXPECT_TRUE(result.result());
    EXPECT_EQ(text(QStringLiteral("SELECT updated_at FROM parts WHERE id = 'p'")), updated);
}
