#pragma once

// The private Dovecot of scripts/services/dovecot.start, as the mail tests use it: each test
// takes a mailbox of its own (a fresh user name), puts mails in with doveadm and trusts the
// session's test CA, never the certificate check switched off.

#include "features/mail/data/imap_client.h"
#include "features/mail/domain/mail_account.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QSslCertificate>
#include <QString>
#include <QUuid>
#include <gtest/gtest.h>
#include <unistd.h>

namespace tervix::testing {

class TestMailbox {
public:
    // The session's Dovecot, or the one a test started itself in its own folder.
    static std::optional<TestMailbox> fromFolder(const QString& base) {
        if (base.isEmpty() || !QFile::exists(base + QStringLiteral("/port")))
            return std::nullopt;
        TestMailbox box;
        box.base = base;
        box.port = quint16(box.readIn(QStringLiteral("port")).toUInt());
        box.password = QString::fromUtf8(box.readIn(QStringLiteral("password")));
        box.specialUser = QString::fromUtf8(box.readIn(QStringLiteral("special-user")));
        box.specialPassword = QString::fromUtf8(box.readIn(QStringLiteral("special-password")));
        box.ca = QSslCertificate::fromPath(base + QStringLiteral("/tls/ca.pem"));
        box.user = QStringLiteral("t") + QUuid::createUuid().toString(QUuid::Id128).left(16);
        return box;
    }
    static std::optional<TestMailbox> session() {
        return fromFolder(qEnvironmentVariable("TERVIX_TEST_IMAP"));
    }

    // Trusts only the test CA; short limits so the time-out cases do not wait long.
    ImapOptions options() const {
        ImapOptions options;
        options.caCertificates = ca;
        options.limits.connect = std::chrono::seconds(10);
        options.limits.greeting = std::chrono::seconds(10);
        return options;
    }

    MailAccount account(const QString& host = QStringLiteral("localhost")) const {
        MailAccount account;
        account.address = user + QStringLiteral("@beispiel.de");
        account.host = host;
        account.port = port;
        account.username = user;
        // Yesterday: the server may count its days in another time zone than the test.
        account.since = QDateTime(QDate::currentDate().addDays(-1), QTime(0, 0));
        return account;
    }

    // doveadm with this server's configuration; true when it ran without error.
    bool doveadm(const QStringList& arguments, const QByteArray& input = {}) const {
        QProcess process;
        process.start(QStringLiteral("doveadm"),
                      QStringList{QStringLiteral("-c"), base + QStringLiteral("/dovecot.conf")} +
                          arguments);
        if (!process.waitForStarted(10000))
            return false;
        qint64 written = 0;
        while (written < input.size()) {
            const qint64 n = process.write(input.constData() + written, input.size() - written);
            if (n <= 0)
                return false;
            written += n;
            process.waitForBytesWritten(30000);
        }
        process.closeWriteChannel();
        if (!process.waitForFinished(120000))
            return false;
        if (process.exitCode() != 0)
            ADD_FAILURE() << process.readAllStandardError().toStdString();
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    // Puts the message into the user's INBOX.
    bool save(const QByteArray& message, const QString& mailbox = {}) const {
        return doveadm({QStringLiteral("save"), QStringLiteral("-u"),
                        mailbox.isEmpty() ? user : mailbox, QStringLiteral("-m"),
                        QStringLiteral("INBOX")},
                       message);
    }
    // Puts the message straight into the user's Maildir with the given arrival time (doveadm
    // always takes now); Dovecot finds it at the next SELECT.
    bool saveArrived(const QByteArray& message, const QDateTime& arrived) const {
        const QString maildir = base + QStringLiteral("/mail/") + user + QStringLiteral("/Maildir");
        const QString home = base + QStringLiteral("/mail/") + user;
        for (const QString& folder :
             {home, maildir, maildir + QStringLiteral("/new"), maildir + QStringLiteral("/cur"),
              maildir + QStringLiteral("/tmp")}) {
            if (!QDir().mkpath(folder) ||
                ::chown(QFile::encodeName(folder).constData(), 65534, 65534) != 0)
                return false;
        }
        const QString path = maildir + QStringLiteral("/new/") +
                             QString::number(arrived.toSecsSinceEpoch()) + QStringLiteral(".") +
                             QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".test");
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(message) != message.size() ||
            !file.flush() || !file.setFileTime(arrived, QFileDevice::FileModificationTime))
            return false;
        file.close();
        return ::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
    }
    bool setUidValidity(quint32 value) const {
        return doveadm({QStringLiteral("mailbox"), QStringLiteral("update"), QStringLiteral("-u"),
                        user, QStringLiteral("--uid-validity"), QString::number(value),
                        QStringLiteral("INBOX")});
    }
    bool expunge(quint32 uid) const {
        return doveadm({QStringLiteral("expunge"), QStringLiteral("-u"), user,
                        QStringLiteral("mailbox"), QStringLiteral("INBOX"), QStringLiteral("uid"),
                        QString::number(uid)});
    }

    QString base;
    quint16 port = 0;
    QString password;
    QString specialUser;
    QString specialPassword;
    QList<QSslCertificate> ca;
    QString user;

private:
    QByteArray readIn(const QString& name) const {
        QFile file(base + QLatin1Char('/') + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

// A simple mail of its own, with the given subject and body.
inline QByteArray simpleMail(const QByteArray& subject, const QByteArray& body = "Hallo",
                             const QByteArray& messageId = {}) {
    QByteArray mail = "From: Kunde <kunde@beispiel.de>\r\nTo: werkstatt@beispiel.de\r\n"
                      "Subject: " +
                      subject + "\r\n";
    if (!messageId.isEmpty())
        mail += "Message-ID: " + messageId + "\r\n";
    mail += "Date: Mon, 3 Mar 2025 10:00:00 +0100\r\n\r\n" + body + "\r\n";
    return mail;
}

// How many of this process's open TCP sockets lead to the port on the loopback.
inline int openSocketsTo(quint16 port) {
    QSet<QString> ours;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        if (target.contains(QLatin1String("socket:[")))
            ours.insert(target.section(QLatin1Char('['), 1).chopped(1));
    }
    int count = 0;
    for (const QString& table :
         {QStringLiteral("/proc/self/net/tcp"), QStringLiteral("/proc/self/net/tcp6")}) {
        QFile file(table);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine();
        while (!file.atEnd()) {
            const QStringList fields =
                QString::fromLatin1(file.readLine()).simplified().split(QLatin1Char(' '));
            if (fields.size() < 10)
                continue;
            const quint16 remotePort =
                quint16(fields[2].section(QLatin1Char(':'), 1).toUInt(nullptr, 16));
            if (remotePort == port && ours.contains(fields[9]))
                ++count;
        }
    }
    return count;
}

} // namespace tervix::testing

// Tests that need the session's Dovecot skip without it, but never in CI.
#define TERVIX_REQUIRE_DOVECOT(box)                                                                \
    auto box##Found = ::tervix::testing::TestMailbox::session();                                   \
    if (!box##Found) {                                                                             \
        if (qEnvironmentVariableIsSet("CI"))                                                       \
            FAIL() << "Dovecot der Testsitzung fehlt";                                             \
        GTEST_SKIP() << "Dovecot der Testsitzung fehlt (scripts/test.sh startet ihn)";             \
    }                                                                                              \
    ::tervix::testing::TestMailbox& box = *box##Found
