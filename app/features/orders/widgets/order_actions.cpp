/*
 * Runs the editor, a status write or the print dialog for an order and reports the outcome in a
 * snack bar. The two asynchronous actions read the repository before they start and keep it, with
 * copies of the values they need, in their continuations. Each action holds the screen in a
 * QPointer and asks isStillShown before it calls showOrderMessage, because the screen can close in
 * the meantime.
 */
#include "features/orders/widgets/order_actions.h"

#include "core/object_continuation.h"
#include "design/widgets/snack_bar.h"
#include "features/orders/data/order_repository.h"
#include "features/orders/print/print_dialog.h"

#include <QPointer>
#include <QWidget>

namespace tervix {

namespace {
const QString kOpenQuote = QStringLiteral("„");
const QString kCloseQuote = QStringLiteral("“");
} // namespace

// Accepts the null that a QPointer gives after its widget was destroyed. isVisible is also false
// when an ancestor is hidden, so a screen on a hidden page counts as not shown.
bool isStillShown(const QWidget* context) {
    return context != nullptr && context->isVisible();
}

void showOrderMessage(QWidget* context, const QString& text, std::function<void()> undo) {
    if (context == nullptr)
        return;
    std::optional<SnackAction> action;
    // An empty undo leaves the action unset, so no button appears that would call an empty
    // std::function.
    if (undo)
        action = SnackAction{QStringLiteral("Rückgängig"), std::move(undo)};
    SnackBar::show(context, text, std::move(action));
}

QFuture<std::optional<EditorResult>> openOrderEditor(QWidget* context, Scope& scope,
                                                     const std::optional<Order>& order,
                                                     const std::optional<OrderInput>& input) {
    // The repository is taken now: a restore after a delete goes to the database the order
    // was deleted in.
    std::shared_ptr<OrderRepository> repository = scope.read(orderRepositoryProvider);
    QPointer<QWidget> screen(context);
    return onUi(OrderEditor::show(context, scope, input, order))
        .then(context, [screen, repository](std::optional<EditorResult> result) {
            // The result is passed on either way; an empty result or a hidden screen just skips
            // the message.
            if (!result || !isStillShown(screen))
                return result;
            const Order& o = editorResultOrder(*result);
            const QString part = kOpenQuote + o.partName + kCloseQuote;
            if (std::holds_alternative<OrderCreated>(*result)) {
                showOrderMessage(screen,
                                 QStringLiteral("Auftrag ") + part + QStringLiteral(" angelegt."));
            } else if (std::holds_alternative<OrderSaved>(*result)) {
                showOrderMessage(screen, QStringLiteral("Änderungen an ") + part +
                                             QStringLiteral(" gespeichert."));
            } else {
                // Whatever is neither created nor saved lands here, so a further kind of result
                // needs its own branch above. The id is copied because the undo can run long after
                // result, which o refers to, is gone.
                const QString id = o.id;
                showOrderMessage(screen,
                                 QStringLiteral("Auftrag ") + part + QStringLiteral(" gelöscht."),
                                 [repository, id] { repository->restore(id); });
            }
            return result;
        });
}

QFuture<void> moveOrder(QWidget* context, Scope& scope, const Order& order, OrderStatus status) {
    // A finished future lets callers chain on the return value whether or not anything was
    // written.
    if (status == order.status)
        return QtFuture::makeReadyFuture();
    std::shared_ptr<OrderRepository> repository = scope.read(orderRepositoryProvider);
    QPointer<QWidget> screen(context);
    // The order is a reference that may not outlive the write, so its values are copied. The old
    // status is kept for the undo: after a move from A to B it writes A.
    const QString id = order.id;
    const QString part = order.partName;
    const OrderStatus before = order.status;
    return onUi(repository->setStatus(id, status))
        .then(context,
              [screen, repository, id, part, before, status] {
                  if (!isStillShown(screen))
                      return;
                  // The undo writes through the repository directly, not through moveOrder, so it
                  // shows no second message.
                  showOrderMessage(screen,
                                   kOpenQuote + part + kCloseQuote +
                                       QStringLiteral(" ist jetzt: ") + orderStatusLabel(status),
                                   [repository, id, before] { repository->setStatus(id, before); });
              })
        .onFailed(context, [] {
            // The stream did not change: the card keeps the stored status.
        });
}

void openPrintDialog(QWidget* context, Scope& scope, const Order& order) {
    QPointer<QWidget> screen(context);
    const std::optional<QString> message = PrintDialog::show(context, scope, order);
    if (message && isStillShown(screen))
        showOrderMessage(screen, *message);
}

// Default hooks hold empty functions, so a caller has to test a hook before calling it.
const Provider<OrderDialogHooks>
    orderDialogHooksProvider(QStringLiteral("orderDialogHooksProvider"),
                             [](Ref&) { return OrderDialogHooks(); });

} // namespace tervix
