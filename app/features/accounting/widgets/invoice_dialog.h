#pragma once

// The hand-over of finished orders: opened from the board for one order, it offers the
// customer's other open orders that were never handed over, shows the totals, and hands the
// draft to Lexware Office or sevdesk, to the clipboard or to a CSV file. Afterwards it can set
// the orders to "berechnet".

#include "features/accounting/domain/accounting_settings.h"
#include "features/accounting/domain/invoice_draft.h"
#include "features/orders/domain/order.h"

#include <QDialog>
#include <QFuture>
#include <QPointer>
#include <QSet>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace tervix {

class FlowLayout;
class Scope;

class InvoiceDialog : public QDialog {
    Q_OBJECT
public:
    // Opens the dialog for the order over the window of context; completes when it is closed.
    static QFuture<void> show(QWidget* context, Scope& scope, const Order& order);
    using QDialog::show;

    InvoiceDialog(Scope& scope, const Order& order, QWidget* parent = nullptr);
    ~InvoiceDialog() override;

    // The state the dialog shows.
    bool isFinal() const { return _done.has_value(); }
    bool isBusy() const { return _busy; }
    bool marks() const { return _mark; }
    const std::optional<QString>& errorText() const { return _error; }
    const std::optional<QString>& doneText() const { return _done; }
    // What to check in the service after a hand-over whose outcome is unknown; none otherwise.
    std::optional<QString> unclearText() const;
    const std::optional<QList<Order>>& otherOrders() const { return _others; }
    const QSet<QString>& selectedIds() const { return _selected; }
    // The dialog's order, then the selected other orders in their list order.
    QList<Order> invoiceOrders() const;

    // What the controls do.
    void setSelected(const QString& id, bool selected);
    void setMark(bool mark);
    void sendToApi(bool afterUnclear = false);
    void copyToClipboard();
    void saveCsv();
    // The user found the draft of an unclear hand-over in the service: recorded without id.
    void recordAsHandedOver();

    // Not while a hand-over runs.
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void fitToContent();
    void keepCentredOverWindow();
    void pickOthers();
    void loadUnclear();
    void failWith(std::exception_ptr failure);
    void afterHandover(const QString& text);
    // Records the hand-over, even when the dialog has closed meanwhile, then finishes it in the
    // dialog if it is still open.
    static void recordThenFinish(Scope& scope, QPointer<InvoiceDialog> self,
                                 const InvoiceDraft& draft, AccountingTarget target,
                                 const QString& text);
    std::optional<AccountingSettings> settings() const;
    bool canHandOver(const AccountingSettings& settings) const;
    QWidget* buildContent(const AccountingSettings& settings);
    void buildButtons(const std::optional<AccountingSettings>& settings);

    Scope& _scope;
    const Order _order;
    bool _mark = true;
    bool _busy = false;
    std::optional<QString> _error;
    std::optional<QString> _done;
    std::optional<QString> _unclearNow;
    std::optional<QList<Order>> _others;
    QSet<QString> _selected;
    UnclearHandoverMap _unclear;
    std::optional<InvoiceDraft> _draft;

    QVBoxLayout* _root = nullptr;
    QScrollArea* _scroll = nullptr;
    QWidget* _title = nullptr;
    FlowLayout* _buttons = nullptr;
};

} // namespace tervix
