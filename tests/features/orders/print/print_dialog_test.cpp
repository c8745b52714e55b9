/*
 * Drives the print dialog from loading to the finished or failed job. The fixture feeds it an
 * in-memory source, preferences in a temporary folder and a printer channel; what answers on that
 * channel is either the real host printing through CUPS or a RecordingHost that notes the calls. A
 * test first fills the source and the printer list, then calls makeScope, then openDialog, because
 * the dialog loads its data when it opens. The checks read the dialog's plan and result message,
 * its widgets, a grabbed picture of it, the recorded calls or the PDFs that CUPS wrote.
 */
#include "channels/printer_channel.h"
#include "core/platform/channels/printer_channel_protocol.h"
#include "core/preferences.h"
#include "core/root_providers.h"
#include "design/app_colors.h"
#include "design/theme_runtime.h"
#include "design/widgets/app_button.h"
#include "design/widgets/segmented_choice.h"
#include "features/orders/print/order_printer.h"
#include "features/orders/print/print_dialog.h"
#include "print_fakes.h"
#include "support/cups_queue.h"
#include "support/event_loop_wait.h"
#include "support/layout_rules.h"
#include "support/temporary_folder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QUuid>
#include <gtest/gtest.h>

namespace tervix {
namespace {

using namespace tervix::testing;

// The dialog inside a scope: storage is a stand-in, the printer channel is the host's real one
// over the test session's CUPS, or a recording host.
class PrintDialogTest : public ::testing::Test {
protected:
    // The order is copied into the source here, so a test that changes `order` later has to store
    // it again. The preferences file lies in the test's own folder, so no printer is remembered
    // from another test.
    void SetUp() override {
        source->stored.order = order;
        source->stored.partNotes = QStringLiteral("Gratfrei, Kanten 0,5 × 45°");
        source->stored.ncPaths = {QStringLiteral("NC/Lagerflansch_OP1.nc"),
                                  QStringLiteral("NC/Lagerflansch_OP2.nc")};
        preferences =
            Preferences::open(QDir(folder.path()).filePath(QStringLiteral("einstellungen.json")));
    }

    // The entry and its bytes share the id, which is how the fake finds the content again. Each
    // size in `pages`, in points, makes one PDF page.
    void addDrawing(const QString& id, const QString& name, const QList<QSizeF>& pages) {
        source->stored.files.append({id, name, QStringLiteral("drawing")});
        source->bytes.insert(id, makeTestPdf(pages));
    }

    // Takes the channel as a bare pointer, so the test's local channel must outlive the dialog's
    // use of it; that is why the tests delete the dialog before they end. It also creates
    // `platform`, which has to exist before a PrintDialog is built without the scope.
    void makeScope(MethodChannel* channel) {
        ProductInfo product;
        product.name = QStringLiteral("Tervix");
        platform = std::make_shared<PrinterPlatform>(channel);
        // The shared pointers are converted to their const interface types so that the overrides
        // carry exactly the type spelled out here.
        scope = std::make_unique<Scope>(std::vector<Override>{
            Override::value(productInfoProvider, product),
            Override::value(preferencesProvider, preferences),
            Override::value(printSourceProvider, std::shared_ptr<const PrintSource>(source)),
            Override::value(printerPlatformProvider,
                            std::shared_ptr<const PrinterPlatform>(platform)),
        });
        window.resize(1280, 860);
        scope->attachTo(&window);
    }

    // Delete-on-close is switched off because the tests still read the dialog's state after
    // printing and then delete it themselves. Loading is checked with EXPECT, since an ASSERT
    // cannot be used in a function that returns a value.
    PrintDialog* openDialog() {
        auto* dialog = new PrintDialog(*scope, order, &window);
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        dialog->show();
        EXPECT_TRUE(waitUntil([&] { return dialog->isLoaded(); }, 30000ms));
        settle(50ms);
        return dialog;
    }

