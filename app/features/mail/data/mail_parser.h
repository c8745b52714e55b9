#pragma once

// What the program keeps of a fetched message: Message-ID, sender, subject, date, one plain
// text and the real attachments (not the body's own text and HTML parts, not images embedded in
// the HTML). Charsets and transfer encodings are decoded, RFC 2047 and RFC 2231 names too.

#include "features/mail/data/mime_message.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>
#include <stdexcept>

namespace tervix {

struct ParsedAttachment {
    QString fileName;  // a file name, never a path, never empty
    QString mediaType; // "application/pdf"
    QByteArray bytes;  // never empty

    bool operator==(const ParsedAttachment&) const = default;
};

struct ParsedMail {
    std::optional<QString> messageId; // trimmed; nothing when missing or empty
    std::optional<QString> fromName;  // trimmed; nothing when missing or blank
    QString fromAddress;              // trimmed, lower case; empty when the mail names no sender
    QString subject;                  // decoded, trimmed
    std::optional<QDateTime> date;    // the Date header with its own offset
    QString text;
    QList<ParsedAttachment> attachments; // in the order of the parts

    bool operator==(const ParsedMail&) const = default;
};

// A message that GMime could not read at all, or that was not read because it is beyond a bound
// of its shape (note: which one, a German sentence; empty otherwise). The message is German.
class MailParseException : public std::runtime_error {
public:
    explicit MailParseException(QString note = {});
    QString message() const { return QString::fromUtf8(what()); }
    const QString& note() const { return _note; }

private:
    QString _note;
};

// At most this many attachments of one mail are kept; the names of the others end the text, in
// the sentence of leftOutNote.
inline constexpr qsizetype kMaxAttachments = 1000;

// Reads the message. A mail with more than kMaxAttachments attachments keeps the first ones; the
// text ends with leftOutNote of the others.
ParsedMail parseMail(const MimeMessage& message);

// "Sie hat mehr als 25.000 Teile." and the like: why a mail beyond a bound was not read.
QString boundNote(MimeBound bound);
// "Diese Mail hat 1.003 Anhänge, übernommen sind die ersten 1.000. Nicht übernommen (sie liegen
// unverändert im Postfach): a.pdf, b.pdf, c.pdf"
QString leftOutNote(qsizetype total, const QStringList& names);

// A name from a mail made fit as a file name: path separators, the characters Windows forbids
// and control characters become "_", leading dots go, and an empty result is "Anhang".
QString safeAttachmentName(const QString& name);

// The plain-text part as shown: CR LF as LF, no blanks or tabs before line ends, at most one
// empty line in a row, trimmed.
QString cleanPlainText(QString text);

} // namespace tervix
