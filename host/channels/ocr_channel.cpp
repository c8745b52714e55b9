/*
 * Checks an image on the calling thread, hands it to a pool job, and brings the result back
 * through a queue guarded by a mutex. The job holds the queue by shared pointer and does not touch
 * the channel except to post an event to it, which it does under that mutex. The event makes the
 * channel empty the queue and answer on its own thread. By default the recognizer calls an engine
 * in a library opened at run time, whose failures come back as a flag and a text and are turned
 * into OcrError here.
 */
#include "channels/ocr_channel.h"

#include "channels/ocr_engine.h"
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
#include <utility>
#include <vector>

namespace tervix::host {

// Qt assigns the number at run time, so it does not clash with other event types registered in the
// process.
const QEvent::Type OcrChannel::kOcrDoneEvent = QEvent::Type(QEvent::registerEventType());

namespace {

// One finished job, waiting for the UI thread to reply.
struct Outcome {
    // Success decides which field counts: value when it is true, message when it is false.
    ChannelResponder respond;
    bool success = true;
    QVariant value;
    QString message;
};

// The recognition library, loaded on the first image and kept for the life of the process.
// RTLD_GLOBAL lets the engine find OpenMP's settings (see ocr_engine.cpp) by name.
OcrEngineEntry ocrEngine() {
    // Initialising a local static is thread-safe, so pool threads that arrive together load the
    // library once. A failed load is kept as well: the entry stays null, and later images fail
    // without another attempt.
    static const OcrEngineEntry entry = []() -> OcrEngineEntry {
        void* library = dlopen(TERVIX_OCR_ENGINE_PATH, RTLD_NOW | RTLD_GLOBAL);
        return library ? reinterpret_cast<OcrEngineEntry>(dlsym(library, kOcrEngineEntry))
                       : nullptr;
    }();
    return entry;
}

QVariant recognizeWithTesseract(const QByteArray& dataPath, const QByteArray& languages,
                                const QByteArray& pixels, int width, int height) {
    const OcrEngineEntry recognize = ocrEngine();
    if (!recognize)
        throw OcrError("the OCR engine could not be started");
    QVariant words;
    QString message;
    if (!recognize(dataPath, languages, pixels, width, height, words, message))
        throw OcrError(message.toStdString());
    return words;
}

} // namespace

// The mutex guards both other fields. Each running job shares ownership, so the queue outlives the
// channel until the last job has let go of it.
struct OcrChannel::Queue {
    std::mutex mutex;
    std::vector<Outcome> done;
    // The channel that replies; cleared under the mutex when the channel goes.
    OcrChannel* receiver = nullptr;
};

OcrChannel::OcrChannel(MethodChannel* channel, QObject* parent, OcrRecognizer recognizer)
    : QObject(parent), _queue(std::make_shared<Queue>()),
      _recognizer(recognizer ? std::move(recognizer) : tesseractRecognizer()) {
    // Set before the handler is installed, so no job can finish and find the receiver still empty.
    _queue->receiver = this;
    channel->setHostHandler(
        [this](const MethodCall& call, ChannelResponder respond) { handleCall(call, respond); });
}

OcrChannel::~OcrChannel() {
    // Declared outside the locked block, so the responders are destroyed after the mutex is free.
    // A worker that takes the lock later sees the null receiver; an event posted earlier is
    // removed by Qt along with the object.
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
        // As a child of the application object the pool is deleted with it, and the destructor of
        // QThreadPool waits for running jobs.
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
        // The files are looked up for each image, so language data installed while the program
        // runs is used from the next image on. With both defaults present the engine gets
        // "deu+eng", with only the second "eng".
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
    // The byte count must match exactly, four bytes a pixel: 10 by 5 needs 200. The product is
    // taken in 64 bits because even the largest allowed image, 32767 by 32767, has 4,294,705,156
    // bytes, more than an int holds.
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
        // An exception leaving a pool job would end the process, so each one becomes a failed
        // outcome.
        try {
            outcome.value = recognizer(bytes, w, h);
        } catch (const OcrError& error) {
            outcome.success = false;
            outcome.message = QString::fromUtf8(error.what());
        } catch (...) {
            outcome.success = false;
            outcome.message = ocrChannel::kOcrFailedMessage;
        }
        // Gives up the job's reference to the image now, so it does not hold the memory any longer
        // than the recognition needs it.
        bytes = QByteArray();
        {
            const std::lock_guard lock(queue->mutex);
            if (queue->receiver) {
                queue->done.push_back(std::move(outcome));
                // Posting happens under the lock because the destructor needs the same mutex to
                // clear the receiver: the channel cannot vanish between the test and the post.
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
        // Swapping keeps the lock short and lets the responders run without it. If three jobs
        // finish before the first event is handled, that event answers all three and the other two
        // find an empty queue.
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
