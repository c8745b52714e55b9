/*
 * Runs the update client against a local server that answers each path with a prepared route. A
 * test puts a signed manifest at latest.json and, for downloads, an installer under the name in
 * the manifest, then calls check() or download(). The product information carries the public half
 * of the test key, so a manifest signed with another key has to be refused. Outcomes are read from
 * the returned future, the files in the download folder and the server's list of requests.
 */
#include "features/updates/data/update_client.h"
#include "features/updates/update_test_server.h"
#include "support/event_loop_wait.h"
#include "support/temporary_folder.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <gtest/gtest.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

// The clients of a test share one network manager and one folder but are built anew for each call.
// What one call leaves for the next is therefore in the folder or on the server, not in a client.
class UpdateClientTest : public ::testing::Test {
protected:
    // The client is returned by value and mostly used as a temporary. It lives to the end of the
    // full expression, so awaiting its future in that same expression keeps it alive until the
    // result is there.
    UpdateClient client(UpdateTimeouts timeouts = {}) const {
        return UpdateClient(_http, product(), folder(), timeouts);
    }
    // Version 1.4.0 is the running version against which the published ones are compared.
    ProductInfo product() const {
        ProductInfo info;
        info.name = QStringLiteral("Tervix");
        info.version = AppVersion{1, 4, 0, 0};
        info.updateUrl = server.address();
        info.updatePublicKey = key.publicText();
        return info;
    }
    // The path is only named here and not created, so a test can tell whether the client made or
    // removed the folder.
    QString folder() const { return dir.path() + QStringLiteral("/updates"); }
    // A folder that does not exist gives an empty list, the same as an empty one.
    QStringList folderEntries() const {
        return QDir(folder()).entryList(QDir::Files | QDir::NoDotAndDotDot);
    }
    // The installer's route comes from the caller and need not fit the manifest. That is how the
    // tests produce a wrong length, a stall or an error status under a valid signature.
    void publish(const UpdateManifest& manifest, UpdateTestServer::Route installer) {
        server.put("latest.json", {200, key.sign(manifest)});
        server.put(manifest.file.toUtf8(), std::move(installer));
    }

    TemporaryFolder dir;
    UpdateTestServer server;
    TestUpdateKey key;
    std::shared_ptr<QNetworkAccessManager> _http = std::make_shared<QNetworkAccessManager>();
};

QString checkFailure(const UpdateClient& client) {
    return awaitFailure<UpdateException>(client.check()).message();
}

} // namespace

