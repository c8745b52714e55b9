/*
 * Drives the NC page, program panel, settings card and part section over a real folder and
 * database and checks the German texts and rows they show. A test writes files with put();
 * choose() then sets the folder and runs the first scan, so files changed later need a scan() of
 * their own. The scan fills the database, the providers of the shared scope pick that up and the
 * widgets follow a moment later, so checks on changed data stand behind waitUntil(). Fixed
 * modification times keep the sort orders and texts such as "heute 09:00" predictable.
 */
#include "design/widgets/app_button.h"
#include "design/widgets/app_text.h"
#include "design/widgets/page_frame.h"
#include "design/widgets/segmented_choice.h"
#include "design/widgets/suggest_field.h"
#include "features/archive/widgets/screen_fixture.h"
#include "features/nc/widgets/nc_folder_setup.h"
#include "features/nc/widgets/nc_page.h"
#include "features/nc/widgets/nc_program_panel.h"
#include "features/nc/widgets/nc_program_tile.h"
#include "support/event_loop_wait.h"

#include <QAbstractButton>
#include <QLineEdit>

using namespace tervix;
using namespace tervix::testing;

namespace {

// The NC screens on a real folder, scanned by the real library into the real database.
class NcScreensTest : public ScreenTest {
protected:
    // The archive holds one customer and one part before a test starts. The scan ties a file to
    // this part through the number 4711-01 in its name, so the number here has to match the file
    // names the tests use.
    void SetUp() override {
        ScreenTest::SetUp();
        folder = dir.filePath(QStringLiteral("nc"));
        QDir().mkpath(folder);
        customer(QStringLiteral("c"), QStringLiteral("Zeller"));
        part(QStringLiteral("p"), QStringLiteral("c"), QStringLiteral("Welle"),
             QStringLiteral("4711-01"));
    }
    // The time is set after the bytes, because writing a file stamps it with the current time. The
    // key is the path below the NC folder and may name a subfolder, as in sub/a.nc.
    void put(const QString& key, const QByteArray& bytes, qint64 modifiedMs) {
        touch(folder + QLatin1Char('/') + key, bytes);
        setModified(folder + QLatin1Char('/') + key, modifiedMs);
    }
    std::shared_ptr<NcController> controller() { return scope->read(ncControllerProvider); }
    // The controller's own first build is awaited first, so that setFolder() starts from a
    // finished state. The future of setFolder() covers the first scan too: a test may overwrite a
    // file right after choose() and still find the earlier content as a version.
    void choose() {
        await(controller()->built());
        await(controller()->setFolder(folder));
    }
    void scan() { await(controller()->scan()); }
    // Waits until the program list is loaded and holds the path, then returns a copy of the entry.
    // A list that is still loading and one from before the latest scan both count as "not there
    // yet".
    NcProgram program(const QString& path) {
        waitUntil([&] {
            const auto& programs = scope->read(ncProgramsProvider);
            if (!programs.hasData())
                return false;
            for (const NcProgram& p : programs.value())
                if (p.path == path)
                    return true;
            return false;
        });
        for (const NcProgram& p : scope->read(ncProgramsProvider).value())
            if (p.path == path)
                return p;
        // Reached when the wait ran out. The exception ends the test, so no made-up id gets to the
        // panel.
        throw std::runtime_error("no program");
    }
    // The panel is opened over the central widget, so a test has to call show() with some widget
    // first. It is then looked up by its type in the window; null comes back when it does not
    // appear in time.
    NcProgramPanel* openPanel(const QString& path) {
        NcProgramPanel::show(window->centralWidget(), *scope, program(path).id);
        NcProgramPanel* panel = nullptr;
        waitUntil([&] {
            panel = window->findChild<NcProgramPanel*>();
            return panel != nullptr;
        });
        return panel;
    }
    // Keeps the order of the page, so one comparison checks the filter and the sorting together.
    QStringList fileNames(NcPage* page) {
        QStringList names;
        for (const NcTileLook& tile : page->shownTiles())
            names.append(tile.fileName);
        return names;
    }

    QString folder;
};

} // namespace

TEST_F(NcScreensTest, ThePageAsksForTheFolderFirst) {
    auto* page = show(new NcPage(*scope), 1280);
    ASSERT_TRUE(waitUntil([&] { return page->showsFolderSetup(); }));
    // The answer has to be in place before the click, as it stands in for the folder a user would
    // pick. The file is there before the click as well, so the scan that follows the choice
    // already finds it.
    folders->answer = folder;
    put(QStringLiteral("O1000"), "O1000 G0", 1'741'939'200'000);
    auto* setup = page->findChild<NcFolderSetup*>();
    setup->chooseButton()->click();
    ASSERT_TRUE(waitUntil([&] { return page->shownTiles().size() == 1; }));
    EXPECT_FALSE(page->showsFolderSetup());
    EXPECT_EQ(controller()->status().value().folder, std::optional<QString>(folder));
}

