#include "features/mail/data/mime_message.h"

#include "features/mail/data/gmime_library.h"

#include <QHash>
#include <QList>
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

bool startsWithNoCase(QByteArrayView text, QByteArrayView prefix) {
    return text.size() >= prefix.size() &&
           qstrnicmp(text.data(), prefix.size(), prefix.data(), prefix.size()) == 0;
}

bool isLwsp(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The type of a Content-Type value: what follows the blanks and comments before it.
QByteArrayView typeOf(QByteArrayView value) {
    for (;;) {
        while (!value.isEmpty() && isLwsp(value.front()))
            value = value.sliced(1);
        if (!value.startsWith('('))
            return value;
        int depth = 0;
        qsizetype i = 0;
        for (; i < value.size(); ++i) {
            if (value[i] == '(')
                ++depth;
            else if (value[i] == ')' && --depth == 0)
                break;
        }
        value = value.sliced(std::min(i + 1, value.size()));
    }
}

QByteArrayView trimmedView(QByteArrayView text) {
    while (!text.isEmpty() && isLwsp(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isLwsp(text.back()))
        text.chop(1);
    return text;
}

// The boundaries a Content-Type value may name, as GMime could read them; exact is false when
// the value names one in a form read here only roughly (RFC 2231 pieces, escapes, encoded words).
struct Boundaries {
    QList<QByteArray> values;
    bool exact = true;
};

// Of the Content-Type headers of one part only this much is read (a boundary is short).
constexpr qsizetype kContentTypeRead = 16 * 1024;
// Content-Type headers of one part read: the first ones and the last (GMime takes the last).
constexpr qsizetype kContentTypesRead = 8;
// Boundaries one multipart may name before it counts as read roughly.
constexpr qsizetype kBoundaryCandidates = 16;

Boundaries boundariesOf(QByteArrayView value) {
    Boundaries found;
    const auto add = [&found](QByteArrayView boundary) {
        // An encoded word is decoded by GMime first.
        if (boundary.contains("=?"))
            found.exact = false;
        if (!found.values.contains(boundary))
            found.values.append(boundary.toByteArray());
    };
    static constexpr QByteArrayView key("boundary");
    for (qsizetype at = 0; at + key.size() <= value.size(); ++at) {
        if (!startsWithNoCase(value.sliced(at), key))
            continue;
        qsizetype i = at + key.size();
        while (i < value.size() && isLwsp(value[i]))
            ++i;
        if (i < value.size() && value[i] == '*') {
            found.exact = false;
            continue;
        }
        if (i >= value.size() || value[i] != '=')
            continue;
        ++i;
        while (i < value.size() && isLwsp(value[i]))
            ++i;
        if (i < value.size() && value[i] == '"') {
            const qsizetype close = value.indexOf('"', i + 1);
            const QByteArrayView quoted =
                value.sliced(i + 1, (close < 0 ? value.size() : close) - i - 1);
            if (quoted.contains('\\'))
                found.exact = false;
            add(quoted);
            add(trimmedView(quoted));
        } else {
            qsizetype end = i;
            while (end < value.size() && value[end] != ';')
                ++end;
            const QByteArrayView rest = trimmedView(value.sliced(i, end - i));
            qsizetype token = 0;
            while (token < rest.size() && !isLwsp(rest[token]))
                ++token;
            add(rest);
            add(rest.first(token));
        }
        if (found.values.size() > kBoundaryCandidates)
            found.exact = false;
    }
    return found;
}

} // namespace

MimeBound exceededBound(QByteArrayView raw) {
    // Each frame is a multipart (with the boundaries it may have) or an attached message (none).
    struct Frame {
        QList<QByteArray> boundaries;
    };
    QList<Frame> frames;
    bool exact = true;
    // Multiparts and attached messages met: the nesting is never deeper than that.
    qint64 containers = 0;
    qint64 parts = 0;
    qint64 headerLines = 0;
    qint64 dashLines = 0;
    bool inHeaders = true;
    bool inContentType = false;
    QList<QByteArray> contentTypes;

    // The frames that have each boundary, innermost last: a line is looked up at once, however
    // many frames are open.
    QHash<QByteArray, QList<qsizetype>> framesOf;
    const auto push = [&](Frame frame) {
        for (const QByteArray& boundary : frame.boundaries)
            framesOf[boundary].append(frames.size());
        frames.append(std::move(frame));
    };
    const auto popTo = [&](qsizetype size) {
        while (frames.size() > size) {
            for (const QByteArray& boundary : frames.back().boundaries) {
                auto found = framesOf.find(boundary);
                found->removeAll(frames.size() - 1);
                if (found->isEmpty())
                    framesOf.erase(found);
            }
            frames.removeLast();
        }
    };
    // The frame a line "--…" is a boundary of (-1 for none), and whether it closes that
    // multipart.
    const auto boundaryFrame = [&](QByteArrayView line) -> std::pair<qsizetype, bool> {
        QByteArrayView token = line.sliced(2);
        while (!token.isEmpty() && isLwsp(token.back()))
            token.chop(1);
        const auto innermost = [&](QByteArrayView boundary) -> qsizetype {
            const auto found = framesOf.constFind(boundary.toByteArray());
            return found == framesOf.cend() ? -1 : found->back();
        };
        const qsizetype opening = innermost(token);
        const qsizetype closing =
            token.endsWith("--") ? innermost(token.first(token.size() - 2)) : -1;
        if (opening >= closing)
            return {opening, false};
        return {closing, true};
    };

    const auto endHeaders = [&]() -> MimeBound {
        inHeaders = false;
        inContentType = false;
        // Read broadly: when a part has several Content-Type headers, each one counts.
        bool multipart = false;
        bool message = false;
        Frame frame;
        for (const QByteArray& value : contentTypes) {
            const QByteArrayView type = typeOf(value);
            message = message || startsWithNoCase(type, "message");
            if (!startsWithNoCase(type, "multipart"))
                continue;
            multipart = true;
            const Boundaries found = boundariesOf(type);
            exact = exact && found.exact;
            for (const QByteArray& boundary : found.values) {
                if (!frame.boundaries.contains(boundary))
                    frame.boundaries.append(boundary);
            }
        }
        contentTypes.clear();
        if (!multipart && !message)
            return MimeBound::none;
        ++containers;
        push(std::move(frame));
        // An attached message begins with its own headers.
        inHeaders = message;
        if (frames.size() > kMaxMimeNesting && (exact || containers > kMaxMimeNesting))
            return MimeBound::nesting;
        return MimeBound::none;
    };

    qsizetype start = 0;
    while (start < raw.size()) {
        const qsizetype newline = raw.indexOf('\n', start);
        const qsizetype end = newline < 0 ? raw.size() : newline + 1;
        const QByteArrayView line = raw.sliced(start, end - start);
        start = end;
        if (line.startsWith("--")) {
            ++dashLines;
            if (!exact && dashLines > kMaxMimeParts)
                return MimeBound::parts;
            const auto [f, closing] = boundaryFrame(line);
            if (f >= 0) {
                popTo(closing ? f : f + 1);
                inContentType = false;
                contentTypes.clear();
                inHeaders = !closing;
                if (!closing && ++parts > kMaxMimeParts)
                    return MimeBound::parts;
                continue;
            }
        }
        if (!inHeaders)
            continue;
        const QByteArrayView text = trimmedView(line);
        if (text.isEmpty() && !(line.front() == ' ' || line.front() == '\t')) {
            if (const MimeBound bound = endHeaders(); bound != MimeBound::none)
                return bound;
            continue;
        }
        if (++headerLines > kMaxMimeHeaderLines)
            return MimeBound::headerLines;
        // The Content-Type, folded lines included, decides what follows the headers; only its
        // start matters (a boundary is short), so a huge one is not gathered whole.
        if (line.front() == ' ' || line.front() == '\t') {
            if (inContentType && contentTypes.back().size() < kContentTypeRead) {
                contentTypes.back() += ' ';
                contentTypes.back() += text.first(std::min(text.size(), kContentTypeRead));
            }
            continue;
        }
        const qsizetype colon = text.indexOf(':');
        inContentType =
            colon > 0 &&
            trimmedView(text.first(colon)).compare("content-type", Qt::CaseInsensitive) == 0;
        if (inContentType) {
            if (contentTypes.size() == kContentTypesRead)
                contentTypes.removeLast();
            const QByteArrayView value = text.sliced(colon + 1);
            contentTypes.append(
                value.first(std::min(value.size(), kContentTypeRead)).toByteArray());
        }
    }
    return MimeBound::none;
}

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
    // The bounds are checked before GMime takes any memory for the parts.
    if (!data->raw.isEmpty())
        data->exceeded = exceededBound(data->raw);
    if (data->exceeded != MimeBound::none || data->raw.isEmpty() ||
        data->raw.size() > qsizetype(std::numeric_limits<guint>::max())) {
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
