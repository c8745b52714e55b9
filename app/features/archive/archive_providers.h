#pragma once

// The archive in the root scope: the repository of the open database, the live customers, parts
// and contact persons, and the joined archive list that every archive screen reads. They follow
// every change (an order saved on the board, a write of the phone) without a refresh.

#include "core/scope.h"
#include "features/archive/data/archive_repository.h"
#include "features/archive/domain/archive.h"

#include <QList>
#include <QWidget>
#include <functional>
#include <memory>

namespace tervix {

extern const Provider<std::shared_ptr<ArchiveRepository>> archiveRepositoryProvider;
extern const Provider<AsyncValue<QList<Customer>>> customersProvider;
extern const Provider<AsyncValue<QList<Part>>> partsProvider;
extern const Provider<AsyncValue<QList<CustomerContact>>> contactsProvider;

// buildArchive of the four live lists (customers, parts, orders, contacts): loading while one of
// them has no list yet, the first failure's message when one failed, and rebuilt whenever one
// of them changes.
extern const Provider<AsyncValue<QList<CustomerOverview>>> archiveProvider;

// The section of a part's NC programs in the part panel. The NC feature fills it in through the
// composition root; without it the panel has no such section.
using PartProgramsSection = std::function<QWidget*(Scope& scope, const QString& partId)>;
extern const Provider<PartProgramsSection> partProgramsSectionProvider;

} // namespace tervix
