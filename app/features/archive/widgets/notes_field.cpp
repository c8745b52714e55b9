/*
 * Hands the text of an editor to a save callback when the editor loses the focus or the widget is
 * destroyed. Both ways run through save(), which compares the field with _saved and returns early
 * when nothing but outer white space differs. A confirmed save sets _confirmed and the next edit
 * clears it, which switches the status line between its two texts.
 */
#include "features/archive/widgets/notes_field.h"

#include "design/widgets/app_text.h"
#include "design/widgets/text_field.h"
#include "features/archive/domain/archive_keys.h"

#include <QEvent>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace tervix {

NotesField::NotesField(const QString& label, const QString& hint, const QString& initial, Save save,
                       QWidget* parent)
    : QWidget(parent), _field(new TextField(label, hint, 3, 8)),
      _status(new AppText(QString(), TextStyle::bodySmall)), _save(std::move(save)),
      _saved(initial) {
    setObjectName(QStringLiteral("notesField"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(_field);
    _status->setColorRole(AppColorRole::textMuted);
    column->addWidget(_status);
    _field->setText(initial);
    _field->textEdit()->installEventFilter(this);
    connect(_field, &TextField::textChanged, this, [this] {
        // Any edit after a confirmed save goes back to the hint that it saves by itself.
        if (_confirmed) {
            _confirmed = false;
            refreshStatus();
        }
    });
    refreshStatus();
}

// Runs before QWidget deletes the children, so the field can still be read. Whatever the callback
// captures has to outlive this widget.
NotesField::~NotesField() {
    // Leaving the customer, the screen or the page keeps what was typed.
    save(false);
}

QPlainTextEdit* NotesField::editor() const {
    return _field->textEdit();
}

QString NotesField::statusText() const {
    return _status->text();
}

void NotesField::save(bool showConfirmation) {
    const QString text = _field->text();
    if (trimWhiteSpace(text) == trimWhiteSpace(_saved))
        return;
    // Stored before the callback runs, so a focus loss during the callback finds nothing new. The
    // text goes out untrimmed: after "abc", "abc " writes nothing, but "abd " is passed on with
    // its blank.
    _saved = text;
    if (_save)
        _save(text);
    if (showConfirmation) {
        _confirmed = true;
        refreshStatus();
    }
}

bool NotesField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _field->textEdit() && event->type() == QEvent::FocusOut)
        save(true);
    return QWidget::eventFilter(watched, event);
}

void NotesField::refreshStatus() {
    _status->setText(_confirmed ? QStringLiteral("Gespeichert")
                                : QStringLiteral("Wird automatisch gespeichert."));
}

} // namespace tervix
