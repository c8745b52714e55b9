/*
 * Stores the recent notifications and the switched-off kinds as text under two meta keys and makes
 * new notifications through a queue of jobs. A job reads the switched-off kinds, then the recent
 * list, writes the list back with the new entry at its end, and only then shows the notification
 * and hands it on. Each of these steps is asynchronous, so a job counts as running until its last
 * step has ended, and the next one starts from there. The reading calls do not wait for the queue
 * and see the text that is stored at that moment.
 */
#include "features/notifications/data/notification_center.h"

#include "core/object_continuation.h"
#include "core/uuid_v7.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <memory>

namespace tervix {

namespace {

template <typename T> QFuture<T> ready(T value) {
    QPromise<T> promise;
    promise.start();
    promise.addResult(std::move(value));
    promise.finish();
    return promise.future();
}

// Only the text of the error survives: callers of post and setSwitchedOff get a
// std::runtime_error, whichever std::exception type the meta function raised.
template <typename T> void fail(const std::shared_ptr<QPromise<T>>& promise, const QString& what) {
    promise->setException(std::make_exception_ptr(std::runtime_error(what.toStdString())));
    promise->finish();
}

} // namespace

NotificationCenter::NotificationCenter(NotificationMeta meta, Clock clock, Show show, Show onPosted,
                                       QObject* parent)
    : QObject(parent), _meta(std::move(meta)), _clock(std::move(clock)), _show(std::move(show)),
      _onPosted(std::move(onPosted)) {}

// Text that is no JSON array gives an empty list. An element that fromJson gives as none is
// skipped alone, but a NotificationTypeError drops the whole list, entries already read included.
QList<AppNotification> NotificationCenter::readRecent(const std::optional<QString>& stored,
                                                      const QDateTime& cutoff) {
    if (!stored)
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(stored->toUtf8());
    if (!document.isArray())
        return {};
    QList<AppNotification> kept;
    try {
        for (const QJsonValue& element : document.array()) {
            const std::optional<AppNotification> notification = AppNotification::fromJson(element);
            // Strictly after the cutoff: an entry exactly 24 hours old is gone when recent asks.
            if (notification && notification->at > cutoff)
                kept.append(*notification);
        }
    } catch (const NotificationTypeError&) {
        return {};
    }
    return kept;
}

QString NotificationCenter::recentText(const QList<AppNotification>& kept) {
    // Each map with its keys in the order of toJson.
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const AppNotification& n : kept)
        array.push_back(n.toJsonValue());
    // Indent -1 keeps the text on one line and false leaves umlauts unescaped. With replace,
    // invalid UTF-8 becomes the replacement character; the default handler would throw and fail
    // the post.
    return QString::fromStdString(
        array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

QList<NotificationKind> NotificationCenter::readSwitchedOff(const std::optional<QString>& stored) {
    QList<NotificationKind> off;
    // Names that are not known and repeated kinds are left out, so the result holds a kind at most
    // once, in the order of the text.
    for (const QString& part : stored.value_or(QString()).split(QLatin1Char(',')))
        if (const std::optional<NotificationKind> kind = notificationKindByName(part);
            kind && !off.contains(*kind))
            off.append(*kind);
    return off;
}

QFuture<QList<AppNotification>> NotificationCenter::recent() {
    // The cutoff is fixed before the read starts, so a slow read does not shorten the day.
    const QDateTime cutoff = _clock().addSecs(-86400);
    return onUi(_meta.get(kNotificationsRecentKey))
        .then(this, [cutoff](const std::optional<QString>& stored) {
            return readRecent(stored, cutoff);
        });
}

QFuture<QList<AppNotification>> NotificationCenter::since(const std::optional<QString>& cursor) {
    return onUi(recent()).then(this, [cursor](const QList<AppNotification>& list) {
        // The list is oldest first because post appends, so the last entry is the newest.
        if (!cursor)
            return list.isEmpty() ? QList<AppNotification>{} : QList<AppNotification>{list.last()};
        QList<AppNotification> newer;
        // Version 7 ids begin with their time, so text order follows the order of creation.
        // Because the cursor is compared and not looked up, it still works after its own entry has
        // dropped out of the list.
        for (const AppNotification& n : list)
            if (QString::compare(n.id, *cursor, Qt::CaseSensitive) > 0)
                newer.append(n);
        return newer;
    });
}

QFuture<QList<NotificationKind>> NotificationCenter::switchedOff() {
    return onUi(_meta.get(kNotificationsOffKey))
        .then(this, [](const std::optional<QString>& stored) { return readSwitchedOff(stored); });
}

QFuture<void> NotificationCenter::setSwitchedOff(NotificationKind kind, bool off) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    onUi(switchedOff())
        .then(this,
              [this, kind, off, promise](QList<NotificationKind> kinds) {
                  // Removing before appending keeps the kind single: with A and B stored,
                  // switching A off again stores B,A. Switching it on just leaves it out.
                  kinds.removeAll(kind);
                  if (off)
                      kinds.append(kind);
                  QStringList names;
                  for (NotificationKind k : kinds)
                      names.append(notificationKindName(k));
                  // With nothing switched off the key is removed, which readSwitchedOff reads as
                  // an empty list. Names it could not read are dropped by this write.
                  QFuture<void> write = kinds.isEmpty() ? _meta.remove(kNotificationsOffKey)
                                                        : _meta.set(kNotificationsOffKey,
                                                                    names.join(QLatin1Char(',')));
                  onUi(write)
                      .then(this, [promise] { promise->finish(); })
                      .onFailed(this, [promise](const std::exception& e) {
                          fail(promise, QString::fromUtf8(e.what()));
                      });
              })
        .onFailed(this, [promise](const std::exception& e) {
            fail(promise, QString::fromUtf8(e.what()));
        });
    return promise->future();
}

QFuture<std::optional<AppNotification>> NotificationCenter::post(const QString& title,
                                                                 const QString& body,
                                                                 NotificationKind kind,
                                                                 NotificationTarget target) {
    auto promise = std::make_shared<QPromise<std::optional<AppNotification>>>();
    promise->start();
    // Two promises with different readers: promise carries the result or the error to the caller,
    // step only tells runNext that the job is over. The captures are copies because the job runs
    // after post has returned.
    _queue.push_back([this, title, body, kind, target, promise]() -> QFuture<void> {
        auto step = std::make_shared<QPromise<void>>();
        step->start();
        // The error goes to the caller alone; step finishes normally so that the queue moves on to
        // the next job.
        const auto failed = [promise, step](const std::exception& e) {
            fail(promise, QString::fromUtf8(e.what()));
            step->finish();
        };
        onUi(switchedOff())
            .then(this,
                  [=, this](const QList<NotificationKind>& off) {
                      // The switch is read when the job runs, not when post is called, so a change
                      // stored while the post waited in the queue counts.
                      if (off.contains(kind)) {
                          promise->addResult(std::nullopt);
                          promise->finish();
                          step->finish();
                          return;
                      }
                      // Id and time are taken inside the job, so they follow the order of the list
                      // even when several posts have been waiting.
                      const AppNotification notification{newUuidV7(), kind,     title,
                                                         body,        _clock(), target};
                      onUi(recent())
                          .then(this,
                                [=, this](QList<AppNotification> kept) {
                                    kept.append(notification);
                                    // With 50 entries kept, the new one makes 51 and the oldest
                                    // goes. Entries older than a day were already left out by
                                    // recent, so this write also clears them from the store.
                                    while (kept.size() > kNotificationsKept)
                                        kept.removeFirst();
                                    const QString text = recentText(kept);
                                    onUi(_meta.set(kNotificationsRecentKey, text))
                                        .then(this,
                                              [=, this] {
                                                  const auto done = [=] {
                                                      promise->addResult(notification);
                                                      promise->finish();
                                                      step->finish();
                                                  };
                                                  // Showing and sending fail quietly:
                                                  // the notification is kept either
                                                  // way.
                                                  onUi(_show(notification))
                                                      .onFailed(this, [] {})
                                                      .then(this, [=, this] {
                                                          // This runs after a failed show too, as the onFailed
                                                          // before it turns the failure into a normal end;
                                                          // done is reached the same way after _onPosted.
                                                          onUi(_onPosted(notification))
                                                              .onFailed(this, [] {})
                                                              .then(this, done);
                                                      });
                                              })
                                        .onFailed(this, failed);
                                })
                          .onFailed(this, failed);
                  })
            .onFailed(this, failed);
        return step->future();
    });
    // A job under way calls runNext itself when it ends, so a second start here would let two jobs
    // overlap.
    if (!_running)
        runNext();
    return promise->future();
}

void NotificationCenter::runNext() {
    if (_queue.empty()) {
        _running = false;
        return;
    }
    _running = true;
    // The job is destroyed when this function returns, usually before its steps have ended, so
    // those steps must hold copies of what they use and not refer to the job's captures.
    std::function<QFuture<void>()> job = std::move(_queue.front());
    _queue.pop_front();
    // This continuation is skipped when the job's future fails, and the queue would then stand
    // still with _running set. Jobs therefore have to finish their step without an exception.
    onUi(job()).then(this, [this] { runNext(); });
}

} // namespace tervix