TEST_F(UpdateClientTest, ANewerSignedVersionIsFoundAndAnOlderOrMissingOneIsNot) {
    const QByteArray installer = testInstaller();
    struct Case {
        const char* version;
        // Measured against 1.4.0, a leading "v" is accepted, so v1.4.1 counts as newer, while the
        // same version is no update.
        bool found;
    } cases[] = {{"1.5.0", true}, {"v1.4.1", true}, {"1.4.0", false}, {"1.3.9", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        const UpdateManifest manifest = manifestFor(installer, QString::fromLatin1(c.version));
        server.put("latest.json", {200, key.sign(manifest)});
        const std::optional<UpdateManifest> found = await(client().check());
        EXPECT_EQ(found.has_value(), c.found);
        if (found) {
            EXPECT_EQ(*found, manifest);
        }
    }
    // No manifest on the server is no update, not a failure.
    server.put("latest.json", {404, "fehlt"});
    EXPECT_EQ(await(client().check()), std::nullopt);
    // The manifest is asked for below the path of the configured address, here /tervix/, and not
    // at the root of the host.
    EXPECT_EQ(server.requested.last(), QByteArray("/tervix/latest.json"));
}

TEST_F(UpdateClientTest, ABadAnswerOrManifestFailsWithItsMessage) {
    const TestUpdateKey otherKey(9);
    const UpdateManifest good = manifestFor(testInstaller());
    // The three altered manifests are signed with the right key below, so only their content can
    // be the reason for refusal: a name that steps out of the folder, a name ending in .exe and a
    // version without a number.
    UpdateManifest withPath = good;
    withPath.file = QStringLiteral("../tervix.run");
    UpdateManifest windows = good;
    windows.file = QStringLiteral("tervix.exe");
    UpdateManifest badVersion = good;
    badVersion.version = QStringLiteral("neu");
    struct Case {
        UpdateTestServer::Route answer;
        QString message;
    } cases[] = {
        {{500, "kaputt"},
         QStringLiteral("Der Update-Server antwortet nicht richtig (Fehler 500).")},
        {{200, otherKey.sign(good)}, kUpdateBadSignature},
        {{200, key.sign(withPath)}, kUpdateUnreadable},
        {{200, key.sign(windows)}, kUpdateUnreadable},
        {{200, key.sign(badVersion)}, kUpdateUnreadable},
        {{200, "kein JSON"}, kUpdateUnreadable},
        // Refused at its bound, whatever follows.
        {{200, QByteArray(kManifestMaxBytes + 1, ' ') + key.sign(good)}, kUpdateUnreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        server.put("latest.json", c.answer);
        EXPECT_EQ(checkFailure(client()), c.message);
    }
}

TEST_F(UpdateClientTest, AServerThatIsDownOrSilentIsUnreachable) {
    // The first timeout is short and the second long, so it is the first that must end the wait
    // for the answer. The stall case of the failed downloads turns the two round.
    server.put("latest.json", {200, key.sign(manifestFor("x")), 5});
    EXPECT_EQ(checkFailure(client({std::chrono::milliseconds(200), std::chrono::seconds(30)})),
              kUpdateServerUnreachable);

    // Port 0 lets the system choose a free port. After close() nobody listens on it, so the
    // connection fails without any wait for a timeout.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 port = closed.serverPort();
    closed.close();
    ProductInfo info = product();
    info.updateUrl = QStringLiteral("http://127.0.0.1:%1/").arg(port);
    EXPECT_EQ(awaitFailure<UpdateException>(UpdateClient(_http, info, folder()).check()).message(),
              kUpdateServerUnreachable);
}

TEST_F(UpdateClientTest, OnlyHttpsOrThisComputerIsAsked) {
    for (const char* address : {"http://updates.example.com/tervix/", "ftp://127.0.0.1/", ""}) {
        SCOPED_TRACE(address);
        ProductInfo info = product();
        info.updateUrl = QString::fromLatin1(address);
        EXPECT_EQ(
            awaitFailure<UpdateException>(UpdateClient(_http, info, folder()).check()).message(),
            kUpdateAddressNotSecure);
    }
}

TEST_F(UpdateClientTest, TheInstallerIsStreamedCheckedAndRenamed) {
    QByteArray installer = testInstaller();
    installer.append(QByteArray(300 * 1024, '#')); // several chunks
    UpdateManifest manifest = manifestFor(installer);
    manifest.sha256 = manifest.sha256.toUpper(); // any case
    publish(manifest, {200, installer});
    // An earlier installer of the same name is replaced.
    writeFile(folder() + QStringLiteral("/tervix-1.5.0.run"), "alt");

    QList<double> progress;
    const QString path =
        await(client().download(manifest, [&](double fraction) { progress.append(fraction); }));

    // The listing shows that the file ends under its final name and that no partial file stays
    // beside it.
    EXPECT_EQ(path, folder() + QStringLiteral("/tervix-1.5.0.run"));
    EXPECT_EQ(readFile(path), installer);
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("tervix-1.5.0.run")});
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_DOUBLE_EQ(progress.last(), 1.0);
    // Equal neighbours count as sorted, so a fraction may be reported twice but must not fall.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_TRUE(fileMatches(path, manifest.size, manifest.sha256));
}

