/*
 * Checks a settings store that keeps typed values in one JSON file, mostly by writing through one
 * Preferences object and reading back through a second one opened on the same path. The expected
 * answers for a missing, mistyped or unreadable value are the same: an empty optional, so the
 * caller picks the default. Other tests look past the object at the disk, at the damaged file
 * moved aside, the bytes after clearing and the permission bits. Failed writes are provoked with a
 * folder that does not exist or has been deleted.
 */
#include "core/preferences.h"
#include "support/temporary_folder.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tervix {
namespace {

using namespace tervix::testing;

TEST(Preferences, KeepsTypedValuesAcrossOpenings) {
    TemporaryFolder dir;
    const QString path = dir.filePath(QStringLiteral("einstellungen.json"));
    {
        auto prefs = Preferences::open(path);
        prefs->setString(QStringLiteral("design.themeId"), QStringLiteral("nacht"));
        prefs->setInt(QStringLiteral("reminder.leadDays"), 5);
        prefs->setBool(QStringLiteral("updates.onMetered"), true);
        prefs->setString(QStringLiteral("print.printer"), QStringLiteral("weg"));
        // Written and removed again before the reopening, so the later check shows that a removal
        // reaches the file too.
        prefs->remove(QStringLiteral("print.printer"));
    }
    // The first object ended with the block above, so these reads can rest on nothing but the
    // file.
    auto prefs = Preferences::open(path);
    EXPECT_EQ(prefs->getString(QStringLiteral("design.themeId")), QStringLiteral("nacht"));
    EXPECT_EQ(prefs->getInt(QStringLiteral("reminder.leadDays")), 5);
    EXPECT_EQ(prefs->getBool(QStringLiteral("updates.onMetered")), true);
    EXPECT_EQ(prefs->getString(QStringLiteral("print.printer")), std::nullopt);
    // A value of another type reads as absent, so the reader's default applies.
    EXPECT_EQ(prefs->getString(QStringLiteral("reminder.leadDays")), std::nullopt);
    EXPECT_EQ(prefs->getInt(QStringLiteral("design.themeId")), std::nullopt);
}

TEST(Preferences, ADamagedFileIsSetAsideInsteadOfBlockingTheStart) {
    // A cut-off object, an array, no bytes and a bare string: the second and fourth are valid
    // JSON, but their top level is not an object.
    const QByteArray damaged[] = {"{\"design.themeId\": \"kl", "[1, 2]", "", "\"text\""};
    for (const QByteArray& bytes : damaged) {
        TemporaryFolder dir;
        const QString path = dir.filePath(QStringLiteral("einstellungen.json"));
        touch(path, bytes);
        auto prefs = Preferences::open(path);
        EXPECT_EQ(prefs->getString(QStringLiteral("design.themeId")), std::nullopt);
        const QStringList aside =
            QDir(dir.path()).entryList({QStringLiteral("einstellungen.json.defekt-*")});
        // Must stop the test on failure, because first() below needs an entry. One copy per
        // damaged file is expected, with its bytes unchanged.
        ASSERT_EQ(aside.size(), 1) << bytes.constData();
        EXPECT_EQ(readFile(dir.filePath(aside.first())), bytes);
        prefs->setInt(QStringLiteral("reminder.leadDays"), 3);
        // The first object is still alive here, so the value has to be on disk once setInt
        // returns, not when the object is destroyed.
        EXPECT_EQ(Preferences::open(path)->getInt(QStringLiteral("reminder.leadDays")), 3);
    }
}

TEST(Preferences, DropsValuesItCannotHold) {
    TemporaryFolder dir;
    const QString path = dir.filePath(QStringLiteral("einstellungen.json"));
    // 1.5 has a fraction and 18446744073709551615 is 2^64 - 1, above the signed 64-bit maximum, so
    // both must read as absent. The unusable neighbours must not cost the file its good entry: d
    // still gives -3.
    touch(path, R"({"a": 1.5, "b": [1], "c": 18446744073709551615, "d": -3, "e": null})");
    auto prefs = Preferences::open(path);
    EXPECT_EQ(prefs->getInt(QStringLiteral("a")), std::nullopt);
    EXPECT_EQ(prefs->getInt(QStringLiteral("c")), std::nullopt);
    EXPECT_EQ(prefs->getInt(QStringLiteral("d")), -3);
}

TEST(Preferences, ClearLeavesAnEmptyObjectAndReportsAFailedWrite) {
    TemporaryFolder dir;
    const QString path = dir.filePath(QStringLiteral("einstellungen.json"));
    auto prefs = Preferences::open(path);
    prefs->setString(QStringLiteral("design.themeId"), QStringLiteral("nacht"));
    QStringList changed;
    // Connected after the value was set, so the list holds what clear() announces: the one key
    // that was removed.
    QObject::connect(prefs.get(), &Preferences::changed,
                     [&](const QString& key) { changed << key; });
    prefs->clear();
    EXPECT_EQ(changed, QStringList{QStringLiteral("design.themeId")});
    EXPECT_EQ(readFile(path).trimmed(), QByteArray("{}"));
    EXPECT_EQ(prefs->getString(QStringLiteral("design.themeId")), std::nullopt);

    // The folder "fehlt" is not there, so opening works but writing cannot.
    auto orphan = Preferences::open(dir.filePath(QStringLiteral("fehlt/einstellungen.json")));
    orphan->setBool(QStringLiteral("updates.onMetered"), true);
    EXPECT_FALSE(orphan->lastWriteSucceeded());
    // A setter leaves its failure in lastWriteSucceeded(), while clear() throws. The value must be
    // gone from memory even so.
    EXPECT_THROW(orphan->clear(), PreferencesException);
    EXPECT_EQ(orphan->getBool(QStringLiteral("updates.onMetered")), std::nullopt);
}

TEST(Preferences, AFailedWriteIsReportedAndAGoodOneIsPrivate) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("einstellungen.json"));
    auto prefs = Preferences::open(path);
    QStringList reports;
    QObject::connect(prefs.get(), &Preferences::writeFailed,
                     [&](const QString& m) { reports << m; });

    prefs->setString(QStringLiteral("design.themeId"), QStringLiteral("nacht"));
    EXPECT_TRUE(reports.isEmpty());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask keeps the nine permission bits; 0600 means read and write for the owner and nothing
    // for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The folder is gone: the file cannot be written any more.
    ASSERT_TRUE(QDir(dir.path()).removeRecursively());
    prefs->setBool(QStringLiteral("updates.onMetered"), true);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports.front(),
              QStringLiteral("Die Einstellung ließ sich nicht speichern. Sie gilt nur, bis das "
                             "Programm beendet wird."));
    EXPECT_FALSE(prefs->lastWriteSucceeded());
}

} // namespace
} // namespace tervix
