#pragma once

#include "features/orders/print/order_printer.h"

#include <memory>

namespace tervix {

class AppDatabase;
class FileVault;

// The print source on the encrypted database and the file vault.
class VaultPrintSource : public PrintSource {
public:
    VaultPrintSource(std::shared_ptr<AppDatabase> database, std::shared_ptr<FileVault> vault);

    QFuture<PrintRecords> records(const Order& order) const override;
    QFuture<std::optional<QByteArray>> readFile(const PartFileEntry& file) const override;

private:
    std::shared_ptr<AppDatabase> _database;
    std::shared_ptr<FileVault> _vault;
};

} // namespace tervix
