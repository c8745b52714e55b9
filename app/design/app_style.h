#pragma once

// The program's component styles as a proxy over Fusion. Everything is painted from the colours
// on screen (AppColors::current()) and the metrics of theme_factory.h, so a change of preset
// needs no re-polish: the next paint uses the new colours.
//
// Buttons choose their look with the dynamic property "variant": "filled", "tonal", "outlined"
// (the default), "text" or "icon"; the property "glyph" (an AppIcon code) adds a symbol before the
// label. A line edit with the property "error" set to true gets the danger border.

#include <QFocusEvent>
#include <QProxyStyle>
#include <functional>

namespace tervix {

// Whether the user's last input came from the keyboard rather than the mouse or a touch. Known
// once an AppStyle exists (it starts watching the input); until then it is true.
bool lastInputByKeyboard();

// Whether a widget got its focus from the keyboard (Tab, Shift+Tab). Only then do the program's
// controls draw a focus ring; a click shows its own effect. A button that a click disables passes
// its focus on as if by Tab: after a click that is no keyboard focus either.
inline bool isKeyboardFocus(const QFocusEvent* event) {
    return (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason) &&
           lastInputByKeyboard();
}

// Whether the screen shows the transparent parts of a window as such: not on an X11 desktop
// without a compositing manager, which fills them black. Asked anew each time, since a
// compositor can start or stop while the program runs.
bool translucentWindowsShown();

class AppStyle : public QProxyStyle {
    Q_OBJECT
public:
    // Pop-ups (menus, tooltips) are drawn with rounded corners on a transparent window where the
    // screen shows that; elsewhere they are cut to their rounded shape instead.
    explicit AppStyle(std::function<bool()> translucentWindows = translucentWindowsShown);

    void polish(QWidget* widget) override;
    void unpolish(QWidget* widget) override;
    void polish(QPalette& palette) override;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override;
    QRect subElementRect(SubElement element, const QStyleOption* option,
                         const QWidget* widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override;
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option,
                       const QWidget* widget) const override;

private:
    std::function<bool()> _translucentWindows;
};

} // namespace tervix
