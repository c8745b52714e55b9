#pragma once

#include "core/platform/method_channel.h"
#include "features/drawings/data/text_recognizer.h"

#include <QObject>
#include <QPointer>
#include <stdexcept>

namespace tervix {

// The host's answer holds a word that is not a word map.
class OcrAnswerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Text recognition through the host's channel "app/ocr". Without a channel, without a handler
// on it, or when the host answers with an error, the result is none. Answers arrive on the UI
// thread; an answer that comes after this object is gone is dropped.
class HostOcr : public QObject, public TextRecognizer {
    Q_OBJECT
public:
    explicit HostOcr(MethodChannel* channel, QObject* parent = nullptr);

    QFuture<std::optional<QList<OcrWord>>> recognize(const QByteArray& pixels, int width,
                                                     int height) override;

    // The words of a success reply: a list of maps with "t" (text) and "x", "y", "w", "h"
    // (numbers); null gives none. Throws OcrAnswerError for anything else.
    static std::optional<QList<OcrWord>> wordsOf(const QVariant& value);

private:
    QPointer<MethodChannel> _channel;
};

} // namespace tervix
