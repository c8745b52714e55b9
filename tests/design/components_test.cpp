/*
 * Runs the widgets under Qt Test and GoogleTest: a case builds a widget or a small window, drives
 * it with synthetic clicks, keys or resizes, and then checks geometry, state or the pixels of a
 * grabbed image. Events are pumped in between, because Qt puts off layout, showing and animation
 * to the event loop; processEvents serves for plain layout, settle and waitUntil for what takes
 * time. The overlay cases share the Window helper, which gives panels, suggestion lists and snack
 * bars a page to stand over. The application style, the theme and the focus are global to the
 * process, so a case that swaps the style or the theme puts it back before the next one. A
 * QApplication has to exist before the cases start.
 */
#include "design/app_colors.h"
#include "design/app_style.h"
#include "design/layout.h"
#include "design/theme_presets.h"
#include "design/theme_runtime.h"
#include "design/widgets/adaptive_grid.h"
#include "design/widgets/app_badge.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_switch.h"
#include "design/widgets/app_text.h"
#include "design/widgets/long_text.h"
#include "design/widgets/notice.h"
#include "design/widgets/page_frame.h"
#include "design/widgets/product_logo.h"
#include "design/widgets/settings_tiles.h"
#include "design/widgets/side_panel.h"
#include "design/widgets/snack_bar.h"
#include "design/widgets/suggest_field.h"
#include "support/event_loop_wait.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QGraphicsDropShadowEffect>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPromise>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace tervix;
using namespace tervix::testing;

// Checks both sides of the two borders: a width of 600 already counts as medium and 1000 as
// expanded. Widths are doubles and are not rounded first, so 599.9 stays compact where rounding
// would make it 600.
TEST(Layout, ClassesAndPaddingsSwitchAtTheBreakpoints) {
    struct Case {
        double width;
        ScreenSize size;
    };
    for (const Case& c : {Case{0, ScreenSize::compact}, Case{599, ScreenSize::compact},
                          Case{599.9, ScreenSize::compact}, Case{600, ScreenSize::medium},
                          Case{999, ScreenSize::medium}, Case{1000, ScreenSize::expanded}}) {
        EXPECT_EQ(screenSizeForWidth(c.width), c.size) << c.width;
    }
    EXPECT_EQ(pagePaddingFor(ScreenSize::compact), QMargins(16, 16, 16, 16));
    EXPECT_EQ(pagePaddingFor(ScreenSize::medium), QMargins(32, 24, 32, 32));
    // The banner's bottom padding is 0 in both classes checked, unlike that of the page; the
    // compact sides stay at 16 as for the page.
    EXPECT_EQ(bannerPaddingFor(ScreenSize::compact), QMargins(16, 16, 16, 0));
    EXPECT_EQ(bannerPaddingFor(ScreenSize::expanded), QMargins(32, 16, 32, 0));
}

TEST(AdaptiveGrid, ColumnsFollowTheFormulaAndRowsFillUp) {
    // n columns of at least 200 with gaps of 16 need n * 200 + (n - 1) * 16 pixels, so the count
    // is (width + 16) / 216 rounded down. 415 gives 431 / 216, which is 1; 416 gives 432 / 216,
    // exactly 2; 632 gives 648 / 216, exactly 3. 100 would give 0 and is raised to 1.
    for (auto [width, columns] : {std::pair{100, 1}, {415, 1}, {416, 2}, {631, 2}, {632, 3}})
        EXPECT_EQ(AdaptiveGridLayout::columnsFor(width, 200, 16), columns) << width;

    QList<QWidget*> tiles;
    // Seven tiles in three columns leave a last row with a single tile. Tile 1 alone asks for a
    // height of 90, so the first row shows whether its neighbours are stretched to it.
    for (int i = 0; i < 7; ++i) {
        auto* tile = new QWidget;
        tile->setMinimumHeight(i == 1 ? 90 : 40);
        tiles << tile;
    }
    AdaptiveGrid grid(200, 16, tiles);
    // The height depends on the width, so it is asked for at the width the grid then gets. At 632
    // the two gaps take 32 and leave 200 for a column.
    grid.resize(632, grid.heightForWidth(632));
    grid.show();
    QApplication::processEvents();
    // Three rows of three columns: the last row's tile has the width of one column.
    EXPECT_EQ(tiles[0]->width(), tiles[6]->width());
    // Tiles 3 and 6 both stand in the first column, one row apart, so exactly one gap of 16 lies
    // between them.
    EXPECT_EQ(tiles[6]->y(), tiles[3]->y() + tiles[3]->height() + 16);
    // All cells of a row are as tall as the tallest tile.
    EXPECT_EQ(tiles[0]->height(), tiles[1]->height());
    // Tile 2 asked for 40 and gets the 90 of tile 1.
    EXPECT_EQ(tiles[2]->height(), 90);
    // A grid without tiles takes no height, not even that of a gap.
    EXPECT_EQ(AdaptiveGrid(200, 16).heightForWidth(500), 0);
}

TEST(AppBadge, LongLabelStaysOnOneLineWithEllipsis) {
    AppBadge badge(QStringLiteral("Eine sehr lange Beschriftung für ein kleines Abzeichen"),
                   AppColorRole::info);
    // The badge is not shown here, and Qt holds back the resize event of a hidden widget. The
    // shown text therefore has to follow from the current width when it is asked for, not from an
    // earlier resize or paint.
    badge.resize(120, badge.sizeHint().height());
    EXPECT_TRUE(badge.shownText().endsWith(QStringLiteral("…")));
    // At the width of its own size hint the label must fit whole; a hint even slightly too small
    // would bring the ellipsis back.
    badge.resize(badge.sizeHint());
    EXPECT_EQ(badge.shownText(), badge.label());
}

TEST(ProductLogo, DetailLinesFromFortyEight) {
    EXPECT_FALSE(ProductLogo(47).isDetailed());
    EXPECT_TRUE(ProductLogo(48).isDetailed());
    EXPECT_EQ(ProductLogo(32).accessibleName(), "Logo");
    // A repaint is due when the detail flag differs from that of the old painter, and is saved
    // when both are the same.
    EXPECT_TRUE(ProductLogoPainter(true).shouldRepaint(ProductLogoPainter(false)));
    EXPECT_FALSE(ProductLogoPainter(true).shouldRepaint(ProductLogoPainter(true)));
}

