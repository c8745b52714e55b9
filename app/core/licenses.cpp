/*
 * Collects licence entries by running the registered collectors in registration order and joining
 * their lists. The built-in collector reads an index from the Qt resources and loads one text per
 * usable line. Nothing is cached, so each collection reads those resources again.
 */
#include "core/licenses.h"

#include <QFile>

namespace tervix {

namespace {

QList<LicenseCollector>& collectors() {
    static QList<LicenseCollector> list;
    return list;
}

} // namespace

void addLicenseCollector(LicenseCollector collector) {
    collectors().append(std::move(collector));
}

QList<LicenseEntry> collectLicenses() {
    QList<LicenseEntry> entries;
    for (const LicenseCollector& collector : collectors())
        entries += collector();
    return entries;
}

QList<LicenseEntry> shippedLicenses() {
    QList<LicenseEntry> entries;
    QFile index(QStringLiteral(":/licenses/index.txt"));
    if (!index.open(QIODevice::ReadOnly))
        return entries;
    for (const QString& line : QString::fromUtf8(index.readAll()).split(QLatin1Char('\n'))) {
        // "<file>\t<name>" with an optional "\t<detail>".
        const QStringList fields = line.split(QLatin1Char('\t'));
        // The empty string that split() yields after a final newline has one field and is skipped
        // here. A line such as "a.txt\tFoo" has two, so fields.value(2) below gives an empty
        // detail.
        if (fields.size() < 2 || fields.at(0).isEmpty())
            continue;
        QFile file(QStringLiteral(":/licenses/") + fields.at(0));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        entries.append(
            {fields.at(1), QString::fromUtf8(file.readAll()).trimmed(), fields.value(2)});
    }
    return entries;
}

void registerShippedLicenses() {
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    addLicenseCollector([] { return shippedLicenses(); });
}

} // namespace tervix
