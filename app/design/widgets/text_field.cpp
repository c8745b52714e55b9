/*
 * Wraps either a QLineEdit or a QPlainTextEdit in a column with a label above and a message below.
 * Each constructor creates one of the two editors before calling buildColumn(), and every later
 * method tells the modes apart by which pointer is set. The error state travels as the dynamic
 * property "error" on the editor: setErrorText() sets it, and MultiLineBox reads it while
 * painting. Edits from the user and from setText() leave through the same textChanged signal.
 */
#include "design/widgets/text_field.h"

#include "design/app_colors.h"
#include "design/theme_factory.h"
#include "design/widgets/app_text.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

namespace tervix {

namespace {

// Qt does not re-evaluate property-dependent style rules when a dynamic property changes, so the
// style has to be taken off and put on again. A property that was never set reads as false, so
// clearing an error on a fresh field returns early.
void setErrorLook(QWidget* edit, bool error) {
    if (edit->property("error").toBool() == error)
        return;
    edit->setProperty("error", error);
    edit->style()->unpolish(edit);
    edit->style()->polish(edit);
    edit->update();
}

// The rounded field around a multi-line editor, painted like a single-line field: the sunken
// fill, the border in the accent while focused and in danger with an error.
class MultiLineBox : public QWidget {
public:
    // Adding the editor to the layout makes it a child of the box, so the raw pointer stays valid
    // for as long as the box paints.
    explicit MultiLineBox(QPlainTextEdit* edit) : _edit(edit) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 6, 8, 6);
        row->addWidget(edit);
        edit->setFrameShape(QFrame::NoFrame);
        // Editor and viewport fill their backgrounds separately; both must stay unfilled for the
        // rounded fill of the box to show through.
        edit->setAutoFillBackground(false);
        edit->viewport()->setAutoFillBackground(false);
        edit->installEventFilter(this);
    }

protected:
    // The box draws the border on the editor's behalf, so it must repaint when the editor's focus
    // or "error" property changes. The event is passed on and still reaches the editor.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut ||
            event->type() == QEvent::DynamicPropertyChange)
            update();
        return QWidget::eventFilter(watched, event);
    }
    void paintEvent(QPaintEvent*) override {
        const AppColors& c = AppColors::current();
        const bool error = _edit->property("error").toBool();
        const bool focused = _edit->hasFocus();
        const double pen = focused ? 2.0 : 1.0;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // An error outranks focus in the colour, while the pen width still shows the focus.
        p.setPen(QPen(error ? c.danger() : (focused ? c.accent() : c.border()), pen));
        p.setBrush(isEnabled() ? c.surfaceSunken() : c.background());
        // A stroke is centred on its path, so half of it would be clipped at the widget's edge: a
        // pen of 2 needs an inset of 1, a pen of 1 an inset of 0.5.
        const double inset = pen / 2.0;
        p.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset),
                          metrics::radiusMedium, metrics::radiusMedium);
    }

private:
    QPlainTextEdit* _edit;
};

} // namespace

TextField::TextField(const QString& label, const QString& hint, QWidget* parent)
    : QWidget(parent), _line(new QLineEdit) {
    _line->setPlaceholderText(hint);
    _line->setAccessibleName(label);
    buildColumn(label);
    connect(_line, &QLineEdit::textChanged, this, &TextField::textChanged);
    connect(_line, &QLineEdit::returnPressed, this, &TextField::submitted);
}

TextField::TextField(const QString& label, const QString& hint, int minLines, int maxLines,
                     QWidget* parent)
    : QWidget(parent), _multi(new QPlainTextEdit) {
    _multi->setPlaceholderText(hint);
    _multi->setAccessibleName(label);
    _multi->setTabChangesFocus(true);
    // With a line spacing of 16 and a document margin of 4, chrome is 10, and three lines give a
    // height of 3 * 16 + 10 = 58.
    const int line = _multi->fontMetrics().lineSpacing();
    const int chrome = 2 * int(_multi->document()->documentMargin()) + 2;
    _multi->setFixedHeight(minLines * line + chrome);
    // The field grows with its text up to maxLines, then scrolls.
    connect(_multi->document(), &QTextDocument::contentsChanged, this,
            [this, line, chrome, minLines, maxLines] {
                // The layout of a plain text document reports its height in lines, not pixels, so
                // it can be clamped directly: between 3 and 8, a text of 5 lines gives 5 and one
                // of 12 gives 8. minLines must not exceed maxLines.
                const int lines =
                    std::clamp(int(_multi->document()->size().height()), minLines, maxLines);
                _multi->setFixedHeight(lines * line + chrome);
            });
    buildColumn(label);
    connect(_multi, &QPlainTextEdit::textChanged, this,
            [this] { Q_EMIT textChanged(_multi->toPlainText()); });
}

void TextField::buildColumn(const QString& label) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    _label = new AppText(label, TextStyle::bodySmall);
    _label->setColorRole(AppColorRole::textSecondary);
    column->addWidget(_label);
    column->addWidget(_multi ? static_cast<QWidget*>(new MultiLineBox(_multi)) : editor());
    _below = new AppText(QString(), TextStyle::bodySmall);
    _below->setWordWrap(true);
    _below->hide();
    column->addWidget(_below);
    setFocusProxy(editor());
}

QWidget* TextField::editor() const {
    return _line ? static_cast<QWidget*>(_line) : static_cast<QWidget*>(_multi);
}

QString TextField::text() const {
    return _line ? _line->text() : _multi->toPlainText();
}

void TextField::setText(const QString& text) {
    if (_line)
        _line->setText(text);
    else
        _multi->setPlainText(text);
}

void TextField::setHelperText(const std::optional<QString>& text) {
    _helper = text;
    refreshBelow();
}

void TextField::setErrorText(const std::optional<QString>& text) {
    // The optional decides, not the text in it: an empty string still counts as an error, and only
    // nullopt clears it.
    _error = text;
    setErrorLook(editor(), text.has_value());
    refreshBelow();
}

// The helper text is kept while an error covers it, so clearing the error brings it back. With
// neither set, the line is hidden and takes no space in the column.
void TextField::refreshBelow() {
    const std::optional<QString> text = _error ? _error : _helper;
    _below->setColorRole(_error ? AppColorRole::danger : AppColorRole::textSecondary);
    _below->setText(text.value_or(QString()));
    _below->setVisible(text.has_value());
}

} // namespace tervix
