// A phone's whole way with this PC, as a user meets it: it pairs from the code the pairing dialog
// shows, comes back with its session key, works on the orders the board shows, fetches a sealed
// file by ranges, is refused every statement that could harm the database, and is cut off when
// it is removed on the card.

#include "core/product_info.h"
#include "core/root_providers.h"
#include "features/attachments/data/app_vault_database.h"
#include "features/attachments/data/file_vault.h"
#include "features/devices/device_providers.h"
#include "features/devices/widgets/device_settings.h"
#include "features/devices/widgets/pair_dialog.h"
#include "features/devices/widgets/qr_view.h"
#include "features/orders/data/order_repository.h"
#include "screen_test_support.h"
#include "server_test_support.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sodium.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

LinkValue t(const QString& value) {
    return LinkValue(value);
}

LinkValue n(qint64 value) {
    return LinkValue(value);
}

LinkValue list(std::initializer_list<LinkValue> values) {
    return LinkValue(LinkList(values));
}

// A statement of the remote database without executor: [3, method, sql, arguments, null].
LinkValue statement(qint64 method, const QString& sql, LinkList args = {}) {
    return list({n(3), n(method), t(sql), LinkValue(std::move(args)), LinkValue()});
}

// The payload of a success envelope, or null.
LinkValue payloadOf(const std::optional<LinkValue>& envelope) {
    if (!envelope || !envelope->asList() || envelope->asList()->size() < 3 ||
        envelope->asList()->at(0) != n(1))
        return LinkValue();
    return envelope->asList()->at(2);
}

// The text of an error envelope, or nothing.
QString errorOf(const std::optional<LinkValue>& envelope) {
    if (!envelope || !envelope->asList() || envelope->asList()->size() != 4 ||
        envelope->asList()->at(0) != n(2))
        return QString();
    return *envelope->asList()->at(2).asText();
}

// A table-update request of the server on the database channel that names the table.
std::function<bool(const LinkValue&)> updateOf(const QString& table) {
    return [table](const LinkValue& envelope) {
        const LinkList* message = envelope.asList();
        if (!message || message->size() != 3 || message->at(0) != n(0))
            return false;
        const LinkList* payload = message->at(2).asList();
        if (!payload || payload->empty() || payload->at(0) != n(8))
            return false;
        for (std::size_t i = 1; i < payload->size(); ++i)
            if (payload->at(i).asList() && payload->at(i).asList()->at(0) == t(table))
                return true;
        return false;
    };
}

const QString insertOrder = QStringLiteral(
    "INSERT INTO orders (id, created_at, updated_at, customer, part_name, quantity, status) "
    "VALUES (?, '2025-03-15T10:00:00.000Z', '2025-03-15T10:00:00.000Z', ?, ?, ?, 'inquiry')");

} // namespace

