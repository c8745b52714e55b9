#pragma once

// The page "Einstellungen": the list of the ten categories with a search field, and the chosen
// category's content. Wide windows show the list and the content side by side; on compact
// windows the list fills the page and a category opens as a screen of its own with a back
// button.

#include "features/settings/settings_category.h"

#include <QList>
#include <QWidget>
#include <map>
#include <memory>

class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QAction;

namespace tervix {

class AppText;
class Scope;
class SettingsNavItem;
class SettingsRegistry;

class SettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPage(Scope& scope, QWidget* parent = nullptr);
    ~SettingsPage() override;

    // Selects the category; on compact windows also opens its screen.
    void open(SettingsCategory category);

    QLineEdit* searchField() const { return _search; }
    // The categories the list shows now, in their order.
    QList<SettingsCategory> listedCategories() const;
    bool nothingFoundShown() const;
    bool isCompactLayout() const { return _compact; }
    // The category whose content is on screen: the selected one in the wide layout, the open
    // screen's on compact windows (none while the list is shown).
    std::optional<SettingsCategory> shownCategory() const;
    // The content column of the category on screen (none when none is shown).
    QWidget* shownContent() const;
    // Compact layout: back from a category's screen to the list.
    void back();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void applySearch();
    void applyLayout();
    void showSelected();
    QScrollArea* paneFor(SettingsCategory category);
    void openScreen(SettingsCategory category);

    Scope& _scope;
    std::shared_ptr<const SettingsRegistry> _registry;
    bool _compact = false;
    QStackedWidget* _stack; // the page, or the compact category screen above it
    QWidget* _main;         // list and (wide) panes
    QWidget* _listHost;     // the list with its margins
    QLineEdit* _search;
    QAction* _clear;
    AppText* _nothingFound;
    QList<SettingsNavItem*> _items;
    QStackedWidget* _panes; // one scrolling pane per category shown so far
    std::map<SettingsCategory, QScrollArea*> _paneOf;
    QWidget* _screen = nullptr; // the compact category screen, while open
    std::optional<SettingsCategory> _screenCategory;
};

} // namespace tervix
