/*
 * Builds the objects that turn changes elsewhere in the program into notifications, and ties their
 * lifetime to one provider value. Table changes drive the mail notices, loaded orders drive the
 * schedule notices, and error texts pass through an ErrorFollower to the problem notices. A timer
 * repeats the checks whose result depends on the time of day and not just on a signal. All of
 * these feed the same centre, which also answers the phones' call for what they missed.
 */
#include "features/notifications/notification_watcher_provider.h"

#include "core/database/app_database.h"
#include "core/object_continuation.h"
#include "core/root_providers.h"
#include "features/backup/backup_controller.h"
#include "features/backup/backup_providers.h"
#include "features/devices/device_providers.h"
#include "features/devices/link/link_exception.h"
#include "features/mail/mail_providers.h"
#include "features/notifications/data/notification_watchers.h"
#include "features/notifications/notification_providers.h"
#include "features/orders/data/order_repository.h"
#include "features/recognition/recognition_providers.h"
#include "features/schedule/data/reminder_providers.h"

#include <QPointer>
#include <QTimer>

namespace tervix {

namespace {

// Calls report with each new value of an error text (not with the one it has at the start).
class ErrorFollower : public QObject {
public:
    // The starting error is read here, so one that already exists when the watcher starts is not
    // reported. _last is initialised by calling _current and must stay declared after it, since
    // members are initialised in declaration order.
    ErrorFollower(std::function<std::optional<QString>()> current,
                  std::function<void(const std::optional<QString>&)> report, QObject* parent)
        : QObject(parent), _current(std::move(current)), _report(std::move(report)),
          _last(_current()) {}

