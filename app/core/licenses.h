#pragma once

#include <QList>
#include <QString>
#include <functional>

namespace tervix {

// One entry of the list of open-source licences: the library by its project's name ("Qt",
// "libzip"), its licence as plain text (paragraphs separated by empty lines), and where the text
// came from ("Debian-Paket qt6-base-dev"; empty when there is nothing to add).
struct LicenseEntry {
    QString package;
    QString text;
    QString detail;
    bool operator==(const LicenseEntry&) const = default;
};

using LicenseCollector = std::function<QList<LicenseEntry>()>;

// The process-wide list that the licence page shows. A collector stays registered for the life
// of the process and is asked again each time the list is read.
void addLicenseCollector(LicenseCollector collector);
QList<LicenseEntry> collectLicenses();

// The licences of every library the program links or ships, as the build gathered them from
// the packages' own files (resource folder :/licenses), in the build's order.
QList<LicenseEntry> shippedLicenses();
// Registers shippedLicenses() with the licence page, once per process however often it is
// called.
void registerShippedLicenses();

} // namespace tervix
