/*
 * Builds the analyzer on one shared database, vault and clock, then lets tests write rows directly
 * and read them back with plain SQL. Because seeding and reading bypass the analyzer, a check sees
 * what was really stored and not what the analyzer reports. SetUp has to finish before any helper
 * is used, since they all work through the database or the vault it prepares. A derived fixture
 * changes how drawings are read by overriding one virtual method.
 */
#pragma once

// What the analyzer tests share: a real encrypted database with stored mails and their
// attachments sealed in a real file vault, the order repository, a drawing reader on the
// program's PDF engine, and the stored mail read back as the inbox shows it.

#include "core/clock.h"
#include "core/database/rows.h"
#include "core/root_providers.h"
#include "core/scope.h"
#include "features/attachments/data/file_vault.h"
#include "features/drawings/data/pdf_drawing_reader.h"
#include "features/drawings/data/pdf_engine.h"
#include "features/drawings/domain/drawing_page.h"
#include "features/orders/data/order_repository.h"
#include "features/recognition/data/mail_analyzer.h"
#include "support/event_loop_wait.h"
#include "support/test_database.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>
#include <memory>

namespace tervix::testing {

class MailStoreTest : public DatabaseTest {
protected:
    // The base set-up and open() come first, because the database and its file are handed on to
    // everything below.
    void SetUp() override {
        DatabaseTest::SetUp();
        open();
        // Each call moves the time on by one second, so successive timestamps differ and follow
        // the order of the calls. The first call gives the seed time plus one second. The lambda
        // holds this fixture, so its users must not outlive it.
        Clock clock = [this] {
            now = now.addSecs(1);
            return now;
        };
        // The overrides put the test's database, file and clock in place of the program's own, and
        // the vault read from this scope is built on them.
        scope = std::make_unique<Scope>(std::vector<Override>{
            Override::value(databaseProvider, db), Override::value(databaseFileProvider, file),
            Override::value(clockProvider, clock)});
        vault = scope->read(fileVaultProvider);
        orders = std::make_shared<SqlOrderRepository>(db, clock);
        // reader() is called here and not in a constructor, where a derived override would not be
        // reached yet.
        analyzer = std::make_shared<MailAnalyzer>(db, vault, orders, clock, reader());
    }
    // Released from the user down to what it uses: the analyzer before the vault, the vault before
    // its scope, and the base tear-down last.
    void TearDown() override {
        analyzer.reset();
        vault.reset();
        scope.reset();
        DatabaseTest::TearDown();
    }

    // The reader the analyzer gets; text layers only unless a test gives it a recognition.
    virtual std::shared_ptr<DrawingReader> reader() {
        return std::make_shared<PdfDrawingReader>(PdfEngine::instance());
    }

    // An open mail waiting for the recognition, received minutes after a fixed time.
    void seedMail(const QString& id, const QString& subject, const QString& body, int minutes = 0,
                  const QString& state = QStringLiteral("open"),
                  const QString& from = QStringLiteral("einkauf@kunde-mueller.de")) {
        // One time serves all three time columns. Mails seeded with the same minutes share it, so
        // a test that depends on their order has to pass different values.
        const QDateTime at = seedTime().addSecs(60 * minutes);
        await(db->insert(mailsTable, MailsCompanion::insert(id, at, at, from, subject, at, body,
                                                            state, 1, minutes + 1)));
    }

