// The screen renderer keeps working: it renders one preset at one width into a fresh folder, and
// every picture it writes shows something.

#include "support/temporary_folder.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <gtest/gtest.h>

namespace {

using tervix::testing::TemporaryFolder;

// Colours of a picture, counted up to a few: a blank picture has one.
int coloursUpTo(const QImage& image, int enough) {
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            seen.insert(image.pixel(x, y));
            if (seen.size() >= enough)
                return enough;
        }
    }
    return int(seen.size());
}

TEST(RenderScreens, WritesPicturesOfEveryPageThatAreNotBlank) {
    TemporaryFolder out;
    QProcess renderer;
    renderer.setProcessChannelMode(QProcess::MergedChannels);
    renderer.start(QStringLiteral(TERVIX_RENDER_SCREENS),
                   {out.path(), QStringLiteral("--preset"), QStringLiteral("graphit"),
                    QStringLiteral("--width"), QStringLiteral("820")});
    ASSERT_TRUE(renderer.waitForFinished(240'000)) << "render_screens did not end";
    const QByteArray output = renderer.readAll();
    ASSERT_EQ(renderer.exitStatus(), QProcess::NormalExit) << output.constData();
    ASSERT_EQ(renderer.exitCode(), 0) << output.constData();

    const QStringList pictures = QDir(out.path()).entryList({QStringLiteral("*.png")}, QDir::Files);
    // A page of each area: the shell, the mailbox, the board, the archive, the start-up pages.
    for (const QString& page :
         {QStringLiteral("shell-auftraege"), QStringLiteral("einstellungen-system"),
          QStringLiteral("posteingang"), QStringLiteral("auftrag-bearbeiten"),
          QStringLiteral("rechnung-api"), QStringLiteral("komponenten"),
          QStringLiteral("willkommen"), QStringLiteral("fehler-schluessel")})
        EXPECT_TRUE(pictures.contains(page + QStringLiteral("-graphit-medium.png")))
            << qPrintable(page);
    // Only the one preset and width were asked for.
    for (const QString& picture : pictures)
        EXPECT_TRUE(picture.endsWith(QStringLiteral("-graphit-medium.png"))) << qPrintable(picture);
    for (const QString& picture : pictures) {
        const QImage image(QDir(out.path()).filePath(picture));
        ASSERT_FALSE(image.isNull()) << qPrintable(picture);
        EXPECT_GE(image.width(), 300) << qPrintable(picture);
        EXPECT_GE(coloursUpTo(image, 4), 4) << qPrintable(picture) << " is blank";
    }
}

TEST(RenderScreens, RefusesAWidthItDoesNotHave) {
    TemporaryFolder out;
    QProcess renderer;
    renderer.start(QStringLiteral(TERVIX_RENDER_SCREENS),
                   {out.path(), QStringLiteral("--width"), QStringLiteral("333")});
    ASSERT_TRUE(renderer.waitForFinished(60'000));
    EXPECT_EQ(renderer.exitCode(), 2);
    EXPECT_TRUE(QDir(out.path()).entryList({QStringLiteral("*.png")}, QDir::Files).isEmpty());
}

} // namespace
