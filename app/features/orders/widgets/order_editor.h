#pragma once

// The one form in which an order is created, changed, deleted or sent to printing: a side
// panel at the right edge over the page that opened it. It closes with what happened
// (EditorResult) or with nothing. Every way of closing it – the close button, "Abbrechen", Esc
// and a click beside the panel – asks before unsaved input is dropped, and nothing closes it
// while a save is under way.

#include "core/object_continuation.h"
#include "core/scope.h"
#include "features/orders/domain/order.h"
#include "features/orders/domain/order_suggestions.h"
#include "features/orders/widgets/order_form.h"

#include <QFuture>
#include <QMap>
#include <QMetaType>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <variant>

class QLineEdit;
class QPlainTextEdit;
class QHBoxLayout;

namespace tervix {

class AppButton;
class AppText;
class Notice;
class OrderRepository;
class SidePanelFrame;
class StatusChip;
class SuggestField;
class EditorTextField;

// The created order as the repository returned it.
struct OrderCreated {
    Order order;
};
// The order as it was when the editor opened (before the changes).
struct OrderSaved {
    Order order;
};
// The order as it was when the editor opened.
struct OrderDeleted {
    Order order;
};
using EditorResult = std::variant<OrderCreated, OrderSaved, OrderDeleted>;

const Order& editorResultOrder(const EditorResult& result);

class OrderEditor : public QWidget {
    Q_OBJECT
public:
    // For an existing order, or (without one) a new order started from input or empty.
    OrderEditor(Scope& scope, const std::optional<Order>& order,
                const std::optional<OrderInput>& input, QWidget* parent = nullptr);
    ~OrderEditor() override;

    // Opens the editor in a side panel over the window of context. Completes with the result,
    // or with nothing when the panel was closed without one.
    static QFuture<std::optional<EditorResult>>
    show(QWidget* context, Scope& scope, const std::optional<OrderInput>& input = std::nullopt,
         const std::optional<Order>& order = std::nullopt);

    bool isNew() const { return !_order.has_value(); }
    bool isDirty() const;
    bool isSaving() const { return _saving; }
    OrderForm form() const;
    QMap<OrderField, QString> fieldErrors() const { return _errors; }
    std::optional<QString> knownPartHint() const { return _hint; }
    std::optional<QString> failure() const { return _failure; }

    // The close rule: without changes it allows closing; with changes it asks; while saving it
    // refuses, so the edits stay in the form whatever the save's outcome.
    UiFuture<bool> allowClose();

    // The panel's actions (buttons and keys run these).
    void save();
    void remove();
    void print();
    void setDueDate(const std::optional<QDate>& date);
    void setStatus(OrderStatus status);
    void pickDate();

    // The widgets, for the keyboard and for tests.
    SuggestField* customerField() const { return _customer; }
    SuggestField* partField() const { return _part; }
    SuggestField* materialField() const { return _material; }
    QLineEdit* drawingEdit() const;
    QLineEdit* quantityEdit() const;
    QLineEdit* priceEdit() const;
    QPlainTextEdit* notesEdit() const { return _notes; }
    AppText* totalLabel() const { return _total; }
    AppButton* saveButton() const { return _saveButton; }
    AppButton* cancelButton() const { return _cancelButton; }
    AppButton* deleteButton() const { return _deleteButton; }
    AppButton* printButton() const { return _printButton; }
    AppButton* dateButton() const { return _dateButton; }
    SidePanelFrame* frame() const { return _frame; }

    QSize sizeHint() const override;

Q_SIGNALS:
    // A write finished or failed (tests wait on it).
    void writeFinished(bool ok);

private:
    void build();
    QWidget* buildDueDateRow();
    QWidget* buildStatusChips();
    QWidget* buildFooter();
    QWidget* section(const QString& heading, QWidget* row);
    void refreshSuggestions();
    void refreshTotal();
    void refreshDueDate();
    void applyErrors();
    void showFailure(const std::optional<QString>& message);
    std::optional<OrderInput> validInput();
    void knownPartSelected(const QString& name);
    // The live order of the stream; none while it is not in the list.
    std::optional<Order> liveOrder() const;
    bool changedElsewhere(const OrderInput& mine) const;
    void write(const OrderInput& input);
    void writeForPrint(const OrderInput& input);
    void printNow();
    void finishWithFailure(const QString& message);
    QDate today() const;

    Scope& _scope;
    std::shared_ptr<OrderRepository> _repository;
    std::optional<Order> _order;
    OrderInput _initial;
    // Editable values this editor started from or wrote itself; a live order holding any other
    // values was changed elsewhere.
    QList<OrderInput> _ownStates;
    OrderSuggestions _suggestions;
    std::optional<QDate> _dueDate;
    OrderStatus _status = OrderStatus::inquiry;
    QMap<OrderField, QString> _errors;
    std::optional<QString> _hint;
    std::optional<QString> _failure;
    bool _saving = false;
    bool _asking = false;

    SidePanelFrame* _frame = nullptr;
    Notice* _failureNotice = nullptr;
    QWidget* _failureBox = nullptr;
    SuggestField* _customer = nullptr;
    SuggestField* _part = nullptr;
    SuggestField* _material = nullptr;
    EditorTextField* _drawing = nullptr;
    EditorTextField* _quantity = nullptr;
    EditorTextField* _price = nullptr;
    AppText* _total = nullptr;
    QPlainTextEdit* _notes = nullptr;
    AppButton* _dateButton = nullptr;
    AppButton* _clearDateButton = nullptr;
    QList<StatusChip*> _chips;
    AppButton* _saveButton = nullptr;
    AppButton* _cancelButton = nullptr;
    AppButton* _deleteButton = nullptr;
    AppButton* _printButton = nullptr;
};

} // namespace tervix

Q_DECLARE_METATYPE(tervix::EditorResult)
