/*
 * Drives the files section of one part through adding, removing, undoing, opening and dragging,
 * and checks the German messages and the list it then shows. The fixture attaches a scope with a
 * test database, a ticking clock and a recording platform to the window before it creates the
 * section inside. Work on files finishes later, so the tests poll with waitUntil before they
 * compare. Further tests use the platform class directly: which files and links it refuses, and
 * how a failed launch becomes an exception.
 */
#include "core/clock.h"
#include "core/product_info.h"
#include "core/root_providers.h"
#include "features/attachments/data/attachment_platform.h"
#include "features/attachments/data/file_vault.h"
#include "features/attachments/widgets/part_files_section.h"
#include "support/temporary_folder.h"
#include "vault_test_support.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QMimeData>
#include <QPushButton>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

// Records what the section asks of the desktop instead of starting programs.
class RecordingPlatform : public AttachmentPlatform {
public:
    QFuture<void> openFile(const QString& path) override {
        opened.append(path);
        return QtFuture::makeReadyFuture();
    }
    QStringList opened;
};

class PartFilesSectionTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        open();
        seedCustomer(QStringLiteral("c"), QStringLiteral("Kunde"));
        seedPart(QStringLiteral("p"), QStringLiteral("c"), QStringLiteral("Flansch"));
        seedPart(QStringLiteral("q"), QStringLiteral("c"), QStringLiteral("Welle"));
        ProductInfo info;
        info.executableName = QStringLiteral("tervix");
        // Each reading moves the time on by one second, first to 08:15:01, so no two readings
        // agree and files stored by separate readings have a clear order.
        Clock clock = [this] {
            now = now.addSecs(1);
            return now;
        };
        scope = std::make_unique<Scope>(std::vector<Override>{
            Override::value(databaseProvider, db), Override::value(databaseFileProvider, file),
            Override::value(clockProvider, clock), Override::value(productInfoProvider, info),
            Override::value(attachmentPlatformProvider,
                            std::static_pointer_cast<AttachmentPlatform>(platform))});
        window = std::make_unique<QWidget>();
        scope->attachTo(window.get());
        // The window is the parent and deletes the section, so the fixture holds only a plain
        // pointer, which is dead once the window is reset.
        section = new PartFilesSection(QStringLiteral("p"), window.get());
        section->resize(640, 480);
        window->resize(640, 480);
        window->show();
    }
    void TearDown() override {
        // The window goes before the scope it is attached to, so no widget outlives the providers
        // it reads.
        window.reset();
        scope.reset();
        DatabaseTest::TearDown();
    }

    QString source(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        writeFile(path, bytes);
        return path;
    }
    // Waits for the add itself, not for the list: files() may still lag behind when this returns,
    // so tests that look at the list wait for it too.
    void addAndWait(const QStringList& paths) {
        section->addFiles(paths);
        ASSERT_TRUE(waitUntil([&] { return !section->isBusy(); }));
    }
    QStringList names() {
        QStringList list;
        for (const Attachment& a : section->files())
            list.append(a.fileName);
        return list;
    }

    QDateTime now = QDateTime(QDate(2025, 3, 14), QTime(8, 15));
    std::shared_ptr<RecordingPlatform> platform = std::make_shared<RecordingPlatform>();
    std::unique_ptr<Scope> scope;
    std::unique_ptr<QWidget> window;
    PartFilesSection* section = nullptr;
};

} // namespace

TEST_F(PartFilesSectionTest, CountsStoredFilesInOneMessage) {
    addAndWait({source(QStringLiteral("a.pdf"), "A")});
    EXPECT_EQ(section->message(), QStringLiteral("1 Datei verschlüsselt gespeichert."));
    addAndWait({source(QStringLiteral("b.pdf"), "B"), source(QStringLiteral("c.jpg"), "C"),
                source(QStringLiteral("d.txt"), "D")});
    EXPECT_EQ(section->message(), QStringLiteral("3 Dateien verschlüsselt gespeichert."));
    EXPECT_FALSE(section->messageIsError());
    EXPECT_TRUE(waitUntil([&] { return section->files().size() == 4; }));
    EXPECT_EQ(names().first(), QStringLiteral("d.txt")); // newest first
}

