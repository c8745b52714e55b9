#pragma once

// What the navigation shell hosts from other features: the page of each destination, the three
// banners above the page, the badges of two destinations, the seven background watchers and
// the source of clicked notifications. The composition root fills one registry and hands it to
// the shell through shellRegistryProvider (app/root/app_composition.cpp, see docs/building.md);
// whatever is not registered shows as a tidy placeholder or not at all.

#include "core/scope.h"
#include "design/app_colors.h"
#include "design/icons.h"

#include <QString>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>

class QWidget;

namespace tervix {

enum class Destination { orders, inbox, schedule, archive, nc, settings };
inline constexpr int kDestinationCount = 6;

struct DestinationInfo {
    Destination destination;
    QString label;      // sidebar and "Mehr" sheet
    QString shortLabel; // rail and bottom bar
    AppIcon icon;
    AppIcon selectedIcon;
};
// The six destinations in their order (the order is also their index).
const std::array<DestinationInfo, kDestinationCount>& shellDestinations();
const DestinationInfo& destinationInfo(Destination destination);

// The pages a clicked notification opens.
enum class ShellTarget { inbox, schedule, settings };

struct ShellBadge {
    int count = 0;
    AppColorRole color = AppColorRole::accent;
    QString word;
    QString accessibleLabel() const { return QString::number(count) + QLatin1Char(' ') + word; }
    bool operator==(const ShellBadge&) const = default;
};

// The schedule's badge from the reminder counts: none while none is due; "fällig" in danger
// when one is overdue, else in warning.
std::optional<ShellBadge> scheduleBadge(int overdue, int dueSoon);
// The inbox's badge: the number of open mails, "offen" in accent; none for 0.
std::optional<ShellBadge> inboxBadge(int openMails);

// A watcher is a provider without a value that the shell keeps alive.
using WatcherToken = std::monostate;
using WatcherProvider = Provider<WatcherToken>;

// The seven watchers, in the order the shell creates them.
enum class ShellWatcher {
    backupScheduler,
    ncWatcher,
    mailWatcher,
    recognitionWatcher,
    updateScheduler,
    deviceWatcher,
    notificationWatcher,
};
inline constexpr int kShellWatcherCount = 7;
// The stand-in that does nothing, used until the owning feature registers its watcher.
const WatcherProvider& placeholderWatcher(ShellWatcher watcher);

enum class ShellBanner { reminder, update, backup };

class AppShell;

// What a page, banner or hook gets from the shell.
struct ShellContext {
    Scope& scope;
    AppShell* shell;
    // Selects a destination (the reminder banner's onOpen selects the schedule).
    std::function<void(Destination)> select;
};

class ShellRegistry {
public:
    using PageFactory = std::function<QWidget*(const ShellContext&)>;
    using BannerFactory = std::function<QWidget*(const ShellContext&)>;
    struct BadgeSource {
        // The badge now; none for no badge (also while the value is still loading).
        std::function<std::optional<ShellBadge>(Scope&)> read;
        // Calls changed whenever the badge may have changed, while context lives.
        std::function<void(Scope&, QObject* context, std::function<void()> changed)> subscribe;
    };
    // Connects clicked notifications: call open for each target, and once at start for the
    // target that launched the program.
    using NotificationSource =
        std::function<void(const ShellContext&, std::function<void(ShellTarget)> open)>;

    void setPage(Destination destination, PageFactory factory) {
        _pages[destination] = std::move(factory);
    }
    void setBanner(ShellBanner banner, BannerFactory factory) {
        _banners[banner] = std::move(factory);
    }
    void setBadge(Destination destination, BadgeSource source) {
        _badges[destination] = std::move(source);
    }
    void setWatcher(ShellWatcher watcher, const WatcherProvider& provider) {
        _watchers[std::size_t(watcher)] = &provider;
    }
    void setNotificationSource(NotificationSource source) { _notifications = std::move(source); }

    const PageFactory* page(Destination destination) const;
    const BannerFactory* banner(ShellBanner banner) const;
    const BadgeSource* badge(Destination destination) const;
    const WatcherProvider& watcher(ShellWatcher watcher) const;
    const NotificationSource& notificationSource() const { return _notifications; }

private:
    std::map<Destination, PageFactory> _pages;
    std::map<ShellBanner, BannerFactory> _banners;
    std::map<Destination, BadgeSource> _badges;
    std::array<const WatcherProvider*, kShellWatcherCount> _watchers{};
    NotificationSource _notifications;
};

// A badge that follows a provider: toBadge turns the provider's value into the badge (none for
// no badge), and the shell asks again whenever the provider is rebuilt or set anew.
template <typename T, typename F>
ShellRegistry::BadgeSource badgeFollowing(const Provider<T>& provider, F toBadge) {
    return {[&provider, toBadge](Scope& scope) -> std::optional<ShellBadge> {
                return toBadge(scope.read(provider));
            },
            [&provider](Scope& scope, QObject* context, std::function<void()> changed) {
                scope.listen(provider, context, std::move(changed));
            }};
}

// The registry of the program's shell. Its own value is an empty registry (every page a
// placeholder, no banners, badges or watchers).
extern const Provider<std::shared_ptr<const ShellRegistry>> shellRegistryProvider;

} // namespace tervix
