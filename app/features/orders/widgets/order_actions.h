#pragma once

// The order actions other screens reuse: open the editor and report its result, move an order
// to another status with undo, and show a message about an order. Each waits for its panel or
// write and shows its message only while the screen that started it is still shown; the write
// itself is never skipped.

#include "core/scope.h"
#include "features/orders/domain/order.h"
#include "features/orders/widgets/order_editor.h"

#include <QFuture>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace tervix {

// Opens the editor for the order, or for a new order pre-filled from input. Reports created,
// saved and deleted orders with a message (deleted ones with "Rückgängig", which restores).
QFuture<std::optional<EditorResult>>
openOrderEditor(QWidget* context, Scope& scope, const std::optional<Order>& order = std::nullopt,
                const std::optional<OrderInput>& input = std::nullopt);

// Writes the new status (nothing when it is the order's own) and reports it with "Rückgängig",
// which sets the status the order had before. A failed write shows nothing: the board keeps
// the stored status.
QFuture<void> moveOrder(QWidget* context, Scope& scope, const Order& order, OrderStatus status);

// Replaces the snack bar on screen with text; with undo it carries "Rückgängig" and stays until
// acted on, dismissed or replaced.
void showOrderMessage(QWidget* context, const QString& text, std::function<void()> undo = nullptr);

// True while the screen is still shown: it exists and is visible in its window.
bool isStillShown(const QWidget* context);

// Opens the print dialog of the order over context and waits for it; a finished job is
// reported with its message while the screen is still shown.
void openPrintDialog(QWidget* context, Scope& scope, const Order& order);

// Dialogs that the accounting owns. The composition root fills them in once the accounting
// exists (app/root/app_composition.cpp); until then the menu entry is there and does nothing.
struct OrderDialogHooks {
    // The hand-over to accounting (the card menu's "Rechnung …").
    using Open = std::function<QFuture<void>(QWidget* context, Scope& scope, const Order& order)>;
    Open invoice;
    // The tooltip of the invoice mark of an order that was handed over; none otherwise.
    using Mark = std::function<std::optional<QString>(Scope& scope, const Order& order,
                                                      const QDateTime& now)>;
    Mark invoiceMark;
    // Calls changed (while context lives) whenever the marks may have changed: a hand-over was
    // recorded.
    using MarksChanged =
        std::function<void(Scope& scope, QObject* context, std::function<void()> changed)>;
    MarksChanged marksChanged;
};

// Empty hooks unless the composition root overrides it.
extern const Provider<OrderDialogHooks> orderDialogHooksProvider;

} // namespace tervix