TEST_F(PartFilesSectionTest, StoredDuplicatesAndErrorsInThatOrder) {
    addAndWait({source(QStringLiteral("Plan.pdf"), "Zeichnung")});
    const QString missing = dir.filePath(QStringLiteral("fehlt.pdf"));
    // The paths are given as error, duplicate, new file, the reverse of the order the message must
    // have. The copy has the bytes of Plan.pdf, and the message names the file already stored, not
    // Kopie.pdf.
    addAndWait({missing, source(QStringLiteral("Kopie.pdf"), "Zeichnung"),
                source(QStringLiteral("neu.pdf"), "Neu")});
    // The system's reason in the brackets is not fixed here: whatever follows it in the real
    // message is appended to the expected text. This comparison therefore pins only the part
    // before the reason, and the next one pins the end.
    EXPECT_EQ(section->message(),
              QStringLiteral("1 Datei verschlüsselt gespeichert. Schon vorhanden: Plan.pdf. "
                             "„%1“ konnte nicht gelesen werden (")
                      .arg(missing) +
                  section->message().section(QStringLiteral("werden ("), 1));
    EXPECT_TRUE(section->message().endsWith(QStringLiteral(").")));
    EXPECT_TRUE(section->messageIsError());
}

TEST_F(PartFilesSectionTest, RemoveOffersUndoForTheLastRemovedFileOnly) {
    addAndWait({source(QStringLiteral("a.pdf"), "A"), source(QStringLiteral("b.pdf"), "B")});
    ASSERT_TRUE(waitUntil([&] { return section->files().size() == 2; }));
    // The list is newest first, so a.pdf, added before b.pdf, stands at index 1.
    const Attachment a = section->files()[1];
    const Attachment b = section->files()[0];

    section->removeFile(a);
    ASSERT_TRUE(waitUntil([&] { return section->canUndo(); }));
    EXPECT_EQ(section->message(), QStringLiteral("„a.pdf“ entfernt."));
    section->removeFile(b);
    // canUndo() is already true from the first removal, so only the new message shows that the
    // second one is done.
    ASSERT_TRUE(
        waitUntil([&] { return section->message() == QStringLiteral("„b.pdf“ entfernt."); }));
    EXPECT_TRUE(waitUntil([&] { return section->files().isEmpty(); }));

    section->undo();
    // The list may show the file again before the restore's own answer has reached the section.
    EXPECT_TRUE(waitUntil([&] { return !section->canUndo(); }));
    // The exact list also shows that a.pdf stays removed: undo reaches back one file.
    EXPECT_TRUE(waitUntil([&] { return names() == QStringList{QStringLiteral("b.pdf")}; }));
    EXPECT_TRUE(section->message().isEmpty());

    // Starting an add forgets the removed file.
    section->removeFile(b);
    ASSERT_TRUE(waitUntil([&] { return section->canUndo(); }));
    addAndWait({source(QStringLiteral("c.pdf"), "C")});
    EXPECT_FALSE(section->canUndo());
}

TEST_F(PartFilesSectionTest, OpensADecryptedCopyAndReportsAMissingFile) {
    addAndWait({source(QStringLiteral("Plan.pdf"), "PDF")});
    ASSERT_TRUE(waitUntil([&] { return section->files().size() == 1; }));
    const Attachment plan = section->files()[0];
    section->openFile(plan);
    ASSERT_TRUE(waitUntil([&] { return platform->opened.size() == 1; }));
    EXPECT_EQ(readFile(platform->opened[0]), QByteArray("PDF"));
    // The path ends in the id and then the original name, so copies of two files with the same
    // name do not overwrite each other.
    EXPECT_TRUE(platform->opened[0].endsWith(plan.id + QStringLiteral("/Plan.pdf")));

    // Only the sealed file goes; its row stays, so the section can still be asked to open it. The
    // copy from the first opening must not hide the loss.
    QFile::remove(dir.filePath(QStringLiteral("dateien/")) + plan.id + QStringLiteral(".enc"));
    section->openFile(plan);
    EXPECT_TRUE(waitUntil([&] { return section->messageIsError(); }));
    EXPECT_EQ(section->message(), QStringLiteral("Die Datei „Plan.pdf“ fehlt im Datenordner."));
}

