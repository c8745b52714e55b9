#include "features/mail/data/mime_message.h"

#include "features/mail/data/gmime_library.h"

#include <gmime/gmime.h>
#include <limits>
#include <mutex>

namespace tervix {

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
    g_object_unref(parser);
    g_object_unref(stream);
    result._data = std::move(data);
    return result;
}

} // namespace tervix