TEST(AppStyle, ClearButtonOfALineEditIsTheCloseSymbolInSecondaryText) {
    AppStyle style;
    const QIcon icon = style.standardIcon(QStyle::SP_LineEditClearButton, nullptr, nullptr);
    const QColor secondary = AppColors::current().textSecondary();
    for (const int size : {20, 16}) {
        // The pixel ratio is fixed at 1.0, so the image has exactly size by size pixels whatever
        // the screen's scaling, and the loops below can use size as their bound.
        const QImage image = icon.pixmap(QSize(size, size), 1.0).toImage();
        ASSERT_EQ(image.size(), QSize(size, size));
        int symbol = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const QColor pixel = image.pixelColor(x, y);
                symbol += pixel.alpha() > 0 ? 1 : 0;
                // The colour is compared on fully opaque pixels alone. Smoothed edges are partly
                // transparent, and their colour can be off by rounding after it was stored
                // multiplied by the alpha.
                if (pixel.alpha() == 255) {
                    EXPECT_EQ(pixel.rgb(), secondary.rgb()) << size << " at " << x << "," << y;
                }
            }
        }
        EXPECT_GT(symbol, size) << size; // the cross, not an empty picture
        // The corners are clear: a symbol, not a filled square.
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << size;
    }
}

TEST(AppStyle, KeyboardFocusShowsOnEveryButtonVariant) {
    // A ring in the accent colour on an accent fill would not show: the filled button draws it
    // inside, in the text colour.
    AppStyle style;
    for (ButtonVariant variant :
         {ButtonVariant::filled, ButtonVariant::outlined, ButtonVariant::text}) {
        // The window is made anew for a variant and takes both buttons with it at the end of the
        // round. The style is declared outside the loop because setStyle on a widget does not take
        // ownership: it has to outlive the buttons.
        QWidget window;
        auto* other = new QPushButton(QStringLiteral("Andere"), &window);
        auto* button =
            new AppButton(QStringLiteral("Neuer Auftrag"), variant, icons::none, &window);
        button->setStyle(&style);
        button->setGeometry(10, 60, 160, 40);
        window.resize(200, 120);
        window.show();
        QApplication::setActiveWindow(&window);
        // The first picture needs the button without focus, so the focus starts on its neighbour.
        // The Tab below then moves it along Qt's own path, with the keyboard reason that a direct
        // setFocus call would have to be told.
        other->setFocus(Qt::MouseFocusReason);
        const QImage plain = button->grab().toImage();
        QTest::keyClick(other, Qt::Key_Tab);
        ASSERT_TRUE(button->hasFocus());
        const QImage focused = button->grab().toImage();
        int changed = 0;
        // 120 columns and 5 rows are compared, clear of the rounded ends of the 160 wide button. A
        // line one pixel thick along the edge changes about 120 pixels, so more than 100 asks for
        // a nearly unbroken ring, whether it lies on the edge or a little inside.
        for (int x = 20; x < 140; ++x) {
            for (int y : {0, 1, 2, 3, 4})
                changed += plain.pixelColor(x, y) != focused.pixelColor(x, y) ? 1 : 0;
        }
        EXPECT_GT(changed, 100) << int(variant); // a ring along the top edge
    }
}

namespace {

// Notes whether it last got its focus from the keyboard.
class FocusRecorder : public QWidget {
public:
    // A plain QWidget takes no focus by default; the strong policy lets it be reached by Tab as
    // well as by click.
    explicit FocusRecorder(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }
    // False also means that no focus has arrived yet, so a test has to check hasFocus before it
    // reads anything into a false value.
    bool byKeyboard = false;

protected:
    void focusInEvent(QFocusEvent* event) override {
        // Stores the verdict of isKeyboardFocus while the event is being handled, because the
        // reason for the focus travels with the event and cannot be asked of the widget
        // afterwards.
        byKeyboard = isKeyboardFocus(event);
        QWidget::focusInEvent(event);
    }
};

} // namespace

TEST(AppStyle, AFocusThatAClickPassesOnIsNoKeyboardFocus) {
    // A button that disables itself when clicked (as "Verbinden und testen" does while it works)
    // passes its focus on as if by Tab; the next widget must not show a keyboard ring for that.
    AppStyle style;
    QWidget window;
    auto* button = new QPushButton(QStringLiteral("Verbinden und testen"), &window);
    // The order of creation is the Tab order: button, next, last. Disabling the button therefore
    // passes the focus to next, and a Tab from there leads to last.
    auto* next = new FocusRecorder(&window);
    auto* last = new FocusRecorder(&window);
    button->setGeometry(10, 10, 160, 40);
    next->setGeometry(10, 60, 40, 40);
    last->setGeometry(60, 60, 40, 40);
    QObject::connect(button, &QPushButton::clicked, button,
                     [button] { button->setEnabled(false); });
    window.resize(200, 120);
    window.show();
    QApplication::setActiveWindow(&window);
    button->setFocus(Qt::MouseFocusReason);
    QTest::mouseClick(button, Qt::LeftButton);
    // Without this check the following one would prove nothing, since the recorder starts out with
    // false.
    ASSERT_TRUE(next->hasFocus());
    EXPECT_FALSE(next->byKeyboard);
    // A real Tab still counts.
    QTest::keyClick(next, Qt::Key_Tab);
    ASSERT_TRUE(last->hasFocus());
    EXPECT_TRUE(last->byKeyboard);
}

TEST(AppStyle, RadioButtonsAndCheckBoxesShowTheirChoiceInTheAccent) {
    // The platform's grey indicators all but vanished on the dark themes.
    AppStyle style;
    const QColor accent = AppColors::current().accent();
    // Counts the pixels that have exactly the accent colour after putting the button into the
    // wanted state. The style is set before the size hint is read, because the hint depends on the
    // style's metrics. Edge pixels blended with the background do not count.
    const auto accentPixels = [&](QAbstractButton* button, bool checked) {
        button->setStyle(&style);
        button->setChecked(checked);
        button->resize(button->sizeHint());
        const QImage image = button->grab().toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            // The scan stops after 24 columns, which keeps it to the left end where the indicator
            // stands and leaves out most of the label.
            for (int x = 0; x < std::min(image.width(), 24); ++x)
                count += image.pixelColor(x, y).rgb() == accent.rgb() ? 1 : 0;
        }
        return count;
    };
    QRadioButton radio(QStringLiteral("Nur Auftragsblatt"));
    radio.setAutoExclusive(false); // alone, it could not be unchecked
    QCheckBox box(QStringLiteral("Auftrag danach auf „berechnet“ setzen"));
    EXPECT_GT(accentPixels(&radio, true), 10);
    // Unchecked, not a single accent pixel may remain, so the accent itself tells the choice and
    // not just its amount.
    EXPECT_EQ(accentPixels(&radio, false), 0);
    EXPECT_GT(accentPixels(&box, true), 20);
    EXPECT_EQ(accentPixels(&box, false), 0);
}

