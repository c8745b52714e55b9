#pragma once

// The navigation shell: hosts the six pages and switches between them with a short cross-fade,
// adapts its navigation to the window width (sidebar, rail or bottom bar), shows the banners
// above the page and the badges of the inbox and the schedule, opens the page of a clicked
// notification, shows the one-time notice of a restart, and keeps the background watchers
// alive for as long as its dependency scope exists.

#include "design/layout.h"
#include "features/shell/shell_registry.h"

#include <QFuture>
#include <QPointer>
#include <QWidget>
#include <array>
#include <memory>
#include <optional>

namespace tervix {

class Scope;
class ShellNavEntry;
class ShellPageHost;

class AppShell : public QWidget {
    Q_OBJECT
public:
    // Hosts what the scope's shellRegistryProvider names.
    explicit AppShell(Scope& scope, QWidget* parent = nullptr);
    ~AppShell() override;

    Destination current() const { return _current; }
    // Makes the destination current; selecting the current one again changes nothing.
    void select(Destination destination);
    // A clicked notification: closes every route above the page (dialogs, panels, sheets; a
    // guarded panel may refuse, and then nothing changes) and selects the target's page.
    QFuture<bool> openTarget(ShellTarget target);

    ScreenSize layoutClass() const { return _layoutClass; }
    std::optional<ShellBadge> badge(Destination destination) const {
        return _badges[std::size_t(destination)];
    }
    QWidget* currentPage() const;

    QWidget* sidebar() const { return _sidebar; }
    QWidget* rail() const { return _rail; }
    QWidget* bottomBar() const { return _bottomBar; }
    // What the rail and the bottom bar mark (none when nothing is marked).
    std::optional<Destination> railMarked() const;
    bool railSettingsFilled() const;
    std::optional<Destination> bottomBarMarked() const;
    bool bottomBarMoreMarked() const;
    // Opens the "Mehr" sheet of the bottom bar (nc and settings).
    void openMoreSheet();

Q_SIGNALS:
    void destinationChanged(Destination destination);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyLayoutClass();
    void refreshBadges();
    void refreshMarks();
    void startWatchers();
    ShellContext context();

    Scope& _scope;
    std::shared_ptr<const ShellRegistry> _registryHolder;
    const ShellRegistry& _registry;
    Destination _current = Destination::orders;
    ScreenSize _layoutClass = ScreenSize::expanded;
    std::array<std::optional<ShellBadge>, kDestinationCount> _badges;
    std::optional<QString> _notice;
    bool _watchersStarted = false;
    bool _noticeShown = false;

    QWidget* _sidebar = nullptr;
    QWidget* _rail = nullptr;
    QWidget* _bottomBar = nullptr;
    ShellPageHost* _pages = nullptr;
    QList<ShellNavEntry*> _sidebarEntries;
    QList<ShellNavEntry*> _railEntries;
    QList<ShellNavEntry*> _barEntries;
    ShellNavEntry* _railSettings = nullptr;
    ShellNavEntry* _barMore = nullptr;
};

} // namespace tervix
