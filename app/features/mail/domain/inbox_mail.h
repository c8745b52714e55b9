#pragma once

// A stored mail as the inbox screens, the recognition and the notifications see it.

#include "features/recognition/domain/outgoing_mail.h"
#include "features/recognition/domain/recognition.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

namespace tervix {

// The work state of a mail, stored by name in mails.state. A new mail is open.
enum class MailState { open, done };
QString mailStateName(MailState state);
std::optional<MailState> mailStateFromName(const QString& name);
// "Offen", "Erledigt".
QString mailStateLabel(MailState state);

// How far the recognition got, stored by name in mails.analysis_state.
enum class AnalysisState { pending, done, failed };
QString analysisStateName(AnalysisState state);
std::optional<AnalysisState> analysisStateFromName(const QString& name);

struct MailAttachment {
    QString id; // also the blob id in the file vault
    QString fileName;
    qint64 size = 0;
    // The pages read from the attachment as drawings, each as its stored JSON object: nothing
    // when it was not read yet, an empty list when it was read and nothing was found.
    std::optional<QList<nlohmann::ordered_json>> drawingPages;

    bool operator==(const MailAttachment&) const = default;
};

struct InboxMail {
    QString id;
    std::optional<QString> fromName;
    QString fromAddress; // lower case, may be empty
    QString subject;     // may be empty
    QDateTime receivedAt;
    QString body;
    MailState state = MailState::open;
    QList<MailAttachment> attachments; // ordered by file name
    AnalysisState analysisState = AnalysisState::pending;
    std::optional<OutgoingMail> sentRequest;
    std::optional<Recognition> recognition;
    std::optional<QString> analysisError;
    QStringList acceptedOrderIds;
    // A light row of the inbox list carries its preview here instead of the text: body and
    // sentRequest stay empty (the panel reads the whole mail). None on a whole mail.
    std::optional<QString> previewText;

    // The display name when it is not blank, else the address.
    QString sender() const;
    // Orders were created from the mail.
    bool accepted() const { return !acceptedOrderIds.isEmpty(); }
    // The text on one line: white space runs as one blank, at most 160 characters and " …".
    QString preview() const;

    bool operator==(const InboxMail&) const = default;
};

// The preview rule of InboxMail on any text. The cut never splits a surrogate pair.
QString mailPreview(const QString& body);

} // namespace tervix
