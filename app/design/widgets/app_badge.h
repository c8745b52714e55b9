#pragma once

// A small pill for short states next to a title: the label in the colour on the colour's soft
// tint, with an icon or a dot before it; a long label is cut with "…" on one line.

#include "design/app_colors.h"
#include "design/icons.h"

#include <QWidget>
#include <variant>

namespace tervix {

class AppBadge : public QWidget {
    Q_OBJECT
public:
    // The colour is a role (follows the theme) or a fixed colour.
    AppBadge(const QString& label, AppColorRole color, AppIcon icon = icons::none,
             QWidget* parent = nullptr);
    AppBadge(const QString& label, const QColor& color, AppIcon icon = icons::none,
             QWidget* parent = nullptr);

    QString label() const { return _label; }
    void setLabel(const QString& label);
    QColor color() const;
    // The text as painted at the current width (with "…" when cut).
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int leadWidth() const;

    QString _label;
    std::variant<AppColorRole, QColor> _color;
    AppIcon _icon;
};

} // namespace tervix
