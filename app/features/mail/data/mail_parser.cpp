#include "features/mail/data/mail_parser.h"

#include "features/mail/data/gmime_library.h"
#include "features/mail/domain/html_text.h"

#include <QStringDecoder>
#include <gmime/gmime.h>
#include <memory>

namespace tervix {

namespace {

// Nested multiparts deeper than this are not looked into (no mail of a shop nests so deep).
constexpr int kMaxDepth = 64;

struct GFree {
    void operator()(void* p) const { g_free(p); }
};
using GString = std::unique_ptr<char, GFree>;

QString fromC(const char* text) {
    return text ? QString::fromUtf8(text) : QString();
}

std::optional<QString> nonEmpty(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

bool equalsNoCase(const char* a, const char* b) {
    return a && b && g_ascii_strcasecmp(a, b) == 0;
}

// The message being read: its bytes, and whether they are only its start.
struct Source {
    QByteArrayView raw;
    bool cut = false;
};

// Where a leaf's content lies in the message's bytes, as GMime's stream positions give it;
// nothing when its content is not read from them.
std::optional<std::pair<gint64, gint64>> contentRange(GMimePart* part) {
    GMimeDataWrapper* content = LIBGMIME(g_mime_part_get_content)(part);
    GMimeStream* stream = content ? LIBGMIME(g_mime_data_wrapper_get_stream)(content) : nullptr;
    if (!stream || !GMIME_IS_STREAM_MEM(stream))
        return std::nullopt;
    LIBGMIME(g_mime_stream_reset)(stream);
    const gint64 start = LIBGMIME(g_mime_stream_tell)(stream);
    const gint64 length = LIBGMIME(g_mime_stream_length)(stream);
    if (start < 0 || length < 0)
        return std::nullopt;
    return std::make_pair(start, start + length);
}

// Of a message whose end was not kept, a part is whole only when something (its closing
// boundary) follows it within the bytes held; one that runs to their end is cut off.
bool isCutOff(GMimePart* part, const Source& source) {
    if (!source.cut)
        return false;
    const auto range = contentRange(part);
    return !range || range->second + 3 > gint64(source.raw.size());
}

// The decoded content of a leaf part: the transfer encoding undone, piece by piece straight into
// the result (no second copy of a large attachment).
QByteArray decodedContent(GMimePart* part) {
    GMimeDataWrapper* content = LIBGMIME(g_mime_part_get_content)(part);
    if (!content)
        return {};
    GMimeStream* stream = LIBGMIME(g_mime_data_wrapper_get_stream)(content);
    if (!stream)
        return {};
    const GMimeContentEncoding encoding = LIBGMIME(g_mime_data_wrapper_get_encoding)(content);
    const bool decode = encoding == GMIME_CONTENT_ENCODING_BASE64 ||
                        encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ||
                        encoding == GMIME_CONTENT_ENCODING_UUENCODE;
    LIBGMIME(g_mime_stream_reset)(stream);
    const gint64 length = LIBGMIME(g_mime_stream_length)(stream);
    QByteArray out;
    if (length > 0)
        out.reserve(
            qsizetype(encoding == GMIME_CONTENT_ENCODING_BASE64 ? length / 4 * 3 + 4 : length));
    GMimeEncoding state;
    if (decode)
        LIBGMIME(g_mime_encoding_init_decode)(&state, encoding);

    // The parts of a parsed message read from the message's own memory (positions of GMime's
    // streams count from the start of that memory): decode it in place, in one step.
    if (GMIME_IS_STREAM_MEM(stream)) {
        const GByteArray* array =
            LIBGMIME(g_mime_stream_mem_get_byte_array)(GMIME_STREAM_MEM(stream));
        const gint64 start = LIBGMIME(g_mime_stream_tell)(stream);
        if (array && start >= 0 && length >= 0 && start + length <= gint64(array->len)) {
            const char* in = reinterpret_cast<const char*>(array->data) + start;
            if (!decode)
                return QByteArray(in, qsizetype(length));
            out.resize(qsizetype(LIBGMIME(g_mime_encoding_outlen)(&state, size_t(length))));
            size_t written = LIBGMIME(g_mime_encoding_step)(&state, in, size_t(length), out.data());
            out.resize(qsizetype(written) + qsizetype(LIBGMIME(g_mime_encoding_outlen)(&state, 0)) +
                       4);
            written += LIBGMIME(g_mime_encoding_flush)(&state, "", 0, out.data() + written);
            out.resize(qsizetype(written));
            return out;
        }
    }

    char buffer[64 * 1024];
    for (;;) {
        const gssize n = LIBGMIME(g_mime_stream_read)(stream, buffer, sizeof buffer);
        if (n <= 0)
            break;
        if (!decode) {
            out.append(buffer, n);
            continue;
        }
        const qsizetype old = out.size();
        out.resize(old + qsizetype(LIBGMIME(g_mime_encoding_outlen)(&state, size_t(n))));
        const size_t written =
            LIBGMIME(g_mime_encoding_step)(&state, buffer, size_t(n), out.data() + old);
        out.resize(old + qsizetype(written));
    }
    if (decode) {
        const qsizetype old = out.size();
        out.resize(old + qsizetype(LIBGMIME(g_mime_encoding_outlen)(&state, 0)) + 4);
        const size_t written = LIBGMIME(g_mime_encoding_flush)(&state, "", 0, out.data() + old);
        out.resize(old + qsizetype(written));
    }
    return out;
}

// The first header's place in the message's bytes, or nothing.
std::optional<gint64> firstHeaderOffset(GMimeObject* object) {
    GMimeHeaderList* headers = LIBGMIME(g_mime_object_get_header_list)(object);
    if (!headers || LIBGMIME(g_mime_header_list_get_count)(headers) < 1)
        return std::nullopt;
    const gint64 offset =
        LIBGMIME(g_mime_header_get_offset)(LIBGMIME(g_mime_header_list_get_header_at)(headers, 0));
    if (offset < 0)
        return std::nullopt;
    return offset;
}

// An attached message exactly as it came: from its first header up to the line end before the
// next boundary of the multipart it lies in. Written out again it would not be the same bytes
// (folded headers, blanks), and a signature over it would no longer hold. Nothing when the
// bytes do not show where it lies, or when its end was not kept.
std::optional<QByteArray> receivedMessageBytes(GMimeMessage* message, GMimeMultipart* parent,
                                               const Source& source) {
    const char* boundary = parent ? LIBGMIME(g_mime_multipart_get_boundary)(parent) : nullptr;
    const std::optional<gint64> start = firstHeaderOffset(GMIME_OBJECT(message));
    if (!boundary || !*boundary || !start || *start >= gint64(source.raw.size()))
        return std::nullopt;
    const QByteArray delimiter = QByteArray("\n--") + boundary;
    const qsizetype found = source.raw.indexOf(delimiter, qsizetype(*start));
    if (found < 0)
        return std::nullopt;
    // The line end before the boundary belongs to the boundary.
    const qsizetype end = found > *start && source.raw[found - 1] == '\r' ? found - 1 : found;
    return source.raw.sliced(qsizetype(*start), end - qsizetype(*start)).toByteArray();
}

// The whole content of an attached message (message/rfc822): as received where the bytes show
// it, written out again otherwise.
QByteArray messagePartContent(GMimeMessagePart* part, GMimeMultipart* parent,
                              const Source& source) {
    GMimeMessage* message = LIBGMIME(g_mime_message_part_get_message)(part);
    if (!message)
        return {};
    if (auto received = receivedMessageBytes(message, parent, source))
        return *received;
    if (source.cut)
        return {};
    GMimeStream* stream = LIBGMIME(g_mime_stream_mem_new)();
    LIBGMIME(g_mime_object_write_to_stream)(GMIME_OBJECT(message), nullptr, stream);
    GByteArray* array = LIBGMIME(g_mime_stream_mem_get_byte_array)(GMIME_STREAM_MEM(stream));
    QByteArray out(reinterpret_cast<const char*>(array->data), qsizetype(array->len));
    g_object_unref(stream);
    return out;
}

std::optional<QString> convert(const QByteArray& bytes, const char* charset) {
    iconv_t cd = LIBGMIME(g_mime_iconv_open)("UTF-8", charset);
    if (cd == iconv_t(-1))
        return std::nullopt;
    GString out(LIBGMIME(g_mime_iconv_strndup)(cd, bytes.constData(), size_t(bytes.size())));
    LIBGMIME(g_mime_iconv_close)(cd);
    if (!out)
        return std::nullopt;
    return QString::fromUtf8(out.get());
}

// Text in the part's charset; text that does not fit its (or a missing) charset is read as
// Windows-1252, the usual charset of mails that name none.
QString decodeText(const QByteArray& bytes, const char* charset) {
    const bool utf8 = !charset || !*charset || equalsNoCase(charset, "utf-8") ||
                      equalsNoCase(charset, "utf8") || equalsNoCase(charset, "us-ascii");
    if (!utf8) {
        if (auto text = convert(bytes, charset))
            return *text;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    if (!decoder.hasError())
        return text;
    if (auto fallback = convert(bytes, "windows-1252"))
        return *fallback;
    return QString::fromLatin1(bytes);
}

bool isAttachmentDisposition(GMimeObject* part) {
    GMimeContentDisposition* disposition = LIBGMIME(g_mime_object_get_content_disposition)(part);
    return disposition && LIBGMIME(g_mime_content_disposition_is_attachment)(disposition);
}

// The decoded file name of a leaf, or nothing.
std::optional<QString> fileNameOf(GMimeObject* part) {
    const char* name = nullptr;
    if (GMIME_IS_PART(part)) {
        name = LIBGMIME(g_mime_part_get_filename)(GMIME_PART(part));
    } else {
        name = LIBGMIME(g_mime_object_get_content_disposition_parameter)(part, "filename");
        if (!name)
            name = LIBGMIME(g_mime_object_get_content_type_parameter)(part, "name");
    }
    if (!name)
        return std::nullopt;
    return QString::fromUtf8(name).trimmed();
}

QString mediaTypeOf(GMimeObject* part) {
    GMimeContentType* type = LIBGMIME(g_mime_object_get_content_type)(part);
    if (!type)
        return QStringLiteral("application/octet-stream");
    GString text(LIBGMIME(g_mime_content_type_get_mime_type)(type));
    return fromC(text.get()).toLower();
}

bool hasTopLevelType(GMimeObject* part, const char* wanted) {
    GMimeContentType* type = LIBGMIME(g_mime_object_get_content_type)(part);
    return type && equalsNoCase(LIBGMIME(g_mime_content_type_get_media_type)(type), wanted);
}

// The first leaf text part of the subtype that belongs to the body: not an attachment and not
// named. Attached messages are not looked into.
GMimeTextPart* bodyPart(GMimeObject* part, const char* subtype, int depth) {
    if (depth > kMaxDepth)
        return nullptr;
    if (GMIME_IS_MULTIPART(part)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(part);
        for (int i = 0; i < LIBGMIME(g_mime_multipart_get_count)(multipart); ++i) {
            if (GMimeTextPart* found =
                    bodyPart(LIBGMIME(g_mime_multipart_get_part)(multipart, i), subtype, depth + 1))
                return found;
        }
        return nullptr;
    }
    if (!GMIME_IS_TEXT_PART(part))
        return nullptr;
    GMimeContentType* type = LIBGMIME(g_mime_object_get_content_type)(part);
    if (!type || !equalsNoCase(LIBGMIME(g_mime_content_type_get_media_subtype)(type), subtype))
        return nullptr;
    if (isAttachmentDisposition(part))
        return nullptr;
    const std::optional<QString> name = fileNameOf(part);
    if (name && !name->isEmpty())
        return nullptr;
    return GMIME_TEXT_PART(part);
}

QString textOf(GMimeTextPart* part) {
    return decodeText(decodedContent(GMIME_PART(part)),
                      LIBGMIME(g_mime_text_part_get_charset)(part));
}

void walk(GMimeObject* part, GMimeMultipart* parent, bool isRoot, int depth, const Source& source,
          QList<ParsedAttachment>& attachments) {
    if (depth > kMaxDepth)
        return;
    if (GMIME_IS_MULTIPART(part)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(part);
        for (int i = 0; i < LIBGMIME(g_mime_multipart_get_count)(multipart); ++i)
            walk(LIBGMIME(g_mime_multipart_get_part)(multipart, i), multipart, false, depth + 1,
                 source, attachments);
        return;
    }
    // A message of a single part has no attachment.
    if (isRoot)
        return;
    const bool marked = isAttachmentDisposition(part);
    const std::optional<QString> name = fileNameOf(part);
    // An image that the HTML body shows in its text.
    if (LIBGMIME(g_mime_object_get_header)(part, "Content-Id") && hasTopLevelType(part, "image") &&
        !marked)
        return;
    if (!(name && !name->isEmpty()) && !(marked && !hasTopLevelType(part, "text")))
        return;
    QByteArray bytes;
    if (GMIME_IS_PART(part)) {
        // A part cut off with the end of a large message is not taken half.
        if (isCutOff(GMIME_PART(part), source))
            return;
        bytes = decodedContent(GMIME_PART(part));
    } else if (GMIME_IS_MESSAGE_PART(part)) {
        bytes = messagePartContent(GMIME_MESSAGE_PART(part), parent, source);
    }
    if (bytes.isEmpty())
        return;
    attachments.append(ParsedAttachment{safeAttachmentName(name.value_or(QString())),
                                        mediaTypeOf(part), std::move(bytes)});
}

InternetAddressMailbox* firstMailbox(InternetAddressList* list, int depth = 0) {
    if (!list || depth > 4)
        return nullptr;
    for (int i = 0; i < LIBGMIME(internet_address_list_length)(list); ++i) {
        InternetAddress* address = LIBGMIME(internet_address_list_get_address)(list, i);
        if (INTERNET_ADDRESS_IS_MAILBOX(address))
            return INTERNET_ADDRESS_MAILBOX(address);
        if (INTERNET_ADDRESS_IS_GROUP(address)) {
            if (auto* member = firstMailbox(
                    LIBGMIME(internet_address_group_get_members)(INTERNET_ADDRESS_GROUP(address)),
                    depth + 1))
                return member;
        }
    }
    return nullptr;
}

std::optional<QDateTime> dateOf(GMimeMessage* message) {
    GDateTime* date = LIBGMIME(g_mime_message_get_date)(message);
    if (!date)
        return std::nullopt;
    const qint64 seconds = g_date_time_to_unix(date);
    const int offset = int(g_date_time_get_utc_offset(date) / G_TIME_SPAN_SECOND);
    const QDateTime value = QDateTime::fromSecsSinceEpoch(seconds, Qt::OffsetFromUTC, offset);
    if (!value.isValid())
        return std::nullopt;
    return value;
}

} // namespace

MailParseException::MailParseException() : std::runtime_error("Die Mail ließ sich nicht lesen.") {}

QString safeAttachmentName(const QString& name) {
    QString safe = name;
    for (QChar& c : safe) {
        const char16_t u = c.unicode();
        // Control characters: C0, DEL and C1.
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == u'\\' || u == u'/' || u == u':' ||
            u == u'*' || u == u'?' || u == u'"' || u == u'<' || u == u'>' || u == u'|')
            c = QLatin1Char('_');
    }
    qsizetype dots = 0;
    while (dots < safe.size() && safe[dots] == QLatin1Char('.'))
        ++dots;
    safe = safe.mid(dots).trimmed();
    return safe.isEmpty() ? QStringLiteral("Anhang") : safe;
}

QString cleanPlainText(const QString& text) {
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QString out;
    out.reserve(lines.size());
    qsizetype newlines = 0;
    qsizetype pendingBlanks = 0; // blanks and tabs not yet known to stand before a line end
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QChar c = lines[i];
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            ++pendingBlanks;
            continue;
        }
        if (c == QLatin1Char('\n')) {
            pendingBlanks = 0;
            if (++newlines <= 2)
                out.append(c);
            continue;
        }
        if (pendingBlanks > 0) {
            out.append(lines.mid(i - pendingBlanks, pendingBlanks));
            pendingBlanks = 0;
        }
        newlines = 0;
        out.append(c);
    }
    if (pendingBlanks > 0)
        out.append(lines.right(pendingBlanks));
    return out.trimmed();
}

