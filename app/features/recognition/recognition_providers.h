#pragma once

// The providers of the order recognition: the mail analyzer, the recognition controller with
// its status, and the watcher that starts a run when recognition is on and after each fetch.

#include "core/scope.h"
#include "features/recognition/data/mail_analyzer.h"
#include "features/recognition/data/recognition_controller.h"

#include <QDateTime>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace tervix {

// Built from the database, the file vault, the order repository, the clock and the drawing
// reader; anew when one of them changes.
extern const Provider<std::shared_ptr<MailAnalyzer>> mailAnalyzerProvider;
// Built from the database, the product configuration's service address, the credential store,
// the analyzer and the application's one HTTP client.
extern const Provider<std::shared_ptr<RecognitionController>> recognitionControllerProvider;
// No value: while recognition is available and on it runs once at once and again whenever a
// mail fetch completes with a new time (the shell keeps it alive).
extern const Provider<std::monostate> recognitionWatcherProvider;

// What the watcher does, apart from where the fetch time comes from.
class RecognitionWatcher : public QObject {
    Q_OBJECT
public:
    using LastFetch = std::function<std::optional<QDateTime>()>;

    RecognitionWatcher(std::shared_ptr<RecognitionController> controller, LastFetch lastFetch,
                       QObject* parent = nullptr);

    // The mail controller's status changed: a new completed fetch starts a run.
    void fetchStatusChanged();

private:
    void follow();

    std::shared_ptr<RecognitionController> _controller;
    LastFetch _lastFetch;
    bool _active = false;
    std::optional<QDateTime> _seenFetch;
};

} // namespace tervix
