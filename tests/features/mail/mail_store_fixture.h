/*
 * Opens the database with a preset 32-byte key, then stacks the vault and the inbox on that same
 * database, so rows written through any of them show up in mails() and attachments(). Every call
 * is awaited, so tests read plain values instead of futures.
 */
#pragma once

// A real encrypted database and file vault in a temporary folder, a clock the test moves, and
// the mail inbox on top; for the sync, controller and screen tests of the mail intake.

#include "core/database/app_database.h"
#include "core/database/rows.h"
#include "features/attachments/data/app_vault_database.h"
#include "features/attachments/data/file_vault.h"
#include "features/mail/data/mail_inbox.h"
#include "support/event_loop_wait.h"
#include "support/in_memory_secret_store.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tervix::testing {

class MailStore {
public:
    explicit MailStore(qint64 attachmentLimit = MailInbox::kAttachmentLimit) {
        auto keys = std::make_shared<InMemorySecretStore>();
        keys->values.insert(QStringLiteral("database-key"), QByteArray(32, '\x2a'));
        database = await(openEncryptedDatabase(dir.filePath(QStringLiteral("daten.db")), keys));
        vault = std::make_shared<FileVault>(std::make_shared<AppVaultDatabase>(database),
                                            dir.filePath(QStringLiteral("dateien")), clock());
        inbox = std::make_shared<MailInbox>(database, vault, clock(), attachmentLimit);
    }
    // Closes before the members go: dir is declared first and so destroyed last, which keeps the
    // folder in place until the database is shut.
    ~MailStore() {
        if (database)
            await(database->close());
    }

    // Reads now through this at each call, so assigning now moves the time for vault and inbox
    // alike; neither may use its clock after the fixture is gone.
    Clock clock() {
        return [this] { return now; };
    }

    QList<MailRow> mails(const QString& tail = QStringLiteral("ORDER BY uid")) {
        return await(database->selectRows(mailsTable, tail));
    }
    QList<MailAttachmentRow>
    attachments(const QString& tail = QStringLiteral("ORDER BY file_name")) {
        return await(database->selectRows(mailAttachmentsTable, tail));
    }
    std::optional<QString> meta(const QString& key) { return await(database->getMeta(key)); }

    QTemporaryDir dir;
    // Today, so it lies after the since of TestMailbox::account(), which is yesterday at midnight.
    QDateTime now = QDateTime(QDate::currentDate(), QTime(9, 30));
    std::shared_ptr<AppDatabase> database;
    std::shared_ptr<FileVault> vault;
    std::shared_ptr<MailInbox> inbox;
};

} // namespace tervix::testing
