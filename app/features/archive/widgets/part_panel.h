#pragma once

// The side panel of one part: its name, drawing number, material and notes, its files, its NC
// programs and its orders, and the start of a new order for it. The panel never closes by
// itself; a request to close with unsaved edits asks first.

#include "core/object_continuation.h"
#include "core/scope.h"
#include "features/archive/domain/archive.h"

#include <QFuture>
#include <QStringList>
#include <QWidget>
#include <optional>

namespace tervix {

class AppButton;
class AppText;
class SidePanelFrame;
class TextField;

class PartPanel : public QWidget {
    Q_OBJECT
public:
    PartPanel(Scope& scope, const PartOverview& part, const Customer& customer,
              QWidget* parent = nullptr);

    // Opens the panel at the right edge over the window of context. Completes with true when
    // the user chose "Neuer Auftrag für dieses Teil", otherwise with false.
    static QFuture<bool> show(QWidget* context, Scope& scope, const PartOverview& part,
                              const Customer& customer);

    TextField* nameField() const { return _name; }
    TextField* drawingField() const { return _drawing; }
    TextField* materialField() const { return _material; }
    TextField* notesField() const { return _notes; }
    AppButton* reorderButton() const { return _reorder; }
    AppButton* saveButton() const { return _saveButton; }
    AppButton* closeButton() const { return _closeButton; }
    QStringList orderLines() const { return _orderLines; }

    // The four texts trimmed: name, drawing number, material, notes.
    QStringList values() const;
    bool isDirty() const { return values() != _initial; }
    // Writes the part; completes with whether it was saved (an empty name or a conflict shows
    // its message at the name field).
    QFuture<bool> save();
    void saveAndClose();
    void reorder();
    // The close rule: without changes at once; with changes only after "Verwerfen".
    UiFuture<bool> allowClose();

    QSize sizeHint() const override;

private:
    QWidget* buildOrders();
    QWidget* buildFooter();

    Scope& _scope;
    PartOverview _part;
    Customer _customer;
    QStringList _initial;
    TextField* _name;
    TextField* _drawing;
    TextField* _material;
    TextField* _notes;
    SidePanelFrame* _frame = nullptr;
    AppButton* _reorder = nullptr;
    AppButton* _saveButton = nullptr;
    AppButton* _closeButton = nullptr;
    QStringList _orderLines;
    bool _saving = false;
};

} // namespace tervix