TEST_F(NcScreensTest, FilterSearchAndSubtitle) {
    put(QStringLiteral("O1000"), "O1000", 1'741'939'200'000);       // 2025-03-14 08:00 UTC
    put(QStringLiteral("sub/4711-01.nc"), "G1", 1'741'852'800'000); // a day earlier
    put(QStringLiteral("sub/rest.nc"), "G2", 1'742'025'600'000);    // a day later
    choose();
    // A program without any version sorts last under "Zuletzt geändert".
    sql(QStringLiteral("INSERT INTO nc_programs (id, created_at, updated_at, path, file_size, "
                       "file_modified_at) VALUES ('leer', '2025-01-01T00:00:00.000Z', "
                       "'2025-01-01T00:00:00.000Z', 'alt/ohne.nc', 0, "
                       "'2025-01-01T00:00:00.000Z')"));
    auto* page = show(new NcPage(*scope), 1280);
    // The archive (the part's names) is built on a worker and may come after the programs.
    ASSERT_TRUE(waitUntil([&] {
        // The size is checked first because at(2) needs three tiles. Index 2 is sub/4711-01.nc,
        // the one program with a part, and it carries the warning until the archive has loaded.
        const QList<NcTileLook> tiles = page->shownTiles();
        return tiles.size() == 4 && !tiles.at(2).secondIsWarning;
    }));
    // The order follows the whole path without regard to case: alt/ohne.nc, O1000, sub/4711-01.nc,
    // sub/rest.nc. Sorted by file name alone, 4711-01.nc would come first.
    EXPECT_EQ(fileNames(page),
              QStringList({QStringLiteral("ohne.nc"), QStringLiteral("O1000"),
                           QStringLiteral("4711-01.nc"), QStringLiteral("rest.nc")}));
    // Four programs are the three files and the inserted row. One of them carries the part's
    // number, which leaves three unassigned, the same count the filter segment shows.
    EXPECT_EQ(page->header()->subtitleLabel()->text(),
              QStringLiteral("4 Programme · 3 nicht zugeordnet · geprüft heute 09:00"));
    EXPECT_EQ(page->filterChoice()->segment(1)->text(), QStringLiteral("Nicht zugeordnet (3)"));

    // The choice is the program's segmented control: clicked (or taken by the keyboard, which
    // the painted one before could not) it filters.
    QAbstractButton* unassigned = page->filterChoice()->segment(1);
    EXPECT_EQ(unassigned->focusPolicy(), Qt::StrongFocus);
    unassigned->click();
    EXPECT_EQ(page->filterChoice()->selected(), 1);
    EXPECT_EQ(fileNames(page), QStringList({QStringLiteral("ohne.nc"), QStringLiteral("O1000"),
                                            QStringLiteral("rest.nc")}));
    // Newest first by modification time: rest.nc of 15 March, O1000 of the 14th, 4711-01.nc of the
    // 13th, then the row without a version.
    page->setFilter(NcFilter::recent);
    EXPECT_EQ(fileNames(page),
              QStringList({QStringLiteral("rest.nc"), QStringLiteral("O1000"),
                           QStringLiteral("4711-01.nc"), QStringLiteral("ohne.nc")}));
    // A folder name finds all of its programs.
    page->setFilter(NcFilter::all);
    // The spaces around the term and its capitals must not matter. The slash shows that the search
    // looks at the path and not just at the file name, since neither name contains "sub/".
    page->searchField()->setText(QStringLiteral("  SUB/ "));
    EXPECT_EQ(fileNames(page),
              QStringList({QStringLiteral("4711-01.nc"), QStringLiteral("rest.nc")}));
    // A search without a hit has its own text, different from the hint for a folder in which no
    // program was found at all.
    page->searchField()->setText(QStringLiteral("nichts"));
    EXPECT_EQ(page->emptyText(), QStringLiteral("Keine Programme in dieser Auswahl."));

    // The tiles: the folder and the part, or "nicht zugeordnet" in the warning colour.
    page->searchField()->clear();
    // Read after the search is cleared, so that all four tiles are back and the indexes are those
    // of the first list. O1000 lies directly in the NC folder and has no folder name in front; the
    // tile at index 2 starts with "sub".
    const QList<NcTileLook> tiles = page->shownTiles();
    EXPECT_EQ(tiles.at(1).second, QStringLiteral("nicht zugeordnet"));
    EXPECT_TRUE(tiles.at(1).secondIsWarning);
    EXPECT_EQ(tiles.at(2).second, QStringLiteral("sub · Welle · Zeller · 4711-01"));
    EXPECT_FALSE(tiles.at(2).secondIsWarning);
    EXPECT_EQ(tiles.at(2).versions, QStringLiteral("1 Version"));
    // A part deleted from the archive counts as not found.
    sql(QStringLiteral("UPDATE parts SET deleted_at = '2025-03-01T00:00:00.000Z' WHERE id = 'p'"));
    // The page is not rebuilt here: it has to notice the changed part by itself. The program stays
    // at index 2, keeps its folder name and loses the part's names.
    ASSERT_TRUE(waitUntil([&] { return page->shownTiles().at(2).secondIsWarning; }));
    EXPECT_EQ(page->shownTiles().at(2).second, QStringLiteral("sub · nicht zugeordnet"));
}