    // Meant to be called on every state signal, however often it comes: repeats of the same text
    // are dropped. Starting from no error, the sequence "A", "A", none, "A" leads to three
    // reports: "A", none and "A" again.
    void changed() {
        std::optional<QString> now = _current();
        if (now == _last)
            return;
        // Stored before reporting, so a report that leads back into changed() finds the new value
        // and does not report it twice.
        _last = now;
        _report(now);
    }

private:
    std::function<std::optional<QString>()> _current;
    std::function<void(const std::optional<QString>&)> _report;
    std::optional<QString> _last;
};

} // namespace

// The seconds convert to 900000 ms without loss, which is the unit the timer takes.
const Provider<std::chrono::milliseconds> notificationCheckIntervalProvider(
    QStringLiteral("notificationCheckIntervalProvider"),
    [](Ref&) -> std::chrono::milliseconds { return std::chrono::seconds(900); });

// The handler holds the centre weakly, because it is registered with the device server and would
// otherwise keep the centre alive as long as the server keeps the handler.
RpcPeer::Handler notificationsSinceHandler(std::weak_ptr<NotificationCenter> center) {
    return [center](const LinkValue& argument) -> QFuture<LinkValue> {
        std::optional<QString> cursor;
        // A text becomes the cursor and null leaves it empty, which asks the centre without a
        // starting point. An empty text is still a text and is passed on as a cursor.
        if (const QString* text = argument.asText())
            cursor = *text;
        else if (!argument.isNull())
            throw LinkArgumentError(QStringLiteral("Kein Text: ") + argument.typeName());
        const std::shared_ptr<NotificationCenter> live = center.lock();
        if (!live)
            throw LinkStateError(QStringLiteral("Die Meldungen sind nicht bereit."));
        return onUi(live->since(cursor)).then([](const QList<AppNotification>& notifications) {
            LinkList list;
            list.reserve(notifications.size());
            for (const AppNotification& notification : notifications)
                list.push_back(notificationLinkValue(notification));
            return LinkValue(std::move(list));
        });
    };
}

// The value itself carries nothing; reading the provider is what starts the watchers. Rebuilding
// it, for example after a watched provider changed, disposes of the old set of objects and makes a
// new one.
const Provider<std::monostate>
    notificationWatcherProvider(QStringLiteral("notificationWatcherProvider"), [](Ref& ref) {
        const std::shared_ptr<NotificationCenter> center = ref.watch(notificationCenterProvider);
        const std::shared_ptr<AppDatabase> db = ref.watch(databaseProvider);
        const Clock clock = ref.watch(clockProvider);
        Scope* scope = &ref.scope();
        // Everything of this watcher hangs on one object, deleted with the provider's value.
        auto* home = new QObject();
        // The guard becomes null if the object is deleted by other means first, and deleting null
        // does nothing. Deleting home also deletes its children, and with them go the timer and
        // the connections that use them as context.
        QPointer<QObject> guard(home);
        ref.onDispose([guard] { delete guard.data(); });

        // The phones fetch what they missed.
        QFuture<std::shared_ptr<DeviceServer>> server = ref.read(deviceServerProvider);
        onUi(server)
            .then(home,
                  [weak = std::weak_ptr<NotificationCenter>(center)](
                      const std::shared_ptr<DeviceServer>& server) {
                      server->handle(QStringLiteral("notifications.since"),
                                     notificationsSinceHandler(weak));
                  })
            .onFailed(home, [] {});

        // New order mails: once now and after every change of the mails table.
        const std::shared_ptr<MailAnalyzer> analyzer = ref.watch(mailAnalyzerProvider);
        auto* mails = new MailNotices(db, center,
                                      {[analyzer] { return analyzer->customerEmails(); },
                                       [analyzer] { return analyzer->knownCustomers(); }},
                                      clock, home);
        // The first check picks up mails that arrived before this connection existed;
        // tablesChanged reports later changes alone.
        mails->check();
        QObject::connect(db.get(), &AppDatabase::tablesChanged, mails,
                         [mails](const QSet<QString>& tables) {
                             // The signal names the tables that changed, and the others are
                             // ignored so that an edit of an order, for instance, does not start a
                             // mail check.
                             if (tables.contains(QStringLiteral("mails")))
                                 mails->check();
                         });

        // The morning summary, whenever the orders have loaded.
        auto* schedule = new ScheduleNotices(db, center, clock, home);
        // Does nothing while the orders are still loading or have no value, so it can be called at
        // any time. It is called by the order listener, by the timer and once directly. The lead
        // days are read anew on each run, so a changed setting counts from the next check on.
        const auto scheduleCheck = [scope, schedule] {
            const AsyncValue<QList<Order>>& orders = scope->read(ordersProvider);
            if (const QList<Order>* list = orders.valueOrNull())
                schedule->check(*list, scope->read(reminderLeadDaysProvider));
        };

        // Problems: each error text as it changes.
        auto* problems = new ProblemNotices(center, clock, home);
        // Makes one follower per source, owned by home. The source travels with each report, so
        // ProblemNotices can tell the errors of the mail fetch, the recognition and the backups
        // apart. A report without a message means the error has gone.
        const auto follow = [problems, home](const QString& source,
                                             std::function<std::optional<QString>()> current) {
            return new ErrorFollower(
                std::move(current),
                [problems, source](const std::optional<QString>& message) {
                    problems->report(source, message);
                },
                home);
        };
        const std::shared_ptr<MailController> mailController = ref.watch(mailControllerProvider);
        ErrorFollower* fetch =
            follow(kMailFetchSource, [weak = std::weak_ptr<MailController>(mailController)] {
                const std::shared_ptr<MailController> controller = weak.lock();
                const MailStatus* status = controller ? controller->status() : nullptr;
                return status ? status->error : std::nullopt;
            });
        // The follower is the context object, so the connection ends when home deletes it and the
        // lambda cannot run with a dead pointer.
        QObject::connect(mailController.get(), &MailController::stateChanged, fetch,
                         [fetch] { fetch->changed(); });
        const std::shared_ptr<RecognitionController> recognition =
            ref.watch(recognitionControllerProvider);
        ErrorFollower* recognising =
            follow(kRecognitionSource, [weak = std::weak_ptr<RecognitionController>(recognition)] {
                // Follows the same rule as the mail fetch: no controller or no status reads as no
                // error, so the first status that carries one is reported as a change.
                const std::shared_ptr<RecognitionController> controller = weak.lock();
                if (!controller || !controller->status())
                    return std::optional<QString>();
                return controller->status()->error;
            });
        QObject::connect(recognition.get(), &RecognitionController::statusChanged, recognising,
                         [recognising] { recognising->changed(); });

        // Backups: the last error as it changes, and whether none succeeded for too long.
        const std::shared_ptr<BackupController> backup = ref.watch(backupControllerProvider);
        const std::weak_ptr<BackupController> weakBackup = backup;
        // Gives null until the backup state has loaded. Both users below test for that, so an
        // unloaded state neither reports an error nor counts as an overdue backup.
        const auto backupState = [weakBackup]() -> const BackupState* {
            const std::shared_ptr<BackupController> controller = weakBackup.lock();
            return controller ? controller->state().valueOrNull() : nullptr;
        };
        ErrorFollower* backups = follow(kBackupSource, [backupState] {
            const BackupState* state = backupState();
            return state ? state->lastError : std::nullopt;
        });
        QObject::connect(backup.get(), &BackupController::stateChanged, backups,
                         [backups] { backups->changed(); });
        // Has a source of its own, separate from the last error, so an overdue backup and a failed
        // one are reported independently. Being overdue comes from time passing without any
        // signal, which is why this check runs on the timer.
        const auto backupCheck = [backupState, problems, clock] {
            if (const BackupState* state = backupState())
                problems->report(kBackupOverdueSource, backupOverdueMessage(*state, clock()),
                                 kBackupOverdueTitle);
        };

        // Reading the orders here also makes sure their first load is told to the listener.
        scope->listen(ordersProvider, home, scheduleCheck);
        // Covers orders that were already loaded before the listener was attached.
        scheduleCheck();
        auto* timer = new QTimer(home);
        timer->setInterval(ref.read(notificationCheckIntervalProvider));
        QObject::connect(timer, &QTimer::timeout, home, [scheduleCheck, backupCheck] {
            scheduleCheck();
            backupCheck();
        });
        timer->start();
        // Runs once at the start, since the timer first fires after a whole interval, 15 minutes
        // by default.
        backupCheck();
        return std::monostate();
    });

} // namespace tervix
