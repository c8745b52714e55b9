#pragma once

#include "core/platform/method_channel.h"

#include <QByteArray>
#include <QEvent>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <stdexcept>

class QThreadPool;

namespace tervix::host {

// A failure of the recognition itself; its text goes back to the application as the message of
// the "ocr_failed" reply.
class OcrError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Recognises one image (blue, green, red, alpha bytes; width and height already checked against
// the byte count) and gives the list of word maps, or null when no language data is installed.
// Runs on a pool thread; throws OcrError (or anything else) on failure.
using OcrRecognizer = std::function<QVariant(const QByteArray& pixels, int width, int height)>;

// The host's side of "app/ocr": checks each image on the UI thread, recognises it with
// Tesseract on a bounded pool of worker threads (one engine per thread, kept for the next
// image), and replies on the UI thread.
//
// A finished job puts its outcome into a queue shared with the workers and posts an event to the
// channel; the channel takes the whole queue out and replies. When the channel is gone (its
// window closed), workers still running find no receiver and drop their outcome: no reply is
// ever sent to a channel that no longer exists.
class OcrChannel : public QObject {
    Q_OBJECT
public:
    // The largest side the recognition takes.
    static constexpr int kMaxImageDimension = 32767;

    // Installs the handler on channel. Without a recognizer, Tesseract reads the images.
    explicit OcrChannel(MethodChannel* channel, QObject* parent = nullptr,
                        OcrRecognizer recognizer = {});
    ~OcrChannel() override;

    OcrChannel(const OcrChannel&) = delete;
    OcrChannel& operator=(const OcrChannel&) = delete;

    void handleCall(const MethodCall& call, const ChannelResponder& respond);
    // Replies to every finished job; runs on the UI thread when the done event arrives.
    void deliverResults();

    // Tesseract with the installed ones of the languages (German and English by default) from
    // dataPath; null for an image when none of them is installed.
    static OcrRecognizer tesseractRecognizer(QString dataPath = defaultDataPath(),
                                             QStringList languages = {QStringLiteral("deu"),
                                                                      QStringLiteral("eng")});
    // TESSDATA_PREFIX when set, else the folder of the Debian language packages.
    static QString defaultDataPath();
    // The pool that runs the recognitions: one thread per core.
    static QThreadPool& pool();

    static const QEvent::Type kOcrDoneEvent;

protected:
    bool event(QEvent* event) override;

private:
    struct Queue;

    std::shared_ptr<Queue> _queue;
    OcrRecognizer _recognizer;
};

} // namespace tervix::host