TEST_F(NcScreensTest, AFailingScanShowsItsErrorAndAnEmptyFolderItsHint) {
    choose();
    auto* page = show(new NcPage(*scope), 1280);
    ASSERT_TRUE(waitUntil([&] { return !page->emptyText().isEmpty(); }));
    EXPECT_EQ(page->emptyText(),
              QStringLiteral("Im NC-Ordner wurden noch keine NC-Programme gefunden."));
    // With the folder gone the next scan cannot read it. The page then has to name the folder in
    // its error, where before it showed the hint for an empty one.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    scan();
    ASSERT_TRUE(waitUntil([&] { return page->errorText().has_value(); }));
    EXPECT_EQ(*page->errorText(),
              QStringLiteral("Der NC-Ordner „%1“ ist nicht erreichbar.").arg(folder));
}

TEST_F(NcScreensTest, PanelAssignsAndReleasesAParts) {
    // Five more parts whose numbers contain 4711 as well (94711-0 to 94711-4), so that the search
    // below has more hits than it returns.
    for (int i = 0; i < 5; ++i)
        part(QStringLiteral("x%1").arg(i), QStringLiteral("c"), QStringLiteral("Teil %1").arg(i),
             QStringLiteral("94711-%1").arg(i));
    put(QStringLiteral("O1000"), "O1000", 1'741'939'200'000);
    choose();
    // The panel needs a window to open over; what lies beneath it does not matter here.
    show(new QWidget, 1280);
    // The suggestions are read without waiting further down, so the part list must be complete
    // first: the part of the fixture and the five from the loop.
    ASSERT_TRUE(waitUntil([&] { return scope->read(partChoicesProvider).size() == 6; }));
    NcProgramPanel* panel = openPanel(QStringLiteral("O1000"));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->title(), QStringLiteral("O1000"));
    EXPECT_EQ(panel->subtitle(), QStringLiteral("NC-Ordner"));
    EXPECT_TRUE(panel->partText().startsWith(QStringLiteral("Noch keinem Teil zugeordnet.")));
    EXPECT_EQ(panel->partSearch()->lineEdit()->placeholderText(),
              QStringLiteral("Teil zuordnen …"));
    // Six parts contain 4711 and four come back, so the list is cut at four. A term of nothing but
    // spaces gives no suggestions instead of matching every part.
    EXPECT_EQ(panel->suggestionsFor(QStringLiteral("4711")).size(), 4);
    EXPECT_TRUE(panel->suggestionsFor(QStringLiteral("   ")).isEmpty());

    // Takes a suggestion by its full label, as a user's pick would. The same label must then
    // appear as the part line.
    panel->partSearch()->take(QStringLiteral("Welle · Zeller · 4711-01"));
    ASSERT_TRUE(waitUntil(
        [&] { return panel->message() == std::optional<QString>(QStringLiteral("Zugeordnet.")); }));
    ASSERT_TRUE(
        waitUntil([&] { return panel->partText() == QStringLiteral("Welle · Zeller · 4711-01"); }));
    // The part was chosen by hand and not found through the file name, which the panel points out.
    // The search field is emptied for the next choice and its placeholder now speaks of another
    // part.
    EXPECT_TRUE(panel->isManualNoteShown());
    EXPECT_EQ(panel->partSearch()->text(), QString());
    EXPECT_EQ(panel->partSearch()->lineEdit()->placeholderText(), QStringLiteral("Anderes Teil …"));

    panel->releaseButton()->click();
    ASSERT_TRUE(waitUntil([&] {
        return panel->message() == std::optional<QString>(QStringLiteral("Zuordnung entfernt."));
    }));
    EXPECT_FALSE(panel->messageIsFailure());
    // The message comes with the write; the part line follows the program list after it.
    EXPECT_TRUE(waitUntil([&] {
        return panel->partText().startsWith(QStringLiteral("Noch keinem Teil zugeordnet."));
    }));
}