TEST(AppStyle, TheCheckedEntryOfAMenuWithIconsEndsInACheckMark) {
    // Qt would only frame the icon of a checked entry; the mark stands at the entry's end, muted.
    AppStyle style;
    QMenu menu;
    menu.setStyle(&style);
    const QIcon dot = makeIcon(icons::folder, AppColors::current().accent(), 12);
    QAction* current = menu.addAction(dot, QStringLiteral("Anfrage"));
    current->setCheckable(true);
    current->setChecked(true);
    // The checked entry is disabled as well, so the mark has to appear on an entry that cannot be
    // chosen.
    current->setEnabled(false);
    QAction* other = menu.addAction(dot, QStringLiteral("Angebot"));
    menu.popup(QPoint(0, 0));
    // popup returns at once, unlike exec, so the test goes on while the menu is open and can take
    // its picture.
    ASSERT_TRUE(waitUntil([&] { return menu.isVisible(); }));
    const QImage image = menu.grab().toImage();
    const QColor muted = AppColors::current().textMuted();
    // Counts muted pixels in the last 41 columns of an entry, from right() - 40 up to right(),
    // because QRect::right() is the last column inside. The icon and the start of the label lie
    // outside this strip.
    const auto markPixels = [&](QAction* action) {
        const QRect entry = menu.actionGeometry(action);
        int count = 0;
        for (int x = entry.right() - 40; x <= entry.right(); ++x) {
            for (int y = entry.top(); y <= entry.bottom(); ++y)
                count += image.pixelColor(x, y).rgb() == muted.rgb() ? 1 : 0;
        }
        return count;
    };
    EXPECT_GT(markPixels(current), 5);
    // The unchecked entry has the same icon and a similar label, so a count of 0 shows that the
    // pixels found above come from the mark.
    EXPECT_EQ(markPixels(other), 0);
    // The mark has room of its own beyond the label.
    EXPECT_GT(menu.actionGeometry(current).width(),
              menu.fontMetrics().horizontalAdvance(QStringLiteral("Anfrage")) + 12 + 18 + 18);
    menu.close();
}

TEST(AppStyle, PopUpsAreCutToTheirRoundShapeWhereTransparentCornersWouldShowBlack) {
    // On an X11 desktop without a compositor a transparent corner shows black: there the menu and
    // the tooltip are masked to their rounded shape instead of being drawn on a transparent window.
    for (const bool translucent : {true, false}) {
        SCOPED_TRACE(translucent ? "transparent windows shown" : "no compositor");
        // The function given to the style answers whether transparent windows can be shown, so
        // both cases run on one desktop. It holds its answer by value and stays valid as long as
        // the style keeps it.
        AppStyle style([translucent] { return translucent; });
        QMenu menu;
        menu.setStyle(&style);
        menu.addAction(QStringLiteral("Anfrage"));
        menu.addAction(QStringLiteral("Angebot"));
        menu.popup(QPoint(0, 0));
        ASSERT_TRUE(waitUntil([&] { return menu.isVisible(); }));
        EXPECT_EQ(menu.testAttribute(Qt::WA_TranslucentBackground), translucent);
        // Qt returns an empty region when no mask is set, so empty here means an uncut window and
        // not an invisible one.
        const QRegion mask = menu.mask();
        const QRect r = menu.rect();
        if (translucent) {
            EXPECT_TRUE(mask.isEmpty());
        } else {
            // The four corners must be cut away while the middles of the edges stay. Together the
            // two loops tell a rounded shape from a mask that is merely smaller than the menu.
            for (const QPoint corner : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()})
                EXPECT_FALSE(mask.contains(corner)) << corner.x() << "," << corner.y();
            for (const QPoint inside :
                 {r.center(), QPoint(r.center().x(), r.top()), QPoint(r.left(), r.center().y()),
                  QPoint(r.right(), r.center().y())})
                EXPECT_TRUE(mask.contains(inside)) << inside.x() << "," << inside.y();
        }
        menu.close();

        // The tooltip is the application's, styled by the application's style, which is put back
        // afterwards (taken out of the application's hands, so that the swap does not delete it).
        QStyle* const before = QApplication::style();
        before->setParent(nullptr);
        // The application owns this style and deletes it when the former one is set again at the
        // end of the round. The tooltip is a window of Qt's own and takes its look from the
        // application, so a style set on the anchor would not do.
        QApplication::setStyle(new AppStyle([translucent] { return translucent; }));
        QWidget anchor;
        anchor.resize(200, 100);
        anchor.show();
        QToolTip::showText(anchor.mapToGlobal(QPoint(20, 20)), QStringLiteral("Zeichnung öffnen"),
                           &anchor);
        QWidget* tip = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            // Qt offers no access to its tooltip window; it is looked for among the top-level
            // widgets by the name of its private class. The visibility check skips one that is
            // still around but hidden.
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (widget->inherits("QTipLabel") && widget->isVisible())
                    tip = widget;
            }
            return tip != nullptr;
        }));
        EXPECT_EQ(tip->testAttribute(Qt::WA_TranslucentBackground), translucent);
        // The two ways exclude each other: a translucent tooltip has no mask, an opaque one must
        // have one.
        EXPECT_EQ(tip->mask().isEmpty(), translucent);
        if (!translucent) {
            EXPECT_FALSE(tip->mask().contains(QPoint(0, 0)));
            EXPECT_TRUE(tip->mask().contains(tip->rect().center()));
        }
        QToolTip::hideText();
        QApplication::setStyle(before);
    }
}

