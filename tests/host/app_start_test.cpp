// The start-up sequence inside this process, where a test can shape the product configuration.
#include "core/licenses.h"
#include "features/orders/print/printer_platform.h"
#include "host_channels.h"
#include "host_window.h"
#include "root/app_main.h"
#include "root/app_root.h"
#include "support/event_loop_wait.h"
#include "support/temporary_folder.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QTemporaryFile>
#include <QTimer>
#include <QWidget>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace tervix {
namespace {

using namespace tervix::testing;

// Everything written to standard error while it lives.
class StderrCapture {
public:
    StderrCapture() {
        _file.open();
        std::fflush(stderr);
        _saved = ::dup(2);
        ::dup2(_file.handle(), 2);
    }
    QString finish() {
        std::fflush(stderr);
        ::dup2(_saved, 2);
        ::close(_saved);
        _file.seek(0);
        return QString::fromUtf8(_file.readAll());
    }

private:
    QTemporaryFile _file;
    int _saved = -1;
};

TEST(AppStart, AFailedMoveIsOneLineAndStopsTheStartUntilTheNext) {
    TemporaryFolder home;
    for (const char* var :
         {"XDG_DATA_HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
        const QString dir = home.filePath(QString::fromLatin1(var));
        QDir().mkpath(dir);
        qputenv(var, QFile::encodeName(dir));
    }
    // A runtime folder is the user's own and closed to others; any other is not used.
    QFile::setPermissions(home.filePath(QStringLiteral("XDG_RUNTIME_DIR")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString root = home.filePath(QStringLiteral("XDG_DATA_HOME"));
    // The earlier folder is a link: its entries move, but the folder itself cannot be removed.
    touch(home.filePath(QStringLiteral("echt/daten.db")));
    QDir().mkpath(root + QStringLiteral("/Altfirma"));
    ASSERT_TRUE(
        QFile::link(home.filePath(QStringLiteral("echt")), root + QStringLiteral("/Altfirma/Alt")));
    const QString view = home.filePath(QStringLiteral("XDG_RUNTIME_DIR/tervix-ansicht"));
    touch(view + QStringLiteral("/alte-kopie.pdf"));

    ProductInfo info = ProductInfo::load().withVersion(AppVersion{0, 1, 16, 17});
    info.previousNames = {{QStringLiteral("Alt"), QStringLiteral("Altfirma")}};
    QMainWindow window;
    HostContext host;
    host.identity =
        HostIdentity{QStringLiteral("Quenlor"), QStringLiteral("Quenlor Tervix"), 0, 1, 16, 17};
    host.window = &window;
    host.channels = host::createHostChannels(&window);

    StderrCapture capture;
    const std::optional<int> exit = startApplication(host, info);
    const QString err = capture.finish();

    // Going on would open (or make) a database in the half-filled folder.
    EXPECT_EQ(exit, kExitStartupFailed);
    EXPECT_EQ(err.count(QLatin1Char('\n')), 1) << err.toStdString();
    EXPECT_TRUE(err.startsWith(QStringLiteral("Daten aus dem alten Ordner nicht übernommen: ")))
        << err.toStdString();
    EXPECT_EQ(window.centralWidget(), nullptr);
    EXPECT_TRUE(QFile::exists(view + QStringLiteral("/alte-kopie.pdf")));

    // The database did arrive before the old folder failed to go: the next start goes on.
    StderrCapture again;
    EXPECT_EQ(startApplication(host, info), std::nullopt);
    EXPECT_EQ(again.finish(), QString());
    auto* appRoot = qobject_cast<AppRoot*>(window.centralWidget());
    ASSERT_NE(appRoot, nullptr);
    // The printing reaches the host's channel through the root scope.
    EXPECT_NE(appRoot->scope().read(printerPlatformProvider), nullptr);
    EXPECT_FALSE(QFile::exists(view + QStringLiteral("/alte-kopie.pdf")));
    // The licence page lists what the build gathered, once although the start ran twice.
    EXPECT_EQ(collectLicenses(), shippedLicenses());
    EXPECT_FALSE(collectLicenses().isEmpty());
}

// The files fontconfig lists for a family under the current configuration.
QStringList fontFiles(const char* family) {
    QStringList files;
    FcPattern* pattern = FcPatternBuild(nullptr, FC_FAMILY, FcTypeString, family, nullptr);
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    for (int i = 0; set != nullptr && i < set->nfont; ++i) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch)
            files << QString::fromUtf8(reinterpret_cast<const char*>(file));
    }
    if (set != nullptr)
        FcFontSetDestroy(set);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return files;
}

TEST(AppStart, FontConfigurationKeepsEveryScriptAndTheWeightsTheTextUses) {
    // Before anything in this process has read the installed fonts.
    configureFonts();
    const QStringList families = QFontDatabase::families();
    for (const char* kept :
         {"Noto Sans", "Noto Sans Arabic", "Noto Sans Devanagari", "Noto Serif", "Material Icons"})
        EXPECT_TRUE(families.contains(QString::fromLatin1(kept))) << kept;
    for (const char* left : {"Noto Sans Condensed", "Noto Sans Thin", "Noto Sans Black"})
        EXPECT_FALSE(families.contains(QString::fromLatin1(left))) << left;
    for (const int weight : {400, 500, 600, 700}) {
        QFont font(QStringLiteral("Noto Sans"));
        font.setWeight(QFont::Weight(weight));
        EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("Noto Sans")) << weight;
        EXPECT_EQ(QFontInfo(font).weight(), weight);
    }
    // The icon font comes from its installed font file, not from a packed web-font copy.
    const QStringList icons = fontFiles("Material Icons");
    ASSERT_FALSE(icons.isEmpty());
    for (const QString& file : icons)
        EXPECT_FALSE(file.endsWith(QStringLiteral(".woff2")) ||
                     file.endsWith(QStringLiteral(".woff")))
            << file.toStdString();
}

TEST(HostWindow, ClosingItEndsTheEventLoopWithZero) {
    host::HostWindow window;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Quenlor Tervix"));
    EXPECT_EQ(window.size(), QSize(1280, 720));
    // The product's mark, not the system's blank window icon.
    const QList<QSize> sizes = window.windowIcon().availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(16, 16)) && sizes.contains(QSize(256, 256)));
    const QImage large = window.windowIcon().pixmap(QSize(256, 256)).toImage();
    EXPECT_EQ(large.pixelColor(128, 40), QColor(0x5B, 0x93, 0xF5));
    EXPECT_EQ(large.pixelColor(2, 2).alpha(), 0);
    window.show();
    QTimer::singleShot(0, &window, &QWidget::close);
    EXPECT_EQ(QApplication::exec(), 0);
}

