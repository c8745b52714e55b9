#include "core/database/rows.h"
#include "support/test_database.h"

using namespace tervix;
using namespace tervix::testing;

namespace {

const QDateTime created(QDate(2025, 3, 14), QTime(8, 15, 30), Qt::OffsetFromUTC, 3600);

OrdersCompanion order(const QString& id) {
    return OrdersCompanion::insert(id, created, created, QStringLiteral("Müller GmbH"),
                                   QStringLiteral("Flansch"), 20, QStringLiteral("inProgress"));
}

class RowsTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        open();
    }
    QList<OrderRow> orders() {
        return await(db->selectRows(ordersTable, QStringLiteral("ORDER BY id")));
    }
};

TEST_F(RowsTest, InsertedOrderReadsBackWithItsTypes) {
    OrdersCompanion c = order(QStringLiteral("o1"));
    c.dueDate = std::optional<QString>(QStringLiteral("2025-04-01"));
    c.unitPriceCents = std::optional<qint64>(1250);
    await(db->insert(ordersTable, c));
    const auto rows = orders();
    ASSERT_EQ(rows.size(), 1);
    const OrderRow& row = rows.at(0);
    EXPECT_EQ(row.status, QStringLiteral("inProgress"));
    EXPECT_EQ(row.createdAt, created);
    EXPECT_EQ(row.createdAt.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(row.quantity, 20);
    EXPECT_EQ(row.dueDate, QStringLiteral("2025-04-01"));
    EXPECT_EQ(row.unitPriceCents, 1250);
    EXPECT_EQ(row.notes, std::nullopt);
    const SqlRow stored =
        await(db->select(QStringLiteral("SELECT created_at, status FROM orders"))).at(0);
    EXPECT_EQ(stored.value(0).toString(), QStringLiteral("2025-03-14T08:15:30.000 +01:00"));
    EXPECT_EQ(stored.value(1).toString(), QStringLiteral("inProgress"));
}

TEST_F(RowsTest, MissingRequiredValueIsRefusedBeforeAnySqlNamingTheField) {
    OrdersCompanion c = order(QStringLiteral("o1"));
    c.quantity = Value<qint64>::absent();
    int changes = 0;
    QObject::connect(db.get(), &AppDatabase::tablesChanged, [&] { ++changes; });
    const auto error = awaitFailure<InvalidDataException>(db->insert(ordersTable, c));
    EXPECT_EQ(error.field(), QStringLiteral("quantity"));
    // The status is an enumeration: the database's NOT NULL refuses it.
    OrdersCompanion noStatus = order(QStringLiteral("o2"));
    noStatus.status = Value<QString>::absent();
    EXPECT_THROW(await(db->insert(ordersTable, noStatus)), SqlException);
    settle();
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(orders().isEmpty());
}

TEST_F(RowsTest, UpdateWritesOnlyPresentColumns) {
    seedCustomer(QStringLiteral("c"), QStringLiteral("M"));
    seedPart(QStringLiteral("p"), QStringLiteral("c"), QStringLiteral("F"));
    OrdersCompanion c = order(QStringLiteral("o1"));
    c.notes = std::optional<QString>(QStringLiteral("eilig"));
    await(db->insert(ordersTable, c));
    const OrderRow before = orders().at(0);

    OrdersCompanion link;
    link.customerId = std::optional<QString>(QStringLiteral("c"));
    link.partId = std::optional<QString>(QStringLiteral("p"));
    EXPECT_EQ(await(db->update(ordersTable, link, QStringLiteral("id = ?"), {"o1"})), 1);
    OrderRow expected = before;
    expected.customerId = QStringLiteral("c");
    expected.partId = QStringLiteral("p");
    EXPECT_EQ(orders().at(0), expected);

    OrdersCompanion clearNotes;
    clearNotes.notes = std::optional<QString>(null);
    await(db->update(ordersTable, clearNotes, QStringLiteral("id = ?"), {"o1"}));
    EXPECT_EQ(orders().at(0).notes, std::nullopt);
}

TEST_F(RowsTest, DateTimeThatIsNoStoredFormFailsTheRead) {
    await(db->insert(ordersTable, order(QStringLiteral("o1"))));
    await(db->customStatement(QStringLiteral("UPDATE orders SET created_at = 'nächste Woche'")));
    const auto error = awaitFailure<DatabaseStateException>(db->selectRows(ordersTable));
    EXPECT_TRUE(error.message().contains(QStringLiteral("„nächste Woche“")));
}

TEST_F(RowsTest, NullableColumnsTellNullFromEmptyText) {
    await(db->insert(ordersTable, order(QStringLiteral("o1"))));
    await(db->customStatement(QStringLiteral(
        "UPDATE orders SET notes = '', material = 'Messing ä', drawing_number = NULL, "
        "deleted_at = '2025-03-14T07:15:30.000Z'")));
    const OrderRow row = orders().at(0);
    ASSERT_TRUE(row.notes.has_value());
    EXPECT_TRUE(row.notes->isEmpty());
    EXPECT_EQ(row.material, QStringLiteral("Messing ä"));
    EXPECT_EQ(row.drawingNumber, std::nullopt);
    EXPECT_EQ(row.deletedAt, QDateTime(QDate(2025, 3, 14), QTime(7, 15, 30), Qt::UTC));
    EXPECT_EQ(row.customerId, std::nullopt);
}

TEST_F(RowsTest, DefaultsApplyWhenColumnsAreLeftOut) {
    await(db->insert(mailsTable, MailsCompanion::insert(
                                     QStringLiteral("m1"), created, created,
                                     QStringLiteral("a@b.de"), QStringLiteral("Anfrage"), created,
                                     QStringLiteral("Text"), QStringLiteral("open"), 7, 42)));
    const MailRow mail = await(db->selectRows(mailsTable)).at(0);
    EXPECT_EQ(mail.analysisState, QStringLiteral("pending"));
    EXPECT_EQ(mail.sentRequest, std::nullopt);

    await(db->insert(ncProgramsTable,
                     NcProgramsCompanion::insert(QStringLiteral("n1"), created, created,
                                                 QStringLiteral("/nc/1.nc"), 100, created)));
    const NcProgramRow program = await(db->selectRows(ncProgramsTable)).at(0);
    EXPECT_FALSE(program.assignedManually);
    EXPECT_FALSE(program.missing);
}

TEST_F(RowsTest, BatchOfTypedInsertsIsAllOrNothing) {
    await(db->insert(ordersTable, order(QStringLiteral("o1"))));
    EXPECT_THROW(await(db->batch([](Batch& b) {
                     b.insert(invoiceExportsTable,
                              InvoiceExportsCompanion::insert(QStringLiteral("e1"), created,
                                                              created, QStringLiteral("o1"),
                                                              QStringLiteral("sevdesk")));
                     b.insert(invoiceExportsTable,
                              InvoiceExportsCompanion::insert(
                                  QStringLiteral("e2"), created, created,
                                  QStringLiteral("gibt-es-nicht"), QStringLiteral("other")));
                 })),
                 SqlException);
    EXPECT_TRUE(await(db->selectRows(invoiceExportsTable)).isEmpty());
}

// Every row type lists the columns of its table description, in order, each nullable exactly
// when its field is optional; every companion value writes one of them.
template <typename T> void expectRowMatchesDescription(const T& table) {
    const QList<ColumnInfo>& described = table.info().columns;
    QStringList names;
    int index = 0;
    detail::forEachOf(T::Row::columns(), [&](const auto& c) {
        names.append(QLatin1String(c.name));
        using Field = std::decay_t<decltype(std::declval<typename T::Row>().*(c.field))>;
        if (index < described.size()) {
            EXPECT_EQ(IsOptional<Field>::value, described.at(index).nullable)
                << table.name().toStdString() << "." << c.name;
        }
        ++index;
    });
    EXPECT_EQ(names, table.info().columnNames()) << table.name().toStdString();
    int slots = 0;
    detail::forEachOf(T::Companion::fields(), [&](const auto& s) {
        EXPECT_NE(detail::columnOf(s.column), nullptr) << table.name().toStdString();
        ++slots;
    });
    EXPECT_EQ(slots, described.size()) << table.name().toStdString();
}

TEST(RowTypes, MatchTheirTableDescriptions) {
    expectRowMatchesDescription(customersTable);
    expectRowMatchesDescription(partsTable);
    expectRowMatchesDescription(mailsTable);
    expectRowMatchesDescription(ordersTable);
    expectRowMatchesDescription(customerContactsTable);
    expectRowMatchesDescription(attachmentsTable);
    expectRowMatchesDescription(ncProgramsTable);
    expectRowMatchesDescription(ncVersionsTable);
    expectRowMatchesDescription(invoiceExportsTable);
    expectRowMatchesDescription(mailAttachmentsTable);
}

TEST(CompanionValues, AbsentNullAndCopyWith) {
    CustomerContactsCompanion base;
    base.name = QStringLiteral("Anna");
    CustomerContactsCompanion more;
    more.role = std::optional<QString>(null);
    more.name = QStringLiteral("Berta");
    const auto merged = base.copyWith(more);
    EXPECT_EQ(merged.name.value(), QStringLiteral("Berta"));
    EXPECT_TRUE(merged.role.present());
    EXPECT_EQ(merged.role.value(), std::nullopt);
    EXPECT_FALSE(merged.phone.present());
    const auto columns = merged.toColumns();
    ASSERT_EQ(columns.size(), 2);
    EXPECT_EQ(columns.at(0).first, QStringLiteral("name"));
    EXPECT_EQ(columns.at(1).first, QStringLiteral("role"));
    EXPECT_FALSE(columns.at(1).second.isValid()); // a present NULL
}

TEST_F(RowsTest, ForeignKeysAreEnforced) {
    seedCustomer(QStringLiteral("c"), QStringLiteral("M"));
    seedPart(QStringLiteral("p"), QStringLiteral("c"), QStringLiteral("F"));
    await(db->insert(attachmentsTable, AttachmentsCompanion::insert(
                                           QStringLiteral("a1"), created, created,
                                           QStringLiteral("p"), QStringLiteral("photo"),
                                           QStringLiteral("bild.jpg"), 10, QStringLiteral("ab"))));
    EXPECT_EQ(await(db->selectRows(attachmentsTable)).at(0).kind, QStringLiteral("photo"));
    // A part that does not exist is refused by the database.
    EXPECT_THROW(
        await(db->insert(attachmentsTable, AttachmentsCompanion::insert(
                                               QStringLiteral("a2"), created, created,
                                               QStringLiteral("fehlt"), QStringLiteral("other"),
                                               QStringLiteral("x"), 1, QStringLiteral("cd")))),
        SqlException);
}

} // namespace
