#pragma once

// The state of the one connected mailbox for the whole program: connects a mailbox (after
// testing it), changes its password, disconnects it and fetches new mails, one fetch at a time
// with at most one more queued. The password lives only in the system's keyring under
// "mail-password"; the status never holds it.

#include "core/clock.h"
#include "core/scope.h"
#include "features/mail/data/mail_inbox.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace tervix {

class MailConnector;
class SecretStore;

struct MailStatus {
    std::optional<MailAccount> account;
    std::optional<QDateTime> lastFetch; // end of the last successful fetch
    std::optional<int> lastAdded;       // mails the last successful fetch stored
    std::optional<QString> error;       // the message of the last failed fetch
    bool fetching = false;

    // The values to change; the account never changes this way. clearError wins over error.
    struct Change {
        bool clearError = false;
        std::optional<QString> error;
        std::optional<bool> fetching;
        std::optional<int> lastAdded;
        std::optional<QDateTime> lastFetch;
    };
    MailStatus copyWith(const Change& change) const;

    bool operator==(const MailStatus&) const = default;
};

class MailController : public QObject {
    Q_OBJECT
public:
    static inline const QString passwordCredential = QStringLiteral("mail-password");

    // Starts reading the account and the last fetch time; the state is loading until then.
    MailController(std::shared_ptr<MailInbox> inbox, std::shared_ptr<MailConnector> connector,
                   std::shared_ptr<SecretStore> secrets, Clock clock, QObject* parent = nullptr);

    const AsyncValue<MailStatus>& state() const { return _state; }
    // The status when there is one (not while loading or after a failed load).
    const MailStatus* status() const { return _state.valueOrNull(); }

    // Fetches new mails now. Never fails for a mail problem: that lands in the status' error.
    // During a fetch it only asks for one more fetch after it.
    QFuture<void> fetch();
    // Tests the mailbox, stores the password and the account, and starts the first fetch.
    // Fails with MailboxException when the test fails; nothing is stored then.
    QFuture<void> connectMailbox(const MailAccount& account, const QString& password);
    // Tests the new password on the stored account, stores it and starts a fetch. Fails with
    // MailboxException when the test fails; the old password stays then.
    QFuture<void> changePassword(const QString& password);
    // Forgets the password and the account; the stored mails stay.
    QFuture<void> disconnectMailbox();

Q_SIGNALS:
    void stateChanged();

private:
    void setState(AsyncValue<MailStatus> state);
    // Applies the change to the status held now, only when one is held.
    void update(const MailStatus::Change& change);
    // Runs action once the status is loaded (at once when it is).
    void whenLoaded(std::function<void()> action);
    QFuture<void> runFetch();
    // Connects, selects INBOX and closes; fails with the connection's MailboxException.
    QFuture<void> test(const MailAccount& account, const QString& password);
    QString password() const;
    void savePassword(const QString& password);

    std::shared_ptr<MailInbox> _inbox;
    std::shared_ptr<MailConnector> _connector;
    std::shared_ptr<SecretStore> _secrets;
    Clock _clock;
    AsyncValue<MailStatus> _state;
    QList<std::function<void()>> _waiting;
    bool _rerun = false;
    bool _running = false;
};

} // namespace tervix
