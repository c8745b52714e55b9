/*
 * Builds one linked set of sample customers, parts, orders, NC programs and files, puts it into a
 * Scope as ready values and photographs the archive and NC widgets on it. sampleArchive() derives
 * the customers and parts from the sample orders, so their ids depend on the order of that list.
 * renderArchiveScreens() then takes one window after another: it shows the window, lets the event
 * loop run with settle(), hands the widget to the caller's save and closes overlays before the
 * next picture. The two picture classes answer from memory at once, so nothing waits for a worker
 * or a disk.
 */
#include "archive_screens.h"

#include "core/clock.h"
#include "core/root_providers.h"
#include "design/widgets/overlay_route.h"
#include "features/archive/archive_providers.h"
#include "features/archive/widgets/archive_page.h"
#include "features/archive/widgets/customer_dialogs.h"
#include "features/archive/widgets/part_panel.h"
#include "features/attachments/data/file_vault.h"
#include "features/attachments/data/vault_database.h"
#include "features/nc/nc_providers.h"
#include "features/nc/widgets/nc_folder_setup.h"
#include "features/nc/widgets/nc_page.h"
#include "features/nc/widgets/nc_program_panel.h"
#include "features/orders/data/order_repository.h"
#include "features/orders/data/sample_orders.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMap>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace tervix {

