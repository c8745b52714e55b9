#include "features/mail/data/mail_inbox.h"

#include "core/database/app_database.h"
#include "core/database/meta_values.h"
#include "core/database/rows.h"
#include "core/uuid_v7.h"
#include "features/attachments/data/file_vault.h"
#include "features/attachments/data/worker.h"
#include "features/attachments/domain/format_file_size.h"
#include "features/mail/data/mail_parser.h"

#include <QCoreApplication>
#include <QHash>
#include <QPromise>
#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tervix {

namespace {

using Json = nlohmann::ordered_json;

template <typename T, typename Handler> void whenDone(QFuture<T> future, Handler handler) {
    future.then(QCoreApplication::instance(),
                [handler = std::move(handler)](QFuture<T> done) mutable { handler(done); });
}

std::optional<Json> parsedJson(const std::optional<QString>& text) {
    if (!text)
        return std::nullopt;
    Json json = Json::parse(text->toStdString(), nullptr, false);
    if (json.is_discarded())
        return std::nullopt;
    return json;
}

// One stored row to the view model. A damaged JSON column of one mail reads as empty instead of
// breaking the whole list.
InboxMail toMail(const MailRow& row, QList<MailAttachment> attachments) {
    InboxMail mail;
    mail.id = row.id;
    mail.fromName = row.fromName;
    mail.fromAddress = row.fromAddress;
    mail.subject = row.subject;
    mail.receivedAt = row.receivedAt.toLocalTime();
    mail.body = row.body;
    mail.state = mailStateFromName(row.state).value_or(MailState::open);
    mail.attachments = std::move(attachments);
    mail.analysisState = analysisStateFromName(row.analysisState).value_or(AnalysisState::pending);
    try {
        mail.sentRequest = OutgoingMail::decode(row.sentRequest);
    } catch (const OutgoingMailFormatException&) {
        mail.sentRequest = std::nullopt;
    }
    if (const auto analysis = parsedJson(row.analysis); analysis && analysis->is_object())
        mail.recognition = Recognition::fromJson(*analysis);
    mail.analysisError = row.analysisError;
    if (const auto ids = parsedJson(row.acceptedOrderIds); ids && ids->is_array()) {
        for (const Json& id : *ids) {
            if (id.is_string())
                mail.acceptedOrderIds.append(QString::fromStdString(id.get<std::string>()));
        }
    }
    return mail;
}

MailAttachment toAttachment(const MailAttachmentRow& row) {
    MailAttachment attachment;
    attachment.id = row.id;
    attachment.fileName = row.fileName;
    attachment.size = row.size;
    if (const auto pages = parsedJson(row.drawingPages); pages && pages->is_array()) {
        QList<Json> list;
        for (const Json& page : *pages)
            list.append(page);
        attachment.drawingPages = std::move(list);
    }
    return attachment;
}

QList<InboxMail> liveMails(SqlConnection& c) {
    QHash<QString, QList<MailAttachment>> attachments;
    mailAttachmentsTable.forEach(
        c,
        QStringLiteral("WHERE deleted_at IS NULL AND mail_id IN "
                       "(SELECT id FROM mails WHERE deleted_at IS NULL) ORDER BY file_name ASC"),
        {}, [&](MailAttachmentRow&& row) { attachments[row.mailId].append(toAttachment(row)); });
    QList<InboxMail> mails;
    mailsTable.forEach(
        c, QStringLiteral("WHERE deleted_at IS NULL ORDER BY received_at DESC, id DESC"), {},
        [&](MailRow&& row) { mails.append(toMail(row, attachments.take(row.id))); });
    // The stored times carry their own offsets, so their text order can be off by an hour
    // around a change of daylight saving time; the times themselves decide.
    std::stable_sort(mails.begin(), mails.end(), [](const InboxMail& a, const InboxMail& b) {
        if (a.receivedAt != b.receivedAt)
            return a.receivedAt > b.receivedAt;
        return a.id > b.id;
    });
    return mails;
}

bool isDuplicate(SqlConnection& c, const std::optional<QString>& messageId, qint64 uidValidity,
                 qint64 uid) {
    // Deleted rows count too: a mail the user deleted is not stored again.
    if (messageId && mailsTable.exists(c, QStringLiteral("message_id = ?"), {*messageId}))
        return true;
    return mailsTable.exists(c, QStringLiteral("uid_validity = ? AND uid = ?"), {uidValidity, uid});
}

struct Cursor {
    qint64 uidValidity = 0;
    qint64 lastUid = 0;
};

std::optional<Cursor> decodeCursor(const std::optional<QString>& text) {
    if (!text)
        return std::nullopt;
    const Json json = Json::parse(text->toStdString(), nullptr, false);
    const auto number = [&json](const char* key) -> std::optional<qint64> {
        if (!json.is_object())
            return std::nullopt;
        const auto found = json.find(key);
        if (found == json.end() || !found->is_number_integer())
            return std::nullopt;
        return found->get<std::int64_t>();
    };
    const auto uidValidity = number("uidValidity");
    const auto lastUid = number("lastUid");
    if (!uidValidity || !lastUid)
        throw std::runtime_error("Die gespeicherte Abrufposition des Postfachs ist beschädigt.");
    return Cursor{*uidValidity, *lastUid};
}

QString encodeCursor(qint64 uidValidity, qint64 lastUid) {
    Json json = Json::object();
    json["uidValidity"] = uidValidity;
    json["lastUid"] = lastUid;
    return QString::fromStdString(json.dump());
}

// What parsing on the worker gave: the mail, or nothing for a message that could not be read.
struct Prepared {
    std::optional<ParsedMail> mail;
    qint64 rawSize = 0;
};

// One run of fetchNew: the messages one at a time, each fetched (the next one while this one is
// handled), parsed and its attachments sealed; the rows of several and the cursor are then
// written in one commit.
class FetchRun : public std::enable_shared_from_this<FetchRun> {
public:
    FetchRun(std::shared_ptr<AppDatabase> database, std::shared_ptr<FileVault> vault, Clock clock,
             qint64 attachmentLimit, std::shared_ptr<MailConnection> connection,
             MailAccount account)
        : _database(std::move(database)), _vault(std::move(vault)), _clock(std::move(clock)),
          _attachmentLimit(attachmentLimit), _connection(std::move(connection)),
          _account(std::move(account)) {
        _promise.start();
    }

