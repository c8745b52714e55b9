/*
 * Checks the store of paired phones, which keeps the device list as JSON in the database's meta
 * table and the keys as JSON in a separate value store. The tests change entries through
 * PairedDevices and then look at both places directly, so the stored format is pinned as well as
 * the behaviour. They also cover changes started without waiting for one another, and damaged
 * content in either place.
 */
#include "features/devices/data/paired_devices.h"
#include "support/test_database.h"

#include <QTimeZone>
#include <gtest/gtest.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

class PairedDevicesTest : public ::testing::Test {
protected:
    // Without lastSeen, as for a phone that has not come back yet. The 250 ms make sure that
    // milliseconds survive storing.
    PairedDevice device(const QString& id, const QString& name) {
        return PairedDevice{id, name, QDateTime(QDate(2025, 3, 14), QTime(7, 15, 30, 250), Qt::UTC),
                            std::nullopt};
    }
    // Reads the raw text past PairedDevices; nullopt means that the entry does not exist, which
    // differs from an empty list "[]".
    std::optional<QString> storedList() {
        return await(store.db->getMeta(QStringLiteral("paired_devices")));
    }

    // Must stay declared before devices, which is initialised from its members; members are built
    // in this order and destroyed in reverse.
    TestDatabase store;
    PairedDevices devices{store.db, store.store};
};

} // namespace

TEST_F(PairedDevicesTest, FirstAddStoresKeyAndEntryAndLastRemoveDeletesBoth) {
    EXPECT_TRUE(await(devices.list()).isEmpty());
    EXPECT_EQ(devices.keyOf(QStringLiteral("a")), std::nullopt);

    // Bytes whose standard Base64 holds "+" and "/" (the QR text uses the URL-safe form).
    const QByteArray key = QByteArray::fromHex("fbff") + QByteArray(30, '\x01');
    await(devices.add(device(QStringLiteral("a"), QStringLiteral("Pixel")), key));
    EXPECT_EQ(devices.keyOf(QStringLiteral("a")), key);
    const QByteArray keys = store.store->values.value(QStringLiteral("paired-devices"));
    // The key sits under the device id in standard Base64: the bytes fb ff 01 at its start become
    // "+/8B".
    EXPECT_EQ(keys, QByteArray("{\"a\":\"") + key.toBase64() + "\"}");
    EXPECT_TRUE(keys.contains("+/"));
    EXPECT_EQ(storedList(), QStringLiteral("[{\"id\":\"a\",\"name\":\"Pixel\","
                                           "\"pairedAt\":\"2025-03-14T07:15:30.250Z\","
                                           "\"lastSeen\":null}]"));

    await(devices.remove(QStringLiteral("a")));
    // Removing the last device deletes the stored entries themselves instead of leaving an empty
    // object and an empty list.
    EXPECT_FALSE(store.store->values.contains(QStringLiteral("paired-devices")));
    EXPECT_EQ(storedList(), std::nullopt);
}

TEST_F(PairedDevicesTest, TimesTravelInUtcAndNullMeansNone) {
    PairedDevice entry = device(QStringLiteral("a"), QStringLiteral("Pixel"));
    // Berlin is two hours ahead of UTC in July, so 09:00 there must be stored as 07:00Z.
    entry.pairedAt = QDateTime(QDate(2025, 7, 1), QTime(9, 0), QTimeZone("Europe/Berlin"));
    await(devices.add(entry, QByteArray(32, 'k')));
    PairedDevice back = await(devices.list()).at(0);
    // QDateTime compares instants, so this holds although the zones differ; the next check is the
    // one that asks for UTC.
    EXPECT_EQ(back.pairedAt, entry.pairedAt);
    EXPECT_EQ(back.pairedAt.timeSpec(), Qt::UTC);
    EXPECT_EQ(back.lastSeen, std::nullopt);
    EXPECT_TRUE(storedList()->contains(QStringLiteral("2025-07-01T07:00:00.000Z")));
}

