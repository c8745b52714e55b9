#pragma once

// The providers of the mail intake: the inbox store, the connector, the controller with its
// status, the periodic fetch, the live mail list and the number of open mails.

#include "core/scope.h"
#include "features/mail/data/mail_connection.h"
#include "features/mail/data/mail_controller.h"
#include "features/mail/data/mail_inbox.h"

#include <QList>
#include <chrono>
#include <memory>
#include <variant>

namespace tervix {

// Built from the database, the file vault and the clock; anew when one of them changes.
extern const Provider<std::shared_ptr<MailInbox>> mailInboxProvider;
// The program's own IMAP client; tests put a connector of their own in its place.
extern const Provider<std::shared_ptr<MailConnector>> mailConnectorProvider;
// One controller for the lifetime of the scope.
extern const Provider<std::shared_ptr<MailController>> mailControllerProvider;

// When the watcher fetches: once after its start with an account, then again and again.
struct MailSchedule {
    std::chrono::milliseconds first{3'000};
    std::chrono::milliseconds every{120'000};
};
extern const Provider<MailSchedule> mailScheduleProvider;
// No value: while a mailbox is connected it fetches on the schedule (the shell keeps it alive).
extern const Provider<std::monostate> mailWatcherProvider;

// The stored mails: loading until the first list; every later list replaces the value.
extern const Provider<AsyncValue<QList<InboxMail>>> inboxMailsProvider;
// The open mails in the current list; 0 while it is not loaded.
extern const Provider<int> openMailCountProvider;

} // namespace tervix
