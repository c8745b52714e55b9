#pragma once

// Ties every order to a customer and a part of the archive without the user choosing them: the
// order keeps its names as typed, the linker finds the archive rows by their comparison keys and
// creates them when missing. It opens no transaction of its own; it runs inside its caller's
// (an order save, the sample data, the schema upgrade) on the database worker.

#include "core/clock.h"
#include "core/database/sql_connection.h"

#include <QHash>
#include <QString>
#include <optional>
#include <vector>

namespace tervix {

struct ArchiveLink {
    QString customerId;
    QString partId;

    bool operator==(const ArchiveLink&) const = default;
};

// How often the linker reads the archive: afresh for every resolve, or once for the linker's
// life. Reading once is for a run of many resolves inside one transaction, which keeps the
// archive still, so linking n orders costs n · (parts of one customer), not n · (customers).
enum class ArchiveReads { fresh, once };

class ArchiveLinker {
public:
    ArchiveLinker(SqlConnection& session, Clock clock, ArchiveReads reads = ArchiveReads::fresh);

    // The archive customer and part of an order, found by key or created; a found part takes over
    // a given drawing number and material.
    ArchiveLink resolve(const QString& customer, const std::optional<QString>& drawingNumber,
                        const std::optional<QString>& material, const QString& partName);

private:
    struct CachedPart {
        QString id;
        std::optional<QString> drawingNumber;
        std::optional<QString> material;
        QString nameKey;
        std::optional<QString> drawingKey;
    };
    struct CachedCustomer {
        QString id;
        std::vector<CachedPart> parts;
        bool partsLoaded = false;
    };

    // Index of the customer in _customers, inserted when no live customer has its key.
    size_t resolveCustomer(const QString& customer);
    QString resolvePart(CachedCustomer& customer, const std::optional<QString>& drawingNumber,
                        const std::optional<QString>& material, const QString& partName);
    void loadCustomers();
    void loadParts(CachedCustomer& customer);

    SqlConnection& _session;
    Clock _clock;
    // Read once (ArchiveReads::once) after the first resolve loaded the customers.
    bool _cached = false;
    bool _readOnce = false;
    QHash<QString, int> _customerByKey;
    std::vector<CachedCustomer> _customers;
};

} // namespace tervix
