/*
 * Passes a button's variant and symbol on as dynamic properties and paints nothing itself. The
 * constructor goes through the same setters as later changes, so the variant property is there
 * from the start and each change asks for a new layout and a repaint.
 */
#include "design/widgets/app_button.h"

#include "design/text_styles.h"

namespace tervix {

namespace {
const char* variantName(ButtonVariant variant) {
    switch (variant) {
    case ButtonVariant::filled:
        return "filled";
    case ButtonVariant::tonal:
        return "tonal";
    case ButtonVariant::outlined:
        return "outlined";
    case ButtonVariant::text:
        return "text";
    case ButtonVariant::icon:
        return "icon";
    }
    return "outlined";
}
} // namespace

AppButton::AppButton(const QString& text, ButtonVariant variant, AppIcon icon, QWidget* parent)
    : QPushButton(parent), _variant(variant), _icon(icon) {
    // An icon button shows no text, so its label moves to the tooltip and the accessible name.
    if (variant == ButtonVariant::icon) {
        setToolTip(text);
        setAccessibleName(text);
    } else {
        setText(text);
    }
    setCursor(Qt::PointingHandCursor);
    setFont(textFont(TextStyle::labelLarge));
    setVariant(variant);
    setGlyph(icon);
    // Otherwise a button in a dialog could become the default one and react to Enter.
    setAutoDefault(false);
}

void AppButton::setVariant(ButtonVariant variant) {
    _variant = variant;
    setProperty("variant", QByteArray(variantName(variant)));
    updateGeometry();
    update();
}

void AppButton::setGlyph(AppIcon icon) {
    _icon = icon;
    if (icon.isNull()) {
        // An invalid QVariant removes the dynamic property.
        setProperty("glyph", QVariant());
    } else {
        setProperty("glyph", uint(icon.code));
        setProperty("glyphOutlined", icon.outlined);
    }
    updateGeometry();
    update();
}

} // namespace tervix