TEST_F(NcScreensTest, PanelWritesAnOldVersionBackAndViewsVersions) {
    put(QStringLiteral("sub/a.nc"), "alt", 1'741'939'200'000); // 14.03.2025 09:00 local
    choose();
    // The same path with new bytes and a later time. The second scan keeps "alt" as the older
    // version and makes "neu" the current one.
    put(QStringLiteral("sub/a.nc"), "neu", 1'742'025'600'000);
    scan();
    show(new QWidget, 1280);
    NcProgramPanel* panel = openPanel(QStringLiteral("sub/a.nc"));
    EXPECT_EQ(panel->subtitle(), QStringLiteral("NC-Ordner › sub"));
    ASSERT_TRUE(waitUntil([&] { return panel->versionRows().size() == 2; }));
    // The newest version comes first. It is what lies in the folder already, so its row has no
    // button for writing it back.
    EXPECT_TRUE(panel->versionRows().at(0)->isCurrent());
    EXPECT_EQ(panel->versionRows().at(0)->restoreButton(), nullptr);
    // The title carries the file's modification time and the detail line the time of the scan;
    // both are 09:00 here. The 3 B are the three bytes of "alt".
    EXPECT_EQ(panel->versionRows().at(1)->titleText(), QStringLiteral("Stand heute 09:00"));
    EXPECT_EQ(panel->versionRows().at(1)->detailText(),
              QStringLiteral("3 B · erkannt heute 09:00"));

    // A copy, because the rows may be replaced when the version list changes, while this version
    // is still needed for viewing later.
    const NcVersion old = panel->versionRows().at(1)->version();
    // The future stays open until the question is answered, so it is not awaited here: the answer
    // has to come first.
    QFuture<void> restored = panel->restore(old);
    ASSERT_TRUE(answer(QStringLiteral("Zurückschreiben")));
    ASSERT_TRUE(waitUntil([&] { return restored.isFinished(); }));
    EXPECT_EQ(panel->message(), std::optional<QString>(QStringLiteral(
                                    "Stand vom heute 09:00 ist wieder im NC-Ordner.")));
    EXPECT_EQ(readFile(folder + QStringLiteral("/sub/a.nc")), QByteArray("alt"));
    // Writing back adds no row on top. The older version becomes current where it stands, at index
    // 1.
    ASSERT_TRUE(waitUntil([&] {
        return !panel->versionRows().isEmpty() && panel->versionRows().at(1)->isCurrent();
    }));

    // Viewing hands a decrypted copy to the desktop; a stored version that is gone says so.
    panel->view(old);
    ASSERT_TRUE(waitUntil([&] { return platform->opened.size() == 1; }));
    // The copy lies in a folder named after the version's id and keeps the file's own name, so
    // copies of two versions of a.nc do not collide.
    EXPECT_TRUE(platform->opened.first().endsWith(old.id + QStringLiteral("/a.nc")));
    // Takes the stored content away while the version's row stays in the database, so the next
    // view() finds the version but not its file.
    QFile::remove(dir.filePath(QStringLiteral("dateien/%1.enc").arg(old.id)));
    // The failure shows in the row whose "Ansehen" was clicked, right below its buttons, not
    // up at the part search.
    panel->view(old);
    VersionRow* clicked = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (VersionRow* row : panel->versionRows())
            if (row->version().id == old.id && row->failure())
                clicked = row;
        return clicked != nullptr;
    }));
    EXPECT_EQ(clicked->failure(),
              std::optional<QString>(QStringLiteral("Die Datei „a.nc“ fehlt im Datenordner.")));
    // The message about the restored version must be gone too, so that it does not stand beside
    // the failure in the row.
    EXPECT_EQ(panel->message(), std::nullopt);
    for (VersionRow* row : panel->versionRows()) {
        if (row != clicked) {
            EXPECT_EQ(row->failure(), std::nullopt);
        }
    }
    // Lets the layout place the new text before its position is measured.
    settle();
    const auto* failure = clicked->findChild<AppText*>(QStringLiteral("viewFailure"));
    ASSERT_NE(failure, nullptr);
    // Both rectangles are mapped to the panel, since positions relative to different parents could
    // not be compared. QRect::bottom() is top + height - 1: a button at 100 with height 30 ends at
    // 129, so the text may start from 129 to 153.
    const QRect button(clicked->viewButton()->mapTo(panel, QPoint(0, 0)),
                       clicked->viewButton()->size());
    const QRect text(failure->mapTo(panel, QPoint(0, 0)), failure->size());
    EXPECT_GE(text.top(), button.bottom());
    EXPECT_LE(text.top() - button.bottom(), 24);
    // The next action's message replaces it.
    panel->assign(QStringLiteral("p"));
    ASSERT_TRUE(waitUntil([&] { return panel->message().has_value(); }));
    for (VersionRow* row : panel->versionRows()) {
        EXPECT_EQ(row->failure(), std::nullopt);
    }
}