    QFuture<FetchResult> start() {
        auto self = shared_from_this();
        whenDone(_connection->openInbox(), [self](QFuture<quint32> opened) {
            self->guard([&] {
                self->_uidValidity = opened.result();
                whenDone(self->_database->getMeta(MailInbox::cursorKey),
                         [self](QFuture<std::optional<QString>> stored) {
                             self->guard([&] { self->search(decodeCursor(stored.result())); });
                         });
            });
        });
        return _promise.future();
    }

private:
    template <typename Action> void guard(Action action) {
        try {
            action();
        } catch (...) {
            failAfterCommit(std::current_exception());
        }
    }

    // The mails handled before the failure are kept (and the cursor moved past them); then the
    // run fails with the first error.
    void failAfterCommit(std::exception_ptr error) {
        if (_failing || (_pending.isEmpty() && !_pendingCursor)) {
            _promise.setException(error);
            _promise.finish();
            return;
        }
        _failing = true;
        auto self = shared_from_this();
        whenDone(commitPending(), [self, error](QFuture<int> committed) {
            try {
                self->_added += committed.result();
            } catch (...) {
            }
            self->_promise.setException(error);
            self->_promise.finish();
        });
    }

    void search(const std::optional<Cursor>& cursor) {
        // A first fetch and a renumbered folder both start again from the account's day.
        const QFuture<QList<quint32>> found =
            !cursor || cursor->uidValidity != qint64(_uidValidity)
                ? _connection->uidsSince(_account.since.date())
                : _connection->uidsAfter(
                      quint32(std::clamp<qint64>(cursor->lastUid, 0, 0xffffffff)));
        auto self = shared_from_this();
        whenDone(found, [self](QFuture<QList<quint32>> uids) {
            self->guard([&] {
                self->_uids = uids.result();
                std::sort(self->_uids.begin(), self->_uids.end());
                self->next();
            });
        });
    }

