#include "channels/ocr_engine.h"

#include "core/platform/channels/ocr_channel_protocol.h"

#include <QVariantList>
#include <QVariantMap>
#include <dlfcn.h>
#include <memory>
#include <stdexcept>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <vector>

namespace tervix::host {

namespace {

// A failure of the recognition; its text becomes the message of the channel's reply.
class OcrError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The engine of one pool thread, kept between images; a new language set makes a new one.
struct ThreadEngine {
    QByteArray key;
    std::unique_ptr<tesseract::TessBaseAPI> api;
};
thread_local ThreadEngine threadEngine;

// Tesseract may run parts of a recognition on OpenMP threads of its own. The pool already gives
// every core an image, and OpenMP's waiting threads on a busy machine make one image take a
// hundred times longer: its parallel regions are turned off (depth 0 means none is entered),
// where the library is there. The setting belongs to the calling thread, so each pool thread
// makes it once.
void keepTesseractOnThisThread() {
    thread_local bool done = false;
    if (done)
        return;
    done = true;
    using SetLevels = void (*)(int);
    if (auto set = reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels")))
        set(0);
}

tesseract::TessBaseAPI& engineFor(const QByteArray& dataPath, const QByteArray& languages) {
    keepTesseractOnThisThread();
    const QByteArray key = dataPath + '\n' + languages;
    if (threadEngine.api && threadEngine.key == key)
        return *threadEngine.api;
    threadEngine.api.reset();
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    if (api->Init(dataPath.constData(), languages.constData(), tesseract::OEM_LSTM_ONLY) != 0)
        throw OcrError("the OCR engine could not be started");
    // Tesseract writes its notes (such as the estimated resolution) to standard error.
    api->SetVariable("debug_file", "/dev/null");
    api->SetPageSegMode(tesseract::PSM_AUTO);
    threadEngine.api = std::move(api);
    threadEngine.key = key;
    return *threadEngine.api;
}

// The image as grey values over white: the renderings are premultiplied, so what alpha leaves
// uncovered is added as white.
std::vector<unsigned char> greyOf(const QByteArray& pixels, int width, int height) {
    const qsizetype count = qsizetype(width) * height;
    std::vector<unsigned char> grey(size_t(count), 0);
    const auto* p = reinterpret_cast<const unsigned char*>(pixels.constData());
    for (qsizetype i = 0; i < count; ++i, p += 4) {
        const int value = (p[0] * 29 + p[1] * 150 + p[2] * 77) / 256 + (255 - p[3]);
        grey[size_t(i)] = static_cast<unsigned char>(value > 255 ? 255 : value);
    }
    return grey;
}

QVariant recognizeWithTesseract(const QByteArray& dataPath, const QByteArray& languages,
                                const QByteArray& pixels, int width, int height) {
    tesseract::TessBaseAPI& api = engineFor(dataPath, languages);
    const std::vector<unsigned char> grey = greyOf(pixels, width, height);
    api.SetImage(grey.data(), width, height, 1, width);
    // The image carries no resolution, and Tesseract's guess fails on drawings, whose frames and
    // tables dwarf the text: a sheet rendered at 300 dpi came back without a single word. The
    // renderings are sent at 100 to 600 dpi; read as 300 dpi, all of them are recognised.
    api.SetSourceResolution(300);
    const int failed = api.Recognize(nullptr);
    if (failed != 0) {
        api.Clear();
        throw OcrError("the OCR engine could not read the image");
    }
    QVariantList words;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    int line = -1;
    bool lineStarts = true;
    if (it) {
        do {
            if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE))
                lineStarts = true;
            if (it->Empty(tesseract::RIL_WORD))
                continue;
            const std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
            int left = 0, top = 0, right = 0, bottom = 0;
            if (!text || !it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom))
                continue;
            if (lineStarts) {
                ++line;
                lineStarts = false;
            }
            words.append(QVariantMap{{ocrChannel::kTextKey, QString::fromUtf8(text.get())},
                                     {ocrChannel::kXKey, double(left)},
                                     {ocrChannel::kYKey, double(top)},
                                     {ocrChannel::kWidthKey, double(right - left)},
                                     {ocrChannel::kHeightKey, double(bottom - top)},
                                     {ocrChannel::kLineKey, line}});
        } while (it->Next(tesseract::RIL_WORD));
    }
    it.reset();
    // The engine stays for the next image; its copy of this one goes now.
    api.Clear();
    return words;
}

} // namespace

} // namespace tervix::host

extern "C" __attribute__((visibility("default"))) bool
tervix_ocr_recognize(const QByteArray& dataPath, const QByteArray& languages,
                     const QByteArray& pixels, int width, int height, QVariant& words,
                     QString& message) {
    try {
        words = tervix::host::recognizeWithTesseract(dataPath, languages, pixels, width, height);
        return true;
    } catch (const std::exception& error) {
        message = QString::fromUtf8(error.what());
    } catch (...) {
        message = QStringLiteral("the OCR engine failed");
    }
    return false;
}