TEST_F(PartFilesSectionTest, ShowsOnlyTheFilesOfItsPart) {
    auto vault = scope->read(fileVaultProvider);
    await(vault->addBytes("Q", QStringLiteral("fremd.pdf"), QStringLiteral("q")));
    addAndWait({source(QStringLiteral("eigen.png"), "P")});
    EXPECT_TRUE(waitUntil([&] { return names() == QStringList{QStringLiteral("eigen.png")}; }));
}

TEST(AttachmentPlatform, RefusesFilesThatRunCodeAndLinksOfOtherKinds) {
    TemporaryFolder dir;
    const auto make = [&](const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        writeFile(path, bytes);
        return path;
    };
    // The ending counts without regard to case, as with setup.EXE, and a harmless ending does not
    // help when the content begins with #!.
    for (const QString& path :
         {make(QStringLiteral("start.desktop"), "[Desktop Entry]\nExec=rm -rf ~\n"),
          make(QStringLiteral("setup.EXE"), "MZ"), make(QStringLiteral("run.sh"), "echo"),
          make(QStringLiteral("zeichnung.pdf"), "#!/bin/sh\necho boese\n")})
        EXPECT_TRUE(AttachmentPlatform::runsCode(path)) << path.toStdString();
    for (const QString& path :
         {make(QStringLiteral("zeichnung.pdf"), "%PDF-1.7\n"),
          make(QStringLiteral("O1000.nc"), "G0 X0 Y0\n"), make(QStringLiteral("foto.jpg"), "")})
        EXPECT_FALSE(AttachmentPlatform::runsCode(path)) << path.toStdString();
    AttachmentPlatform platform;
    // run.sh exists from the loop above, so the exception is the refusal and not a missing file.
    EXPECT_THROW(await(platform.openFile(dir.filePath(QStringLiteral("run.sh")))),
                 AttachmentException);

    // QUrl turns the scheme into lower case, so HTTPS counts as https. In the second list /tmp/x
    // has no scheme at all.
    for (const char* link :
         {"http://example.org", "HTTPS://example.org/a", "mailto:a@b.de", "tel:+4930123"})
        EXPECT_TRUE(AttachmentPlatform::isOpenableLink(QUrl(QString::fromUtf8(link)))) << link;
    for (const char* link : {"file:///etc/passwd", "javascript:alert(1)", "smb://server/x",
                             "/tmp/x", "ftp://example.org"})
        EXPECT_FALSE(AttachmentPlatform::isOpenableLink(QUrl(QString::fromUtf8(link)))) << link;
    EXPECT_THROW(await(platform.openLink(QUrl(QStringLiteral("file:///etc/passwd")))),
                 AttachmentException);
}

namespace {
// A small NC program in the folder, for the tests that open a file.
QString ncProgramIn(const TemporaryFolder& dir) {
    const QString path = dir.filePath(QStringLiteral("O1000.nc"));
    QFile file(path);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("G0 X0 Y0\n");
    return path;
}
} // namespace

TEST(AttachmentPlatformTest, AFileOrLinkTheDesktopCannotOpenIsAFailure) {
    // Without a program for it the desktop opens nothing; that was taken for success, and a
    // click on a file did nothing at all.
    class NoPrograms : public AttachmentPlatform {
    protected:
        QFuture<bool> launch(const QUrl&) override { return QtFuture::makeReadyFuture(false); }
    };
    TemporaryFolder dir;
    const QString path = ncProgramIn(dir);
    NoPrograms platform;
    try {
        await(platform.openFile(path));
        ADD_FAILURE() << "no failure";
    } catch (const AttachmentException& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  QStringLiteral("„O1000.nc“ konnte nicht geöffnet werden: Auf diesem Rechner "
                                 "ist kein Programm für diese Art von Datei eingerichtet."));
    }
    EXPECT_THROW(await(platform.openLink(QUrl(QStringLiteral("https://example.org")))),
                 AttachmentException);
}