ParsedMail parseMail(const MimeMessage& mime) {
    if (!mime.isReadable())
        throw MailParseException();
    GMimeMessage* message = mime.message();
    GMimeObject* root = LIBGMIME(g_mime_message_get_mime_part)(message);

    ParsedMail parsed;
    InternetAddressMailbox* sender = firstMailbox(LIBGMIME(g_mime_message_get_from)(message));
    if (!sender)
        sender = firstMailbox(LIBGMIME(g_mime_message_get_sender)(message));
    if (sender) {
        parsed.fromName = nonEmpty(
            fromC(LIBGMIME(internet_address_get_name)(INTERNET_ADDRESS(sender))).trimmed());
        parsed.fromAddress =
            fromC(LIBGMIME(internet_address_mailbox_get_addr)(sender)).trimmed().toLower();
    }

    // A mail that is nothing but a forwarded mail (message/rfc822 at the top, as some programs
    // forward) is read through: the forwarded mail's text and attachments are the mail's.
    for (int depth = 0; root && GMIME_IS_MESSAGE_PART(root) && depth < kMaxDepth; ++depth) {
        GMimeMessage* inner = LIBGMIME(g_mime_message_part_get_message)(GMIME_MESSAGE_PART(root));
        root = inner ? LIBGMIME(g_mime_message_get_mime_part)(inner) : nullptr;
    }

    const Source source{mime.bytes(), mime.isCut()};
    const auto whole = [&source](GMimeTextPart* part) {
        return part && !isCutOff(GMIME_PART(part), source) ? part : nullptr;
    };
    if (root) {
        GMimeTextPart* plain = whole(bodyPart(root, "plain", 0));
        QString text = plain ? textOf(plain) : QString();
        if (!text.trimmed().isEmpty()) {
            parsed.text = cleanPlainText(text);
        } else if (GMimeTextPart* html = whole(bodyPart(root, "html", 0))) {
            parsed.text = htmlToText(textOf(html));
        }
        walk(root, nullptr, true, 0, source, parsed.attachments);
    }

    parsed.messageId = nonEmpty(
        fromC(LIBGMIME(g_mime_object_get_header)(GMIME_OBJECT(message), "Message-Id")).trimmed());
    parsed.subject = fromC(LIBGMIME(g_mime_message_get_subject)(message)).trimmed();
    parsed.date = dateOf(message);
    return parsed;
}

} // namespace tervix
