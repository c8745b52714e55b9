/*
 * Checks the legal texts on their way from resource to screen. readLegalText() loads a document,
 * legalBlocks() cuts it into headings, notes, paragraphs and list items, and LegalText shows it,
 * in the dialog too. The block tests feed short strings and compare whole lists of blocks, while
 * the dialog tests open real windows. Those find the dialog among the application's top-level
 * widgets, so each one has to close its dialog and await the future before another is opened.
 */
#include "features/legal/legal_document.h"
#include "features/legal/widgets/legal_settings.h"
#include "support/event_loop_wait.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace tervix;
using namespace tervix::testing;

namespace {
using K = LegalBlock::Kind;

// The legal document's dialog once it is shown; null when none shows up.
QDialog* shownLegalDialog() {
    QDialog* dialog = nullptr;
    // The condition itself fills in the pointer, so it stays null if no visible dialog turns up;
    // callers check for that before using it.
    waitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("legalDialog") && w->isVisible())
                dialog = qobject_cast<QDialog*>(w);
        return dialog != nullptr;
    });
    return dialog;
}
} // namespace

// The line right after the heading becomes the note without a marker of its own. The empty line
// ends it, and the two lines that follow stay one paragraph with their line break kept.
TEST(LegalBlocks, TitleDateAndAParagraphOfTwoLines) {
    const QList<LegalBlock> expected{
        {K::heading, QStringLiteral("Titel"), {}},
        {K::note, QStringLiteral("Stand: 1. Januar"), {}},
        {K::paragraph, QStringLiteral("Erste Zeile\nzweite Zeile"), {}}};
    EXPECT_EQ(legalBlocks(QStringLiteral("# Titel\nStand: 1. Januar\n\nErste Zeile\nzweite Zeile")),
              expected);
    // Windows line ends and trailing blanks format alike.
    EXPECT_EQ(legalBlocks(QStringLiteral(
                  "# Titel  \r\nStand: 1. Januar\r\n\r\nErste Zeile\r\nzweite Zeile\r\n")),
              expected);
}

TEST(LegalBlocks, OnlyExactMarkersMakeHeadingsAndListItems) {
    struct Case {
        QString line;
        QList<LegalBlock> blocks;
    };
    // Each line is a whole document, so a refused marker gives a paragraph that keeps its marker
    // and leading blanks. A dash is shown as a bullet, while a number stays as written, with its
    // dot. The last case starts with an Arabic-Indic digit, which Unicode also counts as a digit;
    // only 0 to 9 may number an item.
    const QList<Case> cases{
        {QStringLiteral("### Punkt"), {{K::paragraph, QStringLiteral("### Punkt"), {}}}},
        {QStringLiteral("#Titel"), {{K::paragraph, QStringLiteral("#Titel"), {}}}},
        {QStringLiteral("* Punkt"), {{K::paragraph, QStringLiteral("* Punkt"), {}}}},
        {QStringLiteral("  - Punkt"), {{K::paragraph, QStringLiteral("  - Punkt"), {}}}},
        {QStringLiteral("12. Haftung"),
         {{K::listItem, QStringLiteral("Haftung"), QStringLiteral("12.")}}},
        {QStringLiteral("- Punkt"), {{K::listItem, QStringLiteral("Punkt"), QStringLiteral("•")}}},
        {QStringLiteral("## Abschnitt"), {{K::subheading, QStringLiteral("Abschnitt"), {}}}},
        {QStringLiteral("١. Arabisch"), {{K::paragraph, QStringLiteral("١. Arabisch"), {}}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(legalBlocks(c.line), c.blocks) << c.line.toStdString();
}

// A list item is finished at once, so Danach finds a finished block and nothing pending and
// becomes the note. That place is then taken, and weiter starts a paragraph. In the first case
// Eins is still pending when Zwei arrives, so both lines end up in one paragraph.
TEST(LegalBlocks, APlainLineAfterTheFirstFinishedBlockIsTheSmallLine) {
    // Without a heading the first line starts a paragraph.
    EXPECT_EQ(legalBlocks(QStringLiteral("Eins\nZwei")),
              (QList<LegalBlock>{{K::paragraph, QStringLiteral("Eins\nZwei"), {}}}));
    // After one list item with nothing pending, the next plain line is the small line.
    EXPECT_EQ(legalBlocks(QStringLiteral("- Punkt\nDanach\nweiter")),
              (QList<LegalBlock>{{K::listItem, QStringLiteral("Punkt"), QStringLiteral("•")},
                                 {K::note, QStringLiteral("Danach"), {}},
                                 {K::paragraph, QStringLiteral("weiter"), {}}}));
}

TEST(LegalDocuments, TheThreeResourcesAreThereAndStartWithTheirTitle) {
    ASSERT_EQ(legalDocuments().size(), 3u);
    for (const LegalDocumentInfo& info : legalDocuments()) {
        const std::optional<QString> text = readLegalText(info.document);
        ASSERT_TRUE(text.has_value()) << info.resourcePath.toStdString();
        const QList<LegalBlock> blocks = legalBlocks(*text);
        // Stops the test here on a shorter list, because first() and at(1) below must not reach
        // past its end.
        ASSERT_GE(blocks.size(), 3);
        EXPECT_EQ(blocks.first().kind, K::heading);
        EXPECT_EQ(blocks.at(1).kind, K::note);
    }
}

TEST(LegalText, AMissingTextSaysSoAndTheDialogStillCloses) {
    LegalText missing(std::nullopt);
    EXPECT_EQ(missing.toPlainText(), QStringLiteral("Der Text ließ sich nicht laden."));
    LegalText terms(LegalDocument::imprint);
    // The line break right after the title shows that the heading is a block of its own and its #
    // is gone.
    EXPECT_TRUE(terms.toPlainText().startsWith(QStringLiteral("Impressum\n")));
    EXPECT_TRUE(terms.isReadOnly());

    QWidget window;
    window.show();
    QFuture<void> shown = showLegalDocument(&window, LegalDocument::terms);
    QDialog* dialog = shownLegalDialog();
    ASSERT_NE(dialog, nullptr);
    // The window has no set size here, so only the upper bounds are checked; the exact sizes
    // follow in the next test.
    EXPECT_LE(dialog->width(), 760);
    EXPECT_LE(dialog->height(), 720);
    // The button is found by its visible text, so a new wording has to be changed here too.
    QPushButton* close = nullptr;
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Schließen"))
            close = b;
    ASSERT_NE(close, nullptr);
    close->click();
    // The future ends once the dialog is closed. Waiting for it here keeps the parent window alive
    // until then.
    await(shown);
}

TEST(LegalText, TheDialogStaysInsideItsWindowWithRoomAround) {
    // The expected sizes follow min(760, width - 80) and min(720, height - 48). 1600 x 1000
    // reaches both upper bounds, 1280 x 720 is limited in height only (720 - 48 = 672), and 700 x
    // 500 in both directions (620 and 452).
    for (const auto& [window, expected] : {std::pair{QSize(1600, 1000), QSize(760, 720)},
                                           std::pair{QSize(1280, 720), QSize(760, 672)},
                                           std::pair{QSize(700, 500), QSize(620, 452)}}) {
        QWidget parent;
        parent.resize(window);
        parent.show();
        QFuture<void> shown = showLegalDocument(&parent, LegalDocument::privacy);
        QDialog* dialog = shownLegalDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->size(), expected) << window.width() << "x" << window.height();
        // Closes the dialog without its button. It has to be gone before the next round, or
        // shownLegalDialog() could find the old one.
        dialog->reject();
        await(shown);
    }
}
