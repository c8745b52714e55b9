/*
 * Reads and writes the analysis fields of mails and attachments on a connection the caller
 * supplies. Two columns steer a mail: state (open or done) and analysis_state (pending, done or
 * failed). waitingMails() picks mails that are both open and pending; saveAnalysis() and
 * markFailed() take them out of that set, and resetAnalysis() puts them back. markAccepted()
 * closes state and leaves analysis_state as it is.
 */
#include "features/recognition/data/mail_analysis_sql.h"

#include "core/database/rows.h"

#include <nlohmann/json.hpp>

namespace tervix::mailAnalysisSql {

namespace {

const QString kOpen = QStringLiteral("open");
// Used for both columns, state and analysis_state.
const QString kDone = QStringLiteral("done");

QString jsonText(const nlohmann::ordered_json& value) {
    return QString::fromStdString(value.dump());
}

} // namespace

QList<DrawingToRead> drawingsToRead(SqlConnection& session) {
    QList<DrawingToRead> drawings;
    // NULL in drawing_pages means not read yet; a stored text, even an empty JSON array, takes the
    // attachment off this list. The file name test also finds a PDF sent under another media type,
    // and lower() lets "PLAN.PDF" match.
    mailAttachmentsTable.forEachOnly(
        session,
        QStringLiteral("WHERE drawing_pages IS NULL AND deleted_at IS NULL "
                       "AND (media_type = ? OR lower(file_name) LIKE ?) "
                       "AND mail_id IN (SELECT id FROM mails WHERE state = ?) "
                       "ORDER BY created_at, id"),
        {QStringLiteral("application/pdf"), QStringLiteral("%.pdf"), kOpen},
        [&](MailAttachmentRow&& row) {
            drawings.append({row.id, row.fileName});
        },
        &MailAttachmentRow::id, &MailAttachmentRow::fileName);
    return drawings;
}

void setDrawingPages(SqlConnection& session, const QString& attachmentId, const QString& json) {
    MailAttachmentsCompanion pages;
    pages.drawingPages = std::optional<QString>(json);
    mailAttachmentsTable.update(session, pages, QStringLiteral("id = ?"), {attachmentId});
}

QList<WaitingMail> waitingMails(SqlConnection& session) {
    QList<WaitingMail> mails;
    mailsTable.forEachOnly(
        session,
        QStringLiteral("WHERE deleted_at IS NULL AND state = ? AND analysis_state = ? "
                       "ORDER BY received_at, id"),
        {kOpen, QStringLiteral("pending")},
        [&](MailRow&& row) {
            mails.append({row.id, row.subject, row.body});
        },
        &MailRow::id, &MailRow::subject, &MailRow::body);
    return mails;
}

void saveAnalysis(SqlConnection& session, const QString& mailId, const OutgoingMail& sent,
                  const Recognition& recognition, const QDateTime& now) {
    MailsCompanion analysed;
    analysed.analysisState = kDone;
    analysed.sentRequest = std::optional<QString>(sent.encode());
    analysed.analysis = std::optional<QString>(jsonText(recognition.toJson()));
    analysed.analyzedAt = std::optional<QDateTime>(now);
    analysed.updatedAt = now;
    // An empty optional is assigned on purpose: it writes NULL and so clears the message of an
    // earlier failure, whereas an unassigned field would leave it standing.
    analysed.analysisError = std::optional<QString>();
    mailsTable.update(session, analysed, QStringLiteral("id = ?"), {mailId});
}

// The analysis column is not assigned, so an earlier answer survives. A failed mail is no longer
// pending and stays out of waitingMails() until resetAnalysis().
void markFailed(SqlConnection& session, const QString& mailId, const OutgoingMail& sent,
                const QString& error, const QDateTime& now) {
    MailsCompanion failed;
    failed.analysisState = QStringLiteral("failed");
    failed.sentRequest = std::optional<QString>(sent.encode());
    failed.analyzedAt = std::optional<QDateTime>(now);
    failed.updatedAt = now;
    failed.analysisError = std::optional<QString>(error);
    mailsTable.update(session, failed, QStringLiteral("id = ?"), {mailId});
}

void resetAnalysis(SqlConnection& session, const QString& mailId, const QDateTime& now) {
    MailsCompanion waiting;
    // waitingMails() asks for both open and pending, so a mail already done would not be picked up
    // with analysis_state alone.
    waiting.state = kOpen;
    waiting.analysisState = QStringLiteral("pending");
    waiting.analysisError = std::optional<QString>();
    waiting.updatedAt = now;
    mailsTable.update(session, waiting, QStringLiteral("id = ?"), {mailId});
}

QStringList acceptedOrderIds(SqlConnection& session, const QString& mailId) {
    QStringList ids;
    mailsTable.forEachOnly(
        session, QStringLiteral("WHERE id = ?"), {mailId},
        [&](MailRow&& row) {
            if (!row.acceptedOrderIds)
                return;
            // With exceptions turned off, broken JSON gives a discarded value that is no array.
            // NULL, broken text and other JSON types thus all yield an empty list.
            const nlohmann::json list =
                nlohmann::json::parse(row.acceptedOrderIds->toStdString(), nullptr, false);
            if (!list.is_array())
                return;
            for (const nlohmann::json& id : list) {
                if (id.is_string())
                    ids.append(QString::fromStdString(id.get<std::string>()));
            }
        },
        &MailRow::acceptedOrderIds);
    return ids;
}

void markAccepted(SqlConnection& session, const QString& mailId, const QStringList& orderIds,
                  const QDateTime& now) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    // The column is written as a whole, so the stored ids are read first: ["a"] and a new "b"
    // become ["a","b"]. Reading and writing belong in one transaction, or ids written in between
    // are lost.
    for (const QString& id : acceptedOrderIds(session, mailId) + orderIds)
        list.push_back(id.toStdString());
    MailsCompanion accepted;
    accepted.state = kDone;
    accepted.acceptedOrderIds = std::optional<QString>(jsonText(list));
    accepted.updatedAt = now;
    mailsTable.update(session, accepted, QStringLiteral("id = ?"), {mailId});
}

} // namespace tervix::mailAnalysisSql
