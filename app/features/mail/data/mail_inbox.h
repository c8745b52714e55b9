#pragma once

// The local store of the one connected mailbox: the account and the fetch cursor in the meta
// table, new messages copied into mails and mail_attachments (attachment contents sealed in the
// file vault first), and the stored mails as a live list. It never writes to the mailbox: mails
// stay on the server, unread.

#include "core/clock.h"
#include "features/mail/data/mail_connection.h"
#include "features/mail/domain/inbox_mail.h"
#include "features/mail/domain/mail_account.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

namespace tervix {

class AppDatabase;
class FileVault;
template <typename T> class WatchedQuery;

struct FetchResult {
    int added = 0;
};

class MailInbox {
public:
    // Attachments above 200 MiB are left out (the mail and its other attachments are stored).
    static constexpr qint64 kAttachmentLimit = 209'715'200;

    static inline const QString accountKey = QStringLiteral("mail_account");
    static inline const QString cursorKey = QStringLiteral("mail_cursor");
    static inline const QString lastFetchKey = QStringLiteral("mail_last_fetch");

    // attachmentLimit: the largest attachment stored (tests take a small one).
    MailInbox(std::shared_ptr<AppDatabase> database, std::shared_ptr<FileVault> vault, Clock clock,
              qint64 attachmentLimit = kAttachmentLimit);

    // Copies the messages that are new since the cursor; the connection is open and the caller
    // closes it. The messages come one after the other while those before them are handled side
    // by side; at most eight are asked for or in memory at once, fewer while those and the texts
    // of the mails not written yet (all their texts, not only the body) hold 32 MiB. A message
    // that cannot be read, or that is beyond a bound of its shape, is stored as unreadable with
    // its size (and the bound); the cursor moves past every message handled, in the commit of its
    // rows, and never past one whose fetch or handling failed.
    QFuture<FetchResult> fetchNew(std::shared_ptr<MailConnection> connection,
                                  const MailAccount& account);

    // The stored mails that are not deleted, newest received first, each with its attachments;
    // a new list after every change of either table.
    std::shared_ptr<WatchedQuery<QList<InboxMail>>> watchMails();
    // The same list in light rows for the inbox screens: each mail without its text and sent
    // request, with its preview (InboxMail::previewText). Twenty thousand mails hold a few MiB
    // this way instead of their whole texts.
    std::shared_ptr<WatchedQuery<QList<InboxMail>>> watchMailList();
    // One stored mail as a whole (text and sent request too); none when it is missing or deleted.
    QFuture<std::optional<InboxMail>> mail(const QString& id);
    // The ids of the mails that are not deleted whose lower-cased text contains the query (given
    // trimmed and lower-cased). Reads the texts one by one on the worker and keeps none of them.
    QFuture<QSet<QString>> mailsWhoseTextContains(const QString& loweredQuery);
    // The number of mails that are not deleted and open; after every change of mails the changed
    // rows are read again (all mails when a change does not name its rows).
    std::shared_ptr<WatchedQuery<int>> watchOpenCount();

    QFuture<void> setState(const QString& id, MailState state);

    QFuture<std::optional<MailAccount>> account();
    // A different host or user name drops the cursor: that mailbox starts again from its day.
    QFuture<void> setAccount(const MailAccount& account);
    // Forgets account, cursor and last fetch; the stored mails stay.
    QFuture<void> removeAccount();
    QFuture<std::optional<QDateTime>> lastFetch();

    const std::shared_ptr<AppDatabase>& database() const { return _database; }

private:
    std::shared_ptr<AppDatabase> _database;
    std::shared_ptr<FileVault> _vault;
    Clock _clock;
    qint64 _attachmentLimit;
};

// The stored form of a time of the mail intake: local time, ISO 8601 with milliseconds and no
// zone ("2025-03-05T08:15:30.123").
QString mailTimeText(const QDateTime& time);

} // namespace tervix
