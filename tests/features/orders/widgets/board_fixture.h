#pragma once

// The orders page and the editor on a real encrypted database, in a window on the offscreen
// platform, with a clock fixed on a Monday morning.

#include "core/clock.h"
#include "core/preferences.h"
#include "core/product_info.h"
#include "core/root_providers.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_text.h"
#include "design/widgets/overlay_route.h"
#include "design/widgets/snack_bar.h"
#include "features/orders/data/order_repository.h"
#include "features/orders/print/printer_platform.h"
#include "features/orders/widgets/order_board.h"
#include "features/orders/widgets/order_editor.h"
#include "features/orders/widgets/orders_page.h"
#include "features/orders/widgets/status_column.h"
#include "support/test_database.h"

#include <QApplication>
#include <QDialog>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace tervix::testing {

// Sends a mouse event straight to the widget (as the pointer grab after a press would).
inline void sendMouse(QWidget* widget, QEvent::Type type, const QPoint& globalPos,
                      Qt::MouseButtons buttons) {
    const QPointF local = widget->mapFromGlobal(QPointF(globalPos));
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, local, QPointF(globalPos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

inline QDialog* openDialog() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(top);
        if (dialog != nullptr && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

inline AppButton* buttonIn(QWidget* root, const QString& text) {
    for (AppButton* button : root->findChildren<AppButton*>()) {
        if (button->text() == text && button->isVisible())
            return button;
    }
    return nullptr;
}

// Answers the dialog on screen with the button of that label.
inline bool answerDialog(const QString& button) {
    if (!waitUntil([] { return openDialog() != nullptr; }))
        return false;
    QDialog* dialog = openDialog();
    AppButton* b = buttonIn(dialog, button);
    if (b == nullptr)
        return false;
    b->click();
    return waitUntil([] { return openDialog() == nullptr; });
}

class BoardFixture : public ::testing::Test {
public:
    QDateTime now = QDateTime(QDate(2026, 12, 14), QTime(9, 0)); // a Monday
    TestDatabase db;
    TemporaryFolder home;
    MethodChannel printerChannel{QStringLiteral("app/printer")};
    Scope scope{{Override::value(databaseProvider, db.db),
                 Override::value(clockProvider, Clock([this] { return now; })),
                 Override::value(productInfoProvider, ProductInfo{}),
                 Override::value(preferencesProvider, Preferences::open(home.filePath(
                                                          QStringLiteral("einstellungen.json")))),
                 Override::value(databaseFileProvider, home.filePath(QStringLiteral("daten.db"))),
                 // A channel without a host: the print dialog lists no printers.
                 Override::value(printerPlatformProvider,
                                 std::shared_ptr<const PrinterPlatform>(
                                     std::make_shared<PrinterPlatform>(&printerChannel)))}};
    QWidget window;
    OrdersPage* page = nullptr;

    ~BoardFixture() override {
        // Panels and dialogs go before the page they were opened from.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QDialog*>(top))
                delete dialog;
        }
        // Let the last writes and the queries they re-ran finish while the database is open, so
        // no answer of this test arrives in the next one.
        settle(150ms);
    }

    std::shared_ptr<OrderRepository> repository() { return scope.read(orderRepositoryProvider); }

    static OrderInput input(const QString& part,
                            const QString& customer = QStringLiteral("Weber GmbH"),
                            OrderStatus status = OrderStatus::inquiry,
                            std::optional<QDate> due = std::nullopt) {
        OrderInput in;
        in.customer = customer;
        in.partName = part;
        in.quantity = 4;
        in.status = status;
        in.dueDate = due;
        return in;
    }
    Order add(const OrderInput& in) { return await(repository()->create(in)); }
    QList<Order> live() {
        const AsyncValue<QList<Order>>& value = scope.read(ordersProvider);
        return value.hasData() ? value.value() : QList<Order>();
    }
    std::optional<Order> liveOrder(const QString& id) {
        for (const Order& o : live())
            if (o.id == id)
                return o;
        return std::nullopt;
    }

    void showPage(QSize size = QSize(1400, 900)) {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        page = new OrdersPage(scope, &window);
        layout->addWidget(page);
        window.resize(size);
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(
            waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
        ASSERT_TRUE(waitUntil([this] { return scope.read(ordersProvider).hasData(); }));
        QApplication::processEvents();
    }

    // Waits until the board shows this many orders in all columns.
    bool boardShows(int total) {
        return waitUntil([this, total] {
            int sum = 0;
            for (OrderStatus s : allOrderStatuses())
                sum += page->board()->column(s)->count();
            return sum == total;
        });
    }

    QStringList partsIn(OrderStatus status) {
        QStringList parts;
        for (OrderCard* card : page->board()->column(status)->list()->visibleCards())
            parts << card->order().partName;
        return parts;
    }

    OrderCard* cardOf(const QString& part) {
        for (OrderStatus s : allOrderStatuses())
            for (OrderCard* card : page->board()->column(s)->list()->visibleCards())
                if (card->order().partName == part)
                    return card;
        return nullptr;
    }

    OverlayRoute* route() {
        const QList<OverlayRoute*> routes = OverlayRoute::openRoutes(&window);
        return routes.isEmpty() ? nullptr : routes.last();
    }
    OrderEditor* editor() {
        OverlayRoute* r = route();
        return r ? r->findChild<OrderEditor*>() : nullptr;
    }
    SnackBar* snack() { return SnackBar::current(&window); }
    QString snackText() {
        SnackBar* bar = snack();
        return bar ? bar->text() : QString();
    }
    // The message of a closed editor follows its result on the UI thread, after the panel is
    // gone and possibly after the board has shown the change.
    bool snackShows(const QString& text) {
        return waitUntil([&] { return snackText() == text; });
    }
};

} // namespace tervix::testing
