#pragma once

// The three watchers that decide when a notification is due and post it through the centre:
// newly recognised order mails, the morning summary of due orders, and problems of the mail
// fetch, the recognition and the backups. Everything runs on the UI thread.

#include "core/clock.h"
#include "core/database/app_database.h"
#include "features/backup/domain/backup_state.h"
#include "features/notifications/data/notification_center.h"
#include "features/orders/domain/order.h"
#include "features/recognition/domain/order_suggestion.h"
#include "features/recognition/domain/recognition.h"

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace tervix {

// Meta keys of the watchers.
inline const QString kNotificationsMailsUntilKey = QStringLiteral("notifications_mails_until");
inline const QString kNotificationsScheduleOnKey = QStringLiteral("notifications_schedule_on");

// The body of an order mail's notification: the customer, " – " and what the recognition named
// ("Teile im Anhang", the only part's name, or the count and " Teile").
QString mailNoticeBody(const QString& customer, const Recognition& recognition);

// The message of the backup check: "Seit mehr als 3 Tagen gab es keine Datensicherung." while
// the backups are overdue and the last run did not fail (a failure is a problem of its own);
// none otherwise, which clears the source.
std::optional<QString> backupOverdueMessage(const BackupState& state, const QDateTime& now);

// A notification for each mail that the recognition found to be an order or an inquiry since
// the stored mark. Mails recognised before the first pass are never notified; the mark moves on
// also when the kind is switched off, so switching it on does not bring old mails back.
class MailNotices : public QObject {
    Q_OBJECT
public:
    // The archive's customers as the recognition matches them.
    struct Customers {
        std::function<QFuture<CustomerAddresses>()> addresses;
        std::function<QFuture<QStringList>()> names;
    };

    MailNotices(std::shared_ptr<AppDatabase> db, std::shared_ptr<NotificationCenter> center,
                Customers customers, Clock clock, QObject* parent = nullptr);

    // Runs a pass; while one runs, gives that pass and makes exactly one more afterwards,
    // however many checks were asked for meanwhile. A failed pass fails its future.
    QFuture<void> check();
    // Passes started so far.
    int passes() const { return _passes; }

private:
    QFuture<void> pass();

    std::shared_ptr<AppDatabase> _db;
    std::shared_ptr<NotificationCenter> _center;
    Customers _customers;
    Clock _clock;
    std::optional<QFuture<void>> _running;
    bool _again = false;
    int _passes = 0;
};

// Once a day, from 7 o'clock on, the summary of overdue and soon-due orders. A day on which
// nothing is due counts as done as well.
class ScheduleNotices : public QObject {
    Q_OBJECT
public:
    ScheduleNotices(std::shared_ptr<AppDatabase> db, std::shared_ptr<NotificationCenter> center,
                    Clock clock, QObject* parent = nullptr);

    // A check while another is under way gives that one: the first marks the day, so the
    // second could only find it done.
    QFuture<void> check(const QList<Order>& orders, int leadDays);

private:
    std::shared_ptr<AppDatabase> _db;
    std::shared_ptr<NotificationCenter> _center;
    Clock _clock;
    std::optional<QFuture<void>> _running;
};

// A notification when a source reports a problem; the same message of the same source is not
// repeated within 12 hours. Kept in memory only.
class ProblemNotices : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kQuietSeconds = 12 * 3600;

    ProblemNotices(std::shared_ptr<NotificationCenter> center, Clock clock,
                   QObject* parent = nullptr);

    // No message clears the source, so its next message posts at once. The title is the
    // source and " klappt nicht" unless one is given.
    QFuture<void> report(const QString& source, const std::optional<QString>& message,
                         const std::optional<QString>& title = std::nullopt);

private:
    struct Last {
        QDateTime at;
        QString message;
    };

    std::shared_ptr<NotificationCenter> _center;
    Clock _clock;
    QHash<QString, Last> _last;
};

} // namespace tervix
