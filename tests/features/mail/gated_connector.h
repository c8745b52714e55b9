#pragma once

// A connector whose connects the test answers one by one, for the rules of the mail controller
// (one fetch at a time, one queued, what a disconnect during a fetch leaves). The IMAP side of
// a fetch is tested against Dovecot; here a connection has no new mails.

#include "features/mail/data/mail_connection.h"

#include <QPromise>
#include <memory>

namespace tervix::testing {

class EmptyConnection : public MailConnection {
public:
    QFuture<quint32> openInbox() override { return QtFuture::makeReadyFuture(quint32(7)); }
    QFuture<QList<quint32>> uidsAfter(quint32) override {
        return QtFuture::makeReadyFuture(QList<quint32>());
    }
    QFuture<QList<quint32>> uidsSince(const QDate&) override {
        return QtFuture::makeReadyFuture(QList<quint32>());
    }
    QFuture<std::optional<MimeMessage>> fetch(quint32) override {
        return QtFuture::makeReadyFuture(std::optional<MimeMessage>());
    }
    QFuture<void> close() override {
        ++closed;
        return QtFuture::makeReadyFuture();
    }
    int closed = 0;
};

class GatedConnector : public MailConnector {
public:
    QFuture<std::shared_ptr<MailConnection>> connect(const MailAccount& account,
                                                     const QString& password) override {
        accounts.append(account);
        passwords.append(password);
        auto promise = std::make_shared<QPromise<std::shared_ptr<MailConnection>>>();
        promise->start();
        pending.append(promise);
        return promise->future();
    }

    // Answers the oldest waiting connect with an empty mailbox.
    std::shared_ptr<EmptyConnection> answer() {
        auto connection = std::make_shared<EmptyConnection>();
        auto promise = pending.takeFirst();
        promise->addResult(connection);
        promise->finish();
        return connection;
    }
    // Fails the oldest waiting connect.
    template <typename E> void fail(const E& error) {
        auto promise = pending.takeFirst();
        promise->setException(std::make_exception_ptr(error));
        promise->finish();
    }

    QList<MailAccount> accounts;
    QStringList passwords;
    QList<std::shared_ptr<QPromise<std::shared_ptr<MailConnection>>>> pending;
};

} // namespace tervix::testing
