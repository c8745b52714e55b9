#include "core/database/date_time_codec.h"
#include "features/archive/data/archive_linker.h"
#include "features/orders/data/order_operations.h"
#include "support/test_database.h"

#include <gtest/gtest.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

class ArchiveLinkerTest : public ::testing::Test {
protected:
    QDateTime now = QDateTime(QDate(2025, 3, 14), QTime(8, 15));
    TestDatabase db;

    Clock clock() {
        const QDateTime at = now;
        return [at] { return at; };
    }
    ArchiveLink resolve(const QString& customer, std::optional<QString> drawing,
                        std::optional<QString> material, const QString& part) {
        return db.transaction([c = clock(), customer, drawing, material, part](SqlConnection& s) {
            return ArchiveLinker(s, c).resolve(customer, drawing, material, part);
        });
    }
    QVariantList part(const QString& id) {
        return db
            .select(QStringLiteral("SELECT name, drawing_number, material, updated_at FROM "
                                   "parts WHERE id = ?"),
                    {id})
            .front()
            .values();
    }
};

TEST_F(ArchiveLinkerTest, CustomersMatchByKeyAndKeepTheFirstSpelling) {
    const ArchiveLink a = resolve(QStringLiteral("  Müller  Präzision "), std::nullopt,
                                  std::nullopt, QStringLiteral("Welle"));
    const ArchiveLink b = resolve(QStringLiteral("MÜLLER präzision"), std::nullopt, std::nullopt,
                                  QStringLiteral("Welle"));
    EXPECT_EQ(a, b);
    EXPECT_EQ(db.value(QStringLiteral("SELECT name FROM customers")).toString(),
              QStringLiteral("Müller  Präzision"));

    // A deleted customer of the same name is never reused.
    db.execute(QStringLiteral("UPDATE customers SET deleted_at = created_at"));
    const ArchiveLink c = resolve(QStringLiteral("Müller Präzision"), std::nullopt, std::nullopt,
                                  QStringLiteral("Welle"));
    EXPECT_NE(c.customerId, a.customerId);
    EXPECT_EQ(db.count(QStringLiteral("SELECT count(*) FROM customers")), 2);

    // An empty name has an empty key and still links.
    const ArchiveLink empty = resolve(QStringLiteral("  "), std::nullopt, std::nullopt, QString());
    EXPECT_EQ(resolve(QString(), std::nullopt, std::nullopt, QString()), empty);
}

TEST_F(ArchiveLinkerTest, PartsMatchByDrawingThenByName) {
    const QString k = QStringLiteral("Kunde");
    const ArchiveLink ab12 =
        resolve(k, QStringLiteral("ab12"), QStringLiteral("S355"), QStringLiteral("Platte"));
    now = now.addSecs(60);

    // By drawing key, whatever the name; the stored drawing number takes the new spelling.
    EXPECT_EQ(resolve(k, QStringLiteral("AB 12"), std::nullopt, QStringLiteral("Deckel")), ab12);
    EXPECT_EQ(
        part(ab12.partId).mid(0, 3),
        (QVariantList{QStringLiteral("Platte"), QStringLiteral("AB 12"), QStringLiteral("S355")}));
    EXPECT_EQ(part(ab12.partId).at(3).toString(), encodeDateTime(now));

    // A part found by name with another drawing number is not used.
    const ArchiveLink x1 = resolve(k, QStringLiteral("X-1"), std::nullopt, QStringLiteral("Welle"));
    const ArchiveLink x2 = resolve(k, QStringLiteral("X-2"), std::nullopt, QStringLiteral("welle"));
    EXPECT_NE(x1.partId, x2.partId);

    // Without a drawing number the first part of that name is taken and left unchanged; a
    // drawing number of blanks counts as none.
    const QString before = part(x1.partId).at(3).toString();
    now = now.addSecs(60);
    EXPECT_EQ(resolve(k, QStringLiteral("   "), std::nullopt, QStringLiteral(" WELLE ")), x1);
    EXPECT_EQ(part(x1.partId).at(1).toString(), QStringLiteral("X-1"));
    EXPECT_EQ(part(x1.partId).at(3).toString(), before);

    // A part by name without drawing number takes over the given one.
    const ArchiveLink plain = resolve(k, std::nullopt, std::nullopt, QStringLiteral("Bolzen"));
    EXPECT_EQ(resolve(k, QStringLiteral("B-7"), QStringLiteral(" C45 "), QStringLiteral("Bolzen")),
              plain);
    EXPECT_EQ(part(plain.partId).mid(1, 2),
              (QVariantList{QStringLiteral("B-7"), QStringLiteral("C45")}));

    // Parts belong to one customer.
    EXPECT_NE(resolve(QStringLiteral("Anderer"), QStringLiteral("ab12"), std::nullopt,
                      QStringLiteral("Platte"))
                  .partId,
              ab12.partId);
}

TEST_F(ArchiveLinkerTest, LinkUnlinkedOrdersOldestInstantFirst) {
    auto addOrder = [&](const QString& id, const QString& createdAt, const QString& part,
                        const QVariant& drawing, const QVariant& deletedAt) {
        db.execute(QStringLiteral("INSERT INTO orders (id, created_at, updated_at, deleted_at, "
                                  "customer, part_name, drawing_number, quantity, status) VALUES "
                                  "(?, ?, ?, ?, 'Kunde', ?, ?, 1, 'inquiry')"),
                   {id, createdAt, createdAt, deletedAt, part, drawing});
    };
    // As text "10:30 +02:00" sorts after "10:00 +00:00", but it is the earlier instant. The
    // earlier order names the part; the later one adds its drawing number. A deleted order
    // is linked too.
    addOrder(QStringLiteral("b"), QStringLiteral("2025-03-14T10:00:00.000 +00:00"),
             QStringLiteral("ERSTER name"), QStringLiteral("D-1"), QVariant());
    addOrder(QStringLiteral("a"), QStringLiteral("2025-03-14T10:30:00.000 +02:00"),
             QStringLiteral("erster Name"), QVariant(),
             QStringLiteral("2025-03-15T00:00:00.000 +01:00"));
    const auto link = [c = clock()](SqlConnection& s) { orderSql::linkUnlinkedOrders(s, c); };
    db.transaction(link);

    const SqlRows rows = db.select(
        QStringLiteral("SELECT o.id, o.part_id, o.updated_at, p.name, p.drawing_number FROM "
                       "orders o JOIN parts p ON p.id = o.part_id ORDER BY o.id"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].value(1), rows[1].value(1)); // one part
    EXPECT_EQ(rows[0].value(3).toString(), QStringLiteral("erster Name"));
    EXPECT_EQ(rows[0].value(4).toString(), QStringLiteral("D-1"));
    EXPECT_EQ(rows[0].value(2).toString(), QStringLiteral("2025-03-14T10:30:00.000 +02:00"));

    // A second run changes nothing.
    const qint64 before = db.run([](SqlConnection& s) {
        return s.selectValue(QStringLiteral("SELECT total_changes()"))->toLongLong();
    });
    db.transaction(link);
    EXPECT_EQ(db.run([](SqlConnection& s) {
        return s.selectValue(QStringLiteral("SELECT total_changes()"))->toLongLong();
    }),
              before);
}

} // namespace
