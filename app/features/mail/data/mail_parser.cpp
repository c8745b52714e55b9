#include "features/mail/data/mail_parser.h"

#include "features/mail/data/gmime_library.h"
#include "features/mail/domain/html_text.h"

#include <QLocale>
#include <QStringDecoder>
#include <algorithm>
#include <cerrno>
#include <gmime/gmime.h>
#include <iconv.h>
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
// the result (no second copy of a large attachment). borrow: content without a transfer encoding
// is handed out as a view of the message's own bytes instead of a copy; such a result must not
// outlive the message.
QByteArray decodedContent(GMimePart* part, bool borrow = false) {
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
                return borrow ? QByteArray::fromRawData(in, qsizetype(length))
                              : QByteArray(in, qsizetype(length));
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
// next boundary of a multipart it lies in (boundaries, innermost last), or up to the end of the
// message when none follows (a multipart without its closing boundary). Written out again it
// would not be the same bytes (folded headers, blanks), and a signature over it would no longer
// hold. Nothing when the bytes do not show where it lies, or when its end was not kept.
std::optional<QByteArray> receivedMessageBytes(GMimeMessage* message,
                                               const QList<const char*>& boundaries,
                                               const Source& source) {
    const std::optional<gint64> start = firstHeaderOffset(GMIME_OBJECT(message));
    if (boundaries.isEmpty() || !start || *start >= gint64(source.raw.size()))
        return std::nullopt;
    // The nearest boundary of any enclosing multipart ends it; the search for the outer ones
    // goes only as far as an inner one was found.
    qsizetype end = source.raw.size();
    bool found = false;
    for (qsizetype i = boundaries.size() - 1; i >= 0; --i) {
        if (!boundaries[i] || !*boundaries[i])
            continue;
        const QByteArray delimiter = QByteArray("\n--") + boundaries[i];
        const qsizetype at = source.raw.first(end).indexOf(delimiter, qsizetype(*start));
        if (at >= 0) {
            end = at;
            found = true;
        }
    }
    if (found) {
        // The line end before the boundary belongs to the boundary.
        if (end > *start && source.raw[end - 1] == '\r')
            --end;
    } else if (source.cut) {
        return std::nullopt;
    }
    return source.raw.sliced(qsizetype(*start), end - qsizetype(*start)).toByteArray();
}

// The whole content of an attached message (message/rfc822): as received where the bytes show
// it, written out again otherwise.
QByteArray messagePartContent(GMimeMessagePart* part, const QList<const char*>& boundaries,
                              const Source& source) {
    GMimeMessage* message = LIBGMIME(g_mime_message_part_get_message)(part);
    if (!message)
        return {};
    if (auto received = receivedMessageBytes(message, boundaries, source))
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

std::optional<QString> convert(QByteArrayView bytes, const char* charset) {
    iconv_t cd = LIBGMIME(g_mime_iconv_open)("UTF-8", charset);
    if (cd == iconv_t(-1))
        return std::nullopt;
    QString text;
    text.reserve(bytes.size());
    QStringDecoder utf8(QStringDecoder::Utf8);
    char buffer[64 * 1024];
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = size_t(bytes.size());
    bool fits = true;
    const auto take = [&](const char* end) {
        text.append(utf8(QByteArrayView(buffer, end - buffer)));
    };
    for (;;) {
        char* out = buffer;
        size_t outLeft = sizeof buffer;
        const size_t converted = iconv(cd, &in, &inLeft, &out, &outLeft);
        const int error = errno;
        take(out);
        if (converted != size_t(-1) || error == EINVAL)
            break;
        if (error != E2BIG) {
            fits = false;
            break;
        }
    }
    if (fits) {
        char* out = buffer;
        size_t outLeft = sizeof buffer;
        iconv(cd, nullptr, nullptr, &out, &outLeft);
        take(out);
    }
    LIBGMIME(g_mime_iconv_close)(cd);
    if (!fits)
        return std::nullopt;
    return text;
}

// Text in the part's charset; text that does not fit its (or a missing) charset is read as
// Windows-1252, the usual charset of mails that name none. One text of the bytes' length is made
// at a time (a large text is not held twice).
QString decodeText(QByteArrayView bytes, const char* charset) {
    const bool utf8 = !charset || !*charset || equalsNoCase(charset, "utf-8") ||
                      equalsNoCase(charset, "utf8") || equalsNoCase(charset, "us-ascii");
    if (!utf8) {
        if (auto text = convert(bytes, charset))
            return std::move(*text);
    }
    {
        QStringDecoder decoder(QStringDecoder::Utf8);
        QString text = decoder(bytes);
        if (!decoder.hasError())
            return text;
    }
    if (auto fallback = convert(bytes, "windows-1252"))
        return std::move(*fallback);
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
    // The text is made from the message's own bytes where they need no decoding.
    return decodeText(decodedContent(GMIME_PART(part), true),
                      LIBGMIME(g_mime_text_part_get_charset)(part));
}

bool isBlank(const QString& text) {
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
}

// What the walk over the parts gathers: the attachments kept, and the names of those beyond
// the number kept.
struct Attachments {
    QList<ParsedAttachment> kept;
    QStringList leftOut;
};

// boundaries: those of the multiparts the part lies in, innermost last.
void walk(GMimeObject* part, QList<const char*>& boundaries, bool isRoot, int depth,
          const Source& source, Attachments& found) {
    if (depth > kMaxDepth)
        return;
    if (GMIME_IS_MULTIPART(part)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(part);
        boundaries.append(LIBGMIME(g_mime_multipart_get_boundary)(multipart));
        for (int i = 0; i < LIBGMIME(g_mime_multipart_get_count)(multipart); ++i)
            walk(LIBGMIME(g_mime_multipart_get_part)(multipart, i), boundaries, false, depth + 1,
                 source, found);
        boundaries.removeLast();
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
    const bool beyond = found.kept.size() >= kMaxAttachments;
    QByteArray bytes;
    if (GMIME_IS_PART(part)) {
        // A part cut off with the end of a large message is not taken half.
        if (isCutOff(GMIME_PART(part), source))
            return;
        bytes = decodedContent(GMIME_PART(part));
    } else if (GMIME_IS_MESSAGE_PART(part)) {
        // Beyond the number kept only its presence matters: its bytes are not looked for.
        if (beyond) {
            if (LIBGMIME(g_mime_message_part_get_message)(GMIME_MESSAGE_PART(part)))
                found.leftOut.append(safeAttachmentName(name.value_or(QString())));
            return;
        }
        bytes = messagePartContent(GMIME_MESSAGE_PART(part), boundaries, source);
    }
    if (bytes.isEmpty())
        return;
    if (beyond) {
        found.leftOut.append(safeAttachmentName(name.value_or(QString())));
        return;
    }
    found.kept.append(ParsedAttachment{safeAttachmentName(name.value_or(QString())),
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

MailParseException::MailParseException(QString note)
    : std::runtime_error("Die Mail ließ sich nicht lesen."), _note(std::move(note)) {}

QString boundNote(MimeBound bound) {
    const QLocale german(QLocale::German);
    switch (bound) {
    case MimeBound::parts:
        return QStringLiteral("Sie hat mehr als %1 Teile.").arg(german.toString(kMaxMimeParts));
    case MimeBound::nesting:
        return QStringLiteral("Ihre Teile sind mehr als %1 Ebenen tief ineinander verschachtelt.")
            .arg(kMaxMimeNesting);
    case MimeBound::headerLines:
        return QStringLiteral("Sie hat mehr als %1 Kopfzeilen.")
            .arg(german.toString(kMaxMimeHeaderLines));
    case MimeBound::none:
        break;
    }
    return {};
}

QString leftOutNote(qsizetype total, const QStringList& names) {
    const QLocale german(QLocale::German);
    return QStringLiteral("Diese Mail hat %1 Anhänge, übernommen sind die ersten %2. Nicht "
                          "übernommen (sie liegen unverändert im Postfach): %3")
        .arg(german.toString(total), german.toString(kMaxAttachments),
             names.join(QStringLiteral(", ")));
}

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

QString cleanPlainText(QString text) {
    // One pass in place: what is kept is never longer than what is read, so it is written over
    // the text itself (a large text is neither copied nor moved again and again).
    QChar* data = text.data();
    const qsizetype size = text.size();
    qsizetype out = 0;
    qsizetype newlines = 0;
    qsizetype pendingBlanks = 0; // blanks and tabs not yet known to stand before a line end
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = data[i];
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            ++pendingBlanks;
            continue;
        }
        // CR LF is one line end.
        const bool lineEnd = c == QLatin1Char('\n') || (c == QLatin1Char('\r') && i + 1 < size &&
                                                        data[i + 1] == QLatin1Char('\n'));
        if (lineEnd) {
            if (c == QLatin1Char('\r'))
                ++i;
            pendingBlanks = 0;
            if (++newlines <= 2)
                data[out++] = QLatin1Char('\n');
            continue;
        }
        for (qsizetype b = i - pendingBlanks; b < i; ++b)
            data[out++] = data[b];
        pendingBlanks = 0;
        newlines = 0;
        data[out++] = c;
    }
    for (qsizetype b = size - pendingBlanks; b < size; ++b)
        data[out++] = data[b];
    text.truncate(out);
    return std::move(text).trimmed();
}

ParsedMail parseMail(const MimeMessage& mime) {
    if (!mime.isReadable())
        throw MailParseException(boundNote(mime.exceeded()));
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
        if (!isBlank(text)) {
            parsed.text = cleanPlainText(std::move(text));
        } else if (GMimeTextPart* html = whole(bodyPart(root, "html", 0))) {
            parsed.text = htmlToText(textOf(html));
        }
        Attachments found;
        QList<const char*> boundaries;
        walk(root, boundaries, true, 0, source, found);
        parsed.attachments = std::move(found.kept);
        if (!found.leftOut.isEmpty()) {
            if (!parsed.text.isEmpty())
                parsed.text += QStringLiteral("\n\n");
            parsed.text +=
                leftOutNote(parsed.attachments.size() + found.leftOut.size(), found.leftOut);
        }
    }

    parsed.messageId = nonEmpty(
        fromC(LIBGMIME(g_mime_object_get_header)(GMIME_OBJECT(message), "Message-Id")).trimmed());
    parsed.subject = fromC(LIBGMIME(g_mime_message_get_subject)(message)).trimmed();
    parsed.date = dateOf(message);
    return parsed;
}

} // namespace tervix
