#pragma once

// What the recognition reads and writes of the stored mails (tables mails and mail_attachments),
// as it runs on the database worker inside the caller's run or transaction: the drawings still
// to read, the mails waiting for the recognition service, their answers, and the orders accepted
// from a mail.

#include "core/database/sql_connection.h"
#include "features/recognition/domain/outgoing_mail.h"
#include "features/recognition/domain/recognition.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace tervix::mailAnalysisSql {

struct DrawingToRead {
    QString attachmentId;
    QString fileName;
};

// The PDF attachments (by media type or file name) of open mails that were not read yet.
QList<DrawingToRead> drawingsToRead(SqlConnection& session);
// Stores the JSON of the pages read from an attachment; updated_at is not touched.
void setDrawingPages(SqlConnection& session, const QString& attachmentId, const QString& json);

struct WaitingMail {
    QString id;
    QString subject;
    QString body;
};

// The open mails waiting for the recognition, oldest received first.
QList<WaitingMail> waitingMails(SqlConnection& session);

// The answer for a mail: evaluated, with what was sent and what came back.
void saveAnalysis(SqlConnection& session, const QString& mailId, const OutgoingMail& sent,
                  const Recognition& recognition, const QDateTime& now);
// A mail the service cannot evaluate: failed, with what was sent and the message.
void markFailed(SqlConnection& session, const QString& mailId, const OutgoingMail& sent,
                const QString& error, const QDateTime& now);
// The mail is open and waiting again; what was sent and answered stays until the next answer.
void resetAnalysis(SqlConnection& session, const QString& mailId, const QDateTime& now);

// The ids of the orders accepted from a mail so far.
QStringList acceptedOrderIds(SqlConnection& session, const QString& mailId);
// Appends the ids to the mail's accepted orders and marks the mail done.
void markAccepted(SqlConnection& session, const QString& mailId, const QStringList& orderIds,
                  const QDateTime& now);

} // namespace tervix::mailAnalysisSql
