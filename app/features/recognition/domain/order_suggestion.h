#pragma once

#include "features/mail/domain/inbox_mail.h"
#include "features/orders/domain/order.h"
#include "features/recognition/domain/recognition.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace tervix {

// One order proposed for a mail: what the recognition service read from the mail's text,
// joined on this computer with what the drawings among its attachments and their file names
// say. Nothing is stored until the user accepts.
struct SuggestedOrder {
    // The order to create (no price, no notes).
    OrderInput input;
    // The mail's attachments that belong to this order's part, in the mail's order.
    QStringList attachmentIds;
    // For an attachment that is a drawing set: this part's pages (1-based); empty when whole
    // files are meant.
    QMap<QString, QList<int>> pages;
    // Where the suggestion came from when the mail named no part: the attachment's file name,
    // with ", Seite <n>" when it has several drawing pages.
    std::optional<QString> from;
    // The drawing number the mail gave, when the drawing itself showed a different one.
    std::optional<QString> mailDrawingNumber;
    // No quantity was given anywhere, so 1 was put in.
    bool quantityGuessed = false;

    bool operator==(const SuggestedOrder&) const = default;
};

// The customers' mail addresses by customer name, in the order the archive gives them.
using CustomerAddresses = QList<std::pair<QString, QStringList>>;

// The orders to propose: one per part the service recognised, or, when it named none, one per
// drawing attachment or drawing page (pages of the same drawing number merged). None for a
// mail that is no order and no inquiry.
QList<SuggestedOrder> suggestOrders(const Recognition& recognition, const QString& customer,
                                    const QList<MailAttachment>& attachments);

// The customer of a mail among the archive's customers: by the sender's address, the sender's
// company domain, the recognised name or the domain as a company name; else the recognised name,
// the sender's display name or the sender's address.
QString customerFor(const CustomerAddresses& customerAddresses, const QStringList& knownCustomers,
                    const std::optional<QString>& recognisedName, const QString& senderAddress,
                    const std::optional<QString>& senderName);

// Drawing number (or none) and part name that a file name suggests, such as "4711 Welle.pdf";
// "Teil aus <file name>" when it suggests neither.
std::pair<std::optional<QString>, QString> partFromFileName(const QString& fileName);

// True for attachments that are terms, invoices and the like by their file name: they are never
// filed at a part and never become a suggestion.
bool isTermsFile(const QString& fileName);

// The file name without folder and without its extension ("Welle.v2.pdf" gives "Welle.v2").
QString baseNameOf(const QString& fileName);

// Comparison keys: lower case with everything but a–z and 0–9 removed (numberKey), also keeping
// ä, ö, ü and ß (nameKey); none when nothing is left.
std::optional<QString> numberKey(const std::optional<QString>& text);
std::optional<QString> nameKey(const std::optional<QString>& text);

} // namespace tervix