    void next() {
        if (_index >= _uids.size()) {
            finish();
            return;
        }
        const quint32 uid = _uids[_index];
        const QFuture<std::optional<MimeMessage>> fetching =
            _ahead && _ahead->first == uid ? _ahead->second : _connection->fetch(uid);
        _ahead.reset();
        auto self = shared_from_this();
        whenDone(fetching, [self, uid](QFuture<std::optional<MimeMessage>> fetched) {
            self->guard([&] {
                std::optional<MimeMessage> message = fetched.result();
                // The next message comes over the line while this one is parsed and stored: at
                // most two messages are in memory.
                if (self->_index + 1 < self->_uids.size()) {
                    const quint32 following = self->_uids[self->_index + 1];
                    self->_ahead.emplace(following, self->_connection->fetch(following));
                }
                if (!message) {
                    self->handled(uid);
                    return;
                }
                // Parsed on a worker; the message (and its bytes) go away with the job.
                whenDone(runOnWorker([message = std::move(*message)] {
                             Prepared prepared;
                             prepared.rawSize = message.rawSize();
                             try {
                                 prepared.mail = parseMail(message);
                             } catch (const std::exception&) {
                                 prepared.mail = std::nullopt;
                             }
                             return prepared;
                         }),
                         [self, uid](QFuture<Prepared> parsed) {
                             self->guard([&] { self->store(parsed.result(), uid); });
                         });
            });
        });
    }

    void store(Prepared prepared, quint32 uid) {
        const std::optional<QString> messageId =
            prepared.mail ? prepared.mail->messageId : std::nullopt;
        const qint64 uidValidity = _uidValidity;
        auto self = shared_from_this();
        whenDone(_database->run([messageId, uidValidity, uid](SqlConnection& c) {
            return isDuplicate(c, messageId, uidValidity, uid);
        }),
                 [self, uid, prepared = std::move(prepared)](QFuture<bool> duplicate) mutable {
                     self->guard([&] {
                         if (duplicate.result()) {
                             self->handled(uid);
                             return;
                         }
                         self->prepareRows(std::move(prepared), uid);
                     });
                 });
    }

    void prepareRows(Prepared prepared, quint32 uid) {
        const QDateTime now = _clock();
        auto mail = std::make_shared<MailsCompanion>();
        const QString mailId = newUuidV7();
        if (prepared.mail) {
            const ParsedMail& parsed = *prepared.mail;
            const QDateTime received = parsed.date ? parsed.date->toLocalTime() : now;
            *mail = MailsCompanion::insert(mailId, now, now, parsed.fromAddress, parsed.subject,
                                           received, parsed.text, mailStateName(MailState::open),
                                           _uidValidity, uid);
            mail->messageId = parsed.messageId;
            mail->fromName = parsed.fromName;
        } else {
            *mail = MailsCompanion::insert(
                mailId, now, now, QString(), QString(), now,
                QStringLiteral("Diese Mail ließ sich nicht lesen. Sie ist %1 groß und liegt "
                               "unverändert im Postfach.")
                    .arg(formatFileSize(prepared.rawSize)),
                mailStateName(MailState::open), _uidValidity, uid);
        }
        auto pending = std::make_shared<QList<ParsedAttachment>>(
            prepared.mail ? std::move(prepared.mail->attachments) : QList<ParsedAttachment>());
        auto rows = std::make_shared<QList<MailAttachmentsCompanion>>();
        sealNext(mail, pending, rows, now, uid);
    }

    // The attachments one after the other: sealed in the vault before any row names them.
    void sealNext(std::shared_ptr<MailsCompanion> mail,
                  std::shared_ptr<QList<ParsedAttachment>> pending,
                  std::shared_ptr<QList<MailAttachmentsCompanion>> rows, QDateTime now,
                  quint32 uid) {
        while (!pending->isEmpty() && pending->first().bytes.size() > _attachmentLimit)
            pending->removeFirst();
        if (pending->isEmpty()) {
            insert(mail, rows, uid);
            return;
        }
        ParsedAttachment attachment = pending->takeFirst();
        const QString id = newUuidV7();
        auto self = shared_from_this();
        const QFuture<void> sealed = _vault->storeBlob(id, attachment.bytes);
        const QFuture<QString> hashed = FileVault::hashOf(attachment.bytes);
        whenDone(sealed, [self, mail, pending, rows, now, uid, id, hashed,
                          attachment = std::move(attachment)](QFuture<void> done) {
            self->guard([&] {
                done.waitForFinished();
                whenDone(hashed, [self, mail, pending, rows, now, uid, id,
                                  attachment](QFuture<QString> hash) {
                    self->guard([&] {
                        rows->append(MailAttachmentsCompanion::insert(
                            id, now, now, mail->id.value(), attachment.fileName,
                            attachment.mediaType, attachment.bytes.size(), hash.result()));
                        self->sealNext(mail, pending, rows, now, uid);
                    });
                });
            });
        });
    }

