/*
 * Shows plain text whose font and colour come from a text style, with optional overrides for
 * weight and colour role. Setters store the choice and rerun applyFont or applyColor;
 * colorsChanged reruns applyColor too, so the text follows each frame of a fade. Elided text is
 * drawn here, other text by QLabel.
 */
#include "design/widgets/app_text.h"

#include "design/theme_runtime.h"

#include <QPainter>

namespace tervix {

AppText::AppText(const QString& text, TextStyle style, QWidget* parent)
    : QLabel(parent), _style(style) {
    // Set before the text, so that anything resembling markup is shown literally.
    setTextFormat(Qt::PlainText);
    setText(text);
    applyFont();
    applyColor();
    connect(&ThemeRuntime::instance(), &ThemeRuntime::colorsChanged, this, &AppText::applyColor);
}

void AppText::setTextStyle(TextStyle style) {
    _style = style;
    applyFont();
    applyColor();
}

void AppText::setColorRole(std::optional<AppColorRole> role) {
    _role = role;
    applyColor();
}

AppColorRole AppText::colorRole() const {
    return _role.value_or(textStyleSpec(_style).color);
}

void AppText::setWeight(int weight) {
    _weight = weight;
    applyFont();
}

void AppText::setSelectable(bool selectable) {
    setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                       : Qt::NoTextInteraction);
    setCursor(selectable ? Qt::IBeamCursor : Qt::ArrowCursor);
    setFocusPolicy(selectable ? Qt::ClickFocus : Qt::NoFocus);
}

void AppText::setElided(bool elided) {
    _elided = elided;
    // Elided text is a single line, so wrapping goes off. Turning elision off again does not bring
    // wrapping back; the caller has to set it.
    setWordWrap(!elided && wordWrap());
    updateGeometry();
    update();
}

void AppText::setWholeWidthHint(bool whole) {
    _wholeWidthHint = whole;
    updateGeometry();
}

QSize AppText::sizeHint() const {
    QSize hint = QLabel::sizeHint();
    // Caps the wish at 80 pixels so that a long text does not widen its layout; a shorter text
    // keeps its own width.
    if (_elided && !_wholeWidthHint)
        hint.setWidth(std::min(hint.width(), 80));
    return hint;
}

QSize AppText::minimumSizeHint() const {
    QSize hint = QLabel::minimumSizeHint();
    if (_elided)
        hint.setWidth(std::min(hint.width(), 24));
    return hint;
}

void AppText::paintEvent(QPaintEvent* event) {
    if (!_elided) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setPen(AppColors::current()[colorRole()]);
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
    painter.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, shown);
}

void applyTextColor(QWidget& widget, const QColor& color) {
    QPalette p = widget.palette();
    // Skips needless palette changes, as this can run on every frame of a fade. A matching colour
    // that was not explicitly set on the palette is still written.
    if (p.color(QPalette::WindowText) == color &&
        p.isBrushSet(QPalette::Active, QPalette::WindowText))
        return;
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    widget.setPalette(p);
}

void AppText::applyColor() {
    applyTextColor(*this, AppColors::current()[colorRole()]);
}

void AppText::applyFont() {
    setFont(_weight ? textFont(_style, *_weight) : textFont(_style));
    updateGeometry();
}

} // namespace tervix
