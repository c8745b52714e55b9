#include "features/mail/data/mail_inbox.h"

#include "core/database/app_database.h"
#include "core/database/meta_values.h"
#include "core/database/rows.h"
#include "core/database/watched_rows.h"
#include "core/object_continuation.h"
#include "core/uuid_v7.h"
#include "features/attachments/data/file_vault.h"
#include "features/attachments/data/sealed_file.h"
#include "features/attachments/data/worker.h"
#include "features/attachments/domain/format_file_size.h"
#include "features/mail/data/mail_parser.h"

#include <QCoreApplication>
#include <QHash>
#include <QPromise>
#include <QSet>
#include <algorithm>
#include <deque>
#include <limits>
#include <stdexcept>
#include <utility>

namespace tervix {

namespace {

using Json = nlohmann::ordered_json;

template <typename T, typename Handler> void whenDone(QFuture<T> future, Handler handler) {
    onUi(future).then([handler = std::move(handler)](QFuture<T> done) mutable { handler(done); });
}

std::optional<Json> parsedJson(const std::optional<QString>& text) {
    if (!text)
        return std::nullopt;
    Json json = Json::parse(text->toStdString(), nullptr, false);
    if (json.is_discarded())
        return std::nullopt;
    return json;
}

// A row of the inbox list: the text gives way to its preview and the sent request (a copy of the
// text) is dropped, row by row while the rows are read, so the texts are never held together.
MailRow lightRow(MailRow&& row) {
    row.body = mailPreview(row.body);
    row.sentRequest = std::nullopt;
    return std::move(row);
}

// One stored row to the view model. A damaged JSON column of one mail reads as empty instead of
// breaking the whole list. A light row (lightRow) holds the preview in its body column.
InboxMail toMail(const MailRow& row, QList<MailAttachment> attachments, bool light = false) {
    InboxMail mail;
    mail.id = row.id;
    mail.fromName = row.fromName;
    mail.fromAddress = row.fromAddress;
    mail.subject = row.subject;
    mail.receivedAt = row.receivedAt.toLocalTime();
    if (light)
        mail.previewText = row.body;
    else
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

// The live mails with their live attachments (by file name): all of them (rowIds null) or those
// among the rowids, each with the rowid of its row, and the mail rowid of each attachment; as
// light rows (lightRow) when asked.
FollowedRows<InboxMail> readMails(SqlConnection& c, const QList<qint64>* rowIds,
                                  bool light = false) {
    FollowedRows<InboxMail> found;
    const RowIdList<MailRow> rows = readRowIdList(
        c, mailsTable, QStringLiteral("deleted_at IS NULL"), rowIds,
        [light](MailRow&& row) { return light ? lightRow(std::move(row)) : std::move(row); });
    if (rows.items.isEmpty())
        return found;
    QHash<QString, qint64> rowIdOf;
    rowIdOf.reserve(rows.items.size());
    for (qsizetype i = 0; i < rows.items.size(); ++i)
        rowIdOf.insert(rows.items.at(i).id, rows.rowIds.at(i));
    QString mails = QStringLiteral("SELECT id FROM mails WHERE deleted_at IS NULL");
    SqlArgs args;
    if (rowIds)
        mails += QStringLiteral(" AND ") + rowIdsIn(*rowIds, args);
    QHash<QString, QList<MailAttachment>> attachments;
    mailAttachmentsTable.forEachWithRowId(
        c,
        QStringLiteral("WHERE deleted_at IS NULL AND mail_id IN (") + mails +
            QStringLiteral(") ORDER BY file_name ASC, rowid ASC"),
        args, [&](MailAttachmentRow&& row, qint64 rowId) {
            found.parentOfChild.insert(rowId, rowIdOf.value(row.mailId));
            attachments[row.mailId].append(toAttachment(row));
        });
    found.rows.rowIds = rows.rowIds;
    found.rows.items.reserve(rows.items.size());
    for (const MailRow& row : rows.items)
        found.rows.items.append(toMail(row, attachments.take(row.id), light));
    return found;
}

// The place of a mail in the list: newest first by the received time, then by id, descending.
// The stored times carry their own offsets, so their text order can be off by an hour around a
// change of daylight saving time; the times themselves decide.
struct MailPlace {
    qint64 receivedAt = 0;
    QString id;

    bool operator<(const MailPlace& other) const {
        if (receivedAt != other.receivedAt)
            return receivedAt > other.receivedAt;
        return id > other.id;
    }
};

// Deleted rows count too: a mail the user deleted is not stored again. One pass over the table.
bool isDuplicate(SqlConnection& c, const std::optional<QString>& messageId, qint64 uidValidity,
                 qint64 uid) {
    if (messageId)
        return mailsTable.exists(c,
                                 QStringLiteral("message_id = ? OR (uid_validity = ? AND uid = ?)"),
                                 {*messageId, uidValidity, uid});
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

// What a worker made of one message: the mail (its attachments above the limit left out) with the
// content hash of each attachment, or nothing for a message that could not be read.
struct Prepared {
    std::optional<ParsedMail> mail;
    QStringList hashes;
    qint64 rawSize = 0;
    // Only the start of the message was kept (it is larger than the client takes whole).
    bool cut = false;
    // Why an unreadable message was not read (a bound of its shape), or empty.
    QString note;
};

// An attachment sealed in the vault, waiting for the row that names it.
struct SealedAttachment {
    QString id;
    QString fileName;
    QString mediaType;
    qint64 size = 0;
    QString hash;
};

// A mail ready to be written: its row and the rows of its attachments.
struct PendingMail {
    MailsCompanion mail;
    QList<MailAttachmentsCompanion> attachments;
};

// The memory of texts held by a mail on its way to the database, in bytes: its texts in UTF-16
// and a little for each row. Every text counts, not only the body: a mail may bring a subject
// or a sender of megabytes.
qint64 textBytes(const QString& text) {
    return text.size() * qint64(sizeof(QChar));
}

qint64 textBytes(const std::optional<QString>& text) {
    return text ? textBytes(*text) : 0;
}

constexpr qint64 kRowBytes = 512;

qint64 footprint(const ParsedMail& mail, const QList<SealedAttachment>& attachments) {
    qint64 bytes = kRowBytes + textBytes(mail.text) + textBytes(mail.subject) +
                   textBytes(mail.fromAddress) + textBytes(mail.fromName) +
                   textBytes(mail.messageId);
    for (const SealedAttachment& a : attachments)
        bytes += kRowBytes + textBytes(a.fileName) + textBytes(a.mediaType);
    return bytes;
}

qint64 footprint(const PendingMail& pending) {
    const MailsCompanion& m = pending.mail;
    qint64 bytes = kRowBytes + textBytes(m.body.value()) + textBytes(m.subject.value()) +
                   textBytes(m.fromAddress.value());
    if (m.fromName.present())
        bytes += textBytes(m.fromName.value());
    if (m.messageId.present())
        bytes += textBytes(m.messageId.value());
    for (const MailAttachmentsCompanion& a : pending.attachments)
        bytes += kRowBytes + textBytes(a.fileName.value()) + textBytes(a.mediaType.value());
    return bytes;
}

// Which of the mails are stored already (deleted rows too) or repeat one before them in the list;
// one pass over the table for all of them.
QList<bool> duplicatesOf(SqlConnection& c, const QList<PendingMail>& mails, qint64 uidValidity) {
    QStringList uidMarks;
    QStringList idMarks;
    SqlArgs uidArgs{uidValidity};
    SqlArgs idArgs;
    for (const PendingMail& pending : mails) {
        uidMarks.append(QStringLiteral("?"));
        uidArgs.append(pending.mail.uid.value());
        if (pending.mail.messageId.present() && pending.mail.messageId.value()) {
            idMarks.append(QStringLiteral("?"));
            idArgs.append(*pending.mail.messageId.value());
        }
    }
    QString condition = QStringLiteral("WHERE (uid_validity = ? AND uid IN (%1))")
                            .arg(uidMarks.join(QLatin1Char(',')));
    if (!idMarks.isEmpty())
        condition += QStringLiteral(" OR message_id IN (%1)").arg(idMarks.join(QLatin1Char(',')));
    QSet<QString> knownIds;
    QSet<qint64> knownUids;
    mailsTable.forEachOnly(
        c, condition, uidArgs + idArgs,
        [&](MailRow&& row) {
            if (row.messageId)
                knownIds.insert(*row.messageId);
            if (row.uidValidity == uidValidity)
                knownUids.insert(row.uid);
        },
        &MailRow::messageId, &MailRow::uidValidity, &MailRow::uid);
    QList<bool> duplicates;
    duplicates.reserve(mails.size());
    for (const PendingMail& pending : mails) {
        const std::optional<QString> messageId =
            pending.mail.messageId.present() ? pending.mail.messageId.value() : std::nullopt;
        const qint64 uid = pending.mail.uid.value();
        const bool duplicate =
            (messageId && knownIds.contains(*messageId)) || knownUids.contains(uid);
        duplicates.append(duplicate);
        if (!duplicate) {
            if (messageId)
                knownIds.insert(*messageId);
            knownUids.insert(uid);
        }
    }
    return duplicates;
}

// A new id that sorts after the one before (the list orders mails of the same time by id, so the
// mails of one fetch keep the order of their UIDs). Within one millisecond a fresh UUID version 7
// is random; then the one before counts up in its last 48 bits instead.
QString idAfter(const QString& before) {
    QString fresh = newUuidV7();
    if (before.isEmpty() || fresh > before)
        return fresh;
    bool ok = false;
    const quint64 tail = before.right(12).toULongLong(&ok, 16);
    if (ok && tail < 0xffffffffffffULL)
        return before.left(before.size() - 12) +
               QStringLiteral("%1").arg(tail + 1, 12, 16, QLatin1Char('0'));
    // Those bits are used up: the next millisecond brings a larger one.
    while (fresh <= before)
        fresh = newUuidV7();
    return fresh;
}

// One run of fetchNew. The messages come over the line one after the other without waiting for
// their handling: while one is received, those before it are parsed, checked against the stored
// mails and their attachments sealed, side by side on workers. A bounded number of messages (and
// of their bytes) is in memory at once, so the memory a sync takes does not grow with the
// mailbox. Handled mails are written in the order of their UIDs, several with the cursor in one
// commit; a mail is written only after every mail before it, and the cursor never passes a mail
// that failed.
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
    // At most this many messages are asked for or in memory at once, and no further one is asked
    // for while the run holds this many bytes of its mails (heldBytes: the messages in memory and
    // the texts of the mails not written yet; a single larger message still comes).
    static constexpr int kWindowMails = 8;
    static constexpr qint64 kWindowBytes = 32 * 1024 * 1024;
    // Mails written together with the cursor in one commit, or about this much of their text.
    static constexpr qsizetype kCommitMails = 50;
    static constexpr qint64 kCommitBytes = 8 * 1024 * 1024;

    // One message of the run, from the moment it is asked for until it is handed to a commit.
    struct Slot {
        quint32 uid = 0;
        bool done = false;
        bool inMemory = false;
        qint64 bytes = 0;
        // Handled: the parsed mail (without its attachments' bytes) and its sealed attachments;
        // nothing when there was no message or it is stored already.
        bool store = false;
        std::optional<ParsedMail> mail;
        qint64 rawSize = 0;
        bool cut = false;
        QString note;
        // What the handled mail holds in memory until it is written (footprint).
        qint64 held = 0;
        QList<SealedAttachment> attachments;
        std::exception_ptr error;
        // The message itself while it is handled: the connection sends the fetch after a large
        // message only once it is let go, and its parts' bytes live until their sealing ends.
        std::optional<MimeMessage> message;
    };

    // A failure before the messages are handled ends the run at once.
    template <typename Action> void guard(Action action) {
        try {
            action();
        } catch (...) {
            _promise.setException(std::current_exception());
            _promise.finish();
        }
    }

    Slot& slot(qsizetype index) { return _slots[std::size_t(index - _firstSlot)]; }

    // All the run holds of its mails: the messages being handled, the handled mails waiting for
    // those before them, and the mails waiting for or in a commit.
    qint64 heldBytes() const {
        return _inMemoryBytes + _handledBytes + _pendingBytes + _committingBytes;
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
                self->_running = true;
                self->pump();
                self->maybeFinish();
            });
        });
    }

    // Asks for the next messages while the window has room. Two are asked for at a time: the
    // one on the line and the one whose command goes out the moment it is in.
    void pump() {
        auto self = shared_from_this();
        while (!_stopping && _nextFetch < _uids.size() && _fetching < 2 &&
               _fetching + _inMemory < kWindowMails && heldBytes() < kWindowBytes) {
            const qsizetype index = _nextFetch++;
            Slot fresh;
            fresh.uid = _uids[index];
            _slots.push_back(std::move(fresh));
            ++_fetching;
            whenDone(_connection->fetch(_uids[index]),
                     [self, index](QFuture<std::optional<MimeMessage>> fetched) {
                         self->arrived(index, fetched);
                     });
        }
    }

    void arrived(qsizetype index, QFuture<std::optional<MimeMessage>> fetched) {
        --_fetching;
        std::optional<MimeMessage> message;
        try {
            message = fetched.result();
        } catch (...) {
            settle(index, std::current_exception());
            return;
        }
        // Nothing to handle: no message, or one after a failure that ends the run anyway.
        if (!message || index > _stopIndex) {
            settle(index);
            return;
        }
        Slot& s = slot(index);
        s.inMemory = true;
        s.bytes = message->rawSize();
        s.message = message;
        ++_inMemory;
        _inMemoryBytes += s.bytes;
        pump();
        auto self = shared_from_this();
        whenDone(runOnWorker([message = std::move(*message), limit = _attachmentLimit] {
                     Prepared prepared;
                     prepared.rawSize = message.size();
                     prepared.cut = message.isCut();
                     try {
                         prepared.mail = parseMail(message);
                     } catch (const MailParseException& e) {
                         prepared.note = e.note();
                         return prepared;
                     } catch (const std::exception&) {
                         return prepared;
                     }
                     // Attachments above the limit are left out before anything else is done
                     // with them.
                     prepared.mail->attachments.removeIf(
                         [limit](const ParsedAttachment& a) { return a.bytes.size() > limit; });
                     for (const ParsedAttachment& attachment : prepared.mail->attachments)
                         prepared.hashes.append(Sha256::hex(attachment.bytes));
                     return prepared;
                 }),
                 [self, index](QFuture<Prepared> parsed) {
                     Prepared prepared;
                     try {
                         prepared = parsed.result();
                     } catch (...) {
                         self->settle(index, std::current_exception());
                         return;
                     }
                     self->checkKnown(index, std::move(prepared));
                 });
    }

    // A mail stored before (by an earlier fetch, or before the folder was renumbered) is not
    // stored again, and its attachments are not sealed.
    void checkKnown(qsizetype index, Prepared prepared) {
        const std::optional<QString> messageId =
            prepared.mail ? prepared.mail->messageId : std::nullopt;
        const qint64 uidValidity = _uidValidity;
        const qint64 uid = slot(index).uid;
        auto self = shared_from_this();
        whenDone(_database->run([messageId, uidValidity, uid](SqlConnection& c) {
            return isDuplicate(c, messageId, uidValidity, uid);
        }),
                 [self, index, prepared = std::move(prepared)](QFuture<bool> duplicate) mutable {
                     bool known = false;
                     try {
                         known = duplicate.result();
                     } catch (...) {
                         self->settle(index, std::current_exception());
                         return;
                     }
                     if (known || index > self->_stopIndex)
                         self->settle(index);
                     else
                         self->seal(index, std::move(prepared));
                 });
    }

    // Seals the attachments side by side; the mail counts as handled once all of them are in the
    // vault.
    void seal(qsizetype index, Prepared prepared) {
        Slot& s = slot(index);
        s.rawSize = prepared.rawSize;
        s.cut = prepared.cut;
        s.note = prepared.note;
        if (!prepared.mail) {
            s.store = true;
            settle(index);
            return;
        }
        QList<ParsedAttachment> attachments = std::move(prepared.mail->attachments);
        prepared.mail->attachments.clear();
        s.mail = std::move(prepared.mail);
        s.store = true;
        if (attachments.isEmpty()) {
            settle(index);
            return;
        }
        struct Sealing {
            qsizetype remaining = 0;
            std::exception_ptr error;
        };
        auto sealing = std::make_shared<Sealing>();
        sealing->remaining = attachments.size();
        for (qsizetype i = 0; i < attachments.size(); ++i) {
            const ParsedAttachment& attachment = attachments[i];
            s.attachments.append(SealedAttachment{newUuidV7(), attachment.fileName,
                                                  attachment.mediaType, attachment.bytes.size(),
                                                  prepared.hashes.value(i)});
        }
        const QList<SealedAttachment> sealed = s.attachments;
        auto self = shared_from_this();
        for (qsizetype i = 0; i < attachments.size(); ++i) {
            whenDone(_vault->storeBlob(sealed[i].id, attachments[i].bytes),
                     [self, index, sealing](QFuture<void> done) {
                         try {
                             done.waitForFinished();
                         } catch (...) {
                             if (!sealing->error)
                                 sealing->error = std::current_exception();
                         }
                         if (--sealing->remaining == 0)
                             self->settle(index, sealing->error);
                     });
        }
    }

    // The message is handled (or failed); what is handled in order goes to the next commit.
    void settle(qsizetype index, std::exception_ptr error = {}) {
        Slot& s = slot(index);
        s.done = true;
        s.error = error;
        s.message.reset();
        if (s.mail) {
            s.held = footprint(*s.mail, s.attachments);
            _handledBytes += s.held;
        }
        if (s.inMemory) {
            s.inMemory = false;
            --_inMemory;
            _inMemoryBytes -= s.bytes;
        }
        if (error) {
            // No further messages are asked for; the ones before this one are still handled.
            _stopping = true;
            _stopIndex = std::min(_stopIndex, index);
        }
        drain();
        pump();
        maybeFinish();
    }

    // Hands the handled messages at the front, in the order of their UIDs, to the next commit.
    // The cursor moves past each of them, stored or not; it stops before a failed one.
    void drain() {
        while (!_slots.empty() && _slots.front().done && !_slots.front().error) {
            Slot s = std::move(_slots.front());
            _slots.pop_front();
            ++_firstSlot;
            _handledBytes -= s.held;
            _pendingCursor = s.uid;
            if (s.store)
                addPending(s);
        }
        if (!_committing && !_commitError &&
            (_pending.size() >= kCommitMails || _pendingBytes >= kCommitBytes))
            commit();
    }

    void addPending(const Slot& s) {
        const QDateTime now = _clock();
        const QString mailId = idAfter(_lastMailId);
        _lastMailId = mailId;
        PendingMail pending;
        if (s.mail) {
            const ParsedMail& parsed = *s.mail;
            const QDateTime received = parsed.date ? parsed.date->toLocalTime() : now;
            QString body = parsed.text;
            if (s.cut) {
                // What the start of the message held is kept; the rest stays in the mailbox.
                if (!body.isEmpty())
                    body += QStringLiteral("\n\n");
                body += QStringLiteral("Diese Mail ist %1 groß, zu groß, um sie ganz zu "
                                       "übernehmen. Sie liegt unverändert im Postfach.")
                            .arg(formatFileSize(s.rawSize));
            }
            pending.mail = MailsCompanion::insert(
                mailId, now, now, parsed.fromAddress, parsed.subject, received, body,
                mailStateName(MailState::open), _uidValidity, s.uid);
            pending.mail.messageId = parsed.messageId;
            pending.mail.fromName = parsed.fromName;
        } else {
            pending.mail = MailsCompanion::insert(
                mailId, now, now, QString(), QString(), now,
                QStringLiteral("Diese Mail ließ sich nicht lesen. Sie ist %1 groß und liegt "
                               "unverändert im Postfach.")
                        .arg(formatFileSize(s.rawSize)) +
                    (s.note.isEmpty() ? QString() : QStringLiteral("\n\n") + s.note),
                mailStateName(MailState::open), _uidValidity, s.uid);
        }
        for (const SealedAttachment& a : s.attachments)
            pending.attachments.append(MailAttachmentsCompanion::insert(
                a.id, now, now, mailId, a.fileName, a.mediaType, a.size, a.hash));
        _pendingBytes += footprint(pending);
        _pending.append(std::move(pending));
    }

    void commit() {
        _committing = true;
        auto self = shared_from_this();
        whenDone(commitPending(), [self](QFuture<int> committed) {
            self->_committing = false;
            self->_committingBytes = 0;
            try {
                self->_added += committed.result();
            } catch (...) {
                // Nothing after the mails of this commit may be written now: the cursor would
                // pass them.
                self->_commitError = std::current_exception();
                self->_stopping = true;
            }
            self->drain();
            self->pump();
            self->maybeFinish();
        });
    }

    // Writes the pending mails with their attachment rows and the cursor in one transaction.
    // The duplicate test runs again there: another fetch (of an older scope, say) may have
    // stored a mail meanwhile, and a mail may repeat one before it in the same commit.
    QFuture<int> commitPending() {
        // The mails are held here alone (not by the run any more, nor by a copy of the list):
        // each one's texts are let go as its row is written, so a large text is never held in
        // both UTF-16 and UTF-8 while SQLite writes it.
        auto mails = std::make_shared<QList<PendingMail>>(std::exchange(_pending, {}));
        const std::optional<quint32> cursor = std::exchange(_pendingCursor, std::nullopt);
        _committingBytes = std::exchange(_pendingBytes, 0);
        const qint64 uidValidity = _uidValidity;
        return _database->transaction([mails, cursor, uidValidity](SqlConnection& c) {
            int added = 0;
            const QList<bool> duplicates =
                mails->isEmpty() ? QList<bool>() : duplicatesOf(c, *mails, uidValidity);
            for (qsizetype i = 0; i < mails->size(); ++i) {
                if (duplicates[i])
                    continue;
                PendingMail pending = std::move((*mails)[i]);
                mailsTable.insert(c, std::move(pending.mail));
                for (MailAttachmentsCompanion& row : pending.attachments)
                    mailAttachmentsTable.insert(c, std::move(row));
                ++added;
            }
            if (cursor)
                writeMeta(c, MailInbox::cursorKey, encodeCursor(uidValidity, *cursor));
            return added;
        });
    }

    // Ends the run once nothing is on the way any more: every message handled, or a failure
    // reached in order. The mails handled before a failure are kept (and the cursor moved past
    // them); then the run fails with the failure.
    void maybeFinish() {
        if (!_running || _finishing || _committing || _fetching > 0 || _inMemory > 0)
            return;
        std::exception_ptr error = _commitError;
        if (!error && !_slots.empty() && _slots.front().error)
            error = _slots.front().error;
        if (!error && _firstSlot < _uids.size())
            return;
        _finishing = true;
        auto self = shared_from_this();
        if (error) {
            if (_commitError || (_pending.isEmpty() && !_pendingCursor)) {
                fail(error);
                return;
            }
            whenDone(commitPending(), [self, error](QFuture<int> committed) {
                try {
                    self->_added += committed.result();
                } catch (...) {
                }
                self->fail(error);
            });
            return;
        }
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

    void fail(std::exception_ptr error) {
        _promise.setException(error);
        _promise.finish();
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
    bool _running = false;
    bool _finishing = false;
    int _added = 0;

    // The messages from the first one not yet handed to a commit (index _firstSlot of _uids) to
    // the last one asked for.
    std::deque<Slot> _slots;
    qsizetype _firstSlot = 0;
    qsizetype _nextFetch = 0;
    int _fetching = 0;
    int _inMemory = 0;
    qint64 _inMemoryBytes = 0;
    qint64 _handledBytes = 0;
    bool _stopping = false;
    qsizetype _stopIndex = std::numeric_limits<qsizetype>::max();

    // Mails handled in order but not written yet, and the last UID handled.
    QList<PendingMail> _pending;
    qint64 _pendingBytes = 0;
    std::optional<quint32> _pendingCursor;
    bool _committing = false;
    qint64 _committingBytes = 0;
    std::exception_ptr _commitError;
    QString _lastMailId;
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
    // Follows both tables: a commit re-reads only the mails whose rows or attachments it named.
    return std::make_shared<WatchedRowList<InboxMail, MailPlace>>(
        _database, mailsTable.name(),
        childTableOf(mailsTable, mailAttachmentsTable, &MailAttachmentRow::mailId),
        [](SqlConnection& c, const QList<qint64>* rowIds) { return readMails(c, rowIds); },
        [](const InboxMail& mail, qint64) {
            return MailPlace{mail.receivedAt.toMSecsSinceEpoch(), mail.id};
        });
}

std::shared_ptr<WatchedQuery<QList<InboxMail>>> MailInbox::watchMailList() {
    return std::make_shared<WatchedRowList<InboxMail, MailPlace>>(
        _database, mailsTable.name(),
        childTableOf(mailsTable, mailAttachmentsTable, &MailAttachmentRow::mailId),
        [](SqlConnection& c, const QList<qint64>* rowIds) { return readMails(c, rowIds, true); },
        [](const InboxMail& mail, qint64) {
            return MailPlace{mail.receivedAt.toMSecsSinceEpoch(), mail.id};
        });
}

QFuture<std::optional<InboxMail>> MailInbox::mail(const QString& id) {
    return _database->run([id](SqlConnection& c) -> std::optional<InboxMail> {
        const std::optional<MailRow> row =
            mailsTable.selectOne(c, QStringLiteral("id = ? AND deleted_at IS NULL"), {id});
        if (!row)
            return std::nullopt;
        QList<MailAttachment> attachments;
        mailAttachmentsTable.forEach(
            c,
            QStringLiteral(
                "WHERE mail_id = ? AND deleted_at IS NULL ORDER BY file_name ASC, rowid ASC"),
            {id},
            [&](MailAttachmentRow&& attachment) { attachments.append(toAttachment(attachment)); });
        return toMail(*row, std::move(attachments));
    });
}

QFuture<QSet<QString>> MailInbox::mailsWhoseTextContains(const QString& loweredQuery) {
    return _database->run([loweredQuery](SqlConnection& c) {
        QSet<QString> found;
        if (loweredQuery.isEmpty())
            return found;
        mailsTable.forEachOnly(
            c, QStringLiteral("WHERE deleted_at IS NULL"), {},
            [&](MailRow&& row) {
                if (row.body.toLower().contains(loweredQuery))
                    found.insert(row.id);
            },
            &MailRow::id, &MailRow::body);
        return found;
    });
}

namespace {

// A live open mail, as the badge's count follows it: its id (a row replaced under a new rowid
// keeps it).
struct OpenMailKey {
    QString id;
};

// The live open mails (rowIds null) or those among the rowids, with their rowids, reading only
// their ids. The table has no index on the state, so the whole read passes every mail once.
RowIdList<OpenMailKey> readOpenMails(SqlConnection& c, const QList<qint64>* rowIds) {
    RowIdList<OpenMailKey> found;
    SqlArgs args{mailStateName(MailState::open)};
    QString sql = QStringLiteral("SELECT rowid, \"%1\" FROM \"%2\" WHERE deleted_at IS NULL AND "
                                 "\"%3\" = ?")
                      .arg(QLatin1String(detail::columnOf(&MailRow::id)), mailsTable.name(),
                           QLatin1String(detail::columnOf(&MailRow::state)));
    if (rowIds) {
        if (rowIds->isEmpty())
            return found;
        sql += QStringLiteral(" AND ") + rowIdsIn(*rowIds, args);
    }
    c.forEach(sql + QStringLiteral(" ORDER BY rowid"), args, [&](const SqlCursor& row) {
        found.rowIds.append(row.int64(0));
        found.items.append(OpenMailKey{row.text(1)});
    });
    return found;
}

// The number of live open mails: the open mails are read whole once, and after that only the
// rows a commit changed, so a fetch that stores mail after mail does not count every mail again.
class OpenMailCount : public WatchedQuery<int> {
public:
    explicit OpenMailCount(std::shared_ptr<AppDatabase> database)
        : _follower(std::move(database), mailsTable.name(), readOpenMails,
                    {[this]() -> std::optional<QList<OpenMailKey>>& { return _open; },
                     [this] { published(); },
                     [this](const QString& message) { failedRead(message); }}) {
        _tables = {mailsTable.name()};
    }

private:
    void start() override { _follower.reload(); }
    void published() {
        _value = int(_open->size());
        _hasValue = true;
        _errorMessage.clear();
        Q_EMIT changed();
    }
    void failedRead(const QString& message) {
        _errorMessage = message;
        Q_EMIT failed(message);
    }

    std::optional<QList<OpenMailKey>> _open;
    RowListFollower<OpenMailKey> _follower;
};

} // namespace

std::shared_ptr<WatchedQuery<int>> MailInbox::watchOpenCount() {
    return std::make_shared<OpenMailCount>(_database);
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
    return onUi(_database->getMeta(accountKey))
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
    return onUi(_database->deleteMeta(lastFetchKey)).then([account, cursor]() mutable {
        account.waitForFinished();
        cursor.waitForFinished();
    });
}

QFuture<std::optional<QDateTime>> MailInbox::lastFetch() {
    return onUi(_database->getMeta(lastFetchKey))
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