    void insert(std::shared_ptr<MailsCompanion> mail,
                std::shared_ptr<QList<MailAttachmentsCompanion>> rows, quint32 uid) {
        _pendingBytes += mail->body.present() ? mail->body.value().size() * 2 : 0;
        _pending.append({std::move(mail), std::move(rows)});
        handled(uid);
    }

    // The cursor moves past the message whether or not it was stored. The rows and the cursor
    // are written together once a few mails are ready: one commit (and one sync of the disk)
    // for many mails instead of two for each. A crash before it leaves the cursor before those
    // mails, so they are fetched again; their sealed attachments are then only unused files.
    void handled(quint32 uid) {
        _pendingCursor = uid;
        ++_index;
        if (_pending.size() < kCommitMails && _pendingBytes < kCommitBytes) {
            next();
            return;
        }
        auto self = shared_from_this();
        whenDone(commitPending(), [self](QFuture<int> committed) {
            self->guard([&] {
                self->_added += committed.result();
                self->next();
            });
        });
    }

    // Writes the pending mails with their attachment rows and the cursor in one transaction.
    // The duplicate test runs again there: another fetch (of an older scope, say) may have
    // stored a mail meanwhile, and a mail may repeat one before it in the same commit.
    QFuture<int> commitPending() {
        const QList<PendingMail> mails = std::exchange(_pending, {});
        const std::optional<quint32> cursor = std::exchange(_pendingCursor, std::nullopt);
        _pendingBytes = 0;
        const qint64 uidValidity = _uidValidity;
        return _database->transaction([mails, cursor, uidValidity](SqlConnection& c) {
            int added = 0;
            for (const PendingMail& pending : mails) {
                const MailsCompanion& mail = *pending.mail;
                const std::optional<QString> messageId =
                    mail.messageId.present() ? mail.messageId.value() : std::nullopt;
                if (isDuplicate(c, messageId, mail.uidValidity.value(), mail.uid.value()))
                    continue;
                mailsTable.insert(c, mail);
                for (const MailAttachmentsCompanion& row : *pending.rows)
                    mailAttachmentsTable.insert(c, row);
                ++added;
            }
            if (cursor)
                writeMeta(c, MailInbox::cursorKey, encodeCursor(uidValidity, *cursor));
            return added;
        });
    }

    void finish() {
        auto self = shared_from_this();
        whenDone(commitPending(), [self](QFuture<int> committed) {
            self->guard([&] {
                self->_added += committed.result();
                whenDone(
                    self->_database->setMeta(MailInbox::lastFetchKey, mailTimeText(self->_clock())),
                    [self](QFuture<void> written) {
                        self->guard([&] {
                            written.waitForFinished();
                            self->_promise.addResult(FetchResult{self->_added});
                            self->_promise.finish();
                        });
                    });
            });
        });
    }

    std::shared_ptr<AppDatabase> _database;
    std::shared_ptr<FileVault> _vault;
    Clock _clock;
    qint64 _attachmentLimit;
    std::shared_ptr<MailConnection> _connection;
    MailAccount _account;
    QPromise<FetchResult> _promise;
    quint32 _uidValidity = 0;
    QList<quint32> _uids;
    qsizetype _index = 0;
    int _added = 0;
    // Mails parsed and sealed but not written yet, at most kCommitMails of them or about
    // kCommitBytes of text, and the last UID handled.
    struct PendingMail {
        std::shared_ptr<MailsCompanion> mail;
        std::shared_ptr<QList<MailAttachmentsCompanion>> rows;
    };
    static constexpr qsizetype kCommitMails = 50;
    static constexpr qint64 kCommitBytes = 8 * 1024 * 1024;
    QList<PendingMail> _pending;
    // The fetch of the next message, started when the present one arrived.
    std::optional<std::pair<quint32, QFuture<std::optional<MimeMessage>>>> _ahead;
    qint64 _pendingBytes = 0;
    std::optional<quint32> _pendingCursor;
    bool _failing = false;
};

} // namespace

