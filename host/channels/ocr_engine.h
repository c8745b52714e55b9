#pragma once

// Recognition with Tesseract, in a library of its own (libtervix_ocr_engine.so) that the OCR
// channel loads on its first image: Tesseract and the thirty-odd libraries it needs (image
// formats, curl, TLS, archives) are then not loaded, relocated and initialised at every start.

#include <QByteArray>
#include <QString>
#include <QVariant>

namespace tervix::host {

// The name under which the library exports its entry point.
inline constexpr const char* kOcrEngineEntry = "tervix_ocr_recognize";

// Recognises the image (blue, green, red, alpha bytes) with the installed languages joined by
// "+": on success sets words to the list of word maps of the channel's reply and gives true; on
// failure sets message and gives false. Never throws.
using OcrEngineEntry = bool (*)(const QByteArray& dataPath, const QByteArray& languages,
                                const QByteArray& pixels, int width, int height, QVariant& words,
                                QString& message);

} // namespace tervix::host
