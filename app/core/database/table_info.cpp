/*
 * Turns column descriptions into the SQL that creates a table or adds a column to it, and offers
 * helpers that build those descriptions for each kind of column. Both statements take their column
 * text from ColumnInfo::definition(), so a created and an added column are declared alike. The
 * fields the helpers set also decide, through required(), which values an insert must bring.
 */
#include "core/database/table_info.h"

#include "core/database/database_errors.h"

namespace tervix {

QString ColumnInfo::definition() const {
    QString text = QLatin1Char('"') + name + QStringLiteral("\" ") + sqlType +
                   (nullable ? QStringLiteral(" NULL") : QStringLiteral(" NOT NULL"));
    // Empty means no DEFAULT clause, so an empty text as default has to be given as two single
    // quotes.
    if (!defaultLiteral.isEmpty())
        text += QStringLiteral(" DEFAULT ") + defaultLiteral;
    if (!constraint.isEmpty())
        text += QLatin1Char(' ') + constraint;
    return text;
}

// Compares the SQL name exactly, including case. The reference points into this table's column
// list and lasts only as long as that list is unchanged.
const ColumnInfo& TableInfo::column(const QString& columnName) const {
    for (const ColumnInfo& info : columns) {
        if (info.name == columnName)
            return info;
    }
    throw DatabaseStateException(
        QStringLiteral("Die Tabelle %1 hat keine Spalte %2.").arg(name, columnName));
}

QStringList TableInfo::columnNames() const {
    QStringList names;
    for (const ColumnInfo& info : columns)
        names.append(info.name);
    return names;
}

QString TableInfo::createStatement() const {
    QStringList definitions;
    for (const ColumnInfo& info : columns)
        definitions.append(info.definition());
    // The three values go in with one arg call, so a percent sign and digit inside a definition
    // are not taken for a placeholder. An existing table stays as it is, even when it lacks
    // columns.
    return QStringLiteral("CREATE TABLE IF NOT EXISTS \"%1\" (%2, PRIMARY KEY (\"%3\"));")
        .arg(name, definitions.join(QStringLiteral(", ")), primaryKey);
}

// SQLite refuses to add a NOT NULL column without a default to a table that has rows.
QString TableInfo::addColumnStatement(const QString& columnName) const {
    return QStringLiteral("ALTER TABLE \"%1\" ADD COLUMN %2;")
        .arg(name, column(columnName).definition());
}

namespace columns {

ColumnInfo text(QString name, QString field, bool nullable, QString constraint) {
    return ColumnInfo{std::move(name),
                      std::move(field),
                      QStringLiteral("TEXT"),
                      nullable,
                      {},
                      std::move(constraint),
                      false};
}

ColumnInfo integer(QString name, QString field, bool nullable) {
    return ColumnInfo{
        std::move(name), std::move(field), QStringLiteral("INTEGER"), nullable, {}, {}, false};
}

ColumnInfo dateTime(QString name, QString field, bool nullable) {
    return text(std::move(name), std::move(field), nullable);
}

ColumnInfo boolean(QString name, QString field, bool defaultValue) {
    // Built before name is moved into the result below. For "done" with default true the
    // definition becomes "done" INTEGER NOT NULL DEFAULT 1 CHECK ("done" IN (0, 1)).
    const QString constraint = QStringLiteral("CHECK (\"%1\" IN (0, 1))").arg(name);
    return ColumnInfo{std::move(name),
                      std::move(field),
                      QStringLiteral("INTEGER"),
                      false,
                      defaultValue ? QStringLiteral("1") : QStringLiteral("0"),
                      constraint,
                      false};
}

ColumnInfo enumeration(QString name, QString field, QString defaultName) {
    QString literal;
    // Quotes are doubled for SQL: a'b becomes 'a''b'. An empty name leaves the column without a
    // default; required() still skips it because of the enumeration flag, so a missing value fails
    // only at the database's NOT NULL.
    if (!defaultName.isEmpty())
        literal = QLatin1Char('\'') + defaultName.replace(QLatin1Char('\''), QStringLiteral("''")) +
                  QLatin1Char('\'');
    return ColumnInfo{std::move(name),
                      std::move(field),
                      QStringLiteral("TEXT"),
                      false,
                      std::move(literal),
                      {},
                      true};
}

QList<ColumnInfo> sync() {
    // Only deleted_at may be NULL; the other three have no default, so each insert must supply
    // them.
    return {text(QStringLiteral("id"), QStringLiteral("id")),
            dateTime(QStringLiteral("created_at"), QStringLiteral("createdAt")),
            dateTime(QStringLiteral("updated_at"), QStringLiteral("updatedAt")),
            dateTime(QStringLiteral("deleted_at"), QStringLiteral("deletedAt"), true)};
}

} // namespace columns

} // namespace tervix
