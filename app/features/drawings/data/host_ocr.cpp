/*
 * Sends a page raster to the host for text recognition and turns the loosely typed reply into
 * OcrWord values. recognize passes the pixels and their size over the channel, and wordsOf checks
 * the reply strictly before a word reaches the caller. A missing result and a malformed one stay
 * apart: the first is an empty optional, the second an exception carried by the returned future.
 */
#include "features/drawings/data/host_ocr.h"

#include "core/object_continuation.h"
#include "core/platform/channels/ocr_channel_protocol.h"

#include <QVariantList>
#include <QVariantMap>

namespace tervix {

namespace {

double numberOf(const QVariantMap& word, const QString& key) {
    const QVariant value = word.value(key);
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
        return value.toDouble();
    default:
        throw OcrAnswerError("Die Texterkennung lieferte ein Wort ohne gültige Lage.");
    }
}

std::optional<QList<OcrWord>> noWords() {
    return std::nullopt;
}

} // namespace

HostOcr::HostOcr(MethodChannel* channel, QObject* parent) : QObject(parent), _channel(channel) {}

std::optional<QList<OcrWord>> HostOcr::wordsOf(const QVariant& value) {
    // Null means no recognition, while an empty list passes as zero words, which ReadRun::probe
    // scores as 0 before it tries the next turn.
    if (value.isNull())
        return std::nullopt;
    if (value.typeId() != QMetaType::QVariantList)
        throw OcrAnswerError("Die Texterkennung lieferte keine Wortliste.");
    const QVariantList list = value.toList();
    QList<OcrWord> words;
    words.reserve(list.size());
    for (const QVariant& item : list) {
        if (item.typeId() != QMetaType::QVariantMap)
            throw OcrAnswerError("Die Texterkennung lieferte ein ungültiges Wort.");
        const QVariantMap word = item.toMap();
        const QVariant text = word.value(ocrChannel::kTextKey);
        if (text.typeId() != QMetaType::QString)
            throw OcrAnswerError("Die Texterkennung lieferte ein Wort ohne Text.");
        words.append({text.toString(), numberOf(word, ocrChannel::kXKey),
                      numberOf(word, ocrChannel::kYKey), numberOf(word, ocrChannel::kWidthKey),
                      numberOf(word, ocrChannel::kHeightKey)});
    }
    return words;
}

QFuture<std::optional<QList<OcrWord>>> HostOcr::recognize(const QByteArray& pixels, int width,
                                                          int height) {
    // The QPointer clears itself when the channel is destroyed, so this also covers a channel that
    // is gone.
    if (!_channel)
        return QtFuture::makeReadyFuture(noWords());
    const QVariantMap arguments{{ocrChannel::kPixelsArg, pixels},
                                {ocrChannel::kWidthArg, width},
                                {ocrChannel::kHeightArg, height}};
    return onUi(_channel->invokeHost(ocrChannel::kRecognize, arguments))
        .then(this, [](const ChannelReply& reply) -> std::optional<QList<OcrWord>> {
            // No handler, or the host could not read the image: no recognition for it.
            if (!reply.isSuccess())
                return std::nullopt;
            return wordsOf(reply.value);
        });
}

} // namespace tervix