TEST(PhoneEndToEnd, PairsWorksOnTheBoardFetchesSealedFilesAndIsCutOffWhenRemoved) {
    ServerFixture f;
    std::shared_ptr<DeviceServer> shared(f.server.get(), [](DeviceServer*) {});
    const Clock clock([&f] { return f.now.toLocalTime(); });
    Scope scope({Override::value(deviceServerProvider, QtFuture::makeReadyFuture(shared)),
                 Override::value(databaseProvider, f.store.db),
                 Override::value(clockProvider, clock),
                 Override::value(productInfoProvider, ProductInfo{QStringLiteral("Tervix")})});
    // The board's orders as "part/status", in the board's order.
    const auto board = [&scope] {
        QStringList shown;
        const AsyncValue<QList<Order>>& orders = scope.read(ordersProvider);
        if (orders.hasData())
            for (const Order& order : orders.value())
                shown.append(order.partName + QLatin1Char('/') + orderStatusName(order.status));
        shown.sort();
        return shown;
    };
    ASSERT_TRUE(waitUntil([&] { return scope.read(ordersProvider).hasData(); }));

    // The phone scans the code the pairing dialog shows.
    std::optional<PairedAnswer> paired;
    {
        PairDialog dialog(scope);
        dialog.show();
        ASSERT_TRUE(waitUntil([&] { return dialog.view() == PairDialog::View::code; }));
        const std::optional<QrOffer> offer = readQr(dialog.findChild<QrView*>()->data());
        ASSERT_TRUE(offer);
        TestPhone scanning(quint16(offer->p));
        paired = scanning.pair(*offer, QStringLiteral("Pixel 8"), f.ver());
        ASSERT_TRUE(paired);
        EXPECT_TRUE(scanning.waitClosed());
        EXPECT_TRUE(waitUntil([&] { return dialog.view() == PairDialog::View::paired; }));
    }

    // It comes back with its key and works on the orders the board shows.
    std::unique_ptr<TestPhone> phone = f.session(*paired);
    ASSERT_TRUE(phone);
    ASSERT_TRUE(phone->receiveOn(1)); // the server's greeting on the database channel
    EXPECT_EQ(payloadOf(phone->database(
                  statement(2, insertOrder, {t("o1"), t("Kunde"), t("Welle"), n(3)}))),
              list({n(10), n(1)}));
    EXPECT_TRUE(waitUntil([&] { return board() == QStringList{"Welle/inquiry"}; }))
        << board().join(QLatin1Char(',')).toStdString();
    phone->database(statement(
        1, QStringLiteral("UPDATE orders SET status = 'inProgress' WHERE id = ?"), {t("o1")}));
    EXPECT_TRUE(waitUntil([&] { return board() == QStringList{"Welle/inProgress"}; }));

    // An order made on the PC reaches the phone: it hears of the change and reads it.
    OrderInput input;
    input.customer = QStringLiteral("Kunde");
    input.partName = QStringLiteral("Flansch");
    await(scope.read(orderRepositoryProvider)->create(input));
    EXPECT_TRUE(phone->receiveOn(1, updateOf(QStringLiteral("orders"))));
    EXPECT_EQ(payloadOf(phone->database(statement(
                  3, QStringLiteral("SELECT part_name, status FROM orders ORDER BY part_name")))),
              list({n(11), n(2), t("part_name"), t("status"), n(2), t("Flansch"), t("inquiry"),
                    t("Welle"), t("inProgress")}));

    // A file sealed by the vault, fetched in ranges: the phone gets the sealed bytes as stored.
    FileVault vault(std::make_shared<AppVaultDatabase>(f.store.db),
                    f.store.dir.filePath(QStringLiteral("dateien")), clock);
    QByteArray plain(300'000, Qt::Uninitialized);
    randombytes_buf(plain.data(), std::size_t(plain.size()));
    const QString id = newBlobId();
    await(vault.storeBlob(id, plain));
    QFile stored(vault.blobStore().file(id));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QByteArray sealed = stored.readAll();
    ASSERT_NE(sealed, plain);
    const std::optional<std::pair<bool, LinkValue>> size =
        phone->call(QStringLiteral("blob.size"), t(id));
    ASSERT_EQ(size, std::make_pair(true, n(sealed.size())));
    QByteArray fetched;
    for (qint64 offset = 0; offset < sealed.size(); offset += 65'536) {
        const std::optional<std::pair<bool, LinkValue>> piece = phone->call(
            QStringLiteral("blob.read"), LinkValue(LinkMap{{QStringLiteral("id"), t(id)},
                                                           {QStringLiteral("offset"), n(offset)},
                                                           {QStringLiteral("length"), n(65'536)}}));
        ASSERT_TRUE(piece && piece->first && piece->second.asBytes()) << offset;
        fetched += *piece->second.asBytes();
    }
    EXPECT_EQ(fetched, sealed);
    EXPECT_EQ(await(vault.readBlob(id, QStringLiteral("zeichnung.pdf"))), plain);

    // Every statement that could harm the database or its keys is refused; nothing changes.
    const QString files = *await(f.store.db->getMeta(FileVault::filesKeyName));
    const QString copy = f.store.dir.filePath(QStringLiteral("kopie.db"));
    const QStringList denied = {
        QStringLiteral("ATTACH DATABASE '%1' AS x").arg(copy),
        QStringLiteral("DETACH DATABASE main"),
        QStringLiteral("VACUUM"),
        QStringLiteral("VACUUM INTO '%1'").arg(copy),
        QStringLiteral("PRAGMA rekey = 'neu'"),
        QStringLiteral("PRAGMA hexrekey = '0011'"),
        QStringLiteral("PRAGMA key = 'neu'"),
        QStringLiteral("PRAGMA writable_schema = 1"),
        QStringLiteral("PRAGMA journal_mode = DELETE"),
        QStringLiteral("CREATE TABLE x (a)"),
        QStringLiteral("DROP TABLE orders"),
        QStringLiteral("ALTER TABLE orders ADD COLUMN x"),
        QStringLiteral("CREATE TRIGGER x AFTER INSERT ON orders BEGIN DELETE FROM orders; END"),
        QStringLiteral("INSERT INTO app_meta (key, value) VALUES ('x', 'y')"),
        QStringLiteral("UPDATE app_meta SET value = 'weg' WHERE key = 'files_key'"),
        QStringLiteral("DELETE FROM app_meta"),
        QStringLiteral("SELECT load_extension('/tmp/x.so')"),
        QStringLiteral("BEGIN IMMEDIATE"),
    };
    for (const QString& sql : denied)
        EXPECT_EQ(errorOf(phone->database(statement(0, sql))),
                  QStringLiteral("Diese Anweisung ist von außen nicht erlaubt."))
            << sql.toStdString();
    EXPECT_EQ(await(f.store.db->getMeta(FileVault::filesKeyName)), files);
    EXPECT_FALSE(QFile::exists(copy));
    EXPECT_EQ(board(), (QStringList{"Flansch/inquiry", "Welle/inProgress"}));
    EXPECT_TRUE(phone->call(QStringLiteral("ping"), LinkValue())->first);

    // Removed on the card: cut off at once, and refused when it comes back.
    DeviceSettings card(scope);
    card.show();
    AppButton* remove = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        remove = card.findChild<AppButton*>(QStringLiteral("remove-") + paired->device);
        return remove != nullptr;
    }));
    QTest::mouseClick(remove, Qt::LeftButton);
    QDialog* question = openDialogNamed("removeDeviceDialog");
    ASSERT_TRUE(question);
    clickButton(question, QStringLiteral("Entfernen"));
    EXPECT_TRUE(phone->waitClosed());
    EXPECT_TRUE(
        waitUntil([&] { return shownTexts(&card).contains(QStringLiteral("Noch keine Geräte")); }));
    TestPhone again(f.server->port());
    EXPECT_FALSE(again.hello(f.pcId(), f.ver(), paired->device, paired->key));
    EXPECT_EQ(again.lastAnswer(), refusalMap(QStringLiteral("unknown_device")));
}
