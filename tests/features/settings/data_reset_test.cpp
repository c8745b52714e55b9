/*
 * Runs the wipe of all data on a real folder with an in-memory secret store, and checks what goes,
 * what stays and where it stops on an error. The tests pin down an order: side files go before the
 * database, the database before the credentials, and the credentials before the preferences. A
 * wipe that stops at the credentials is still reported by wipeInterrupted() and can be finished by
 * a second call. Links are removed without touching what they point to.
 */
#include "core/preferences.h"
#include "core/secrets/secret_store.h"
#include "core/view_folder.h"
#include "features/settings/data/data_reset.h"
#include "support/in_memory_secret_store.h"
#include "support/temporary_folder.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace tervix {
namespace {

using namespace tervix::testing;

// Members are destroyed in reverse order, so the preferences are let go before the temporary
// folder they live in.
class DataResetTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = base.path() + QStringLiteral("/data");
        view = base.path() + QStringLiteral("/tervix-ansicht");
        database = folder + QStringLiteral("/daten.db");
        // The data folder has to exist before the preferences are opened in it. The view folder is
        // not created here; tests that need one make it themselves.
        QDir().mkpath(folder);
        prefs = Preferences::open(folder + QStringLiteral("/einstellungen.json"));
        prefs->setString(QStringLiteral("design.themeId"), QStringLiteral("nacht"));
        // Three names that the wipe must clear, followed by one that is not the program's and must
        // survive. Together they make the 4 entries that the error tests count.
        for (const char* name : {"database-key", "mail-password", "accounting-other-token"})
            secrets.values.insert(QString::fromUtf8(name), QByteArrayLiteral("geheim"));
        secrets.values.insert(QStringLiteral("fremder-name"), QByteArrayLiteral("bleibt"));
    }
    QString in(const char* name) const {
        return folder + QLatin1Char('/') + QString::fromUtf8(name);
    }

    TemporaryFolder base;
    QString folder, view, database;
    std::shared_ptr<Preferences> prefs;
    testing::InMemorySecretStore secrets;
};