    // An attachment of a mail, its bytes sealed in the vault under its id unless none are given.
    void seedAttachment(const QString& id, const QString& mailId, const QString& fileName,
                        const std::optional<QByteArray>& bytes,
                        const QString& mediaType = QStringLiteral("application/pdf")) {
        // Without bytes the row still gets a believable size and hash, here of the eight bytes of
        // "verloren", while the vault stays empty. That is the case of a file that is listed but
        // cannot be read.
        const QByteArray content = bytes.value_or(QByteArray("verloren"));
        // SHA-256 as 64 lowercase hex digits.
        const QString hash = QString::fromLatin1(
            QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
        await(db->insert(mailAttachmentsTable, MailAttachmentsCompanion::insert(
                                                   id, seedTime(), seedTime(), mailId, fileName,
                                                   mediaType, content.size(), hash)));
        if (bytes)
            await(vault->storeBlob(id, *bytes));
    }

    // The stored mail as the inbox reads it: attachments by file name with their pages, the
    // answer and the accepted orders.
    InboxMail inboxMail(const QString& id) {
        // value(0) gives a default row for an unknown id, so a wrong id shows up as a mail without
        // content and not as a crash.
        const SqlRow row =
            select(QStringLiteral("SELECT * FROM mails WHERE id = ?"), {id}).value(0);
        InboxMail mail;
        mail.id = id;
        mail.fromAddress = row.value(QStringLiteral("from_address")).toString();
        mail.subject = row.value(QStringLiteral("subject")).toString();
        mail.body = row.value(QStringLiteral("body")).toString();
        // A state name that is not recognized reads as open, and below as pending. Tests that care
        // about the exact text read the column itself.
        mail.state = mailStateFromName(row.value(QStringLiteral("state")).toString())
                         .value_or(MailState::open);
        mail.analysisState =
            analysisStateFromName(row.value(QStringLiteral("analysis_state")).toString())
                .value_or(AnalysisState::pending);
        // NULL leaves the recognition unset, which differs from a stored answer without items.
        // Malformed JSON throws and fails the test.
        const QVariant analysis = row.value(QStringLiteral("analysis"));
        if (!analysis.isNull())
            mail.recognition = Recognition::fromJson(
                nlohmann::ordered_json::parse(analysis.toString().toStdString()));
        const QVariant error = row.value(QStringLiteral("analysis_error"));
        if (!error.isNull())
            mail.analysisError = error.toString();
        // A JSON array of ids whose order is kept, so tests can compare it with the order of
        // creation.
        const QVariant accepted = row.value(QStringLiteral("accepted_order_ids"));
        if (!accepted.isNull()) {
            for (const auto& orderId :
                 nlohmann::ordered_json::parse(accepted.toString().toStdString()))
                mail.acceptedOrderIds.append(QString::fromStdString(orderId.get<std::string>()));
        }
        for (const SqlRow& attachment :
             select(QStringLiteral("SELECT * FROM mail_attachments WHERE mail_id = ? AND "
                                   "deleted_at IS NULL ORDER BY file_name"),
                    {id})) {
            MailAttachment stored{attachment.value(QStringLiteral("id")).toString(),
                                  attachment.value(QStringLiteral("file_name")).toString(),
                                  attachment.value(QStringLiteral("size")).toLongLong(),
                                  std::nullopt};
            const QVariant pages = attachment.value(QStringLiteral("drawing_pages"));
            if (!pages.isNull()) {
                // Created before the loop so that a stored "[]" becomes an empty list; NULL leaves
                // it unset. The two mean read with nothing found and not read yet.
                stored.drawingPages.emplace();
                for (const auto& page :
                     nlohmann::ordered_json::parse(pages.toString().toStdString()))
                    stored.drawingPages->append(page);
            }
            mail.attachments.append(stored);
        }
        return mail;
    }

    // Returns the raw JSON text, so tests compare the exact stored form; nullopt stands for NULL.
    std::optional<QString> drawingPagesOf(const QString& attachmentId) {
        const QVariant pages =
            value(QStringLiteral("SELECT drawing_pages FROM mail_attachments WHERE id = ?"),
                  {attachmentId});
        return pages.isNull() ? std::nullopt : std::optional<QString>(pages.toString());
    }

    // The live files of a part: file name and content.
    QList<std::pair<QString, QByteArray>> partFiles(const QString& partId) {
        QList<std::pair<QString, QByteArray>> files;
        for (const SqlRow& row :
             select(QStringLiteral("SELECT id, file_name FROM attachments WHERE part_id = ? AND "
                                   "deleted_at IS NULL ORDER BY file_name"),
                    {partId})) {
            const QString fileName = row.value(QStringLiteral("file_name")).toString();
            // Goes through the vault, so the content is the unsealed file and can be opened again
            // as a PDF. Sorting by name lets tests address files by index.
            files.append({fileName, await(vault->readBlob(
                                        row.value(QStringLiteral("id")).toString(), fileName))});
        }
        return files;
    }

    std::unique_ptr<Scope> scope;
    std::shared_ptr<FileVault> vault;
    std::shared_ptr<OrderRepository> orders;
    std::shared_ptr<MailAnalyzer> analyzer;
    // Moved on by the clock above; a test's own clock may read it without advancing it.
    QDateTime now = seedTime();
};

} // namespace tervix::testing