TEST(AppStyle, AComboBoxsEntriesStandOnThePopUpsRaisedSurface) {
    // On the light themes surface and raised surface are one colour; a dark one tells them apart.
    ThemeRuntime::instance().setPreset(themeById("graphit"), false);
    // The destructor puts the theme back on every way out, also when a failed ASSERT leaves the
    // test early; otherwise the cases that follow would run on the dark theme.
    struct BackToKlar {
        ~BackToKlar() { ThemeRuntime::instance().setPreset(themeById("klar"), false); }
    } backToKlar;
    const AppColors colors = AppColors::current();
    // With equal colours the last check would pass on either surface, so the test stops here if
    // the theme does not tell them apart.
    ASSERT_NE(colors.surface(), colors.surfaceRaised());
    AppStyle style;
    QComboBox combo;
    combo.setStyle(&style);
    combo.view()->setStyle(&style);
    combo.addItems({QStringLiteral("1 Tag vorher"), QStringLiteral("2 Tage vorher")});
    // Makes the second entry the current one, so the first is drawn without the highlight and
    // shows the plain background.
    combo.setCurrentIndex(1);
    combo.show();
    combo.showPopup();
    QAbstractItemView* list = combo.view();
    ASSERT_TRUE(waitUntil([&] { return list->isVisible(); }));
    // The right end of the entry that is neither current nor under the pointer.
    const QRect entry = list->visualRect(combo.model()->index(0, 0));
    // The picture is taken of the list's parent, the pop-up itself, so that it includes what
    // shines through where the list draws nothing.
    QWidget* popup = list->parentWidget();
    const QImage image = popup->grab().toImage();
    // Three pixels from the right end of the row no text is in the way. The point is moved from
    // the viewport's coordinates to those of the pop-up, which are the ones the picture uses.
    const QPoint point =
        list->viewport()->mapTo(popup, QPoint(list->viewport()->width() - 3, entry.center().y()));
    // On a scaled screen the picture has more pixels than the widget has units; at a ratio of 2
    // the point (100, 10) is read at (200, 20).
    const QColor beside = image.pixelColor(point * image.devicePixelRatio());
    combo.hidePopup();
    // The names are compared as #rrggbb, so a difference in alpha or in how the colour is stored
    // plays no part.
    EXPECT_EQ(beside.name(), colors.surfaceRaised().name());
}

TEST(Notice, ActionsMoveBelowUnder760OfContent) {
    auto* action = new AppButton(QStringLiteral("Erneut versuchen"));
    Notice notice(AppColorRole::danger, icons::error, QStringLiteral("Das hat nicht geklappt."),
                  {action});
    notice.show();
    // 32 of the width is not content: 791 leaves 759, one short of the limit, and 792 below leaves
    // exactly 760, which already puts the actions beside the text.
    notice.resize(759 + 32, 120);
    QApplication::processEvents();
    EXPECT_TRUE(notice.actionsBelow());
    notice.resize(760 + 32, 120);
    QApplication::processEvents();
    EXPECT_FALSE(notice.actionsBelow());
    // Moving the action from one place to the other must not leave it hidden.
    EXPECT_TRUE(action->isVisible());
}

TEST(Notice, TextSitsOnTheCentreLineOfItsActions) {
    auto* action = new AppButton(QStringLiteral("Ansehen"), ButtonVariant::filled);
    Notice notice(AppColorRole::warning, icons::info,
                  QStringLiteral("3 Aufträge sind bald fällig."), {action});
    notice.resize(900, 80);
    notice.show();
    QApplication::processEvents();
    auto* text = notice.findChild<AppText*>();
    ASSERT_NE(text, nullptr);
    // Where the glyphs are: a one-line text at the label's top or in its middle.
    const QRect label(text->mapTo(&notice, QPoint(0, 0)), text->size());
    const int lineHeight = text->fontMetrics().height();
    // The label may be taller than its text, so its own centre is right only when the text is
    // centred in it. Otherwise the single line stands at the top, and its centre is half a line
    // height below that.
    const int glyphCentre =
        (text->alignment() & Qt::AlignVCenter) ? label.center().y() : label.top() + lineHeight / 2;
    // Both centres are taken in the notice's coordinates, since the label and the button may have
    // different parents.
    const int buttonCentre = action->mapTo(&notice, action->rect().center()).y();
    // Two pixels are allowed, as halved heights are rounded to whole pixels.
    EXPECT_LE(std::abs(glyphCentre - buttonCentre), 2);
}

// A notice that appears in a dialog after it has shown (an error, a finished backup) wraps onto
// more lines than one; the dialog grows for all of them, as a page does, also when its text
// changes later.
TEST(Notice, InADialogGrowsToTheHeightOfItsWrappedText) {
    QDialog dialog;
    auto* column = new QVBoxLayout(&dialog);
    column->addWidget(new AppText(QStringLiteral("Vorher eine Datensicherung erstellen?"),
                                  TextStyle::titleLarge));
    auto* content = new QWidget;
    // The fixed width keeps the dialog from growing sideways to fit the text on one line; the
    // added text can only make it taller.
    content->setFixedWidth(640);
    auto* inner = new QVBoxLayout(content);
    inner->setContentsMargins(0, 0, 0, 0);
    column->addWidget(content);
    column->addWidget(new AppButton(QStringLiteral("Weiter"), ButtonVariant::filled));
    // The dialog is shown and laid out before the notice exists, so its height was settled without
    // it. Adding the notice first would test the easy case.
    dialog.show();
    QApplication::processEvents();

    const QString folder = QStringLiteral("/media/sicherung/werkstatt/datensicherung-tervix");
    auto* notice = new Notice(AppColorRole::success, icons::checkCircle,
                              QStringLiteral("Die Sicherung ist gespeichert in ") + folder +
                                  QStringLiteral(". Mit ihr lassen sich die Daten später "
                                                 "wiederherstellen."));
    inner->addWidget(notice);
    // Measures the height the text needs at the label's present width, in a box of 10000 that
    // cannot cut it off. It holds when the text really takes two lines or more, the label has that
    // height, the notice adds its padding of 12 above and below, and the whole notice lies inside
    // the dialog. Without the two-line condition a text that does not wrap would pass unnoticed.
    const auto fitsItsText = [&] {
        auto* label = notice->findChild<AppText*>();
        const int needed =
            label->fontMetrics()
                .boundingRect(QRect(0, 0, label->width(), 10000), Qt::TextWordWrap, label->text())
                .height();
        const QRect inDialog(notice->mapTo(&dialog, QPoint(0, 0)), notice->size());
        return needed >= 2 * label->fontMetrics().lineSpacing() && label->height() >= needed &&
               notice->height() >= needed + 2 * 12 && inDialog.bottom() < dialog.height() &&
               dialog.rect().contains(inDialog);
    };
    // A new height travels from the label through nested layouts to the dialog in posted events,
    // so the condition is waited for instead of checked once.
    EXPECT_TRUE(waitUntil([&] { return notice->isVisible() && fitsItsText(); }));

    // The text is doubled, so a dialog that grew just once, when the notice was added, would now
    // be too low.
    notice->setText(notice->text() + QStringLiteral(" ") + notice->text());
    EXPECT_TRUE(waitUntil(fitsItsText));
}

