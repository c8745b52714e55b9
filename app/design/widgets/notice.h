#pragma once

// A box for a hint, warning, error or success message inside a page, panel or dialog: the icon
// and the text on the soft tint of the colour, with optional action buttons that sit to the
// right of the text when the box is wide (760 px of content and more) and below it otherwise.

#include "design/app_colors.h"
#include "design/icons.h"

#include <QWidget>
#include <variant>

class QHBoxLayout;
class QVBoxLayout;

namespace tervix {

class AppText;
class FlowLayout;

class Notice : public QWidget {
    Q_OBJECT
public:
    Notice(AppColorRole color, AppIcon icon, const QString& text,
           const QList<QWidget*>& actions = {}, QWidget* parent = nullptr);
    Notice(const QColor& color, AppIcon icon, const QString& text,
           const QList<QWidget*>& actions = {}, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const;
    QColor color() const;
    // True when the actions stand on their own line below the text.
    bool actionsBelow() const { return _actionsBelow; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void build();
    void relayout(bool force = false);

    std::variant<AppColorRole, QColor> _color;
    AppIcon _icon;
    AppText* _text;
    QWidget* _iconBox;
    QList<QWidget*> _actions;
    QVBoxLayout* _root = nullptr;
    QWidget* _row = nullptr;
    QWidget* _actionArea = nullptr;
    QHBoxLayout* _rowActions = nullptr;
    FlowLayout* _belowActions = nullptr;
    bool _actionsBelow = true;
    bool _laidOut = false;
};

} // namespace tervix
