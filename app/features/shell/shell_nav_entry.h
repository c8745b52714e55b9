#pragma once

// The pieces of the shell's navigation: one entry of the sidebar, the rail or the bottom bar,
// and the bar they stand on. Both paint from the colours on screen.

#include "design/app_colors.h"
#include "design/icons.h"
#include "features/shell/shell_registry.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QPainter;
class QVariantAnimation;

namespace tervix {

// One entry of the sidebar, the rail or the bottom bar; painted from the colours on screen.
class ShellNavEntry : public QWidget {
public:
    enum class Kind { sidebar, rail, bar, railSettings };

    ShellNavEntry(Kind kind, QString label, AppIcon icon, AppIcon selectedIcon,
                  std::function<void()> onPress);

    bool isSelected() const { return _selected; }
    // Moves the selection mark over 200 ms when animated and visible, else at once.
    void setSelected(bool selected, bool animate = true);
    void setBadge(const std::optional<ShellBadge>& badge);
    const std::optional<ShellBadge>& badge() const { return _badge; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    static QFont badgeFont(double height);
    static double badgeWidth(const ShellBadge& badge, double height);
    static void paintBadge(QPainter& p, const QRectF& box, const ShellBadge& badge,
                           const AppColors& c);

    Kind _kind;
    QString _label;
    AppIcon _icon;
    AppIcon _selectedIcon;
    std::function<void()> _onPress;
    QVariantAnimation* _animation;
    std::optional<ShellBadge> _badge;
    bool _selected = false;
    bool _keyboardFocus = false;
    double _selection = 0.0;
};

// A bar in the surface colour with a 1 px border on one edge.
class NavSurface : public QWidget {
public:
    explicit NavSurface(Qt::Edge edge) : _edge(edge) {}

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::Edge _edge;
};

} // namespace tervix
