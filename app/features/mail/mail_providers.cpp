/*
 * Connects the mail feature to the app through providers. Some build the inbox, the connector and
 * the controller; two others turn watched database queries into provider state, with each change
 * signal writing the new value into the scope. A watcher listens to the controller's status and
 * runs the timers that call its fetch. The watcher and the signal contexts have no parent object,
 * so the onDispose callbacks delete them.
 */
#include "features/mail/mail_providers.h"

#include "core/database/app_database.h"
#include "core/root_providers.h"
#include "features/attachments/data/file_vault.h"

#include <QPointer>
#include <QTimer>

namespace tervix {

namespace {

// Fetches on the schedule while the status has an account (while it reloads, its last known
// value counts); a change between account and none starts or stops both timers.
class MailWatcher : public QObject {
public:
    MailWatcher(std::shared_ptr<MailController> controller, MailSchedule schedule)
        : _controller(std::move(controller)), _schedule(schedule) {
        // Fires once after connecting, while the other timer keeps repeating.
        _first.setSingleShot(true);
        connect(&_first, &QTimer::timeout, this, [this] { _controller->fetch(); });
        connect(&_every, &QTimer::timeout, this, [this] { _controller->fetch(); });
        connect(_controller.get(), &MailController::stateChanged, this, &MailWatcher::follow);
        // Connecting to the signal does not report the status that is already there, so it is
        // taken over once by hand.
        follow();
    }

private:
    void follow() {
        const MailStatus* status = _controller->status();
        // Loading without a known value says nothing about the account, so the timers stay as they
        // are.
        if (!status && _controller->state().isLoading())
            return;
        const bool connected = status && status->account;
        // Status changes that leave the connection as it was end here. Starting a running timer
        // again would reset it, and frequent changes could keep pushing the next fetch back.
        if (connected == _connected)
            return;
        _connected = connected;
        _first.stop();
        _every.stop();
        if (!connected)
            return;
        // Both timers start counting now, so the first repeated fetch is due one full interval
        // after connecting, not after the first fetch.
        _first.start(_schedule.first);
        _every.start(_schedule.every);
    }

    std::shared_ptr<MailController> _controller;
    MailSchedule _schedule;
    QTimer _first;
    QTimer _every;
    // Starts as false, so an initial status without an account changes nothing.
    bool _connected = false;
};

} // namespace

const Provider<std::shared_ptr<MailInbox>>
    mailInboxProvider(QStringLiteral("mailInboxProvider"), [](Ref& ref) {
        return std::make_shared<MailInbox>(ref.watch(databaseProvider),
                                           ref.watch(fileVaultProvider), ref.watch(clockProvider));
    });

const Provider<std::shared_ptr<MailConnector>> mailConnectorProvider(
    QStringLiteral("mailConnectorProvider"),
    [](Ref&) -> std::shared_ptr<MailConnector> { return std::make_shared<ImapMailConnector>(); });

const Provider<std::shared_ptr<MailController>>
    mailControllerProvider(QStringLiteral("mailControllerProvider"), [](Ref& ref) {
        return std::make_shared<MailController>(
            ref.watch(mailInboxProvider), ref.watch(mailConnectorProvider),
            ref.watch(secretStoreProvider), ref.watch(clockProvider));
    });

const Provider<MailSchedule> mailScheduleProvider(QStringLiteral("mailScheduleProvider"),
                                                  [](Ref&) { return MailSchedule(); });

const Provider<std::monostate>
    mailWatcherProvider(QStringLiteral("mailWatcherProvider"), [](Ref& ref) {
        auto* watcher =
            new MailWatcher(ref.watch(mailControllerProvider), ref.watch(mailScheduleProvider));
        // The guard turns null if the watcher is destroyed earlier, and deleting null does
        // nothing.
        QPointer<MailWatcher> guard(watcher);
        ref.onDispose([guard] { delete guard.data(); });
        // The value is empty; the provider is read for its effect, which is a running watcher.
        return std::monostate();
    });

const Provider<AsyncValue<QList<InboxMail>>> inboxMailsProvider(
    QStringLiteral("inboxMailsProvider"), [](Ref& ref) -> AsyncValue<QList<InboxMail>> {
        const std::shared_ptr<MailInbox>& inbox = ref.watch(mailInboxProvider);
        // Light rows: the inbox screens read a mail's text when it is opened or searched.
        std::shared_ptr<WatchedQuery<QList<InboxMail>>> watch = inbox->watchMailList();
        Scope* scope = &ref.scope();
        // Receiver of both connections: deleting it cuts them together, so no handler writes to
        // the scope after disposal.
        auto* context = new QObject();
        QObject::connect(
            watch.get(), &WatchedQueryBase::changed, context, [scope, raw = watch.get()] {
                // The handler captures a raw pointer because a shared one, stored in a connection
                // of the query itself, would keep the query alive. It dereferences value(), so it
                // relies on a value being there whenever changed arrives.
                scope->set(inboxMailsProvider, AsyncValue<QList<InboxMail>>::data(*raw->value()));
            });
        QObject::connect(
            watch.get(), &WatchedQueryBase::failed, context, [scope](const QString& message) {
                scope->set(inboxMailsProvider, AsyncValue<QList<InboxMail>>::error(message));
            });
        QPointer<QObject> guard(context);
        // The captured watch keeps the query alive for as long as this callback exists; without it
        // the query could end with this function.
        ref.onDispose([guard, watch] { delete guard.data(); });
        // A value that is already there is returned at once; otherwise the state is loading until
        // one of the signals arrives.
        if (watch->value())
            return AsyncValue<QList<InboxMail>>::data(*watch->value());
        return AsyncValue<QList<InboxMail>>::loading();
    });

// Counted in the database, so the shell's badge does not load the mails: the same number as the
// open mails of the list (the mails that are not deleted), 0 until the first count is there.
const Provider<int> openMailCountProvider(QStringLiteral("openMailCountProvider"), [](Ref& ref) {
    const std::shared_ptr<MailInbox>& inbox = ref.watch(mailInboxProvider);
    std::shared_ptr<WatchedQuery<int>> watch = inbox->watchOpenCount();
    Scope* scope = &ref.scope();
    auto* context = new QObject();
    QObject::connect(watch.get(), &WatchedQueryBase::changed, context, [scope, raw = watch.get()] {
        // Many changes to the mails leave the count as it was. If it was 5 and is 5 again, nothing
        // is set.
        if (scope->read(openMailCountProvider) != *raw->value())
            scope->set(openMailCountProvider, *raw->value());
    });
    QPointer<QObject> guard(context);
    // Works as for the list: the callback holds the query and, by deleting the context, ends the
    // connection to the scope.
    ref.onDispose([guard, watch] { delete guard.data(); });
    return watch->value() ? *watch->value() : 0;
});

} // namespace tervix
