#pragma once

// The mail services the connect form knows: their server names, the address domains that
// identify them and a hint for the form.

#include <QString>
#include <QStringList>
#include <array>
#include <optional>

namespace tervix {

enum class MailProvider { strato, ionos, allInkl, tOnline, gmx, webDe, gmail, other };

// Every provider in the order of the connect form's chips.
const std::array<MailProvider, 8>& allMailProviders();

struct MailProviderInfo {
    QString name;                // stored in MailAccount.provider ("strato", "allInkl", …)
    QString label;               // the chip's text
    QString host;                // the IMAP server; empty when the service has no fixed one
    QStringList domains;         // address domains that identify the service, lower case
    std::optional<QString> hint; // shown under the server fields
};
const MailProviderInfo& mailProviderInfo(MailProvider provider);
std::optional<MailProvider> mailProviderFromName(const QString& name);

// The provider of an address by its domain (after the last "@", trimmed, lower case); nothing
// without an "@" or for an unknown domain.
std::optional<MailProvider> mailProviderForAddress(const QString& address);

// True for the address domains of Microsoft's consumer mail (Outlook, Hotmail, Live, MSN), whose
// mailboxes no longer take a login with a password.
bool isMicrosoftAddress(const QString& address);

} // namespace tervix
