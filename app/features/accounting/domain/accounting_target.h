#pragma once

// Where finished orders are handed over (the accounting program) and how VAT is treated. Both
// are stored and compared by their value names.

#include <QString>
#include <array>
#include <optional>

namespace tervix {

// Declaration order is the order of the choices on the settings card.
enum class AccountingTarget { lexwareOffice, sevdesk, meinBuero, lexwareDesktop, other };

const std::array<AccountingTarget, 5>& allAccountingTargets();
// The stored name ("lexwareOffice", "sevdesk", ...).
QString accountingTargetName(AccountingTarget target);
// The value whose name equals the text exactly; none otherwise.
std::optional<AccountingTarget> accountingTargetByName(const QString& name);
// The display label ("Lexware Office", "WISO MeinBüro", ...), also used in every message that
// names the service.
QString accountingTargetLabel(AccountingTarget target);
// True for the two services that take an invoice draft over their web API.
bool accountingTargetHasApi(AccountingTarget target);

enum class TaxMode { standard, smallBusiness };

const std::array<TaxMode, 2>& allTaxModes();
QString taxModeName(TaxMode mode);
// The value whose name equals the text exactly; standard for any other text and for none.
TaxMode taxModeByName(const std::optional<QString>& name);
QString taxModeLabel(TaxMode mode);
// The VAT rate as a whole percent: 19 or 0.
int taxModePercent(TaxMode mode);

} // namespace tervix
