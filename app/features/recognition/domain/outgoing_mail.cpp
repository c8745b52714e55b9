/*
 * Cuts a mail body down to what its sender newly wrote, limits its length, and turns subject and
 * text into JSON and back. withoutQuotedReplies walks the body line by line and stops at the first
 * line isReplyHeader recognises, using patterns that are compiled on first use and then kept.
 * limitOutgoingText is a separate step for the caller to apply. encode and decode are the two ends
 * of the stored form, and decode throws for a value that does not fit it.
 */
#include "features/recognition/domain/outgoing_mail.h"

#include <QRegularExpression>
#include <QStringList>

namespace tervix {

namespace {

using Json = nlohmann::ordered_json;

// The patterns are matched against one trimmed line; "." never crosses a line break, and "\s"
// is any Unicode white space.
QRegularExpression linePattern(const char* pattern, bool ignoreCase) {
    QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
    if (ignoreCase)
        options |= QRegularExpression::CaseInsensitiveOption;
    QString text = QString::fromUtf8(pattern);
    // The replacement hits every "." in the pattern, an escaped one too, so a pattern passed in
    // here cannot ask for a literal dot.
    text.replace(QStringLiteral("."), QStringLiteral("[^\\n\\r\\x{2028}\\x{2029}]"));
    QRegularExpression expression(text, options);
    expression.optimize();
    return expression;
}

const QRegularExpression& separator() {
    static const QRegularExpression pattern =
        linePattern("^-{2,}\\s*(original message|ursprüngliche nachricht|originalnachricht|"
                    "weitergeleitete nachricht|forwarded message)\\s*-{2,}",
                    true);
    return pattern;
}

const QRegularExpression& wroteDe() {
    // Matches a whole line such as "Am 5. März schrieb Info:", where "5. März" is the part of 4 to
    // 160 characters. The closing colon is required, so a sentence that merely starts with "Am"
    // does not match.
    static const QRegularExpression pattern =
        linePattern("^Am .{4,160} schrieb .{1,200}:\\s*$", false);
    return pattern;
}

const QRegularExpression& wroteEn() {
    static const QRegularExpression pattern = linePattern("^On .{4,160} wrote:\\s*$", false);
    return pattern;
}

const QRegularExpression& fromLine() {
    static const QRegularExpression pattern = linePattern("^\\*?(Von|From)\\s*:\\*?\\s", true);
    return pattern;
}

const QRegularExpression& sentLine() {
    static const QRegularExpression pattern =
        linePattern("^\\*?(Gesendet|Sent|Datum|Date)\\s*:\\*?\\s", true);
    return pattern;
}

bool isReplyHeader(const QStringList& lines, qsizetype i) {
    const QString t = lines[i].trimmed();
    if (separator().match(t).hasMatch() || wroteDe().match(t).hasMatch() ||
        wroteEn().match(t).hasMatch())
        return true;
    // An attribution line that the sender's mail program wrapped onto two lines.
    if (i + 1 < lines.size() &&
        (t.startsWith(QLatin1String("Am ")) || t.startsWith(QLatin1String("On ")))) {
        // "On 3 March 2025" followed by "Info wrote:" matches on neither line alone, but does once
        // both are joined with a space. The hit falls on the first of the two lines, so both are
        // cut off.
        const QString joined = t + QLatin1Char(' ') + lines[i + 1].trimmed();
        if (wroteDe().match(joined).hasMatch() || wroteEn().match(joined).hasMatch())
            return true;
    }
    // The header block of a quoted or forwarded mail: a from line, then a sent or date line.
    if (fromLine().match(t).hasMatch()) {
        for (qsizetype k = i + 1; k <= i + 4 && k < lines.size(); ++k) {
            if (sentLine().match(lines[k].trimmed()).hasMatch())
                return true;
        }
    }
    return false;
}

QString trimmedRight(const QString& line) {
    qsizetype end = line.size();
    while (end > 0 && line[end - 1].isSpace())
        --end;
    return line.left(end);
}

// Every run of three or more line ends becomes two.
QString limitEmptyLines(const QString& text) {
    QString out;
    out.reserve(text.size());
    qsizetype run = 0;
    for (const QChar c : text) {
        if (c == QLatin1Char('\n')) {
            if (++run <= 2)
                out.append(c);
        } else {
            run = 0;
            out.append(c);
        }
    }
    return out;
}

} // namespace

OutgoingMailFormatException::OutgoingMailFormatException()
    : std::runtime_error("Die gespeicherte Anfrage an die Auftragserkennung ist beschädigt.") {}

Json OutgoingMail::toJson() const {
    Json json = Json::object();
    json["subject"] = subject.toStdString();
    json["text"] = text.toStdString();
    return json;
}

QString OutgoingMail::encode() const {
    return QString::fromStdString(toJson().dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::optional<OutgoingMail> OutgoingMail::decode(const std::optional<QString>& text) {
    if (!text)
        return std::nullopt;
    // With exceptions off, unreadable text parses to a discarded value, which is no object, so one
    // check covers both damaged text and JSON of another shape.
    const Json json = Json::parse(text->toStdString(), nullptr, false);
    if (!json.is_object())
        throw OutgoingMailFormatException();
    const auto subject = json.find("subject");
    const auto body = json.find("text");
    if (subject == json.end() || body == json.end() || !subject->is_string() || !body->is_string())
        throw OutgoingMailFormatException();
    return OutgoingMail{QString::fromStdString(subject->get<std::string>()),
                        QString::fromStdString(body->get<std::string>())};
}

QString withoutQuotedReplies(const QString& body) {
    QString text = body;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QStringList lines = text.split(QLatin1Char('\n'));
    QStringList kept;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (isReplyHeader(lines, i))
            break;
        if (lines[i].trimmed().startsWith(QLatin1Char('>')))
            continue;
        // Trimming the right end matters for limitEmptyLines: a line of blanks would otherwise
        // interrupt a run of line ends.
        kept.append(trimmedRight(lines[i]));
    }
    return limitEmptyLines(kept.join(QLatin1Char('\n'))).trimmed();
}

QString limitOutgoingText(const QString& text) {
    if (text.size() <= kOutgoingTextLimit)
        return text;
    qsizetype cut = kOutgoingTextLimit;
    // text[cut] exists because the text is longer than the limit. With a surrogate pair at 7999
    // and 8000 the cut moves back to 7999. The " …" comes on top, so 9000 units normally give
    // 8002.
    if (text[cut - 1].isHighSurrogate() && text[cut].isLowSurrogate())
        --cut;
    return text.left(cut) + QStringLiteral(" …");
}

} // namespace tervix
