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
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        if (tab <= 0)
            continue;
        QFile file(QStringLiteral(":/licenses/") + line.left(tab));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        entries.append({line.mid(tab + 1), QString::fromUtf8(file.readAll()).trimmed()});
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
