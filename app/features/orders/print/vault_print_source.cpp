#include "features/orders/print/vault_print_source.h"

#include "core/database/app_database.h"
#include "core/database/sql_connection.h"
#include "features/attachments/data/file_vault.h"
#include "features/attachments/domain/attachment.h"

#include <QPromise>

namespace tervix {

VaultPrintSource::VaultPrintSource(std::shared_ptr<AppDatabase> database,
                                   std::shared_ptr<FileVault> vault)
    : _database(std::move(database)), _vault(std::move(vault)) {}

QFuture<PrintRecords> VaultPrintSource::records(const Order& order) const {
    const std::optional<QString> partId = order.partId;
    const std::optional<QString> customerId = order.customerId;
    // One read on the database worker; every value is bound.
    return _database->run([partId, customerId](SqlConnection& c) {
        PrintRecords records;
        const auto notesOf = [&c](const QString& table,
                                  const std::optional<QString>& id) -> std::optional<QString> {
            if (!id)
                return std::nullopt;
            const SqlRows rows =
                c.select(QStringLiteral("SELECT notes FROM %1 WHERE id = ?").arg(table), {*id});
            if (rows.isEmpty() || rows.first().value(0).isNull())
                return std::nullopt;
            return rows.first().value(0).toString();
        };
        records.partNotes = notesOf(QStringLiteral("parts"), partId);
        records.customerNotes = notesOf(QStringLiteral("customers"), customerId);
        if (partId) {
            for (const SqlRow& row :
                 c.select(QStringLiteral(
                              "SELECT id, file_name, kind FROM attachments WHERE part_id = ? AND "
                              "deleted_at IS NULL ORDER BY file_name ASC"),
                          {*partId})) {
                records.files.append(
                    {row.value(0).toString(), row.value(1).toString(), row.value(2).toString()});
            }
            for (const SqlRow& row : c.select(
                     QStringLiteral(
                         "SELECT path FROM nc_programs WHERE part_id = ? AND deleted_at IS NULL "
                         "AND missing = 0 ORDER BY path ASC"),
                     {*partId})) {
                records.ncPaths.append(row.value(0).toString());
            }
        }
        return records;
    });
}

QFuture<std::optional<QByteArray>> VaultPrintSource::readFile(const PartFileEntry& file) const {
    auto promise = std::make_shared<QPromise<std::optional<QByteArray>>>();
    promise->start();
    QFuture<std::optional<QByteArray>> result = promise->future();
    _vault->readBlob(file.id, file.fileName).then([promise](QFuture<QByteArray> read) {
        try {
            promise->addResult(std::optional<QByteArray>(read.result()));
        } catch (const AttachmentException&) {
            // A missing or damaged stored file: listed, not printed.
            promise->addResult(std::optional<QByteArray>());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return result;
}

} // namespace tervix