TEST_F(DataResetTest, WipesEverythingOfOursAndNothingElse) {
    // Two of these are not to be deleted: the copy from before a restore and the user's own note.
    // A path with a folder in it makes touch create that folder too.
    for (const char* name :
         {"daten.db", "daten.db-wal", "daten.db-shm", "daten.db-journal", "vor-update.db",
          "dateien/a.enc", "updates/setup.bin", "daten-vor-wiederherstellung-20250101.db",
          "notiz.txt", "daten.db.partial", "einstellungen.json.Ab12Cd",
          "einstellungen.json.defekt-20250101-101010"})
        touch(in(name));
    ensureViewFolder(view);
    touch(view + QStringLiteral("/kopie.pdf"));
    const QString outside = base.path() + QStringLiteral("/sicherungen/x.sicherung");
    touch(outside);
    // A link inside the view folder that leads outside. Deleting through it would destroy the file
    // in "sicherungen", which is checked below.
    ASSERT_TRUE(
        QFile::link(base.path() + QStringLiteral("/sicherungen"), view + QStringLiteral("/link")));

    resetAllData(database, *prefs, secrets, view);

    // The two folders must be gone as a whole, not just emptied. The last name was not created
    // above: it must not be left behind by the wipe itself.
    for (const char* name :
         {"daten.db", "daten.db-wal", "daten.db-shm", "daten.db-journal", "vor-update.db",
          "dateien", "updates", "daten.db.partial", "einstellungen.json.Ab12Cd",
          "einstellungen.json.defekt-20250101-101010", "loeschen-laeuft"})
        EXPECT_FALSE(present(in(name))) << name;
    EXPECT_FALSE(wipeInterrupted(database));
    EXPECT_TRUE(present(in("daten-vor-wiederherstellung-20250101.db")));
    EXPECT_TRUE(present(in("notiz.txt")));
    EXPECT_TRUE(present(outside));
    // Hidden and system entries are included, so a leftover dot file or a broken link would count
    // as well.
    EXPECT_TRUE(
        QDir(view).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    EXPECT_EQ(secrets.values.keys(), QStringList{QStringLiteral("fremder-name")});
    // The preferences are emptied rather than deleted: the open object forgets its values, and its
    // file is still there.
    EXPECT_EQ(prefs->getString(QStringLiteral("design.themeId")), std::nullopt);
    EXPECT_TRUE(present(in("einstellungen.json")));
}

TEST_F(DataResetTest, WithNothingOnDiskStillClearsCredentialsAndPreferences) {
    resetAllData(database, *prefs, secrets, view);
    EXPECT_EQ(secrets.values.keys(), QStringList{QStringLiteral("fremder-name")});
    // Opened again from the file, to show that the value is gone there and not only in memory.
    EXPECT_EQ(
        Preferences::open(in("einstellungen.json"))->getString(QStringLiteral("design.themeId")),
        std::nullopt);
}

TEST_F(DataResetTest, AStuckSideFileKeepsTheDatabase) {
    touch(in("daten.db"));
    touch(in("daten.db-shm/belegt")); // a folder where a file was expected cannot be deleted as one
    EXPECT_THROW(resetAllData(database, *prefs, secrets, view), DataResetException);
    // The database stays with its journal instead of leaving a stale journal for a new one.
    EXPECT_TRUE(present(in("daten.db")));
    // The credentials are untouched, because the error on the side file ends the wipe before it
    // reaches them.
    EXPECT_EQ(secrets.values.size(), 4);
}

TEST_F(DataResetTest, CredentialsGoBeforeThePreferencesAndAStuckOneLeavesTheWipeUnfinished) {
    touch(in("daten.db"));
    // Makes the secret store throw, after the files have already been dealt with.
    secrets.failing = true;
    EXPECT_THROW(resetAllData(database, *prefs, secrets, view), SecretStoreException);
    EXPECT_FALSE(present(in("daten.db")));
    // Stopped at the credentials: the preferences come after them and are still there.
    EXPECT_EQ(prefs->getString(QStringLiteral("design.themeId")), QStringLiteral("nacht"));
    // Checked in the file as well as in the open object, since either could have been cleared
    // alone.
    EXPECT_EQ(
        Preferences::open(in("einstellungen.json"))->getString(QStringLiteral("design.themeId")),
        QStringLiteral("nacht"));
    EXPECT_TRUE(wipeInterrupted(database));

    secrets.failing = false;
    // The second run finds no database any more and must still go on to the credentials and
    // preferences.
    resetAllData(database, *prefs, secrets, view);
    EXPECT_FALSE(wipeInterrupted(database));
    EXPECT_EQ(secrets.values.keys(), QStringList{QStringLiteral("fremder-name")});
    EXPECT_EQ(prefs->getString(QStringLiteral("design.themeId")), std::nullopt);
}

TEST_F(DataResetTest, RefusesAViewFolderThatIsNotOurs) {
    const QString target = base.path() + QStringLiteral("/woanders");
    touch(target + QStringLiteral("/bleibt.txt"));
    ASSERT_TRUE(QFile::link(target, view));
    EXPECT_THROW(resetAllData(database, *prefs, secrets, view), ViewFolderException);
    EXPECT_TRUE(present(target + QStringLiteral("/bleibt.txt")));
    // The refusal comes before the credentials are reached, so a wrong view folder costs the user
    // none of them.
    EXPECT_EQ(secrets.values.size(), 4);
}

TEST_F(DataResetTest, AFileStoreLinkGoesButNotItsTarget) {
    const QString target = base.path() + QStringLiteral("/fremde-dateien");
    touch(target + QStringLiteral("/bleibt.enc"));
    // The whole file store is a link here, so removing "dateien" must take away the link and not
    // walk into it.
    ASSERT_TRUE(QFile::link(target, in("dateien")));
    resetAllData(database, *prefs, secrets, view);
    EXPECT_FALSE(present(in("dateien")));
    EXPECT_TRUE(present(target + QStringLiteral("/bleibt.enc")));
}

} // namespace
} // namespace tervix