TEST(PageHeader, CompactTitleStyleAndNoActionGap) {
    QMainWindow window;
    auto* header = new PageHeader(QStringLiteral("Aufträge"), QStringLiteral("3 offen"));
    window.setCentralWidget(header);
    window.resize(599, 400);
    window.show();
    QApplication::processEvents();
    EXPECT_TRUE(header->isCompactLayout());
    EXPECT_EQ(header->titleLabel()->textStyle(), TextStyle::headlineSmall);
    // With no actions the height is the title, a gap of 4 and the subtitle. An empty action row,
    // or its spacing alone, would make the hint larger.
    EXPECT_EQ(header->sizeHint().height(), header->titleLabel()->sizeHint().height() + 4 +
                                               header->subtitleLabel()->sizeHint().height());
    // One pixel more crosses the border to medium, and the title changes its style on the resize
    // of a window that is already open.
    window.resize(600, 400);
    QApplication::processEvents();
    EXPECT_EQ(header->titleLabel()->textStyle(), TextStyle::displaySmall);
}

TEST(PageFrame, CompactActionsThatWrapStayInsideTheHeader) {
    // Two actions too wide for one run of a compact window wrap onto a second run; the header
    // must grow for it instead of cutting the run off or running into the first child.
    auto* search = new QLineEdit;
    // At 360 the compact padding of 16 on both sides leaves 328. The field takes 220 of that, and
    // the remaining 108 are too few for the gap and the button with its icon and label.
    search->setFixedWidth(220);
    auto* add = new AppButton(QStringLiteral("Neuer Auftrag"), ButtonVariant::filled, icons::add);
    auto* first =
        new Notice(AppColorRole::info, icons::info, QStringLiteral("Sicherung abgeschlossen."));
    QMainWindow window;
    auto* page = new PageFrame(QStringLiteral("Komponenten"), QStringLiteral("Alle Bausteine"),
                               {search, add});
    page->addChild(first);
    window.setCentralWidget(page);
    window.resize(360, 700);
    window.show();
    QApplication::processEvents();
    ASSERT_TRUE(page->header()->isCompactLayout());
    const QRect header = page->header()->geometry();
    // The casts give both entries one type, which the braced list of a range loop needs.
    for (QWidget* action : {static_cast<QWidget*>(search), static_cast<QWidget*>(add)}) {
        // The header's geometry is in the coordinates of the content widget, so the action is
        // mapped there too before the two are compared.
        const QRect inContent(action->mapTo(page->content(), QPoint(0, 0)), action->size());
        EXPECT_TRUE(header.contains(inContent)) << qPrintable(action->metaObject()->className());
    }
    // Being inside the header is not enough: this shows that the button really went to a second
    // run, without which the test would not cover wrapping.
    EXPECT_GT(add->mapTo(page->content(), QPoint(0, 0)).y(),
              search->mapTo(page->content(), QPoint(0, 0)).y());
    EXPECT_GE(first->geometry().top(), header.bottom() + 24);
    // A one-line notice is one line high: padding 12 above and below the text.
    const AppText* text = first->findChild<AppText*>();
    // With a text one line high the notice is that line plus 24; height left over from an earlier,
    // narrower layout would show here.
    EXPECT_EQ(first->height(), 12 + text->heightForWidth(text->width()) + 12);
}

TEST(PageFrame, ACompactSearchFieldSpansTheHeaderAndItsButtonFollowsBelow) {
    auto* search = new QLineEdit;
    // The expanding policy is what sets this field apart from the one of fixed width above: it
    // asks for the room that is left, here the full header width.
    search->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* check = new AppButton(QStringLiteral("Jetzt prüfen"), ButtonVariant::outlined);
    QMainWindow window;
    auto* page = new PageFrame(QStringLiteral("NC-Programme"), std::nullopt, {search, check});
    window.setCentralWidget(page);
    window.resize(420, 700);
    window.show();
    QApplication::processEvents();
    ASSERT_TRUE(page->header()->isCompactLayout());
    EXPECT_EQ(search->width(), page->header()->width());
    EXPECT_GT(check->mapTo(page->header(), QPoint(0, 0)).y(),
              search->mapTo(page->header(), QPoint(0, 0)).y());
    // The button keeps its own width in the second run and is not stretched as the field is.
    EXPECT_EQ(check->width(), check->sizeHint().width());
}

TEST(AppSwitch, TogglesByClickAndKeyButNotWhenDisabled) {
    QWidget window;
    auto* toggle = new AppSwitch(&window);
    window.resize(200, 100);
    window.show();
    QApplication::processEvents();
    EXPECT_FALSE(toggle->isChecked());
    // The position runs from 0.0 for off to 1.0 for on.
    EXPECT_EQ(toggle->thumbPosition(), 0.0);

    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(toggle->isChecked());
    // The state changes at once with the click, while the thumb slides after it; the state is
    // therefore checked directly and the position waited for.
    EXPECT_TRUE(waitUntil([&] { return toggle->thumbPosition() == 1.0; }, 2000ms));

    toggle->setFocus();
    QTest::keyClick(toggle, Qt::Key_Space);
    EXPECT_FALSE(toggle->isChecked());

    toggle->setEnabled(false);
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(toggle->isChecked());

    // Set by the program (a stored setting shown), the thumb is at its end at once.
    toggle->setChecked(true);
    // Read without letting events run, so an animation would still show its start. The key press
    // above may have left a slide towards 0 under way, and the new value has to win over that too.
    EXPECT_EQ(toggle->thumbPosition(), 1.0);
}

