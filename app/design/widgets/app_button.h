#pragma once

// The program's buttons: filled (primary action), tonal (a secondary call to action on the
// accent's soft tint), outlined, text and icon buttons. AppStyle
// paints them from the colours on screen; this class only sets their variant and symbol.

#include "design/icons.h"

#include <QPushButton>

namespace tervix {

enum class ButtonVariant { filled, tonal, outlined, text, icon };

class AppButton : public QPushButton {
    Q_OBJECT
public:
    explicit AppButton(const QString& text, ButtonVariant variant = ButtonVariant::outlined,
                       AppIcon icon = icons::none, QWidget* parent = nullptr);

    void setVariant(ButtonVariant variant);
    ButtonVariant variant() const { return _variant; }
    void setGlyph(AppIcon icon);
    AppIcon glyph() const { return _icon; }

private:
    ButtonVariant _variant;
    AppIcon _icon;
};

} // namespace tervix