namespace {

// Keeps the event loop turning for at least ms milliseconds, so that timers, layouts and repaints
// get real time to finish. processEvents() returns early when nothing is pending, hence the loop
// around it.
void settle(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The vault's database for pictures: no key, a few files of parts.
class PictureVaultDatabase : public VaultDatabase {
public:
    explicit PictureVaultDatabase(QList<Attachment> files) : _files(std::move(files)) {}
    QFuture<std::optional<QString>> getMeta(const QString&) override {
        return QtFuture::makeReadyFuture(std::optional<QString>());
    }
    // Answers with the caller's own value, as if it had just been stored. Nothing is kept, so
    // getMeta() still finds no value afterwards.
    QFuture<QString> setMetaIfAbsent(const QString&, const QString& value) override {
        return QtFuture::makeReadyFuture(value);
    }
    QFuture<std::optional<Attachment>> findLiveAttachment(const QString&, const QString&) override {
        return QtFuture::makeReadyFuture(std::optional<Attachment>());
    }
    QFuture<void> insertAttachment(const Attachment&, const QString&, const QDateTime&) override {
        return QtFuture::makeReadyFuture();
    }
    QFuture<void> setAttachmentDeleted(const QString&, const std::optional<QDateTime>&,
                                       const QDateTime&) override {
        return QtFuture::makeReadyFuture();
    }
    std::shared_ptr<AttachmentFeed> watchAttachments() override {
        // The feed holds its data before it is handed out, so a watcher never meets a loading
        // state; each call makes a feed of its own.
        auto feed = std::make_shared<AttachmentFeed>();
        feed->setValue(AsyncValue<QList<Attachment>>::data(_files));
        return feed;
    }

private:
    QList<Attachment> _files;
};

// The NC folder of the pictures: chosen, checked three minutes ago.
class PictureScanner : public NcFolderScanner {
public:
    PictureScanner(std::optional<QString> folder, QDateTime lastScan)
        : _folder(std::move(folder)), _lastScan(std::move(lastScan)) {}
    QFuture<std::optional<QString>> folder() override { return QtFuture::makeReadyFuture(_folder); }
    QFuture<std::optional<QDateTime>> lastScan() override {
        return QtFuture::makeReadyFuture(std::optional<QDateTime>(_lastScan));
    }
    QFuture<void> setFolder(const QString&) override { return QtFuture::makeReadyFuture(); }
    // Reports an empty result at once and reads no folder; the programs in the pictures come from
    // the override of ncProgramsProvider.
    QFuture<NcScanResult> scan(const QString&) override {
        return QtFuture::makeReadyFuture(NcScanResult{});
    }

private:
    std::optional<QString> _folder;
    QDateTime _lastScan;
};

struct ArchiveData {
    QList<Customer> customers;
    QList<Part> parts;
    QList<CustomerContact> contacts;
    QList<Order> orders;
    QList<NcProgram> programs;
    QList<Attachment> files;
};

// Starts from the sample orders, adds earlier repeats of some, then walks through the whole list
// once to create each customer and part at its first appearance and to write their ids back into
// the orders. It needs at least ten sample orders, because index 9 is read.
ArchiveData sampleArchive(const QDateTime& now) {
    ArchiveData data;
    QMap<QString, QString> customerIds;
    QMap<QString, QString> partIds;
    const QStringList cities = {QStringLiteral("Tuttlingen"), QStringLiteral("Augsburg"),
                                QStringLiteral("Ulm"),        QStringLiteral("Heilbronn"),
                                QStringLiteral("Reutlingen"), QStringLiteral("Aalen")};
    QList<Order> orders = sampleOrders(now);
    // Repeat parts: earlier orders of three parts.
    for (int i : {5, 8, 9}) {
        // Index 5 gets three earlier orders, 8 and 9 get one each, five in all. They are appended
        // at the end, so the indexes of the originals stay as they are.
        for (int back = 1; back <= (i == 5 ? 3 : 1); ++back) {
            Order earlier = orders.at(i);
            earlier.id = QStringLiteral("frueher-%1-%2").arg(i).arg(back);
            // Each step back is 60 days, shifted by the index so that the dates differ: the third
            // repeat of index 5 lies 60 * 3 + 5 = 185 days before now.
            earlier.createdAt = now.addDays(-60 * back - i);
            // The condition holds only for the single repeat of index 9, which stays delivered;
            // the other four are invoiced.
            earlier.status = back == 1 && i == 9 ? OrderStatus::delivered : OrderStatus::invoiced;
            earlier.dueDate.reset();
            orders.append(earlier);
        }
    }
    for (Order& order : orders) {
        if (!customerIds.contains(order.customer)) {
            // The size is read before the insert, so the first customer becomes kunde-1. The
            // renderer asks for that id by name.
            const QString id = QStringLiteral("kunde-%1").arg(customerIds.size() + 1);
            customerIds.insert(order.customer, id);
            Customer customer{id, order.customer, std::nullopt, {}};
            // The count before the append picks the city: customer 1 takes entry 0, and a seventh
            // would start again at entry 0.
            customer.details.city = cities.at(int(data.customers.size()) % cities.size());
            data.customers.append(customer);
        }
        // The customer is part of the key, so two customers with a part of the same name get two
        // separate parts. The drawing number and material are those of the first order that has
        // the key.
        const QString partKey = order.customer + QLatin1Char('|') + order.partName;
        if (!partIds.contains(partKey)) {
            const QString id = QStringLiteral("teil-%1").arg(partIds.size() + 1);
            partIds.insert(partKey, id);
            data.parts.append(Part{id, customerIds.value(order.customer), order.partName,
                                   order.drawingNumber, order.material, std::nullopt});
        }
        // Both maps hold the order's keys by now, so neither lookup can come back empty.
        order.customerId = customerIds.value(order.customer);
        order.partId = partIds.value(partKey);
    }
    data.orders = orders;

    // The first customer with company details, notes and two contact persons.
    Customer& first = data.customers[0];
    // first refers into data.customers, so nothing may be appended to that list while it is in
    // use. The contacts below take their customer id from it.
    first.notes = QStringLiteral("Lieferung nur mit Prüfprotokoll. Teile einzeln in VCI-Folie.");
    first.details.number = QStringLiteral("10231");
    first.details.street = QStringLiteral("Gänsäcker 14");
    first.details.postalCode = QStringLiteral("78532");
    first.details.phone = QStringLiteral("07461 / 9620-0");
    first.details.email = QStringLiteral("einkauf@selmed.de");
    first.details.website = QStringLiteral("www.selmed.de");
    first.details.vatId = QStringLiteral("DE812345678");
    data.contacts = {
        CustomerContact{QStringLiteral("k1"), first.id, QStringLiteral("Katrin Albers"),
                        QStringLiteral("Einkauf"), QStringLiteral("07461 / 9620-31"), std::nullopt,
                        QStringLiteral("k.albers@selmed.de")},
        CustomerContact{QStringLiteral("k2"), first.id, QStringLiteral("Dr. Jonas Pfeiffer"),
                        QStringLiteral("Konstruktion"), std::nullopt,
                        QStringLiteral("0170 5534129"), QStringLiteral("j.pfeiffer@selmed.de")}};

    // NC programs, some assigned, one unassigned and one missing.
    const auto version = [&](const QString& id, qint64 size, int daysAgo) {
        // The two times lie ten minutes apart, an hour and 50 minutes before the same time of day:
        // with now at 9:00 and daysAgo 0 they are 8:00 and 8:10.
        return NcVersion{id, size, now.addDays(-daysAgo).addSecs(-3600),
                         now.addDays(-daysAgo).addSecs(-3000)};
    };
    // The part ids are written out by hand and have to match those counted above; reordering the
    // sample orders would hang these programs on other parts. n2 names v21 although the newer v22
    // stands first in its list, while the other programs name their first version.
    data.programs = {
        NcProgram{QStringLiteral("n1"),
                  QStringLiteral("O4711"),
                  std::nullopt,
                  false,
                  false,
                  QStringLiteral("v11"),
                  {version(QStringLiteral("v11"), 18'422, 0)}},
        NcProgram{QStringLiteral("n2"),
                  QStringLiteral("Selmed/SM-2231-A_OP10.nc"),
                  QStringLiteral("teil-1"),
                  false,
                  false,
                  QStringLiteral("v21"),
                  {version(QStringLiteral("v22"), 23'104, 1),
                   version(QStringLiteral("v21"), 22'980, 6),
                   version(QStringLiteral("v20"), 21'660, 30)}},
        NcProgram{QStringLiteral("n3"),
                  QStringLiteral("Selmed/SM-2231-A_OP20.nc"),
                  QStringLiteral("teil-1"),
                  true,
                  false,
                  QStringLiteral("v31"),
                  {version(QStringLiteral("v31"), 9'870, 2)}},
        NcProgram{QStringLiteral("n4"),
                  QStringLiteral("Mertens/MM-10442-B.MPF"),
                  QStringLiteral("teil-6"),
                  false,
                  true,
                  QStringLiteral("v41"),
                  {version(QStringLiteral("v41"), 64'312, 12),
                   version(QStringLiteral("v40"), 63'980, 40)}},
        NcProgram{QStringLiteral("n5"),
                  QStringLiteral("Kessler/KA-5512 Zahnrad.nc"),
                  QStringLiteral("teil-5"),
                  false,
                  false,
                  QStringLiteral("v51"),
                  {version(QStringLiteral("v51"), 140'220, 3)}},
    };
    // Both files belong to teil-1, the part whose panel is photographed.
    data.files = {Attachment{QStringLiteral("f1"), QStringLiteral("teil-1"),
                             AttachmentKind::drawing, QStringLiteral("SM-2231-A.pdf"), 482'113},
                  Attachment{QStringLiteral("f2"), QStringLiteral("teil-1"), AttachmentKind::photo,
                             QStringLiteral("Aufspannung.jpg"), 1'934'002}};
    return data;
}

} // namespace

// Takes its pictures with one Scope for all windows. Each window lives in a block of its own and
// is gone before the next one is built, while the Scope outlasts them all. save is called while
// the widget is still shown, so it has to finish with it before it returns.
void renderArchiveScreens(const std::vector<Override>& base, int width, int height,
                          const SaveScreen& save) {
    const QDateTime now(QDate(2026, 12, 14), QTime(9, 0));
    const ArchiveData data = sampleArchive(now);
    // Static, so one folder serves the calls for all sizes and presets and lasts until the program
    // ends.
    static QTemporaryDir folder;
    std::vector<Override> all = base;
    // The clock stands still at the moment the sample data are counted from, so ages and due dates
    // come out the same on any day the program runs.
    const Clock clock = [now] { return now; };
    all.push_back(Override::value(clockProvider, clock));
    all.push_back(
        Override::value(databaseFileProvider, folder.filePath(QStringLiteral("daten.db"))));
    all.push_back(Override::value(ordersProvider, AsyncValue<QList<Order>>::data(data.orders)));
    // The pointer is null: the orders are given ready-made just above, and the pictures save none.
    // The archive's repository below is handled the same way.
    all.push_back(Override::value(orderRepositoryProvider, std::shared_ptr<OrderRepository>()));
    all.push_back(
        Override::value(customersProvider, AsyncValue<QList<Customer>>::data(data.customers)));
    all.push_back(Override::value(partsProvider, AsyncValue<QList<Part>>::data(data.parts)));
    all.push_back(
        Override::value(contactsProvider, AsyncValue<QList<CustomerContact>>::data(data.contacts)));
    all.push_back(Override::value(archiveRepositoryProvider, std::shared_ptr<ArchiveRepository>()));
    all.push_back(Override::value(vaultDatabaseProvider,
                                  std::static_pointer_cast<VaultDatabase>(
                                      std::make_shared<PictureVaultDatabase>(data.files))));
    all.push_back(
        Override::value(ncProgramsProvider, AsyncValue<QList<NcProgram>>::data(data.programs)));
    // The controller gets the fixed clock as well, so the last check at now minus 180 seconds
    // stays three minutes old however long the rendering takes.
    all.push_back(
        Override::value(ncControllerProvider,
                        std::make_shared<NcController>(
                            std::make_shared<PictureScanner>(
                                QStringLiteral("/home/werkstatt/NC-Programme"), now.addSecs(-180)),
                            clock)));
    Scope scope(all);

    // The archive page and, on it, the first customer.
    {
        QMainWindow window;
        scope.attachTo(&window);
        auto* page = new ArchivePage(scope);
        // The window takes ownership of the page, so page is valid only until the end of this
        // block.
        window.setCentralWidget(page);
        window.resize(width, height);
        window.show();
        settle(120);
        page->selectCustomer(QStringLiteral("kunde-1"));
        settle(260);
        save(&window, QStringLiteral("archiv"));
        // Asked only after the window has been shown at its size and has settled. In the compact
        // layout the customer opens as a screen over the page, which has to be closed again before
        // the part panel is shown.
        if (page->isCompactLayout()) {
            CustomerScreen::push(page, scope, QStringLiteral("kunde-1"));
            settle(300);
            save(&window, QStringLiteral("archiv-kunde"));
            OverlayRoute::closeAll(&window);
            settle(260);
        }
        // The part panel of the part with three earlier orders.
        for (const CustomerOverview& customer : scope.read(archiveProvider).value()) {
            for (const PartOverview& part : customer.parts) {
                if (part.part.id == QStringLiteral("teil-1")) {
                    PartPanel::show(page, scope, part, customer.customer);
                    settle(300);
                    save(&window, QStringLiteral("archiv-teil"));
                    OverlayRoute::closeAll(&window);
                    settle(260);
                }
            }
        }
        // The dialogs of the customer.
        const Customer first = scope.read(archiveProvider).value().front().customer;
        // The functions hold page, scope and first by reference; all three outlive the loop, and
        // each function runs within its own round.
        for (const auto& [name, open] : std::vector<std::pair<QString, std::function<void()>>>{
                 {QStringLiteral("archiv-kontaktdaten"),
                  [&] { CustomerDetailsDialog::show(page, scope, first); }},
                 {QStringLiteral("archiv-ansprechpartner"),
                  [&] { ContactDialog::show(page, scope, first); }},
                 {QStringLiteral("archiv-umbenennen"),
                  [&] { RenameDialog::show(page, scope, first); }}}) {
            open();
            settle(120);
            // The openers hand back no pointer, so the dialog is looked up among the visible
            // top-level widgets. This needs show() to return while the dialog is still open.
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible()) {
                    save(dialog, name);
                    // Closed in the same round, so the next one finds only its own dialog; a
                    // rejected dialog that still exists is hidden and gets skipped.
                    dialog->reject();
                }
            }
            settle(60);
        }
    }
    // The NC page, a program's panel and the settings card.
    {
        QMainWindow window;
        scope.attachTo(&window);
        auto* page = new NcPage(scope);
        window.setCentralWidget(page);
        window.resize(width, height);
        window.show();
        settle(200);
        save(&window, QStringLiteral("nc"));
        NcProgramPanel::show(page, scope, QStringLiteral("n2"));
        settle(300);
        save(&window, QStringLiteral("nc-programm"));
        // The first program's panel has to be gone before the second opens, or both would be in
        // the next picture.
        OverlayRoute::closeAll(&window);
        settle(260);
        NcProgramPanel::show(page, scope, QStringLiteral("n4"));
        settle(300);
        save(&window, QStringLiteral("nc-programm-fehlt"));
        OverlayRoute::closeAll(&window);
        settle(260);
    }
    {
        QMainWindow window;
        auto* holder = new QWidget;
        auto* column = new QVBoxLayout(holder);
        column->setContentsMargins(24, 24, 24, 24);
        column->addWidget(new NcSettingsCard(scope));
        // Takes up the spare height, so the card stays at the top at its natural size instead of
        // filling the window.
        column->addStretch(1);
        window.setCentralWidget(holder);
        window.resize(width, 360);
        window.show();
        settle(100);
        save(&window, QStringLiteral("nc-einstellungen"));
    }
}

} // namespace tervix
