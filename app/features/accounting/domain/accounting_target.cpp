/*
 * Maps the accounting targets and tax modes to stored names, display labels and properties, and
 * stored names back to values. Reading back compares against the same functions that supply the
 * names, so the two directions cannot drift apart. Unknown names are tolerated: a target becomes
 * none, a tax mode becomes standard.
 */
#include "features/accounting/domain/accounting_target.h"

namespace tervix {

// accountingTargetByName searches this list, so a new target that is missing here would not be
// recognised when its name is read back.
const std::array<AccountingTarget, 5>& allAccountingTargets() {
    static const std::array<AccountingTarget, 5> all = {
        AccountingTarget::lexwareOffice, AccountingTarget::sevdesk, AccountingTarget::meinBuero,
        AccountingTarget::lexwareDesktop, AccountingTarget::other};
    return all;
}

// Changing one of these texts makes names stored earlier unknown; labels can change freely.
QString accountingTargetName(AccountingTarget target) {
    switch (target) {
    case AccountingTarget::lexwareOffice:
        return QStringLiteral("lexwareOffice");
    case AccountingTarget::sevdesk:
        return QStringLiteral("sevdesk");
    case AccountingTarget::meinBuero:
        return QStringLiteral("meinBuero");
    case AccountingTarget::lexwareDesktop:
        return QStringLiteral("lexwareDesktop");
    case AccountingTarget::other:
        return QStringLiteral("other");
    }
    // Reached only by a value outside the enumeration, since each enumerator returns above.
    return {};
}

// The comparison is case-sensitive: "sevdesk" is found, "Sevdesk" is not.
std::optional<AccountingTarget> accountingTargetByName(const QString& name) {
    for (AccountingTarget target : allAccountingTargets()) {
        if (accountingTargetName(target) == name)
            return target;
    }
    return std::nullopt;
}

QString accountingTargetLabel(AccountingTarget target) {
    switch (target) {
    case AccountingTarget::lexwareOffice:
        return QStringLiteral("Lexware Office");
    case AccountingTarget::sevdesk:
        return QStringLiteral("sevdesk");
    case AccountingTarget::meinBuero:
        return QStringLiteral("WISO MeinBüro");
    case AccountingTarget::lexwareDesktop:
        return QStringLiteral("Lexware (Desktop)");
    case AccountingTarget::other:
        return QStringLiteral("Anderes Programm");
    }
    return {};
}

bool accountingTargetHasApi(AccountingTarget target) {
    return target == AccountingTarget::lexwareOffice || target == AccountingTarget::sevdesk;
}

const std::array<TaxMode, 2>& allTaxModes() {
    static const std::array<TaxMode, 2> all = {TaxMode::standard, TaxMode::smallBusiness};
    return all;
}

QString taxModeName(TaxMode mode) {
    return mode == TaxMode::smallBusiness ? QStringLiteral("smallBusiness")
                                          : QStringLiteral("standard");
}

// With no stored choice the invoice carries 19 % VAT; only the exact name "smallBusiness" leads to
// 0.
TaxMode taxModeByName(const std::optional<QString>& name) {
    if (name && *name == taxModeName(TaxMode::smallBusiness))
        return TaxMode::smallBusiness;
    return TaxMode::standard;
}

QString taxModeLabel(TaxMode mode) {
    return mode == TaxMode::smallBusiness ? QStringLiteral("Kleinunternehmer (§ 19 UStG)")
                                          : QStringLiteral("19 % Umsatzsteuer");
}

int taxModePercent(TaxMode mode) {
    return mode == TaxMode::smallBusiness ? 0 : 19;
}

} // namespace tervix