    // Members are destroyed in reverse order: the window goes before the scope attached to it, and
    // the folder goes last, after the preferences whose file lies in it.
    TemporaryFolder folder;
    Order order = sampleOrder();
    std::shared_ptr<FakePrintSource> source = std::make_shared<FakePrintSource>();
    std::shared_ptr<Preferences> preferences;
    std::shared_ptr<PrinterPlatform> platform;
    std::unique_ptr<Scope> scope;
    QWidget window;
};

TEST_F(PrintDialogTest, PrintsAnOrderWithTwoDrawingsThroughCups) {
    TERVIX_REQUIRE_SERVICE(cupsAvailable(), "Der CUPS-Dienst der Testsitzung");
    MethodChannel channel(QString(printerChannel::kName));
    host::PrinterChannel host(&channel);
    // Together with the sheet this makes four planned pages: the sheet, an A4 portrait page, an A4
    // landscape page and an A3 landscape page. Two copies give the 8 pages of the result message.
    addDrawing(QStringLiteral("1"), QStringLiteral("A-Zeichnung.pdf"),
               {kA4Portrait, QSizeF(842, 595)});
    addDrawing(QStringLiteral("2"), QStringLiteral("B-Zeichnung.pdf"), {kA3Landscape});
    const QString token =
        QStringLiteral("Ende%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(10));
    // The random name tells this run's PDFs from others in the same queue. The source holds a copy
    // of the order made in SetUp, so both have to be changed.
    order.partName = token;
    source->stored.order = order;
    makeScope(&channel);

    PrintDialog* dialog = openDialog();
    dialog->setPrinter(kCupsPdfQueue);
    dialog->setCopies(2);
    const QList<PlannedPage> plan = dialog->currentPlan();
    ASSERT_EQ(plan.size(), 4);
    dialog->startPrinting();
    EXPECT_TRUE(dialog->isPrinting());
    // Also stops waiting when printing ends without a message, so a failed job shows up at once in
    // the next check and not only after two minutes.
    ASSERT_TRUE(waitUntil(
        [&] { return dialog->resultMessage().has_value() || !dialog->isPrinting(); }, 120000ms));
    ASSERT_TRUE(dialog->resultMessage().has_value());
    EXPECT_EQ(*dialog->resultMessage(), QStringLiteral("8 Seiten an „TervixPDF“ geschickt."));
    // A successful job stores the printer for next time; the test of the failed page checks that a
    // failure does not.
    EXPECT_EQ(preferences->getString(QStringLiteral("print.printer")), kCupsPdfQueue);
    delete dialog;

    // Copies are collated and every paper-size run is a CUPS job of its own, in order.
    const QList<CupsPdf> pdfs = waitForCupsPdfs(kCupsPdfQueue, token, 4);
    ASSERT_EQ(pdfs.size(), 4);
    const QSizeF a4(595, 842), a3(842, 1191);
    for (int copy = 0; copy < 2; ++copy) {
        // Each copy yields two files, first its A4 run and then its A3 run: copy 0 is at 0 and 1,
        // copy 1 at 2 and 3.
        const CupsPdf& a4Run = pdfs[copy * 2];
        const CupsPdf& a3Run = pdfs[copy * 2 + 1];
        // The landscape pages arrive on portrait paper too, so the sizes alone cannot show whether
        // a page was turned. The corner check below does that.
        EXPECT_EQ(a4Run.pages, QList<QSizeF>({a4, a4, a4}));
        EXPECT_EQ(a3Run.pages, QList<QSizeF>({a3}));
        // The drawing's corner square shows which way the page lies: top left on a portrait
        // page, elsewhere when the landscape page was turned onto the sheet.
        const auto cornerInked = [](const QString& file, int page) {
            // Samples one pixel, in the middle of a box reaching from 3 to 8 percent across and
            // from 3 to 6 percent down the page. A grey value below 100 counts as ink. Pages are
            // counted from 1.
            const QImage image = renderPdfPage(file, page, 36);
            const QRect corner(int(image.width() * 0.03), int(image.height() * 0.03),
                               int(image.width() * 0.05), int(image.height() * 0.03));
            return qGray(image.pixel(corner.center())) < 100;
        };
        EXPECT_TRUE(cornerInked(a4Run.file, 2)) << "A4 portrait drawing page";
        EXPECT_FALSE(cornerInked(a4Run.file, 3)) << "A4 landscape drawing page";
        EXPECT_FALSE(cornerInked(a3Run.file, 1)) << "A3 landscape drawing page";
    }
}

// A host that records the pages and fails the one it is told to.
struct RecordingHost {
    MethodChannel channel{QString(printerChannel::kName)};
    QStringList calls;
    // Counts from 1. The call is recorded before the comparison, so the first page is seen as 1,
    // and the default 0 fails no page.
    int failPage = 0;
    QVariantList printers;
    // The handler keeps a pointer to this object, so a RecordingHost has to stay where it was
    // created. Calls it has no special case for, such as "start" and "abort", are answered with
    // success.
    RecordingHost() {
        channel.setHostHandler([this](const MethodCall& call, ChannelResponder respond) {
            calls.append(call.method);
            if (call.method == QLatin1String("printers"))
                respond(ChannelReply::success(printers));
            else if (call.method == QLatin1String("page") &&
                     calls.count(QStringLiteral("page")) == failPage)
                respond(ChannelReply::error(QStringLiteral("printer"),
                                            QStringLiteral("Die Seite ließ sich nicht drucken")));
            else
                respond(ChannelReply::success());
        });
    }
};

// Builds one entry of the "printers" reply, in the map form in which it travels over the channel.
QVariantMap printerEntry(const QString& name, bool isDefault, bool a3) {
    return {{QStringLiteral("name"), name},
            {QStringLiteral("default"), isDefault},
            {QStringLiteral("a3"), a3}};
}

TEST_F(PrintDialogTest, ShowsThePreviewAndTheOptions) {
    RecordingHost host;
    host.printers = {printerEntry(QStringLiteral("Büro"), true, true),
                     printerEntry(QStringLiteral("Halle"), false, false)};
    addDrawing(QStringLiteral("1"), QStringLiteral("Lagerflansch_Zeichnung.pdf"), {kA4Portrait});
    addDrawing(QStringLiteral("2"), QStringLiteral("Lagerflansch_Baugruppe.pdf"), {kA3Landscape});
    makeScope(&host.channel);
    window.show();
    PrintDialog* dialog = openDialog();
    // Let every visible preview render.
    settle(1500ms);
    const QString screens = QStringLiteral(TERVIX_BINARY_DIR "/screens");
    QDir().mkpath(screens);
    EXPECT_TRUE(dialog->grab().save(screens + QStringLiteral("/print_dialog.png")));

    const auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("printerChoice"));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->currentText(), QStringLiteral("Büro (A3)"));
    // The plan is the sheet, then "Baugruppe", then "Zeichnung": sorted by name, the drawing added
    // second comes first. Page 1 of the plan is therefore the A3 drawing.
    EXPECT_EQ(dialog->currentPlan().size(), 3);
    EXPECT_EQ(dialog->currentPlan()[1].paper, Paper::a3); // the drawings by file name
    // One format choice per drawing, "Automatisch" chosen; choosing "A4" for the A3 drawing
    // plans it on A4.
    QList<SegmentedChoice*> formats =
        dialog->findChildren<SegmentedChoice*>(QStringLiteral("drawingFormat"));
    ASSERT_EQ(formats.size(), 2);
    // The segments are automatic (0), A4 (1) and A3 (2), and the first choice belongs to the first
    // drawing in name order.
    EXPECT_EQ(formats[0]->selected(), 0);
    EXPECT_TRUE(formats[0]->segment(2)->isEnabled());
    formats[0]->segment(1)->click();
    EXPECT_TRUE(waitUntil([&] { return dialog->currentPlan()[1].paper == Paper::a4; }));
    // A printer without A3 plans the A3 drawing on A4 and offers no "A3".
    dialog->setFormat(0, DrawingFormat::automatic);
    dialog->setPrinter(QStringLiteral("Halle"));
    EXPECT_EQ(dialog->currentPlan()[1].paper, Paper::a4);
    // Changing the printer replaces the option widgets, so the old pointers must not be used
    // again. While old and new ones exist side by side the search finds more than two.
    ASSERT_TRUE(waitUntil([&] {
        formats = dialog->findChildren<SegmentedChoice*>(QStringLiteral("drawingFormat"));
        return formats.size() == 2; // the options of the other printer are gone
    }));
    EXPECT_FALSE(formats[0]->segment(2)->isEnabled());
    delete dialog;
}

TEST_F(PrintDialogTest, ThePagesOfThePreviewStandOnTheSunkenSurface) {
    // With the program's look a dialog stands on the raised surface; the preview must not take
    // that over, or the white pages would not stand out.
    installAppLook(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    RecordingHost host;
    host.printers = {printerEntry(QStringLiteral("Büro"), true, true)};
    makeScope(&host.channel);
    window.show();
    PrintDialog* dialog = openDialog();
    const auto* page = dialog->findChild<QWidget*>(QStringLiteral("previewPage"));
    ASSERT_NE(page, nullptr);
    const QWidget* list = page->parentWidget();
    // Before the layout has run, the list has no useful size and the corner would be mapped to the
    // wrong place.
    ASSERT_TRUE(waitUntil([&] { return list->isVisible() && list->width() > 100; }));
    const QImage image = dialog->grab().toImage();
    // A corner of the list, inside its padding.
    const QPoint corner = list->mapTo(dialog, QPoint(8, 8));
    // The picture shows the whole dialog, which is why the list's corner was mapped to dialog
    // coordinates first.
    EXPECT_EQ(image.pixelColor(corner).rgb(), AppColors::current().surfaceSunken().rgb());
    delete dialog;
}

TEST_F(PrintDialogTest, ItsButtonsAreOfOneHeightAndDrawTheirSymbolLikeEveryButton) {
    // "Drucken" was a button of its own style: 31 px beside a 40 px "Abbrechen", its symbol
    // against its label. Both dialogs, the order's and a document's (the recovery code).
    installAppLook(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    RecordingHost host;
    host.printers = {printerEntry(QStringLiteral("Büro"), true, true)};
    makeScope(&host.channel);
    window.show();
    // The lambda returns nothing, so ASSERT works inside it, but a failed one leaves only the
    // lambda and the test goes on.
    const auto check = [](PrintDialog* dialog) {
        // The button must be enabled before it is examined, which the dialog does not guarantee
        // right after being shown.
        ASSERT_TRUE(waitUntil([&] {
            const auto* print = dialog->findChild<QPushButton*>(QStringLiteral("printButton"));
            return print && print->isVisible() && print->isEnabled();
        }));
        settle(50ms);
        const QStringList mixed = buttonRowsOfMixedHeights(dialog);
        EXPECT_TRUE(mixed.isEmpty()) << mixed.join(u'\n').toStdString();
        // The symbol is the design's glyph, which the style places 8 px before the label.
        const auto* print = dialog->findChild<AppButton*>(QStringLiteral("printButton"));
        ASSERT_NE(print, nullptr);
        EXPECT_EQ(print->variant(), ButtonVariant::filled);
        EXPECT_FALSE(print->glyph().isNull());
        // A symbol set as an ordinary icon would bypass the glyph, so the icon has to be empty.
        EXPECT_TRUE(print->icon().isNull());
    };
    PrintDialog* dialog = openDialog();
    check(dialog);
    delete dialog;

    PrintDocument document;
    document.title = QStringLiteral("Wiederherstellungscode");
    document.heading = QStringLiteral("Wiederherstellungscode");
    // Ignores the page index and sizes the picture from the resolution asked for: at 72 dpi it is
    // 595 × 841 pixels, or 2,001,580 bytes of 0xff.
    document.draw = [](int, double dpi) {
        // A white A4 page.
        RasterImage white;
        white.width = int(8.27 * dpi);
        white.height = int(11.69 * dpi);
        white.pixels = QByteArray(white.width * white.height * 4, char(0xff));
        return PrinterPage{white, Paper::a4, false, false};
    };
    // This constructor takes no scope; it gets the platform and the preferences directly, and the
    // document draws its own pages.
    auto* sheet = new PrintDialog(platform, preferences, document, &window);
    sheet->setAttribute(Qt::WA_DeleteOnClose, false);
    sheet->show();
    check(sheet);
    delete sheet;
}

TEST_F(PrintDialogTest, OnANarrowWindowTheOptionsFillABox640Wide) {
    RecordingHost host;
    host.printers = {printerEntry(QStringLiteral("Büro"), true, true)};
    addDrawing(QStringLiteral("1"), QStringLiteral("Lagerflansch_Zeichnung.pdf"), {kA4Portrait});
    makeScope(&host.channel);
    // Has to come after makeScope, which sets the window to 1280 × 860.
    window.resize(480, 860);
    window.show();
    PrintDialog* dialog = openDialog();
    const QString screens = QStringLiteral(TERVIX_BINARY_DIR "/screens");
    QDir().mkpath(screens);
    EXPECT_TRUE(dialog->grab().save(screens + QStringLiteral("/print_dialog_narrow.png")));
    auto* options = dialog->findChild<QScrollArea*>();
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->width(), 640);
    // The window is tall enough for every option: nothing needs scrolling.
    EXPECT_EQ(options->verticalScrollBar()->maximum(), 0);
    // The dialog keeps room for the 640 wide options although its parent window is only 480 wide.
    EXPECT_GE(dialog->width(), 640);
    EXPECT_GT(dialog->height(), 400);
    delete dialog;
}

TEST_F(PrintDialogTest, APartWithoutDrawingsPrintsOnlyTheSheet) {
    RecordingHost host;
    host.printers = {printerEntry(QStringLiteral("Halle"), false, false)};
    // Must be stored before the dialog opens, because the printer is chosen while it loads.
    preferences->setString(QStringLiteral("print.printer"), QStringLiteral("Gibt es nicht mehr"));
    makeScope(&host.channel);
    PrintDialog* dialog = openDialog();
    QList<QRadioButton*> choices = dialog->findChildren<QRadioButton*>();
    ASSERT_EQ(choices.size(), 3);
    // With no drawing at hand, only the middle one of the three choices can be used, and it is
    // already chosen.
    EXPECT_FALSE(choices[0]->isEnabled());
    EXPECT_TRUE(choices[1]->isEnabled());
    EXPECT_TRUE(choices[1]->isChecked());
    EXPECT_FALSE(choices[2]->isEnabled());
    // The remembered printer is gone: without a default the first one is chosen.
    EXPECT_EQ(dialog->findChild<QComboBox*>(QStringLiteral("printerChoice"))->currentText(),
              QStringLiteral("Halle"));
    delete dialog;
}

TEST_F(PrintDialogTest, AFailedPageKeepsTheDialogOpenWithTheError) {
    RecordingHost host;
    host.printers = {printerEntry(QStringLiteral("Büro"), true, true)};
    // The job has two pages, the sheet and the drawing, so it is the drawing's page that fails.
    host.failPage = 2;
    addDrawing(QStringLiteral("1"), QStringLiteral("Plan.pdf"), {kA4Portrait});
    makeScope(&host.channel);
    PrintDialog* dialog = openDialog();
    dialog->startPrinting();
    // Closing while the job runs is refused: the job finishes or fails first.
    dialog->reject();
    EXPECT_TRUE(dialog->isVisible());
    ASSERT_TRUE(waitUntil([&] { return !dialog->isPrinting(); }, 30000ms));
    // The first call is the "printers" query from loading, which mid(1) drops. The failed page is
    // followed by "abort" and never by "end".
    EXPECT_EQ(host.calls.mid(1), QStringList({"start", "page", "page", "abort"}));
    EXPECT_FALSE(dialog->resultMessage().has_value());
    EXPECT_FALSE(preferences->getString(QStringLiteral("print.printer")).has_value());
    EXPECT_TRUE(dialog->isVisible());
    delete dialog;
}

} // namespace
} // namespace tervix
