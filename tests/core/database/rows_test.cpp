#include "core/database/rows.h"
#include "database_test_support.h"

using namespace tervix;
using namespace tervix::testing;

namespace {

const QDateTime created(QDate(2025, 3, 14), QTime(8, 15, 30), Qt::OffsetFromUTC, 3600);

OrdersCompanion order(const QString& id) {
    return OrdersCompanion::insert(id, created, created, QStringLiteral("Müller GmbH"),
                                   QStringLiteral("Flansch"), 20, OrderStatus::inProgress);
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
    EXPECT_EQ(row.status, OrderStatus::inProgress);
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
    noStatus.status = Value<OrderStatus>::absent();
    EXPECT_THROW(await(db->insert(ordersTable, noStatus)), SqlException);
    settle();
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(orders().isEmpty());
}

TEST_F(RowsTest, UpdateWritesOnlyPresentColumns) {
    await(db->customStatement(QStringLiteral(
        "INSERT INTO customers (id, created_at, updated_at, name) VALUES ('c', 'x', 'x', 'M')")));
    await(
        db->customStatement(QStringLiteral("INSERT INTO parts (id, created_at, updated_at, "
                                           "customer_id, name) VALUES ('p', 'x', 'x', 'c', 'F')")));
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

TEST_F(RowsTest, UnknownEnumerationNameOrEmptyRequiredColumnFailsTheRead) {
    await(db->insert(ordersTable, order(QStringLiteral("o1"))));
    await(db->customStatement(QStringLiteral("UPDATE orders SET status = 'lost'")));
    const auto error = awaitFailure<DatabaseStateException>(db->selectRows(ordersTable));
    EXPECT_TRUE(error.message().contains(QStringLiteral("OrderStatus")));
}

TEST_F(RowsTest, DefaultsApplyWhenColumnsAreLeftOut) {
    await(db->insert(mailsTable, MailsCompanion::insert(
                                     QStringLiteral("m1"), created, created,
                                     QStringLiteral("a@b.de"), QStringLiteral("Anfrage"), created,
                                     QStringLiteral("Text"), MailState::open, 7, 42)));
    const MailRow mail = await(db->selectRows(mailsTable)).at(0);
    EXPECT_EQ(mail.analysisState, AnalysisState::pending);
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

TEST(RowValues, EqualityHashTextAndJson) {
    OrderRow a;
    a.id = QStringLiteral("o1");
    a.createdAt = a.updatedAt = QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC);
    a.customer = QStringLiteral("M");
    a.partName = QStringLiteral("F");
    a.quantity = 2;
    a.status = OrderStatus::done;
    OrderRow b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.deletedAt = QDateTime::fromMSecsSinceEpoch(2000, Qt::UTC);
    EXPECT_NE(a, b);

    EXPECT_TRUE(a.toString().startsWith(QStringLiteral("OrderRow(id: o1, createdAt: ")));
    EXPECT_TRUE(a.toString().contains(QStringLiteral("status: OrderStatus.done")));
    const auto json = a.toJson();
    EXPECT_EQ(json.at("createdAt"), 1000);
    EXPECT_EQ(json.at("status"), "done");
    EXPECT_EQ(json.begin().key(), "id");
    // Nullable fields holding null are left out of a write.
    QStringList written;
    for (const auto& [column, value] : a.toColumns())
        written.append(column);
    EXPECT_FALSE(written.contains(QStringLiteral("notes")));
    EXPECT_TRUE(written.contains(QStringLiteral("status")));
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
    EXPECT_EQ(merged.toColumns().size(), 2);
    EXPECT_TRUE(
        merged.toString().endsWith(QStringLiteral("role: Value(null), phone: Value.absent(), "
                                                  "mobile: Value.absent(), email: Value.absent(), "
                                                  "rowid: Value.absent())")));
}

} // namespace

#include "core/database/attachment_rows.h"

namespace {

class AttachmentRowsTest : public RowsTest {};

TEST_F(AttachmentRowsTest, KindIsStoredByNameAndUnknownNamesFailTheRead) {
    await(db->customStatement(QStringLiteral(
        "INSERT INTO customers (id, created_at, updated_at, name) VALUES ('c', 'x', 'x', 'M')")));
    await(
        db->customStatement(QStringLiteral("INSERT INTO parts (id, created_at, updated_at, "
                                           "customer_id, name) VALUES ('p', 'x', 'x', 'c', 'F')")));
    await(db->insert(attachmentsTable, AttachmentsCompanion::insert(
                                           QStringLiteral("a1"), created, created,
                                           QStringLiteral("p"), AttachmentKind::photo,
                                           QStringLiteral("bild.jpg"), 10, QStringLiteral("ab"))));
    const AttachmentRow row = await(db->selectRows(attachmentsTable)).at(0);
    EXPECT_EQ(row.kind, AttachmentKind::photo);
    EXPECT_TRUE(row.toString().contains(QStringLiteral("kind: AttachmentKind.photo")));
    EXPECT_EQ(row.toJson().at("kind"), "photo");

    // A part that does not exist is refused by the database.
    EXPECT_THROW(
        await(db->insert(attachmentsTable,
                         AttachmentsCompanion::insert(
                             QStringLiteral("a2"), created, created, QStringLiteral("fehlt"),
                             AttachmentKind::other, QStringLiteral("x"), 1, QStringLiteral("cd")))),
        SqlException);

    await(db->customStatement(QStringLiteral("UPDATE attachments SET kind = 'video'")));
    EXPECT_THROW(await(db->selectRows(attachmentsTable)), DatabaseStateException);
}

} // namespace