QString mailTimeText(const QDateTime& time) {
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

MailInbox::MailInbox(std::shared_ptr<AppDatabase> database, std::shared_ptr<FileVault> vault,
                     Clock clock, qint64 attachmentLimit)
    : _database(std::move(database)), _vault(std::move(vault)), _clock(std::move(clock)),
      _attachmentLimit(attachmentLimit) {}

QFuture<FetchResult> MailInbox::fetchNew(std::shared_ptr<MailConnection> connection,
                                         const MailAccount& account) {
    auto run = std::make_shared<FetchRun>(_database, _vault, _clock, _attachmentLimit,
                                          std::move(connection), account);
    return run->start();
}

std::shared_ptr<WatchedQuery<QList<InboxMail>>> MailInbox::watchMails() {
    return _database->watch([](SqlConnection& c) { return liveMails(c); });
}

QFuture<void> MailInbox::setState(const QString& id, MailState state) {
    MailsCompanion change;
    change.state = mailStateName(state);
    change.updatedAt = _clock();
    return _database->run([change, id](SqlConnection& c) {
        mailsTable.update(c, change, QStringLiteral("id = ?"), {id});
    });
}

QFuture<std::optional<MailAccount>> MailInbox::account() {
    return _database->getMeta(accountKey)
        .then([](std::optional<QString> text) -> std::optional<MailAccount> {
            if (!text)
                return std::nullopt;
            return MailAccount::decode(*text);
        });
}

QFuture<void> MailInbox::setAccount(const MailAccount& account) {
    auto database = _database;
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    const auto failed = [promise](std::exception_ptr error) {
        promise->setException(error);
        promise->finish();
    };
    whenDone(database->getMeta(accountKey),
             [database, account, promise, failed](QFuture<std::optional<QString>> stored) {
                 try {
                     // A damaged old account counts as another mailbox.
                     std::optional<MailAccount> old;
                     try {
                         if (const auto text = stored.result())
                             old = MailAccount::decode(*text);
                     } catch (const MailboxException&) {
                         old = std::nullopt;
                     }
                     const bool sameMailbox =
                         old && old->host == account.host && old->username == account.username;
                     const QFuture<void> cursor = sameMailbox ? QtFuture::makeReadyFuture()
                                                              : database->deleteMeta(cursorKey);
                     whenDone(cursor, [database, account, promise, failed](QFuture<void> dropped) {
                         try {
                             dropped.waitForFinished();
                             whenDone(database->setMeta(accountKey, account.encode()),
                                      [promise, failed](QFuture<void> written) {
                                          try {
                                              written.waitForFinished();
                                              promise->finish();
                                          } catch (...) {
                                              failed(std::current_exception());
                                          }
                                      });
                         } catch (...) {
                             failed(std::current_exception());
                         }
                     });
                 } catch (...) {
                     failed(std::current_exception());
                 }
             });
    return promise->future();
}

QFuture<void> MailInbox::removeAccount() {
    // The worker runs them in this order; the result fails when any of them failed.
    QFuture<void> account = _database->deleteMeta(accountKey);
    QFuture<void> cursor = _database->deleteMeta(cursorKey);
    return _database->deleteMeta(lastFetchKey)
        .then(QCoreApplication::instance(), [account, cursor]() mutable {
            account.waitForFinished();
            cursor.waitForFinished();
        });
}

QFuture<std::optional<QDateTime>> MailInbox::lastFetch() {
    return _database->getMeta(lastFetchKey)
        .then([](std::optional<QString> text) -> std::optional<QDateTime> {
            if (!text)
                return std::nullopt;
            const QDateTime time = QDateTime::fromString(*text, Qt::ISODateWithMs);
            if (!time.isValid())
                return std::nullopt;
            return time.toLocalTime();
        });
}

} // namespace tervix