namespace {

// A window with a page, for routes to open over.
struct Window {
    QMainWindow window;
    // The default of 1000 is wide enough for the expanded layout, so a side panel leaves part of
    // the page uncovered. The events are run so that the window has its size before a route
    // measures it.
    Window(int width = 1000) {
        window.setCentralWidget(new QWidget);
        window.resize(width, 700);
        window.show();
        QApplication::processEvents();
    }
    QWidget* page() { return window.centralWidget(); }
};

// Gives a guard's answer as a future that is finished from the start, so no test has to wait for a
// question to the user.
UiFuture<bool> answer(bool allowed) {
    return UiFuture<bool>(QtFuture::makeReadyFuture(allowed));
}

} // namespace

TEST(SidePanel, EveryWayOfClosingGoesThroughTheGuard) {
    enum class Way { barrier, escape, closeButton, cancel };
    // Four ways and two answers make eight runs, each with a new window, so a panel left open by a
    // refusal does not reach the next run.
    for (Way way : {Way::barrier, Way::escape, Way::closeButton, Way::cancel}) {
        for (bool allowed : {false, true}) {
            Window w;
            auto* cancel = new AppButton(QStringLiteral("Abbrechen"));
            auto* frame = new SidePanelFrame(QStringLiteral("Auftrag"), std::nullopt,
                                             {new QLineEdit}, cancel);
            // requestCloseSidePanel asks the guard first. A cancel button wired to closeSidePanel
            // would close with a value and would not be an equal of the other three ways.
            QObject::connect(cancel, &QPushButton::clicked, frame,
                             [frame] { requestCloseSidePanel(frame); });
            int asked = 0;
            // The guard counts its calls, so the test can tell that it was asked exactly once and
            // not merely that the panel stayed or went.
            QFuture<QVariant> result = showSidePanel(w.page(), frame, [&asked, allowed] {
                ++asked;
                return answer(allowed);
            });
            // The panel slides in; the pause lets it reach its place, so that the clicks below hit
            // what they aim at.
            settle(250ms);
            switch (way) {
            case Way::barrier:
                // The click goes to the route itself at x 20, near the left edge of the 1000 wide
                // window and beside the panel, which is where the barrier lies.
                QTest::mouseClick(OverlayRoute::openRoutes(&w.window).value(0), Qt::LeftButton, {},
                                  QPoint(20, 300));
                break;
            case Way::escape:
                // The key is sent to the focused widget and has to find its way up to the route
                // from there, as it would when the user types in the panel.
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
                break;
            case Way::closeButton:
                QTest::mouseClick(frame->closeButton(), Qt::LeftButton);
                break;
            case Way::cancel:
                QTest::mouseClick(cancel, Qt::LeftButton);
                break;
            }
            ASSERT_TRUE(waitUntil([&] { return asked == 1; }));
            if (allowed) {
                ASSERT_TRUE(waitUntil([&] { return result.isFinished(); }));
                // Closed without a value, the result is an invalid QVariant, which a caller can
                // tell from a real answer such as false.
                EXPECT_FALSE(result.result().isValid());
                // The result and the removal of the route are waited for separately, since the
                // caller may have the answer while the panel is still leaving.
                ASSERT_TRUE(
                    waitUntil([&] { return OverlayRoute::openRoutes(&w.window).isEmpty(); }));
            } else {
                // That nothing happens cannot be waited for, so a short time is let pass before
                // checking that the panel is still open.
                settle(50ms);
                EXPECT_FALSE(result.isFinished()) << int(way);
                EXPECT_EQ(OverlayRoute::openRoutes(&w.window).size(), 1);
            }
        }
    }
}

TEST(SidePanel, ClosesWithItsValueAndFillsANarrowWindow) {
    Window w(420);
    auto* frame =
        new SidePanelFrame(QStringLiteral("Teil"), QStringLiteral("Zeichnung 4711"), {}, nullptr);
    QFuture<QVariant> result = showSidePanel(w.page(), frame);
    // A panel as wide as the window ends its slide at x 0, which serves here as the sign that it
    // has arrived.
    ASSERT_TRUE(waitUntil([&] { return frame->x() == 0; })); // once the slide is over
    EXPECT_EQ(frame->width(), 420);
    closeSidePanel(frame, true);
    ASSERT_TRUE(waitUntil([&] { return result.isFinished(); }));
    EXPECT_EQ(result.result(), QVariant(true));
}

TEST(SidePanel, GivesTheFocusBackWithoutAKeyboardRing) {
    // The page's field had the focus before the panel opened, or nothing had; either way closing
    // must not pass the focus on as if by Tab (a focus ring on the next widget in the chain).
    for (bool fieldFocused : {true, false}) {
        Window w;
        auto* field = new QLineEdit(w.page());
        auto* next = new QPushButton(QStringLiteral("Weiter"), w.page());
        next->move(0, 40);
        // Children added to a window that is already visible stay hidden until they are shown, and
        // a hidden field could not take the focus.
        field->show();
        next->show();
        if (fieldFocused)
            field->setFocus(Qt::MouseFocusReason);
        settle(20ms);
        auto* input = new QLineEdit;
        auto* frame = new SidePanelFrame(QStringLiteral("Auftrag"), std::nullopt, {input}, nullptr);
        QFuture<QVariant> result = showSidePanel(w.page(), frame);
        settle(250ms);
        input->setFocus(Qt::MouseFocusReason); // the user types in the panel
        ASSERT_EQ(QApplication::focusWidget(), input);
        closeSidePanel(frame, true);
        // Checked at once after closing and again when the route is gone, because Qt may move the
        // focus at both moments: when the panel gives it up and when its widgets are hidden or
        // deleted. nullptr is right when the page had no focus before.
        EXPECT_EQ(QApplication::focusWidget(), fieldFocused ? field : nullptr) << fieldFocused;
        ASSERT_TRUE(waitUntil([&] { return OverlayRoute::openRoutes(&w.window).isEmpty(); }));
        settle(50ms);
        EXPECT_EQ(QApplication::focusWidget(), fieldFocused ? field : nullptr) << fieldFocused;
    }
}

