#pragma once

// The archive and NC screens on a real encrypted database in a window of their own: the scope
// holds the database, a clock that the test sets, the product's names (for the view folder), a
// stand-in for the desktop (links and files are recorded, not opened), a folder picker that
// answers what the test says, and timers that only move when the test moves them.

#include "core/clock.h"
#include "core/product_info.h"
#include "core/root_providers.h"
#include "features/archive/archive_providers.h"
#include "features/attachments/data/attachment_platform.h"
#include "features/attachments/data/file_vault.h"
#include "features/nc/data/nc_timers.h"
#include "features/nc/nc_providers.h"
#include "features/nc/nc_test_support.h"
#include "features/nc/widgets/nc_page.h"
#include "features/nc/widgets/nc_platform.h"
#include "support/test_database.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QTest>
#include <gtest/gtest.h>

namespace tervix::testing {

class RecordingPlatform : public AttachmentPlatform {
public:
    // The future is finished on return, so the path is recorded before the caller goes on and no
    // waiting is needed.
    QFuture<void> openFile(const QString& path) override {
        opened.append(path);
        return QtFuture::makeReadyFuture();
    }
    QFuture<void> openLink(const QUrl& link) override {
        links.append(link);
        return QtFuture::makeReadyFuture();
    }
    QStringList opened;
    QList<QUrl> links;
};

class ChosenFolder : public NcPlatform {
public:
    // Hands back whatever the test has put into the member at the moment of the call; while that
    // is unset, the caller gets no folder. No dialog is opened.
    QFuture<std::optional<QString>> pickFolder(QWidget*) override {
        return QtFuture::makeReadyFuture(answer);
    }
    std::optional<QString> answer;
};

class ScreenTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        open();
        ProductInfo info;
        info.name = QStringLiteral("Quenlor Tervix");
        info.executableName = QStringLiteral("tervix-test");
        // The clock reads the member at each call, so a test moves time by assigning to it even
        // after the setup. The pointer casts give the overrides the interface types, while the
        // fixture keeps the concrete ones to look into.
        scope = std::make_unique<Scope>(std::vector<Override>{
            Override::value(databaseProvider, db), Override::value(databaseFileProvider, file),
            Override::value(clockProvider, Clock([this] { return now; })),
            Override::value(productInfoProvider, info),
            Override::value(attachmentPlatformProvider,
                            std::static_pointer_cast<AttachmentPlatform>(platform)),
            Override::value(ncPlatformProvider, std::static_pointer_cast<NcPlatform>(folders)),
            Override::value(ncTimersProvider, std::static_pointer_cast<NcTimers>(timers)),
            Override::value(partProgramsSectionProvider,
                            PartProgramsSection([](Scope& s, const QString& id) -> QWidget* {
                                return new NcPartSection(s, id);
                            }))});
        window = std::make_unique<QMainWindow>();
        scope->attachTo(window.get());
    }
    void TearDown() override {
        // Dialogs are windows of their own and would outlive the main window, so they are closed
        // first. The widgets go before the scope they work with, and the scope before its
        // database.
        closeDialogs();
        window.reset();
        scope.reset();
        DatabaseTest::TearDown();
    }

    void sql(const QString& statement, const SqlArgs& args = {}) {
        await(db->customStatement(statement, args));
    }
    // Gives the first column of the first row. No row and a NULL column both come back as an empty
    // string, so use another query where the difference matters.
    QString text(const QString& statement, const SqlArgs& args = {}) {
        const SqlRows rows = await(db->select(statement, args));
        return rows.isEmpty() ? QString() : rows.front().value(0).toString();
    }
    void customer(const QString& id, const QString& name, const QString& extra = {},
                  const SqlArgs& extraArgs = {}) {
        sql(QStringLiteral("INSERT INTO customers (id, created_at, updated_at, name) VALUES (?, "
                           "'2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z', ?)"),
            {id, name});
        // The extra text is pasted in as the SET clause and only its values are bound, for example
        // "name = ?" with one argument. Both placeholders are filled in one pass, so a "%2" inside
        // the extra text stays as it is.
        if (!extra.isEmpty())
            sql(QStringLiteral("UPDATE customers SET %1 WHERE id = '%2'").arg(extra, id),
                extraArgs);
    }
    void part(const QString& id, const QString& customerId, const QString& name,
              const QVariant& drawing = QVariant(), const QVariant& material = QVariant()) {
        sql(QStringLiteral("INSERT INTO parts (id, created_at, updated_at, customer_id, name, "
                           "drawing_number, material) VALUES (?, '2025-01-01T00:00:00.000Z', "
                           "'2025-01-01T00:00:00.000Z', ?, ?, ?, ?)"),
            {id, customerId, name, drawing, material});
    }
    void order(const QString& id, const QString& customerId, const QString& partId,
               const QString& created, const QString& status, qint64 quantity = 1,
               const QVariant& material = QVariant(), const QVariant& due = QVariant()) {
        // The creation time also serves as the update time. The texts "Kunde" and "Teil" are fixed
        // whatever rows the ids point to, so a test can tell an order's own copy of a name from
        // the linked one. The values follow the column list, not the order of the parameters.
        sql(QStringLiteral("INSERT INTO orders (id, created_at, updated_at, customer, part_name, "
                           "quantity, status, customer_id, part_id, material, due_date) VALUES (?, "
                           "?, ?, 'Kunde', 'Teil', ?, ?, ?, ?, ?, ?)"),
            {id, created, created, quantity, status, customerId, partId, material, due});
    }

    // Shows the widget as the window's content at the width.
    template <typename W> W* show(W* widget, int width, int height = 800) {
        // The window takes ownership and deletes the widget it held before, so a pointer from an
        // earlier call must not be used any more.
        window->setCentralWidget(widget);
        window->resize(width, height);
        window->show();
        QApplication::processEvents();
        return widget;
    }

    // The open dialog (the last one), if any.
    static QDialog* dialog() {
        QDialog* found = nullptr;
        // A closed dialog may still exist for a while, so only visible ones count.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
                found = d;
        }
        return found;
    }
    // Clicks the button with the text in the open dialog.
    static bool answer(const QString& button) {
        // The dialog may open some time after the click that caused it. False means that none came
        // or that no button has exactly this text.
        if (!waitUntil([] { return dialog() != nullptr; }))
            return false;
        for (QAbstractButton* b : dialog()->findChildren<QAbstractButton*>()) {
            if (b->text() == button) {
                // Returns at once, because the click may close the dialog and destroy the
                // remaining buttons of the list.
                b->click();
                return true;
            }
        }
        return false;
    }
    static void closeDialogs() {
        // Rejecting hides a dialog, so the next search finds the one that is left, until none is
        // visible.
        while (QDialog* d = dialog())
            d->reject();
        QApplication::processEvents();
    }

    QDateTime now = QDateTime(QDate(2025, 3, 14), QTime(9, 0));
    std::shared_ptr<RecordingPlatform> platform = std::make_shared<RecordingPlatform>();
    std::shared_ptr<ChosenFolder> folders = std::make_shared<ChosenFolder>();
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::unique_ptr<Scope> scope;
    std::unique_ptr<QMainWindow> window;
};

} // namespace tervix::testing