TEST_F(NcScreensTest, AMissingProgramOffersEveryVersionAndNoFile) {
    put(QStringLiteral("a.nc"), "eins", 1'741'939'200'000);
    choose();
    put(QStringLiteral("a.nc"), "zwei", 1'742'025'600'000);
    scan();
    // The program and its versions outlive the file. After this scan it counts as missing, so no
    // version is current and both can be written back, while there is no file left to open.
    QFile::remove(folder + QStringLiteral("/a.nc"));
    scan();
    show(new QWidget, 1280);
    NcProgramPanel* panel = openPanel(QStringLiteral("a.nc"));
    ASSERT_TRUE(waitUntil([&] { return panel->isMissingNoticeShown(); }));
    // isVisibleTo() asks whether the button would show if the panel did, so the result does not
    // depend on the window itself being visible.
    EXPECT_FALSE(panel->openButton()->isVisibleTo(panel));
    ASSERT_EQ(panel->versionRows().size(), 2);
    for (VersionRow* row : panel->versionRows()) {
        EXPECT_FALSE(row->isCurrent());
        ASSERT_NE(row->restoreButton(), nullptr);
        EXPECT_TRUE(row->restoreButton()->isEnabled());
    }
}

TEST_F(NcScreensTest, SettingsCardFollowsTheStatus) {
    auto* card = show(new NcSettingsCard(*scope), 820);
    ASSERT_TRUE(waitUntil([&] { return card->mode() == QStringLiteral("setup"); }));
    // The row of the settings page names the folder and hears of every change.
    EXPECT_EQ(ncFolderSummary(*scope), QStringLiteral("Noch kein Ordner gewählt"));
    int changes = 0;
    // The counter has to rise at least once. The exact number is left open, because choosing the
    // folder and scanning it may each change the status.
    followNcStatus(*scope, card, [&changes] { ++changes; });
    choose();
    ASSERT_TRUE(waitUntil([&] { return card->mode() == QStringLiteral("card"); }));
    EXPECT_GT(changes, 0);
    EXPECT_EQ(ncFolderSummary(*scope), folder);
    EXPECT_EQ(card->folderText(), folder);
    EXPECT_EQ(card->lastScanText(), QStringLiteral("Zuletzt geprüft heute 09:00 – danach bei "
                                                   "jeder Änderung und alle 5 Minuten."));
    EXPECT_EQ(card->errorText(), std::nullopt);
    ASSERT_TRUE(QDir(folder).removeRecursively());
    // The card's own button starts the scan this time, and the failure has to reach the card
    // through the same status it follows.
    card->scanButton()->click();
    ASSERT_TRUE(waitUntil([&] { return card->errorText().has_value(); }));
}

TEST_F(NcScreensTest, ThePartPanelListsThePartsPrograms) {
    put(QStringLiteral("4711-01_OP10.nc"), "G0", 1'741'939'200'000);
    choose();
    auto* section = show(new NcPartSection(*scope, QStringLiteral("p")), 500);
    // The file was assigned through its name: 4711-01_OP10.nc begins with the number of part p.
    // With a program listed, the text for an empty section stays blank.
    ASSERT_TRUE(waitUntil([&] { return section->programNames().size() == 1; }));
    EXPECT_EQ(section->headingText(), QStringLiteral("NC-Programme (1)"));
    EXPECT_EQ(section->programNames(), QStringList({QStringLiteral("4711-01_OP10.nc")}));
    EXPECT_EQ(section->emptyText(), QString());
}
