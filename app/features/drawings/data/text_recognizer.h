#pragma once

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QString>
#include <optional>

namespace tervix {

// One recognised word: its text and box in pixels of the image sent, origin at the top left,
// y downwards.
struct OcrWord {
    QString text;
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;

    bool operator==(const OcrWord&) const = default;
};

// Reads the words of one image (blue, green, red, alpha bytes, rows from the top, no gaps).
// None means no recognition is available for it: none installed, or the host could not read
// this image. The future fails only for answers that make no sense.
class TextRecognizer {
public:
    virtual ~TextRecognizer() = default;
    virtual QFuture<std::optional<QList<OcrWord>>> recognize(const QByteArray& pixels, int width,
                                                             int height) = 0;
};

} // namespace tervix
