#pragma once

// The thin layer between the mail intake and the IMAP client: an authenticated connection to the
// shop's mailbox, INBOX selected, UIDs after a cursor or since a day, one whole message fetched
// without marking it read, and closing. Every failure leaves as a MailboxException with a German
// sentence for the user.

#include "features/mail/data/imap_client.h"
#include "features/mail/data/mime_message.h"
#include "features/mail/domain/mail_account.h"
#include "features/mail/domain/mailbox_exception.h"

#include <QDate>
#include <QFuture>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace tervix {

// An open connection; one caller at a time, closed by that caller (also after a failed step).
class MailConnection {
public:
    virtual ~MailConnection() = default;
    // Selects INBOX; its UIDVALIDITY, 0 when the server names none. Comes before any search or
    // fetch.
    virtual QFuture<quint32> openInbox() = 0;
    // The UIDs greater than lastUid, in server order.
    virtual QFuture<QList<quint32>> uidsAfter(quint32 lastUid) = 0;
    // The UIDs of the messages whose internal date is on or after the day, in server order.
    virtual QFuture<QList<quint32>> uidsSince(const QDate& day) = 0;
    // The whole message, parsed; nothing when the server has none (expunged meanwhile, or a body
    // of NIL). A fetch asked for before the one before it has ended waits for it: the messages
    // come one after the other, in the order they were asked for.
    virtual QFuture<std::optional<MimeMessage>> fetch(quint32 uid) = 0;
    // Logs out and closes; never fails and ends within two closing steps.
    virtual QFuture<void> close() = 0;
};

class MailConnector {
public:
    virtual ~MailConnector() = default;
    // Opens a TLS connection to the account's server and logs in. A failed connect or login
    // leaves no open socket.
    virtual QFuture<std::shared_ptr<MailConnection>> connect(const MailAccount& account,
                                                             const QString& password) = 0;
};

class ImapMailConnector : public MailConnector {
public:
    explicit ImapMailConnector(ImapOptions options = {}) : _options(std::move(options)) {}
    QFuture<std::shared_ptr<MailConnection>> connect(const MailAccount& account,
                                                     const QString& password) override;

private:
    ImapOptions _options;
};

// The day in the form IMAP searches take: "3-Mar-2025" (no leading zero, English month).
QString imapDate(const QDate& day);

// The sentence for a failed connect to host.
QString connectErrorMessage(const ImapError& error, const QString& host);

} // namespace tervix