TEST(SidePanel, KeepsTheFocusWhileItsFocusedButtonIsDisabled) {
    // A button disabled while it saves: Qt passes its focus on, and it must not land on the page
    // behind the barrier.
    Window w;
    auto* behind = new QPushButton(QStringLiteral("Seite"), w.page());
    behind->show();
    auto* save = new AppButton(QStringLiteral("Speichern"));
    auto* frame = new SidePanelFrame(QStringLiteral("Auftrag"), std::nullopt, {}, save);
    QFuture<QVariant> result = showSidePanel(w.page(), frame);
    settle(250ms);
    save->setFocus(Qt::MouseFocusReason);
    save->setEnabled(false);
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    // It does not matter which widget of the panel gets the focus, as long as it belongs to a
    // route and not to the page.
    EXPECT_TRUE(OverlayRoute::of(focused) != nullptr) << focused->metaObject()->className();
    EXPECT_FALSE(behind->hasFocus());
}

TEST(SidePanel, CloseAllRejectsDialogsAndStopsAtAGuardThatRefuses) {
    Window w;
    // Opened in the order A, B, dialog. closeAll has to work from the newest down: B must be
    // closed although A refuses, and starting at the bottom would stop at A with B still open.
    QFuture<QVariant> guarded = showSidePanel(
        w.page(), new SidePanelFrame("A", std::nullopt, {}, nullptr), [] { return answer(false); });
    QFuture<QVariant> plain =
        showSidePanel(w.page(), new SidePanelFrame("B", std::nullopt, {}, nullptr));
    QDialog dialog(&w.window);
    dialog.open();
    settle(50ms);
    QFuture<bool> closed = OverlayRoute::closeAll(&w.window);
    ASSERT_TRUE(waitUntil([&] { return closed.isFinished(); }));
    // One refusal makes the whole answer false, even though the dialog and B are already closed
    // and stay so.
    EXPECT_FALSE(closed.result());
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(plain.isFinished());
    EXPECT_FALSE(guarded.isFinished());
}

