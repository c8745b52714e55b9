/*
 * Compares the licence entries the program ships with the licence files installed on the build
 * machine. The entries come from shippedLicenses; the tests look them up by name, compare their
 * texts with the files on disk, and follow the references in those texts to the common licences.
 * The last test covers the registration that makes them appear in collectLicenses.
 */
#include "core/licenses.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

using namespace tervix;

namespace {

// Trimmed, so entry texts are expected without blank space at either end. A file that can't be
// opened fails the test but still returns an empty text.
QString fileText(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return QString::fromUtf8(file.readAll()).trimmed();
}

// Gives the first entry whose name contains the part, or null. The pointer points into the
// caller's list, which must outlive it and stay unchanged.
const LicenseEntry* entryNaming(const QList<LicenseEntry>& entries, const QString& part) {
    for (const LicenseEntry& entry : entries)
        if (entry.package.contains(part))
            return &entry;
    return nullptr;
}

const LicenseEntry* entryNamed(const QList<LicenseEntry>& entries, const QString& name) {
    for (const LicenseEntry& entry : entries)
        if (entry.package == name)
            return &entry;
    return nullptr;
}

} // namespace

TEST(ShippedLicenses, AreThePackagesOwnFilesNamedByTheirProjects) {
    const QList<LicenseEntry> entries = shippedLicenses();
    struct Case {
        QString name;
        QString detail;
        QString file;
    };
    // The paths must exist where the test runs. The last one is built at compile time from
    // TERVIX_DEPS_DIR, which has to be a string literal to join with the rest.
    const QList<Case> cases{
        {QStringLiteral("Qt"), QStringLiteral("Debian-Paket qt6-base-dev"),
         QStringLiteral("/usr/share/doc/qt6-base-dev/copyright")},
        {QStringLiteral("libsodium"), QStringLiteral("Debian-Paket libsodium-dev"),
         QStringLiteral("/usr/share/doc/libsodium-dev/copyright")},
        {QStringLiteral("OpenSSL"), QStringLiteral("Debian-Paket libssl-dev"),
         QStringLiteral("/usr/share/doc/libssl-dev/copyright")},
        {QStringLiteral("libzip"), QStringLiteral("Debian-Paket libzip-dev"),
         QStringLiteral("/usr/share/doc/libzip-dev/copyright")},
        {QStringLiteral("GMime"), QStringLiteral("Debian-Paket libgmime-3.0-dev"),
         QStringLiteral("/usr/share/doc/libgmime-3.0-dev/copyright")},
        {QStringLiteral("Tesseract"), QStringLiteral("Debian-Paket libtesseract-dev"),
         QStringLiteral("/usr/share/doc/libtesseract-dev/copyright")},
        {QStringLiteral("SQLite3 Multiple Ciphers"),
         QStringLiteral("npm-Paket better-sqlite3-multiple-ciphers"),
         QStringLiteral(TERVIX_DEPS_DIR
                        "/npm/node_modules/better-sqlite3-multiple-ciphers/LICENSE")},
    };
    for (const Case& c : cases) {
        const LicenseEntry* entry = entryNamed(entries, c.name);
        ASSERT_NE(entry, nullptr) << c.name.toStdString();
        EXPECT_EQ(entry->detail, c.detail) << c.name.toStdString();
        EXPECT_EQ(entry->text, fileText(c.file)) << c.name.toStdString();
    }
    const LicenseEntry* pdfium = entryNamed(entries, QStringLiteral("PDFium"));
    ASSERT_NE(pdfium, nullptr);
    EXPECT_TRUE(pdfium->text.contains(QStringLiteral("The PDFium Authors")));
    // A name is the project's, never a package's or a source tarball's ("Debian-Paket
    // libzip-dev", "qtbase-everywhere-src"): the package is the detail.
    static const QRegularExpression packageLike(QStringLiteral("Paket|-dev\\b|-src\\b|@|/"));
    // Holds for each entry, including those the table above doesn't list.
    for (const LicenseEntry& entry : entries) {
        EXPECT_FALSE(entry.text.isEmpty()) << entry.package.toStdString();
        EXPECT_FALSE(packageLike.match(entry.package).hasMatch()) << entry.package.toStdString();
    }
}

TEST(ShippedLicenses, EveryCommonLicenceAFileNamesIsThereInFull) {
    const QList<LicenseEntry> entries = shippedLicenses();
    // The last character of the name may not be a dot, so a path at the end of a sentence, such as
    // "common-licenses/GPL-3.", gives "GPL-3".
    static const QRegularExpression reference(
        QStringLiteral("/usr/share/common-licenses/([A-Za-z0-9_+.-]*[A-Za-z0-9_+-])"));
    // Holds resolved paths: a link such as GPL and the versioned file it points to count as one
    // licence, and repeated mentions collapse.
    QSet<QString> named;
    for (const LicenseEntry& entry : entries)
        for (const QRegularExpressionMatch& match : reference.globalMatch(entry.text))
            named.insert(QFileInfo(match.captured(0)).canonicalFilePath());
    // Without any reference found, the loop below would pass without checking anything.
    ASSERT_FALSE(named.isEmpty());
    for (const QString& path : named) {
        // The word before the file name keeps "GPL-3" from matching an entry for "LGPL-3".
        const LicenseEntry* entry =
            entryNaming(entries, QStringLiteral("Lizenztext ") + QFileInfo(path).fileName());
        ASSERT_NE(entry, nullptr) << path.toStdString();
        EXPECT_EQ(entry->text, fileText(path));
    }
}

TEST(ShippedLicenses, AreRegisteredOnce) {
    // The second call must add nothing. The comparison also fixes the order and expects no entries
    // from elsewhere in this process.
    registerShippedLicenses();
    registerShippedLicenses();
    EXPECT_EQ(collectLicenses(), shippedLicenses());
}