// The desktop's opener (xdg-open) tells whether a program took the address: 0 when one did,
// another code when it found none. Starting it is not enough.
TEST(AttachmentPlatformTest, TheDesktopsOpenerDecidesWhetherTheFileWasOpened) {
    TemporaryFolder dir;
    const QString path = ncProgramIn(dir);
    const QString bin = dir.filePath(QStringLiteral("bin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    const QString handed = dir.filePath(QStringLiteral("übergeben"));
    // Writes an xdg-open that stores its first argument in the file handed and exits with the
    // given code. QString::arg fills %1 and %2 only; %s is left for printf. A further call
    // replaces the script, so the same PATH then gives another answer.
    const auto opener = [&](int code) {
        QFile script(bin + QStringLiteral("/xdg-open"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1'\nexit %2\n")
                         .arg(handed)
                         .arg(code)
                         .toUtf8());
        // The script must be closed before it runs: buffered text could be missing, and Linux
        // refuses to execute a file that is open for writing.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    const QByteArray searchPath = qgetenv("PATH");
    // The destructor puts PATH back also when an ASSERT returns early, since the variable belongs
    // to the whole process and later tests would see the change.
    struct RestorePath {
        QByteArray value;
        ~RestorePath() { qputenv("PATH", value); }
    } restore{searchPath};
    qputenv("PATH", QFile::encodeName(bin) + ':' + searchPath);
    AttachmentPlatform platform;

    opener(0);
    EXPECT_NO_THROW(await(platform.openFile(path)));
    QFile given(handed);
    ASSERT_TRUE(given.open(QIODevice::ReadOnly));
    // The opener gets a file URL. A bare path would have no scheme, toLocalFile() would give an
    // empty string, and the comparison would fail.
    EXPECT_EQ(QUrl(QString::fromUtf8(given.readAll())).toLocalFile(), path);
    given.close();
    EXPECT_NO_THROW(await(platform.openLink(QUrl(QStringLiteral("https://example.org")))));

    opener(3); // xdg-open's code for "no program for it"
    EXPECT_THROW(await(platform.openFile(path)), AttachmentException);
    EXPECT_THROW(await(platform.openLink(QUrl(QStringLiteral("https://example.org")))),
                 AttachmentException);

    // This folder was never created and is now the whole search path.
    qputenv("PATH", QFile::encodeName(dir.filePath(QStringLiteral("leer")))); // no opener at all
    EXPECT_THROW(await(platform.openFile(path)), AttachmentException);
}

TEST_F(PartFilesSectionTest, DropZoneFadesIntoItsDragLookAndBack) {
    // The event keeps only a pointer to this data, so the data must outlive it. Plan.pdf is never
    // created, and the drag is accepted all the same.
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(dir.filePath(QStringLiteral("Plan.pdf")))});
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    // sendEvent runs the handler before it returns, so the answer and the text can be checked
    // directly; the fade needs time to pass, which waitUntil gives it.
    QApplication::sendEvent(section, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(section->dropZoneText(), QStringLiteral("Loslassen zum Hinzufügen"));
    EXPECT_LT(section->dropZoneHighlight(), 1.0); // not at once: the look fades in
    EXPECT_TRUE(waitUntil([&] { return section->dropZoneHighlight() == 1.0; }));

    QDragLeaveEvent leave;
    QApplication::sendEvent(section, &leave);
    EXPECT_EQ(section->dropZoneText(),
              QStringLiteral("Dateien hierher ziehen – sie werden verschlüsselt gespeichert."));
    EXPECT_TRUE(waitUntil([&] { return section->dropZoneHighlight() == 0.0; }));
}
