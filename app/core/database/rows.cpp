/*
 * Supplies the stored texts of three enumerations, each from a list that is built on the first
 * call and then returned by reference.
 */
#include "core/database/rows.h"

namespace tervix {

const QStringList& EnumNames<OrderStatus>::names() {
    // Rows hold these texts, so renaming one here does not change rows already stored.
    static const QStringList list{QStringLiteral("inquiry"),    QStringLiteral("quote"),
                                  QStringLiteral("inProgress"), QStringLiteral("done"),
                                  QStringLiteral("delivered"),  QStringLiteral("invoiced")};
    return list;
}

const QStringList& EnumNames<MailState>::names() {
    static const QStringList list{QStringLiteral("open"), QStringLiteral("done")};
    return list;
}

const QStringList& EnumNames<AnalysisState>::names() {
    static const QStringList list{QStringLiteral("pending"), QStringLiteral("done"),
                                  QStringLiteral("failed")};
    return list;
}

} // namespace tervix