TEST_F(UpdateClientTest, AFailedDownloadLeavesNoPartialFileAndKeepsAnEarlierInstaller) {
    // The added 200 KiB put the stall at 70 KiB well inside the body, after part of the file has
    // arrived.
    const QByteArray installer = testInstaller() + QByteArray(200 * 1024, '#');
    const UpdateManifest manifest = manifestFor(installer);
    UpdateManifest wrongDigest = manifest;
    // With 64 digits the digest keeps its proper form, so what fails is its comparison with the
    // content.
    wrongDigest.sha256 = QString(64, QLatin1Char('0'));
    // A body of the wrong length or digest counts as damaged, one that stops arriving as
    // interrupted, and an error status is reported with its number.
    struct Case {
        const char* name;
        UpdateManifest manifest;
        UpdateTestServer::Route route;
        QString message;
    } cases[] = {
        {"wrong digest", wrongDigest, {200, installer}, kUpdateDamaged},
        {"longer than size",
         manifest,
         {200, installer + QByteArray(100 * 1024, 'x')},
         kUpdateDamaged},
        {"shorter than size", manifest, {200, installer.left(1000)}, kUpdateDamaged},
        {"stall in the body", manifest, {200, installer, 70 * 1024}, kUpdateInterrupted},
        {"not there",
         manifest,
         {404, "fehlt"},
         QStringLiteral("Die neue Version ließ sich nicht herunterladen (Fehler 404).")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The earlier installer is written again before each case. It bears the same name as the
        // new one, so finding "alt" afterwards shows that a failed download does not touch the
        // final name.
        writeFile(folder() + QStringLiteral("/tervix-1.5.0.run"), "alt");
        publish(c.manifest, c.route);
        double highest = 0;
        const UpdateException failure = awaitFailure<UpdateException>(
            client({std::chrono::seconds(30), std::chrono::milliseconds(300)})
                .download(c.manifest, [&](double f) { highest = std::max(highest, f); }));
        EXPECT_EQ(failure.message(), c.message);
        EXPECT_LE(highest, 1.0); // never more than the signed size was taken
        EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("tervix-1.5.0.run")});
        EXPECT_EQ(readFile(folder() + QStringLiteral("/tervix-1.5.0.run")), QByteArray("alt"));
    }
}

TEST_F(UpdateClientTest, CleaningRemovesTheDownloadFolder) {
    // The leftover belongs to another version, so cleaning must not depend on the name of the
    // current installer.
    writeFile(folder() + QStringLiteral("/tervix-1.4.9.run.partial"), "halb");
    EXPECT_TRUE(client().cleanDownloads());
    EXPECT_FALSE(QDir(folder()).exists());
    EXPECT_TRUE(client().cleanDownloads()); // nothing there is fine
    // The folder lies beside the database file: the last part of the path, tervix.db, gives way to
    // updates.
    EXPECT_EQ(UpdateClient::downloadFolderFor(QStringLiteral("/daten/tervix/tervix.db")),
              QStringLiteral("/daten/tervix/updates"));
}

TEST_F(UpdateClientTest, RedirectsAreFollowedOnlyToAllowedAddresses) {
    const QByteArray installer = testInstaller() + QByteArray(100 * 1024, '#');
    const UpdateManifest manifest = manifestFor(installer);
    // The manifest lies at a versioned path, the installer on a download host (both absolute
    // and relative locations are followed).
    server.put("latest.json", {302, "weiter", -1, "stabil/latest.json"});
    // The relative location is resolved against the manifest's own address, so /tervix/latest.json
    // leads to /tervix/stabil/latest.json.
    server.put("stabil/latest.json", {200, key.sign(manifest)});
    server.put(
        manifest.file.toUtf8(),
        {307, "weiter", -1, server.address().toUtf8() + "dateien/" + manifest.file.toUtf8()});
    server.put("dateien/" + manifest.file.toUtf8(), {200, installer});

    EXPECT_EQ(await(client().check()), manifest);
    // An empty progress function is allowed; the download then runs without reporting.
    const QString path = await(client().download(manifest, {}));
    EXPECT_EQ(readFile(path), installer);
    EXPECT_EQ(server.requested.last(), "/tervix/dateien/" + manifest.file.toUtf8());

    const QByteArray file = manifest.file.toUtf8();
    struct Case {
        const char* name;
        QByteArray manifestLocation;
        QByteArray installerLocation;
        QString manifestMessage;
        QString downloadMessage;
    } cases[] = {
        {"plain http elsewhere", "http://updates.example.com/latest.json",
         "http://updates.example.com/" + file, kUpdateAddressNotSecure, kUpdateAddressNotSecure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.put("latest.json", {302, "weiter", -1, c.manifestLocation});
        server.put(file, {302, "weiter", -1, c.installerLocation});
        // Counted from here, the check and the download each reach the server once, for the answer
        // that redirects them.
        const qsizetype asked = server.requested.size();
        EXPECT_EQ(checkFailure(client()), c.manifestMessage);
        EXPECT_EQ(awaitFailure<UpdateException>(client().download(manifest, {})).message(),
                  c.downloadMessage);
        EXPECT_EQ(server.requested.size() - asked, 2); // the refused address is never asked
        // The file is the one from the successful download above, which a refused redirect must
        // leave in place.
        EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("tervix-1.5.0.run")});
    }
}
