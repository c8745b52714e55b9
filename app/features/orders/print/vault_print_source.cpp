/*
 * Collects what is printed along with an order: its stored state, the notes of its customer and
 * part, and the part's files and program paths. records gathers this in a single database run,
 * while readFile fetches one file's bytes from the vault afterwards. The two meet in
 * PartFileEntry, whose id and file name records fills in and readFile uses to find the blob.
 */
#include "features/orders/print/vault_print_source.h"

#include "core/database/app_database.h"
#include "core/database/sql_connection.h"
#include "core/object_continuation.h"
#include "features/archive/data/archive_operations.h"
#include "features/attachments/data/attachment_operations.h"
#include "features/attachments/data/file_vault.h"
#include "features/attachments/domain/attachment.h"
#include "features/nc/data/nc_operations.h"
#include "features/orders/data/order_operations.h"

#include <QPromise>

namespace tervix {

VaultPrintSource::VaultPrintSource(std::shared_ptr<AppDatabase> database,
                                   std::shared_ptr<FileVault> vault)
    : _database(std::move(database)), _vault(std::move(vault)) {}

QFuture<PrintRecords> VaultPrintSource::records(const Order& order) const {
    // The lambda runs on the worker after this call may have returned, so it takes copies of the
    // id and the order.
    const QString id = order.id;
    // One read on the database worker, asking the features that own the tables.
    return _database->run([id, given = order](SqlConnection& c) {
        PrintRecords records;
        // The order as it is stored now: a screen may hold it from before its last save.
        records.order = orderSql::orderById(c, id);
        // If the order is no longer stored, records.order stays empty, and the part and customer
        // ids of the given order are used instead.
        const Order& current = records.order ? *records.order : given;
        const std::optional<QString> partId = current.partId;
        const std::optional<QString> customerId = current.customerId;
        // An order without a customer, or whose customer has no row, leaves customerNotes as it
        // was created; the part below is handled the same way.
        if (customerId) {
            if (const std::optional<CustomerRow> customer =
                    archiveSql::customerById(c, *customerId))
                records.customerNotes = customer->notes;
        }
        if (partId) {
            if (const std::optional<PartRow> part = archiveSql::partById(c, *partId))
                records.partNotes = part->notes;
            for (const Attachment& file : attachmentSql::liveFilesOfPart(c, *partId))
                records.files.append({file.id, file.fileName, file.kind.name()});
            records.ncPaths = ncSql::programPathsOfPart(c, *partId);
        }
        return records;
    });
}

QFuture<std::optional<QByteArray>> VaultPrintSource::readFile(const PartFileEntry& file) const {
    // QPromise can't be copied, so the continuation shares it. The future ends with one result,
    // which may be an empty optional, or with an exception.
    auto promise = std::make_shared<QPromise<std::optional<QByteArray>>>();
    promise->start();
    QFuture<std::optional<QByteArray>> result = promise->future();
    onUi(_vault->readBlob(file.id, file.fileName)).then([promise](QFuture<QByteArray> read) {
        try {
            promise->addResult(std::optional<QByteArray>(read.result()));
        } catch (const AttachmentException&) {
            // A missing or damaged stored file: listed, not printed.
            promise->addResult(std::optional<QByteArray>());
        } catch (...) {
            // Any other failure goes to the caller, so it isn't mistaken for a file that merely
            // can't be read.
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return result;
}

} // namespace tervix
