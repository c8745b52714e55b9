/*
 * Keeps a fixed table of mail services and finds a row by enum value, by stored name or by the
 * domain of an address. The enum value is the row index, so the enum and the table must keep the
 * same order. The searches by name and by domain walk allMailProviders, so a provider absent from
 * that list would not be found by them. The tables are constant and built on first use.
 */
#include "features/mail/domain/mail_provider.h"

namespace tervix {

namespace {

const QString telekomDomain = QStringLiteral("t-online.de");

// The size is part of the type: a row too many does not compile, but a missing one would leave an
// empty entry at the end. A new provider therefore needs a change to the enum, this table,
// allMailProviders and both sizes.
const std::array<MailProviderInfo, 8>& infos() {
    static const std::array<MailProviderInfo, 8> table = {{
        {QStringLiteral("strato"),
         QStringLiteral("Strato"),
         QStringLiteral("imap.strato.de"),
         {},
         std::nullopt},
        {QStringLiteral("ionos"),
         QStringLiteral("IONOS (1&1)"),
         QStringLiteral("imap.ionos.de"),
         {},
         std::nullopt},
        {QStringLiteral("allInkl"),
         QStringLiteral("All-Inkl"),
         QString(),
         {},
         QStringLiteral("Den Server findest du im KAS unter E-Mail › Postfach, z. B. "
                        "w0123456.kasserver.com.")},
        {QStringLiteral("tOnline"),
         QStringLiteral("Telekom (T-Online)"),
         QStringLiteral("secureimap.t-online.de"),
         {},
         std::nullopt},
        {QStringLiteral("gmx"),
         QStringLiteral("GMX"),
         QStringLiteral("imap.gmx.net"),
         {QStringLiteral("gmx.de"), QStringLiteral("gmx.net"), QStringLiteral("gmx.at"),
          QStringLiteral("gmx.ch")},
         std::nullopt},
        {QStringLiteral("webDe"),
         QStringLiteral("WEB.DE"),
         QStringLiteral("imap.web.de"),
         {QStringLiteral("web.de")},
         std::nullopt},
        {QStringLiteral("gmail"),
         QStringLiteral("Gmail"),
         QStringLiteral("imap.gmail.com"),
         {QStringLiteral("gmail.com"), QStringLiteral("googlemail.com")},
         QStringLiteral("Gmail braucht ein App-Passwort: Google-Konto › Sicherheit › "
                        "App-Passwörter (dafür muss die Bestätigung in zwei Schritten an sein).")},
        {QStringLiteral("other"), QStringLiteral("Anderer Anbieter"), QString(), {}, std::nullopt},
    }};
    return table;
}

// The text after the last "@", trimmed and in lower case (the whole text when there is none).
QString domainOf(const QString& address) {
    // Without an "@" the index is -1, so mid starts at 0 and takes the whole text. A text ending
    // in "@GMX.de " gives "gmx.de".
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    return address.mid(at + 1).trimmed().toLower();
}

} // namespace

const std::array<MailProvider, 8>& allMailProviders() {
    static const std::array<MailProvider, 8> all = {
        MailProvider::strato, MailProvider::ionos, MailProvider::allInkl, MailProvider::tOnline,
        MailProvider::gmx,    MailProvider::webDe, MailProvider::gmail,   MailProvider::other};
    return all;
}

const MailProviderInfo& mailProviderInfo(MailProvider provider) {
    // The index is not checked, so the value must be one of the enumerators. The reference stays
    // valid because the table is static.
    return infos()[std::size_t(provider)];
}

std::optional<MailProvider> mailProviderFromName(const QString& name) {
    for (const MailProvider provider : allMailProviders()) {
        // The comparison is exact and case-sensitive: "strato" is found, the label "Strato" is
        // not.
        if (mailProviderInfo(provider).name == name)
            return provider;
    }
    return std::nullopt;
}

std::optional<MailProvider> mailProviderForAddress(const QString& address) {
    // domainOf would return a text without "@" whole, so a bare "gmx.de" would otherwise pass as
    // an address.
    if (!address.contains(QLatin1Char('@')))
        return std::nullopt;
    const QString domain = domainOf(address);
    // The table row of tOnline lists no domains, so this comparison is what leads an address to
    // it.
    if (domain == telekomDomain)
        return MailProvider::tOnline;
    for (const MailProvider provider : allMailProviders()) {
        // Whole domains are compared, so "mail.gmx.de" does not count as "gmx.de". Rows without
        // domains, such as strato or other, are never the result of this loop.
        if (mailProviderInfo(provider).domains.contains(domain))
            return provider;
    }
    return std::nullopt;
}

bool isMicrosoftAddress(const QString& address) {
    static const QStringList domains = {QStringLiteral("outlook.com"), QStringLiteral("outlook.de"),
                                        QStringLiteral("hotmail.com"), QStringLiteral("hotmail.de"),
                                        QStringLiteral("live.com"),    QStringLiteral("live.de"),
                                        QStringLiteral("msn.com")};
    // There is no test for an "@" here, so a bare domain such as "outlook.com" also gives true.
    return domains.contains(domainOf(address));
}

} // namespace tervix
