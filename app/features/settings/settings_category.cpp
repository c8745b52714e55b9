/*
 * Holds the fixed table of settings categories and answers lookups and searches from it. The table
 * is built once, on the first call, and handed out by reference. Lookup by category uses the enum
 * value as the index, while the search walks the table from top to bottom, so its order decides
 * both correctness and display. The selection lives apart from the table in a provider.
 */
#include "features/settings/settings_category.h"

namespace tervix {

namespace {
// One icon for each category, in the order of the table below.
constexpr AppIcon kGavel{0xe90e};
constexpr AppIcon kInbox{0xe156};
constexpr AppIcon kShield{0xe9e0};
constexpr AppIcon kReceipt{0xe8b0};
constexpr AppIcon kFolder{0xe2c7};
constexpr AppIcon kSmartphone{0xe32c};
constexpr AppIcon kNotifications{0xe7f4};
constexpr AppIcon kPalette{0xe40a};
constexpr AppIcon kSystemUpdate{0xe62a};
constexpr AppIcon kComputer{0xe30a};
} // namespace

const std::array<SettingsCategoryInfo, kSettingsCategoryCount>& settingsCategories() {
    // Entries must stand in the order of the enum. The array has a fixed size: one entry too many
    // does not compile, but a missing one compiles and leaves a default entry at the end.
    static const std::array<SettingsCategoryInfo, kSettingsCategoryCount> all{{
        {SettingsCategory::legal, QStringLiteral("Rechtliches"),
         QStringLiteral("AGB Datenschutz Datenschutzerklärung Impressum Rechtliches"), kGavel},
        {SettingsCategory::mail, QStringLiteral("E-Mail und Erkennung"),
         QStringLiteral("E-Mail Postfach Mail IMAP Passwort Auftragserkennung Erkennung KI Server"),
         kInbox},
        {SettingsCategory::backup, QStringLiteral("Datensicherung"),
         QStringLiteral("Datensicherung Sicherung Backup USB NAS Wiederherstellen Passwort Code"),
         kShield},
        {SettingsCategory::accounting, QStringLiteral("Rechnungsprogramm"),
         QStringLiteral("Rechnung Rechnungsprogramm Lexware sevdesk WISO MeinBüro Export Steuer"),
         kReceipt},
        {SettingsCategory::nc, QStringLiteral("NC-Programme"),
         QStringLiteral("NC Programme Ordner überwachen CNC Versionen"), kFolder},
        {SettingsCategory::devices, QStringLiteral("Handy und Tablet"),
         QStringLiteral("Handy Tablet Android App koppeln QR-Code Gerät WLAN Smartphone"),
         kSmartphone},
        {SettingsCategory::reminders, QStringLiteral("Benachrichtigungen"),
         QStringLiteral("Erinnerungen Liefertermin Termine Tage vorher Benachrichtigungen "
                        "Mitteilungen Push Meldungen Windows Handy"),
         kNotifications},
        {SettingsCategory::appearance, QStringLiteral("Darstellung"),
         QStringLiteral("Darstellung Theme Design hell dunkel Farben Kontrast Vorschau"), kPalette},
        {SettingsCategory::updates, QStringLiteral("Updates"),
         QStringLiteral("Updates Version automatisch fragen getaktet Was ist neu"), kSystemUpdate},
        {SettingsCategory::system, QStringLiteral("System"),
         QStringLiteral("System Datenspeicher verschlüsselt Über das Programm Lizenzen "
                        "Beispieldaten zurücksetzen löschen"),
         kComputer},
    }};
    return all;
}

const SettingsCategoryInfo& settingsCategoryInfo(SettingsCategory category) {
    // mail is the second enumerator, so its value 1 picks the second entry.
    return settingsCategories()[std::size_t(category)];
}

QList<SettingsCategory> matchingSettingsCategories(const QString& search) {
    const QString key = search.trimmed().toLower();
    QList<SettingsCategory> listed;
    for (const SettingsCategoryInfo& info : settingsCategories()) {
        // The search text is matched as one piece, not word by word: "handy" finds devices and
        // reminders, "backup usb" finds backup, but "usb backup" finds nothing because the words
        // stand in the other order. Text made only of blanks is empty after trimming and lists
        // everything.
        if (key.isEmpty() ||
            (info.title + QLatin1Char(' ') + info.searchWords).toLower().contains(key))
            listed.append(info.category);
    }
    return listed;
}

// The extern declaration in the header gives this const object external linkage; without it the
// object would be local to this file.
const Provider<SettingsCategory>
    settingsCategoryProvider(QStringLiteral("settingsCategoryProvider"),
                             [](Ref&) { return SettingsCategory::legal; });

} // namespace tervix
