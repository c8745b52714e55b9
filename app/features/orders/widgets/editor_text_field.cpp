/*
 * Stacks a caption, a line edit and a line of small text in one column, and can lay a suffix label
 * over the right end of the edit. setHelper and setError store their text and leave the choice
 * between them to refreshBelow, so they can be called in either order and a stored helper comes
 * back once the error is cleared.
 */
#include "features/orders/widgets/editor_text_field.h"

#include "design/app_colors.h"
#include "design/text_styles.h"
#include "design/widgets/app_text.h"

#include <QLineEdit>
#include <QStyle>
#include <QVBoxLayout>

namespace tervix {

namespace {
// A style sheet rule that selects on a property is not evaluated again when the property changes,
// so the edit is unpolished and polished by hand. An unset property reads as false, so clearing an
// error that was never set costs nothing.
void setErrorLook(QWidget* edit, bool error) {
    if (edit->property("error").toBool() == error)
        return;
    edit->setProperty("error", error);
    edit->style()->unpolish(edit);
    edit->style()->polish(edit);
    edit->update();
}
} // namespace

EditorTextField::EditorTextField(const QString& label, const QString& suffix, QWidget* parent)
    : QWidget(parent), _edit(new QLineEdit), _below(new AppText(QString(), TextStyle::bodySmall)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* title = new AppText(label, TextStyle::bodySmall);
    title->setColorRole(AppColorRole::textSecondary);
    column->addWidget(title);
    column->addWidget(_edit);
    column->addWidget(_below);
    _below->setWordWrap(true);
    _below->hide();
    _edit->setAccessibleName(label);
    if (!suffix.isEmpty()) {
        _suffix = new AppText(suffix, TextStyle::bodyMedium, _edit);
        _suffix->setColorRole(AppColorRole::textSecondary);
        _suffix->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Typed text must not run under the suffix: one that is 20 px wide reserves 28 px.
        const int w = _suffix->fontMetrics().horizontalAdvance(suffix);
        _edit->setTextMargins(0, 0, w + 8, 0);
    }
}

void EditorTextField::setHelper(const std::optional<QString>& helper) {
    _helper = helper;
    refreshBelow();
}

void EditorTextField::setError(const std::optional<QString>& error) {
    _error = error;
    setErrorLook(_edit, error.has_value());
    refreshBelow();
}

void EditorTextField::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (_suffix) {
        const QSize hint = _suffix->sizeHint();
        // No layout manages the suffix, so it is placed by hand: in an edit 200 px wide a suffix
        // of 30 px starts at x = 158.
        _suffix->setGeometry(_edit->width() - hint.width() - 12,
                             (_edit->height() - hint.height()) / 2, hint.width(), hint.height());
    }
}

void EditorTextField::refreshBelow() {
    // Presence decides, not content: an empty error string still hides the helper, and
    // std::nullopt is what clears it.
    const std::optional<QString> text = _error ? _error : _helper;
    _below->setColorRole(_error ? AppColorRole::danger : AppColorRole::textSecondary);
    _below->setText(text.value_or(QString()));
    _below->setVisible(text.has_value());
}

} // namespace tervix
