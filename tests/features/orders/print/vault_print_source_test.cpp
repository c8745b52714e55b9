/*
 * Checks what OrderPrinter::collect puts on an order sheet when its VaultPrintSource reads an
 * opened database and a file vault instead of fakes. The fixture opens the database, seeds one
 * customer and one part with notes, and takes the vault from a scope whose providers are
 * overridden with that database and its file. The tests then add files or an orders row, run
 * collect on an order held in memory and compare the resulting sheet.
 */
#include "core/clock.h"
#include "core/root_providers.h"
#include "features/attachments/data/file_vault.h"
#include "features/attachments/vault_test_support.h"
#include "features/drawings/data/pdf_drawing_reader.h"
#include "features/drawings/data/pdf_engine.h"
#include "features/orders/print/vault_print_source.h"
#include "print_fakes.h"

#include <gtest/gtest.h>

namespace tervix {
namespace {

using namespace tervix::testing;

// Collecting an order from the real encrypted database and file vault.
class VaultPrintSourceTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        open();
        seedCustomer(QStringLiteral("customer-1"), QStringLiteral("Kunde"),
                     QStringLiteral("Anlieferung Tor 3"));
        seedPart(QStringLiteral("part-1"), QStringLiteral("customer-1"), QStringLiteral("Flansch"),
                 QStringLiteral("Kanten brechen"));
        // The database and its file must exist before this point, since the vault read from the
        // scope below works on these overridden values.
        scope = std::make_unique<Scope>(std::vector<Override>{
            Override::value(databaseProvider, db), Override::value(databaseFileProvider, file)});
        vault = scope->read(fileVaultProvider);
    }
    void TearDown() override {
        // Runs against the order of setup, so the vault and the scope give up their references to
        // the database before the base class takes it down.
        vault.reset();
        scope.reset();
        DatabaseTest::TearDown();
    }
    std::unique_ptr<Scope> scope;
    std::shared_ptr<FileVault> vault;
};

TEST_F(VaultPrintSourceTest, CollectsNotesDrawingsAndOtherFiles) {
    // The upper-case ending must still count as a drawing, and the two pages of different format
    // must come back as two page sizes.
    await(vault->addBytes(makeTestPdf({kA4Portrait, kA3Landscape}), QStringLiteral("zeichnung.PDF"),
                          QStringLiteral("part-1")));
    // These bytes are no picture. The file is still expected on the sheet, listed by its name.
    await(vault->addBytes(QByteArray("kein Bild"), QStringLiteral("foto.jpg"),
                          QStringLiteral("part-1")));
    OrderPrinter printer(std::make_shared<VaultPrintSource>(db, vault),
                         std::make_shared<PdfDrawingReader>(PdfEngine::instance()),
                         QStringLiteral("Tervix"), [] { return QDateTime::currentDateTime(); });
    const OrderSheet sheet = await(printer.collect(sampleOrder()));
    EXPECT_EQ(sheet.partNotes, QStringLiteral("Kanten brechen"));
    EXPECT_EQ(sheet.customerNotes, QStringLiteral("Anlieferung Tor 3"));
    ASSERT_EQ(sheet.drawings.size(), 1);
    EXPECT_EQ(sheet.drawings[0]->fileName, QStringLiteral("zeichnung.PDF"));
    EXPECT_EQ(sheet.drawings[0]->pageSizes.size(), 2);
    EXPECT_EQ(sheet.otherFiles, QStringList({QStringLiteral("foto.jpg")}));
    EXPECT_TRUE(sheet.ncPaths.isEmpty());
}

TEST_F(VaultPrintSourceTest, PrintsTheOrderAsItIsStoredNotAsTheScreenHeldIt) {
    // The screen still holds the order from before its last save: other quantity, other part.
    execute(QStringLiteral(
        "INSERT INTO orders (id, created_at, updated_at, customer, part_name, quantity, status, "
        "customer_id, "
        "part_id) VALUES ('0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b', '2026-05-12T07:30:00.000Z', "
        "'2026-05-13T07:30:00.000Z', 'Müller Maschinenbau GmbH', 'Lagerflansch neu', 30, 'done', "
        "'customer-1', "
        "'part-1')"));
    Order held = sampleOrder(false);
    OrderPrinter printer(std::make_shared<VaultPrintSource>(db, vault),
                         std::make_shared<PdfDrawingReader>(PdfEngine::instance()),
                         QStringLiteral("Tervix"), [] { return QDateTime::currentDateTime(); });
    // The held order is all that collect is given, so the stored row is reached through the id
    // both share.
    const OrderSheet sheet = await(printer.collect(held));
    EXPECT_EQ(sheet.order.partName, QStringLiteral("Lagerflansch neu"));
    EXPECT_EQ(sheet.order.quantity, 30);
    EXPECT_EQ(sheet.order.status, OrderStatus::done);
    // The stored row names the part, so its notes are printed.
    EXPECT_EQ(sheet.partNotes, QStringLiteral("Kanten brechen"));
}

} // namespace
} // namespace tervix
