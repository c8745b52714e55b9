#pragma once

// What a commit changed: the tables, and for each table whose changed rows are all known, their
// row ids. Watchers of a large list re-read only those rows; a table without known rows (a delete
// of every row, a change relayed from elsewhere, more rows than are worth listing) is read again
// whole.

#include <QHash>
#include <QSet>
#include <QString>

namespace tervix {

struct TableChanges {
    QSet<QString> tables;
    QHash<QString, QSet<qint64>> rows;

    // The changed row ids of the table, or nullptr when they are not all known (or the table
    // did not change).
    const QSet<qint64>* rowsOf(const QString& table) const {
        if (!tables.contains(table))
            return nullptr;
        const auto it = rows.constFind(table);
        return it == rows.constEnd() ? nullptr : &*it;
    }
    bool isEmpty() const { return tables.isEmpty(); }
};

} // namespace tervix
