#pragma once

// The appearance settings (category "Darstellung"): the ten theme presets as preview cards that
// draw a miniature of the main window in each preset's own colours, and a preview of typical
// elements in the chosen theme. And the reminder tile of the category "Benachrichtigungen".

#include "design/theme_presets.h"

#include <QWidget>
#include <functional>

class QComboBox;
class QVariantAnimation;

namespace tervix {

class Scope;

// A miniature of the main window, always in the preset's own colours (not the current theme's).
class MiniWindow : public QWidget {
    Q_OBJECT
public:
    explicit MiniWindow(const AppColors& colors, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppColors _colors;
};

// One preset: the miniature, the name (with a check mark when selected), the description and the
// badge "Hoher Kontrast" for a high-contrast preset. The whole card is one button.
class ThemePreviewCard : public QWidget {
    Q_OBJECT
public:
    ThemePreviewCard(const ThemePreset& preset, bool selected, std::function<void()> onTap,
                     QWidget* parent = nullptr);
    const ThemePreset& preset() const { return _preset; }
    bool isSelected() const { return _selected; }
    void setSelected(bool selected);
    // The border now: 2 px accent when selected, 1 px border colour otherwise (animated).
    double borderWidth() const { return 1.0 + _selection; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    ThemePreset _preset;
    bool _selected;
    bool _keyboardFocus = false; // the focus ring only for focus that came by Tab
    std::function<void()> _onTap;
    QWidget* _check;
    QVariantAnimation* _animation;
    double _selection;
};

// The content of the category "Darstellung".
class AppearanceSettings : public QWidget {
    Q_OBJECT
public:
    explicit AppearanceSettings(Scope& scope, QWidget* parent = nullptr);
    QList<ThemePreviewCard*> cards() const { return _cards; }

private:
    void follow();

    Scope& _scope;
    QList<ThemePreviewCard*> _cards;
};

// The reminder tile: how many days before a due date the program reminds of open orders.
class ReminderSettings : public QWidget {
    Q_OBJECT
public:
    explicit ReminderSettings(Scope& scope, QWidget* parent = nullptr);
    QComboBox* daysBox() const { return _days; }

private:
    Scope& _scope;
    QComboBox* _days;
};

} // namespace tervix
