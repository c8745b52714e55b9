/*
 * Decides when mails, due orders and problems deserve a notification, and posts it through the
 * centre. The mail and schedule watchers remember their progress in the meta table, one as a time
 * and one as a day, while the problem watcher compares with the last report in memory. Their work
 * is a chain of asynchronous steps that share one promise: andThen carries a failure from any step
 * to it, and the last step finishes it. The order of mark and post differs: mails move their mark
 * after the posts, the schedule marks its day before them.
 */
#include "features/notifications/data/notification_watchers.h"

#include "core/database/date_time_codec.h"
#include "core/formatting.h"
#include "core/object_continuation.h"
#include "features/schedule/domain/schedule.h"

#include <QPromise>
#include <algorithm>
#include <type_traits>

namespace tervix {

namespace {

using Done = std::shared_ptr<QPromise<void>>;

// The promise is shared because several continuations hold it and the one that ends the chain
// finishes it.
Done started() {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    return promise;
}

QFuture<void> finished() {
    QPromise<void> promise;
    promise.start();
    promise.finish();
    return promise.future();
}

// Runs next with the value of future on context's thread; a failure of the future or of next
// fails done instead.
template <typename T, typename F>
void andThen(QFuture<T> future, QObject* context, const Done& done, F next) {
    // The continuation takes the future and not its value, so it also runs after a failure, and
    // reading the result rethrows the error inside the try. Success does not finish done: next has
    // to finish it or pass it on to a further andThen.
    onUi(future).then(context, [done, next = std::move(next)](QFuture<T> result) mutable {
        try {
            if constexpr (std::is_void_v<T>) {
                result.waitForFinished();
                next();
            } else {
                next(result.result());
            }
        } catch (...) {
            done->setException(std::current_exception());
            done->finish();
        }
    });
}

// The mark is kept as every time in the meta table is: ISO-8601 text of the local time with
// milliseconds and without a zone (a phone reads it in this form).
QString markText(const QDateTime& at) {
    return at.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

// A stored mark: a text without a zone is local time; the UTC form with "Z" that earlier
// versions wrote still reads as the instant it names. Anything else counts as no mark.
std::optional<QDateTime> readMark(const std::optional<QString>& stored) {
    if (!stored)
        return std::nullopt;
    const QDateTime iso = QDateTime::fromString(stored->trimmed(), Qt::ISODateWithMs);
    if (!iso.isValid())
        return std::nullopt;
    return iso.toLocalTime();
}

// The columns are copied out of the row because the mails are still needed in later steps, after
// the query result is gone.
struct RecognisedMail {
    QDateTime analyzedAt;
    QString fromAddress;
    std::optional<QString> fromName;
    std::optional<QString> analysis;
};

std::optional<Recognition> readRecognition(const std::optional<QString>& text) {
    if (!text)
        return std::nullopt;
    // Without exceptions the parser gives a discarded value for broken text, so a mail with such
    // an analysis is skipped and the pass goes on.
    const nlohmann::ordered_json json =
        nlohmann::ordered_json::parse(text->toStdString(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    return Recognition::fromJson(json);
}

// Posts the notices of mails[index…] one after the other, then runs whenAll.
void postEach(QObject* context, const std::shared_ptr<NotificationCenter>& center,
              const std::shared_ptr<const QList<RecognisedMail>>& mails, qsizetype index,
              const CustomerAddresses& addresses, const QStringList& names, const Done& done,
              const std::function<void()>& whenAll) {
    // Mails without a notice are passed over in the loop; the first with one is posted, and its
    // continuation resumes behind it. With other, order, other, index 1 is posted, the walk
    // resumes at 2, skips it and reaches whenAll.
    for (; index < mails->size(); ++index) {
        const RecognisedMail& mail = mails->at(index);
        const std::optional<Recognition> recognition = readRecognition(mail.analysis);
        if (!recognition || recognition->kind == MailKind::other)
            continue;
        const QString customer =
            customerFor(addresses, names, recognition->customer, mail.fromAddress, mail.fromName);
        // A failed post fails done and ends the walk without whenAll. A switched-off kind is no
        // failure: the post gives none and the walk goes on.
        andThen(center->post(QStringLiteral("Neue ") + mailKindLabel(recognition->kind),
                             mailNoticeBody(customer, *recognition), NotificationKind::orders,
                             NotificationTarget::inbox),
                context, done, [=](const std::optional<AppNotification>&) {
                    // The captures are copies, since the references passed to this call are no
                    // longer valid when the post has ended.
                    postEach(context, center, mails, index + 1, addresses, names, done, whenAll);
                });
        return;
    }
    whenAll();
}

} // namespace

// A customer "Muster" with three items gives "Muster – 3 Teile"; with one item its part name
// stands in place of the count.
QString mailNoticeBody(const QString& customer, const Recognition& recognition) {
    QString parts;
    if (recognition.items.isEmpty())
        parts = QStringLiteral("Teile im Anhang");
    else if (recognition.items.size() == 1)
        parts = recognition.items.first().partName;
    else
        parts = QString::number(recognition.items.size()) + QStringLiteral(" Teile");
    return customer + QStringLiteral(" – ") + parts;
}

std::optional<QString> backupOverdueMessage(const BackupState& state, const QDateTime& now) {
    if (state.health(now) != BackupHealth::overdue || state.lastError)
        return std::nullopt;
    return QStringLiteral("Seit mehr als 3 Tagen gab es keine Datensicherung.");
}

MailNotices::MailNotices(std::shared_ptr<AppDatabase> db,
                         std::shared_ptr<NotificationCenter> center, Customers customers,
                         Clock clock, QObject* parent)
    : QObject(parent), _db(std::move(db)), _center(std::move(center)),
      _customers(std::move(customers)), _clock(std::move(clock)) {}

// Callers during a pass share its future, while the extra pass that _again asks for has no future
// of its own to give them. Three checks during one pass therefore lead to two passes in all.
QFuture<void> MailNotices::check() {
    if (_running) {
        _again = true;
        return *_running;
    }
    Done done = started();
    _running = done->future();
    onUi(pass()).then(this, [this, done](QFuture<void> result) {
        // Cleared before done finishes, so a check made in reaction to the result starts a new
        // pass and does not get the finished one.
        _running.reset();
        try {
            // The future has already ended; the call is there to rethrow its error, which is then
            // passed on to done.
            result.waitForFinished();
        } catch (...) {
            done->setException(std::current_exception());
        }
        done->finish();
        // The flag is cleared first, so the extra pass is followed by another only if a check
        // comes in while it runs.
        if (_again) {
            _again = false;
            check();
        }
    });
    return done->future();
}

// Reads the mark, selects the mails after it, loads the customers, posts, and writes the new mark
// last. When a step before that fails, the old mark stays and the next pass begins from it again.
QFuture<void> MailNotices::pass() {
    ++_passes;
    Done done = started();
    andThen(
        _db->getMeta(kNotificationsMailsUntilKey), this, done,
        [this, done](const std::optional<QString>& stored) {
            const std::optional<QDateTime> mark = readMark(stored);
            if (!mark) {
                // First pass: what was recognised before it is never notified.
                andThen(_db->setMeta(kNotificationsMailsUntilKey, markText(_clock())), this, done,
                        [done] { done->finish(); });
                return;
            }
            // The stored times carry their own offsets, so the text comparison is only a
            // coarse filter (a day wider than needed); the times themselves decide.
            const QString from = encodeDateTime(mark->addSecs(-86400).toUTC());
            andThen(
                _db->select(
                    QStringLiteral("SELECT from_address, from_name, analysis, analyzed_at "
                                   "FROM mails WHERE deleted_at IS NULL AND analysis_state = ? "
                                   "AND analyzed_at > ? ORDER BY analyzed_at"),
                    {QStringLiteral("done"), from}),
                this, done, [this, done, mark = *mark](const SqlRows& rows) {
                    auto mails = std::make_shared<QList<RecognisedMail>>();
                    for (const SqlRow& row : rows) {
                        const std::optional<QDateTime> at =
                            decodeDateTime(row.value(QStringLiteral("analyzed_at")).toString());
                        // A mail at exactly the mark was covered by the pass that set it, so only
                        // later ones count.
                        if (!at || *at <= mark)
                            continue;
                        // NULL becomes none, so that an absent name or analysis stays distinct
                        // from an empty text.
                        const QVariant name = row.value(QStringLiteral("from_name"));
                        const QVariant analysis = row.value(QStringLiteral("analysis"));
                        mails->append(
                            {*at, row.value(QStringLiteral("from_address")).toString(),
                             name.isNull() ? std::nullopt : std::optional<QString>(name.toString()),
                             analysis.isNull() ? std::nullopt
                                               : std::optional<QString>(analysis.toString())});
                    }
                    // With no new mail the mark stays as it is and the customers are not loaded.
                    if (mails->isEmpty()) {
                        done->finish();
                        return;
                    }
                    // The query sorted by text, which is not the order of time when offsets
                    // differ: 01:00+02:00 is an hour and a half earlier than 00:30Z of the same
                    // date but sorts after it. The last element must be the latest, because it
                    // becomes the mark.
                    std::stable_sort(mails->begin(), mails->end(),
                                     [](const RecognisedMail& a, const RecognisedMail& b) {
                                         return a.analyzedAt < b.analyzedAt;
                                     });
                    andThen(_customers.addresses(), this, done,
                            [this, done, mails](const CustomerAddresses& addresses) {
                                andThen(_customers.names(), this, done,
                                        [this, done, mails, addresses](const QStringList& names) {
                                            // The last mail counts even if it gets no notice, so
                                            // mails of the kind other move the mark too.
                                            const QString until =
                                                markText(mails->last().analyzedAt);
                                            postEach(
                                                this, _center, mails, 0, addresses, names, done,
                                                [this, done, until] {
                                                    // Reached only when every post has ended without an
                                                    // error.
                                                    andThen(_db->setMeta(
                                                                kNotificationsMailsUntilKey, until),
                                                            this, done, [done] { done->finish(); });
                                                });
                                        });
                            });
                });
        });
    return done->future();
}

ScheduleNotices::ScheduleNotices(std::shared_ptr<AppDatabase> db,
                                 std::shared_ptr<NotificationCenter> center, Clock clock,
                                 QObject* parent)
    : QObject(parent), _db(std::move(db)), _center(std::move(center)), _clock(std::move(clock)) {}

QFuture<void> ScheduleNotices::check(const QList<Order>& orders, int leadDays) {
    if (_running)
        return *_running;
    // One reading of the clock serves the hour, the day and the summary, so they cannot fall on
    // different sides of midnight.
    const QDateTime now = _clock();
    // At 06:59 nothing is marked, so a check from 07:00 on can still post for this day.
    if (now.time().hour() < 7)
        return finished();
    const QString today = isoDate(now);
    Done done = started();
    // Set before the first step, so a check that comes while the day is being read gets this
    // future.
    _running = done->future();
    andThen(_db->getMeta(kNotificationsScheduleOnKey), this, done,
            [this, done, today, now, orders, leadDays](const std::optional<QString>& on) {
                // A missing value is never equal to today, so the very first check goes on.
                if (on == today) {
                    done->finish();
                    return;
                }
                // The day is marked before anything is posted: a failed post is not repeated.
                andThen(
                    _db->setMeta(kNotificationsScheduleOnKey, today), this, done,
                    [this, done, now, orders, leadDays] {
                        const ReminderSummary summary = ReminderSummary::of(orders, now, leadDays);
                        if (summary.isEmpty()) {
                            done->finish();
                            return;
                        }
                        andThen(_center->post(QStringLiteral("Termine"), summary.describe(leadDays),
                                              NotificationKind::schedule,
                                              NotificationTarget::schedule),
                                this, done,
                                [done](const std::optional<AppNotification>&) { done->finish(); });
                    });
            });
    QFuture<void> future = done->future();
    // Taking the future and not a value lets this run after a failure as well; otherwise _running
    // would stay set and later checks would get the failed future.
    onUi(future).then(this, [this](QFuture<void>) { _running.reset(); });
    return future;
}

ProblemNotices::ProblemNotices(std::shared_ptr<NotificationCenter> center, Clock clock,
                               QObject* parent)
    : QObject(parent), _center(std::move(center)), _clock(std::move(clock)) {}

// The quiet time runs from the last message passed on, as a suppressed report does not renew it.
// The same message at 08:00, 14:00 and 20:00 is posted at 08:00 and again at 20:00, when the full
// 12 hours are over. Only one message is remembered for each source, so A, B, A in a row posts
// three times.
QFuture<void> ProblemNotices::report(const QString& source, const std::optional<QString>& message,
                                     const std::optional<QString>& title) {
    if (!message) {
        _last.remove(source);
        return finished();
    }
    const QDateTime now = _clock();
    const auto last = _last.constFind(source);
    if (last != _last.constEnd() && last->message == *message &&
        last->at.secsTo(now) < kQuietSeconds)
        return finished();
    // Noted before the post has ended, so a repeat during the post is already quiet. A post that
    // fails or whose kind is switched off starts the quiet time too.
    _last.insert(source, Last{now, *message});
    // The last step drops the posted notification to give a plain future; an error of the post
    // passes through to the caller.
    return onUi(_center->post(title.value_or(source + QStringLiteral(" klappt nicht")), *message,
                              NotificationKind::problems, NotificationTarget::settings))
        .then([](const std::optional<AppNotification>&) {});
}

} // namespace tervix
