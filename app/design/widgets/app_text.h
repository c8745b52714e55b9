#pragma once

// A label in one of the theme's text styles and colour roles. Always plain text: outside text
// can never turn into markup. Its colour follows the theme on screen, also during a fade.

#include "design/app_colors.h"
#include "design/text_styles.h"

#include <QLabel>
#include <optional>

namespace tervix {

// Gives a text widget a text colour (its text and window text roles), unless it has it already.
void applyTextColor(QWidget& widget, const QColor& color);

class AppText : public QLabel {
    Q_OBJECT
public:
    explicit AppText(const QString& text = QString(), TextStyle style = TextStyle::bodyMedium,
                     QWidget* parent = nullptr);

    void setTextStyle(TextStyle style);
    TextStyle textStyle() const { return _style; }
    // The colour role; none takes the style's own.
    void setColorRole(std::optional<AppColorRole> role);
    AppColorRole colorRole() const;
    void setWeight(int weight);
    // Lets the user select and copy the text with mouse and keyboard.
    void setSelectable(bool selectable);
    // Cuts the text with "…" on one line instead of wrapping.
    void setElided(bool elided);
    // An elided text asks for little room, so that a long one never widens what holds it. With
    // this set it asks for the room of its whole text and is cut only where there is less (for
    // a text that shares its row with a stretch).
    void setWholeWidthHint(bool whole);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyColor();
    void applyFont();

    TextStyle _style;
    std::optional<AppColorRole> _role;
    std::optional<int> _weight;
    bool _elided = false;
    bool _wholeWidthHint = false;
};

} // namespace tervix