// The start builds the shell this way while the database opens, so that the window's first frame
// does not wait for it: the call comes once, after the frame, never before the widget is painted.
TEST(AppStart, AfterFirstPaintRunsOnceAfterTheFrame) {
    class Painted : public QWidget {
    public:
        QStringList* steps = nullptr;

    protected:
        void paintEvent(QPaintEvent*) override { steps->append(QStringLiteral("paint")); }
    };
    QStringList steps;
    Painted widget;
    widget.steps = &steps;
    widget.resize(200, 100);
    runAfterFirstPaint(&widget, [&] { steps.append(QStringLiteral("run")); });
    QCoreApplication::processEvents();
    EXPECT_TRUE(steps.isEmpty()) << "ran before the widget was painted";

    widget.show();
    ASSERT_TRUE(testing::waitUntil([&] { return steps.contains(QStringLiteral("run")); }));
    EXPECT_EQ(steps, (QStringList{QStringLiteral("paint"), QStringLiteral("run")}));

    widget.repaint();
    QCoreApplication::processEvents();
    EXPECT_EQ(steps, (QStringList{QStringLiteral("paint"), QStringLiteral("run"),
                                  QStringLiteral("paint")}));
}

// A widget that goes before it was painted takes the call with it.
TEST(AppStart, AfterFirstPaintOfAWidgetNeverPaintedDoesNotRun) {
    int runs = 0;
    {
        QWidget widget;
        runAfterFirstPaint(&widget, [&] { ++runs; });
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 0);
}

} // namespace
} // namespace tervix
