#include "features/mail/data/mime_message.h"

#include "features/mail/data/gmime_library.h"

#include <gmime/gmime.h>
#include <limits>
#include <mutex>

namespace tervix {

namespace {

// Parts nested deeper than this are left as GMime read them.
constexpr int kMaxDepth = 64;

// "Content-Type: text" without a subtype is text/plain (RFC 2045); GMime reads it as
// application/octet-stream and drops its parameters (the charset with them). Such parts get the
// type they stand for, parameters included.
void fixBareTextType(GMimeObject* part) {
    const char* raw = LIBGMIME(g_mime_object_get_header)(part, "Content-Type");
    if (!raw)
        return;
    QByteArray value = QByteArray(raw).trimmed();
    if (value.size() < 4 || qstrnicmp(value.constData(), "text", 4) != 0)
        return;
    const char after = value.size() > 4 ? value[4] : ';';
    if (after != ';' && after != ' ' && after != '\t' && after != '(')
        return;
    const QByteArray fixed = "text/plain" + value.mid(4);
    GMimeContentType* type = LIBGMIME(g_mime_content_type_parse)(nullptr, fixed.constData());
    if (!type)
        return;
    LIBGMIME(g_mime_object_set_content_type)(part, type);
    g_object_unref(type);
}

void fixTypes(GMimeObject* part, int depth) {
    if (!part || depth > kMaxDepth)
        return;
    if (GMIME_IS_MULTIPART(part)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(part);
        for (int i = 0; i < LIBGMIME(g_mime_multipart_get_count)(multipart); ++i)
            fixTypes(LIBGMIME(g_mime_multipart_get_part)(multipart, i), depth + 1);
        return;
    }
    if (GMIME_IS_MESSAGE_PART(part)) {
        if (GMimeMessage* inner =
                LIBGMIME(g_mime_message_part_get_message)(GMIME_MESSAGE_PART(part)))
            fixTypes(LIBGMIME(g_mime_message_get_mime_part)(inner), depth + 1);
        return;
    }
    fixBareTextType(part);
}

} // namespace

void ensureGMime() {
    static std::once_flag once;
    std::call_once(once, [] { LIBGMIME(g_mime_init)(); });
}

MimeMessage::Data::~Data() {
    // The message's parts read from the bytes until the message is gone; the bytes go last.
    if (message)
        g_object_unref(message);
    delete static_cast<GByteArray*>(array);
    raw = QByteArray();
    if (released)
        released();
}

MimeMessage MimeMessage::parse(QByteArray raw, qint64 announcedSize,
                               std::function<void()> released) {
    ensureGMime();
    auto data = std::make_shared<Data>();
    data->raw = std::move(raw);
    data->announced = announcedSize;
    data->released = std::move(released);
    MimeMessage result;
    if (data->raw.isEmpty() || data->raw.size() > qsizetype(std::numeric_limits<guint>::max())) {
        result._data = std::move(data);
        return result;
    }
    // A memory stream that does not own its array only reads data and len of it: the array can
    // point straight into the fetched bytes. The parser keeps substreams of it for the parts.
    auto* array =
        new GByteArray{reinterpret_cast<guint8*>(const_cast<char*>(data->raw.constData())),
                       guint(data->raw.size())};
    data->array = array;
    GMimeStream* stream = LIBGMIME(g_mime_stream_mem_new)();
    LIBGMIME(g_mime_stream_mem_set_byte_array)(GMIME_STREAM_MEM(stream), array);
    GMimeParser* parser = LIBGMIME(g_mime_parser_new_with_stream)(stream);
    LIBGMIME(g_mime_parser_set_format)(parser, GMIME_FORMAT_MESSAGE);
    data->message = LIBGMIME(g_mime_parser_construct_message)(parser, nullptr);
    if (data->message)
        fixTypes(LIBGMIME(g_mime_message_get_mime_part)(data->message), 0);
    g_object_unref(parser);
    g_object_unref(stream);
    result._data = std::move(data);
    return result;
}

} // namespace tervix
