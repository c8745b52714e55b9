/*
 * Wires the recognition objects together and decides when a run starts. RecognitionWatcher listens
 * to two sources: the recognition controller's status reaches follow, and the mail controller's
 * state reaches fetchStatusChanged. Both share _active and _seenFetch, so switching on starts one
 * run and a later fetch starts another when its time differs from the one already seen.
 */
#include "features/recognition/recognition_providers.h"

#include "core/clock.h"
#include "core/http_client_provider.h"
#include "core/root_providers.h"
#include "features/attachments/data/file_vault.h"
#include "features/drawings/data/pdf_drawing_reader.h"
#include "features/mail/mail_providers.h"
#include "features/orders/data/order_repository.h"

#include <QPointer>
#include <QTimer>

namespace tervix {

RecognitionWatcher::RecognitionWatcher(std::shared_ptr<RecognitionController> controller,
                                       LastFetch lastFetch, QObject* parent)
    : QObject(parent), _controller(std::move(controller)), _lastFetch(std::move(lastFetch)) {
    connect(_controller.get(), &RecognitionController::statusChanged, this,
            &RecognitionWatcher::follow);
    // The signal reports later changes; a status that is already active at construction is picked
    // up by this direct call.
    follow();
}

void RecognitionWatcher::follow() {
    const std::optional<RecognitionStatus>& status = _controller->status();
    const bool active = status && status->active();
    // Reacts to the flip between off and on. Other status changes, such as a run beginning or an
    // error, end here and start no further run.
    if (active == _active)
        return;
    _active = active;
    if (!active)
        return;
    // Fetches before this point are covered by the run that starts now.
    _seenFetch = _lastFetch();
    // Never inside the status change that got here.
    QTimer::singleShot(0, this, [controller = _controller] { controller->analyze(); });
}

void RecognitionWatcher::fetchStatusChanged() {
    if (!_active)
        return;
    const std::optional<QDateTime> fetched = _lastFetch();
    // State changes for other reasons carry the same fetch time. With 10:00 seen, another change
    // at 10:00 does nothing, while 10:15 starts a run and becomes the seen time.
    if (!fetched || fetched == _seenFetch)
        return;
    _seenFetch = fetched;
    _controller->analyze();
}

const Provider<std::shared_ptr<MailAnalyzer>>
    mailAnalyzerProvider(QStringLiteral("mailAnalyzerProvider"), [](Ref& ref) {
        return std::make_shared<MailAnalyzer>(
            ref.watch(databaseProvider), ref.watch(fileVaultProvider),
            ref.watch(orderRepositoryProvider), ref.watch(clockProvider),
            ref.watch(drawingReaderProvider));
    });

const Provider<std::shared_ptr<RecognitionController>>
    recognitionControllerProvider(QStringLiteral("recognitionControllerProvider"), [](Ref& ref) {
        // The factory below captures this shared pointer, which keeps the HTTP client alive as
        // long as the controller holds the factory.
        std::shared_ptr<QNetworkAccessManager> http = ref.watch(httpClientProvider);
        return std::make_shared<RecognitionController>(
            ref.watch(databaseProvider), ref.watch(productInfoProvider).serverUrl,
            ref.watch(secretStoreProvider), ref.watch(mailAnalyzerProvider),
            [http](const QString& serverUrl, const QString& token) {
                return ServerRecognizer(http, serverUri(serverUrl), token);
            });
    });

const Provider<std::monostate>
    recognitionWatcherProvider(QStringLiteral("recognitionWatcherProvider"), [](Ref& ref) {
        std::shared_ptr<MailController> mail = ref.watch(mailControllerProvider);
        // Held weakly so that the watcher's callback does not prolong the mail controller's life;
        // once that is gone, the callback reports no fetch.
        const std::weak_ptr<MailController> weak = mail;
        auto* watcher = new RecognitionWatcher(
            ref.watch(recognitionControllerProvider), [weak]() -> std::optional<QDateTime> {
                const std::shared_ptr<MailController> controller = weak.lock();
                const MailStatus* status = controller ? controller->status() : nullptr;
                return status ? status->lastFetch : std::nullopt;
            });
        QObject::connect(mail.get(), &MailController::stateChanged, watcher,
                         &RecognitionWatcher::fetchStatusChanged);
        // The watcher has no parent, so disposing the provider has to delete it. The guard turns
        // null if it was destroyed before, and deleting null does nothing.
        QPointer<RecognitionWatcher> guard(watcher);
        ref.onDispose([guard] { delete guard.data(); });
        return std::monostate();
    });

} // namespace tervix