TEST(SuggestField, ListsAllButTheExactTextAndTakesByEnterOrClick) {
    Window w;
    const QStringList all{QStringLiteral("Aluminium"), QStringLiteral("AlMg3"),
                          QStringLiteral("Alu")};
    // The function offers whatever starts with the typed text, in the order of the list. For "Alu"
    // that is Aluminium and Alu; leaving out the exact match is up to the field, so one entry
    // remains.
    auto* field = new SuggestField(QStringLiteral("Werkstoff"), [&all](const QString& text) {
        QStringList out;
        for (const QString& s : all)
            if (s.startsWith(text, Qt::CaseInsensitive))
                out << s;
        return out;
    });
    field->setParent(w.page());
    field->setGeometry(20, 20, 300, 70);
    field->show();
    QStringList taken;
    QObject::connect(field, &SuggestField::selected, [&taken](const QString& t) { taken << t; });
    field->lineEdit()->setFocus();
    QTest::keyClicks(field->lineEdit(), QStringLiteral("Alu"));
    EXPECT_EQ(field->shownSuggestions(), QStringList{QStringLiteral("Aluminium")});
    // The first row is highlighted without an arrow key, which is why Return alone can take it
    // below.
    EXPECT_EQ(field->highlightedRow(), 0);
    // The list floats above the page with a shadow.
    const auto* list = w.page()->window()->findChild<QWidget*>(QStringLiteral("suggestionList"));
    ASSERT_NE(list, nullptr);
    const auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(list->graphicsEffect());
    ASSERT_NE(shadow, nullptr);
    EXPECT_GT(shadow->blurRadius(), 0);
    EXPECT_GT(shadow->offset().y(), 0);
    QTest::keyClick(field->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(field->text(), "Aluminium");
    // The cursor stands behind the ninth and last letter, so typing goes on at the end of the
    // taken word.
    EXPECT_EQ(field->lineEdit()->cursorPosition(), 9);
    EXPECT_FALSE(field->isListShowing());

    field->setText(QString());
    // "A" matches the three entries and equals none of them, so nothing is left out.
    QTest::keyClicks(field->lineEdit(), QStringLiteral("A"));
    EXPECT_EQ(field->shownSuggestions().size(), 3);
    QTest::keyClick(field->lineEdit(), Qt::Key_Down);
    EXPECT_EQ(field->highlightedRow(), 1);
    // Takes the entry directly instead of clicking its row; index 1 is AlMg3, the second in the
    // list's own order.
    field->take(field->shownSuggestions()[1]);
    // The signal came once for Return and once for take. Setting or typing the text adds nothing
    // to the list.
    EXPECT_EQ(taken, (QStringList{QStringLiteral("Aluminium"), QStringLiteral("AlMg3")}));

    field->setText(QString());
    QTest::keyClicks(field->lineEdit(), QStringLiteral("X"));
    // With no match the list closes instead of standing open and empty.
    EXPECT_FALSE(field->isListShowing());
}

TEST(SettingsTiles, ChevronOnlyForTappableTilesWithoutTrailing) {
    int taps = 0;
    SettingsTile tappable(icons::palette, QStringLiteral("Design"), std::nullopt, nullptr,
                          [&taps] { ++taps; });
    EXPECT_NE(tappable.chevron(), nullptr);
    auto* trailing = new QWidget;
    // This tile can be tapped, yet the trailing widget takes the chevron's place; the one below
    // has no tap handler and gets no chevron either.
    SettingsTile withTrailing(icons::palette, QStringLiteral("Design"), std::nullopt, trailing,
                              [] {});
    EXPECT_EQ(withTrailing.chevron(), nullptr);
    SettingsTile inert(icons::palette, QStringLiteral("Design"));
    EXPECT_EQ(inert.chevron(), nullptr);
    tappable.resize(400, 64);
    tappable.show();
    QTest::mouseClick(&tappable, Qt::LeftButton);
    EXPECT_EQ(taps, 1);
}

TEST(SettingsTiles, AWrappedSubtitleBesideAButtonGetsAllItsLinesBelowTheTitle) {
    // The pairing tile of a 420-pixel window: its subtitle wraps to three lines beside the button.
    QWidget page;
    auto* column = new QVBoxLayout(&page);
    auto* tile = new SettingsTile(
        icons::palette, QStringLiteral("Gerät koppeln"),
        QStringLiteral("Handy oder Tablet mit der App verbinden – per QR-Code, einmalig."),
        new AppButton(QStringLiteral("Koppeln …"), ButtonVariant::filled));
    column->addWidget(new SettingsGroup(std::nullopt, {tile}));
    column->addStretch(1);
    // The same tile is laid out narrow and then wide, so heights kept from the wrapped layout
    // would show in the second round.
    for (const int width : {360, 900}) {
        page.resize(width, 600);
        page.show();
        settle(20ms);
        const auto* row = tile->findChild<TileRow*>();
        ASSERT_NE(row, nullptr);
        const AppText* title = row->titleLabel();
        const AppText* subtitle = row->subtitleLabel();
        // The three checks belong together: the subtitle has the height its lines need at its
        // width, starts below the title, and ends inside the row. Meeting one by breaking another,
        // such as growing upwards over the title, fails.
        EXPECT_GE(subtitle->height(), subtitle->heightForWidth(subtitle->width())) << width;
        EXPECT_GE(subtitle->y(), title->y() + title->height()) << width;
        EXPECT_LE(subtitle->y() + subtitle->height(), row->height()) << width;
    }
}

TEST(SettingsTiles, ExpanderOpensAtOnceAndClosesWithAnimation) {
    auto* body = new QWidget;
    body->setMinimumHeight(80);
    SettingsExpander expander(icons::backup, QStringLiteral("Datensicherung"), std::nullopt, body,
                              true);
    expander.resize(500, 300);
    expander.show();
    QApplication::processEvents();
    EXPECT_TRUE(expander.isOpen());
    // Half a turn points the chevron the other way. Built open, the expander is there at once,
    // with no animation to wait for.
    EXPECT_DOUBLE_EQ(expander.chevronTurns(), 0.5);
    EXPECT_TRUE(expander.body()->isVisible());
    expander.toggle();
    // After 80 milliseconds the closing must still be under way; a chevron that jumped would
    // already be at 0.
    settle(80ms);
    EXPECT_GT(expander.chevronTurns(), 0.0);
    // The body is hidden once the closing has ended, so the chevron must have arrived at exactly 0
    // by then.
    ASSERT_TRUE(waitUntil([&] { return !expander.body()->isVisible(); }));
    EXPECT_DOUBLE_EQ(expander.chevronTurns(), 0.0);
}

TEST(LongText, IsAsTallAsItsWholeTextAndLeavesScrollingToThePage) {
    QString text;
    for (int i = 1; i <= 300; ++i)
        text +=
            QStringLiteral("Zeile %1: 120 Stück Flansch DN50 nach Zeichnung MM-10442-B.\n").arg(i);
    QScrollArea area;
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    auto* shown = new LongText(text);
    column->addWidget(shown);
    column->addStretch(1);
    // The page takes the width of the scroll area, which makes the text wrap; its height stays as
    // large as its content needs, so the area has something to scroll.
    area.setWidgetResizable(true);
    area.setWidget(page);
    area.resize(420, 500);
    area.show();
    QApplication::processEvents();

    EXPECT_EQ(shown->toPlainText(), text);
    EXPECT_GE(shown->height(), shown->heightForWidth(shown->width()));
    EXPECT_GT(shown->heightForWidth(200), shown->heightForWidth(400)); // more lines when narrow
    // A maximum of 0 means the text has no scroll range of its own, while the area around it, 500
    // high for 300 lines, must have one.
    EXPECT_EQ(shown->verticalScrollBar()->maximum(), 0); // nothing of it is hidden inside it
    EXPECT_GT(area.verticalScrollBar()->maximum(), 0);

    // The wheel over the text is left to the page (Qt hands a wheel event that is not taken on
    // to the widgets around).
    const QPoint inside = shown->viewport()->rect().center();
    // An angle of -120 is one notch of a usual mouse wheel, turned down.
    QWheelEvent wheel(inside, shown->viewport()->mapToGlobal(inside), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(shown->viewport(), &wheel);
    // sendEvent hands the event over directly, so the flag tells what the text decided: not
    // accepted means the area around may scroll.
    EXPECT_FALSE(wheel.isAccepted());
    EXPECT_EQ(shown->verticalScrollBar()->value(), 0);
}

TEST(LongText, SelectsAndCopiesItsText) {
    const QString text = QStringLiteral("Bitte 25 Stück nach Zeichnung BA-0877.\nGruß");
    LongText shown(text);
    shown.resize(300, shown.heightForWidth(300));
    shown.show();
    // A widget gets the keyboard focus only in an active window, so the window is activated before
    // setFocus.
    QApplication::setActiveWindow(&shown);
    shown.setFocus();
    QTest::keyClick(&shown, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&shown, Qt::Key_C, Qt::ControlModifier);
    // The text has two lines, so this also shows that the break between them is copied as a plain
    // newline.
    EXPECT_EQ(QApplication::clipboard()->text(), text);
    // Read only: typing changes nothing.
    QTest::keyClicks(&shown, QStringLiteral("x"));
    EXPECT_EQ(shown.toPlainText(), text);
}

TEST(SnackBar, OneAtATimeAndAnUndoStaysUntilActedOn) {
    Window w;
    SnackBar* first = SnackBar::show(w.page(), QStringLiteral("Gespeichert"));
    int undone = 0;
    SnackBar* undo =
        SnackBar::show(w.page(), QStringLiteral("Auftrag verschoben"),
                       SnackAction{QStringLiteral("Rückgängig"), [&undone] { ++undone; }});
    // The new message replaces the first one right away instead of waiting for its time to run
    // out.
    EXPECT_EQ(SnackBar::current(w.page()), undo);
    ASSERT_TRUE(waitUntil(
        [&] { return first == nullptr || !QPointer<SnackBar>(first) || !first->isVisible(); }));
    // Waits 200 milliseconds longer than a plain message stays, so a timer that also ran for
    // messages with an action would have closed this one.
    settle(std::chrono::milliseconds(SnackBar::kVisibleMs + 200));
    ASSERT_EQ(SnackBar::current(w.page()), undo);
    // Triggering runs the action once and ends the message; the page has no current one
    // immediately afterwards, even if the bar still has to disappear.
    undo->trigger();
    EXPECT_EQ(undone, 1);
    EXPECT_EQ(SnackBar::current(w.page()), nullptr);
}
