#include "channels/ocr_channel.h"

#include "core/platform/channels/ocr_channel_protocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QThreadPool>
#include <QVariantList>
#include <QVariantMap>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <utility>
#include <vector>

namespace tervix::host {

const QEvent::Type OcrChannel::kOcrDoneEvent = QEvent::Type(QEvent::registerEventType());

namespace {

// One finished job, waiting for the UI thread to reply.
struct Outcome {
    ChannelResponder respond;
    bool success = true;
    QVariant value;
    QString message;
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

struct OcrChannel::Queue {
    std::mutex mutex;
    std::vector<Outcome> done;
    // The channel that replies; cleared under the mutex when the channel goes.
    OcrChannel* receiver = nullptr;
};

OcrChannel::OcrChannel(MethodChannel* channel, QObject* parent, OcrRecognizer recognizer)
    : QObject(parent), _queue(std::make_shared<Queue>()),
      _recognizer(recognizer ? std::move(recognizer) : tesseractRecognizer()) {
    _queue->receiver = this;
    channel->setHostHandler(
        [this](const MethodCall& call, ChannelResponder respond) { handleCall(call, respond); });
}

OcrChannel::~OcrChannel() {
    std::vector<Outcome> dropped;
    {
        const std::lock_guard lock(_queue->mutex);
        _queue->receiver = nullptr;
        dropped.swap(_queue->done);
    }
    // Outcomes not yet replied to go unanswered, like those of workers still running.
}

QThreadPool& OcrChannel::pool() {
    static QThreadPool* const threads = [] {
        auto* created = new QThreadPool(QCoreApplication::instance());
        created->setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
        // An idle thread ends after a minute, and its engine with it.
        created->setExpiryTimeout(60000);
        return created;
    }();
    return *threads;
}

QString OcrChannel::defaultDataPath() {
    const QString prefix = qEnvironmentVariable("TESSDATA_PREFIX");
    if (!prefix.isEmpty())
        return prefix;
    return QStringLiteral("/usr/share/tesseract-ocr/5/tessdata");
}

OcrRecognizer OcrChannel::tesseractRecognizer(QString dataPath, QStringList languages) {
    return [dataPath = std::move(dataPath), languages = std::move(languages)](
               const QByteArray& pixels, int width, int height) -> QVariant {
        QStringList installed;
        for (const QString& language : languages) {
            if (QFileInfo(QDir(dataPath).filePath(language + QStringLiteral(".traineddata")))
                    .isFile())
                installed.append(language);
        }
        if (installed.isEmpty())
            return QVariant::fromValue(nullptr);
        return recognizeWithTesseract(QFile::encodeName(dataPath),
                                      installed.join(QLatin1Char('+')).toLatin1(), pixels, width,
                                      height);
    };
}

void OcrChannel::handleCall(const MethodCall& call, const ChannelResponder& respond) {
    if (call.method != ocrChannel::kRecognize) {
        respond(ChannelReply::notImplemented());
        return;
    }
    const QVariantMap map =
        call.arguments.typeId() == QMetaType::QVariantMap ? call.arguments.toMap() : QVariantMap();
    const QVariant pixels = map.value(ocrChannel::kPixelsArg);
    const QVariant width = map.value(ocrChannel::kWidthArg);
    const QVariant height = map.value(ocrChannel::kHeightArg);
    if (pixels.typeId() != QMetaType::QByteArray || width.typeId() != QMetaType::Int ||
        height.typeId() != QMetaType::Int || width.toInt() < 1 || height.toInt() < 1 ||
        qint64(pixels.toByteArray().size()) != qint64(width.toInt()) * height.toInt() * 4) {
        respond(
            ChannelReply::error(ocrChannel::kBadArgumentsError, ocrChannel::kBadArgumentsMessage));
        return;
    }
    if (width.toInt() > kMaxImageDimension || height.toInt() > kMaxImageDimension) {
        respond(ChannelReply::error(ocrChannel::kTooLargeError, ocrChannel::kTooLargeMessage));
        return;
    }
    // The job gets its own reference to the bytes (shared, never written) and to the queue.
    pool().start([queue = _queue, recognizer = _recognizer, bytes = pixels.toByteArray(),
                  w = width.toInt(), h = height.toInt(), respond]() mutable {
        Outcome outcome{std::move(respond), true, {}, {}};
        try {
            outcome.value = recognizer(bytes, w, h);
        } catch (const OcrError& error) {
            outcome.success = false;
            outcome.message = QString::fromUtf8(error.what());
        } catch (...) {
            outcome.success = false;
            outcome.message = ocrChannel::kOcrFailedMessage;
        }
        bytes = QByteArray();
        {
            const std::lock_guard lock(queue->mutex);
            if (queue->receiver) {
                queue->done.push_back(std::move(outcome));
                QCoreApplication::postEvent(queue->receiver, new QEvent(kOcrDoneEvent));
                return;
            }
        }
        // The channel is gone: the outcome is dropped here, outside the lock.
    });
}

void OcrChannel::deliverResults() {
    std::vector<Outcome> outcomes;
    {
        const std::lock_guard lock(_queue->mutex);
        outcomes.swap(_queue->done);
    }
    for (Outcome& outcome : outcomes) {
        if (outcome.success)
            outcome.respond(ChannelReply::success(outcome.value));
        else
            outcome.respond(ChannelReply::error(ocrChannel::kOcrFailedError, outcome.message));
    }
}

bool OcrChannel::event(QEvent* event) {
    if (event->type() == kOcrDoneEvent) {
        deliverResults();
        return true;
    }
    return QObject::event(event);
}

} // namespace tervix::host