TEST_F(PairedDevicesTest, UpdateKeepsThePlaceAndIgnoresUnknownIds) {
    await(devices.add(device(QStringLiteral("a"), QStringLiteral("Eins")), QByteArray(32, '1')));
    await(devices.add(device(QStringLiteral("b"), QStringLiteral("Zwei")), QByteArray(32, '2')));
    PairedDevice seen = device(QStringLiteral("a"), QStringLiteral("Eins"));
    seen.lastSeen = QDateTime(QDate(2025, 3, 15), QTime(14, 5), Qt::UTC);
    await(devices.update(seen));
    const std::optional<QString> before = storedList();
    // An update must not add a device: the raw text is compared before and after, so even a
    // reordering would show.
    await(devices.update(device(QStringLiteral("zz"), QStringLiteral("Fremd"))));
    EXPECT_EQ(storedList(), before);
    const QList<PairedDevice> list = await(devices.list());
    ASSERT_EQ(list.size(), 2);
    // The changed entry is still first, so an update replaces in place and does not append.
    EXPECT_EQ(list.at(0), seen);
    EXPECT_EQ(list.at(1).id, QStringLiteral("b"));
}

TEST_F(PairedDevicesTest, OverlappingChangesNeverLoseOneAnother) {
    await(devices.add(device(QStringLiteral("a"), QStringLiteral("Eins")), QByteArray(32, '1')));
    const QDateTime now(QDate(2025, 3, 15), QTime(14, 5), Qt::UTC);
    // Started together, without waiting: each reads the state the one before left.
    QFuture<void> second =
        devices.add(device(QStringLiteral("b"), QStringLiteral("Zwei")), QByteArray(32, '2'));
    // The function gets the entry as it stands when its turn comes and returns the replacement, so
    // it cannot write back a stale copy.
    QFuture<void> seen = devices.change(QStringLiteral("a"), [now](PairedDevice d) {
        d.lastSeen = now;
        return d;
    });
    QFuture<void> third =
        devices.add(device(QStringLiteral("c"), QStringLiteral("Drei")), QByteArray(32, '3'));
    // Works only if the add of "b" above has taken effect first. Run in order, the list goes from
    // a, b to a, b, c and ends as a, c.
    QFuture<void> gone = devices.remove(QStringLiteral("b"));
    await(second);
    await(seen);
    await(third);
    await(gone);
    const QList<PairedDevice> list = await(devices.list());
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.at(0).lastSeen, now);
    EXPECT_EQ(list.at(1).id, QStringLiteral("c"));
    EXPECT_TRUE(devices.keyOf(QStringLiteral("c")).has_value());
    EXPECT_FALSE(devices.keyOf(QStringLiteral("b")).has_value());
}

TEST_F(PairedDevicesTest, DamagedStoresFailWithoutQuotingThem) {
    // JSON that breaks off inside a key. The error must not repeat the stored text, since that
    // could put key material into a message.
    store.store->values.insert(QStringLiteral("paired-devices"), "{\"a\": \"GEHEIMxx");
    try {
        // No await here: keyOf answers directly and throws from the call itself.
        devices.keyOf(QStringLiteral("a"));
        ADD_FAILURE();
    } catch (const PairedDevicesException& error) {
        EXPECT_FALSE(error.message().contains(QStringLiteral("GEHEIM")));
    }
    // Valid JSON of the wrong shape, with a number as id, so it gets past the parser and must fail
    // when the entry is read.
    await(store.db->setMeta(QStringLiteral("paired_devices"), QStringLiteral("[{\"id\": 5}]")));
    EXPECT_THROW(await(devices.list()), PairedDevicesException);
    // A failed change does not hold back the ones after it.
    EXPECT_THROW(await(devices.update(device(QStringLiteral("a"), QStringLiteral("x")))),
                 PairedDevicesException);
    // Both damaged places are cleared so that the add below starts from nothing; it then shows
    // that the failed update did not block later changes.
    await(store.db->deleteMeta(QStringLiteral("paired_devices")));
    store.store->values.remove(QStringLiteral("paired-devices"));
    await(devices.add(device(QStringLiteral("a"), QStringLiteral("Neu")), QByteArray(32, 'n')));
    EXPECT_EQ(await(devices.list()).size(), 1);
}
