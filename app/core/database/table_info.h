#pragma once

// Descriptions of the tables: columns in order with their SQL type, NULL rule, default and
// constraint. The creation statements and the columns an upgrade adds are made from these, so
// a table's DDL is written in exactly one place.

#include <QList>
#include <QString>
#include <QStringList>

namespace tervix {

struct ColumnInfo {
    QString name;  // SQL name, e.g. "part_name"
    QString field; // field of the row and companion, e.g. "partName"
    QString sqlType;
    bool nullable = false;
    QString defaultLiteral; // SQL literal as written after DEFAULT; empty: no default
    QString constraint;     // column constraint; empty: none
    bool enumeration = false;

    // "name" TYPE NOT NULL|NULL [DEFAULT x] [constraint]
    QString definition() const;
    // Must be given on insert: NOT NULL without a default. Enumeration columns are left to the
    // database's NOT NULL.
    bool required() const { return !nullable && defaultLiteral.isEmpty() && !enumeration; }
};

struct TableInfo {
    QString name;
    QList<ColumnInfo> columns;
    QString primaryKey = QStringLiteral("id");

    const ColumnInfo& column(const QString& name) const;
    QStringList columnNames() const;
    // CREATE TABLE IF NOT EXISTS "name" (columns, PRIMARY KEY ("id"));
    QString createStatement() const;
    // ALTER TABLE "name" ADD COLUMN <definition>;
    QString addColumnStatement(const QString& column) const;
};

// Column helpers for the table descriptions.
namespace columns {
ColumnInfo text(QString name, QString field, bool nullable = false, QString constraint = {});
ColumnInfo integer(QString name, QString field, bool nullable = false);
ColumnInfo dateTime(QString name, QString field, bool nullable = false);
ColumnInfo boolean(QString name, QString field, bool defaultValue);
ColumnInfo enumeration(QString name, QString field, QString defaultName = {});
// The four columns every data table begins with: id, created_at, updated_at, deleted_at.
QList<ColumnInfo> sync();
} // namespace columns

} // namespace tervix
