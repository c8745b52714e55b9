#include "features/shell/shell_registry.h"

namespace tervix {

const std::array<DestinationInfo, kDestinationCount>& shellDestinations() {
    // destinationInfo uses the enum value as index, so the rows must stand in the order of
    // Destination: schedule is 2 and has to be the third row.
    static const std::array<DestinationInfo, kDestinationCount> destinations = {{
        {Destination::orders, QStringLiteral("Aufträge"), QStringLiteral("Aufträge"), icons::orders,
         icons::ordersSelected},
        {Destination::inbox, QStringLiteral("Posteingang"), QStringLiteral("Eingang"), icons::inbox,
         icons::inboxSelected},
        {Destination::schedule, QStringLiteral("Termine"), QStringLiteral("Termine"),
         icons::schedule, icons::scheduleSelected},
        {Destination::archive, QStringLiteral("Kunden & Teile"), QStringLiteral("Kunden"),
         icons::archive, icons::archiveSelected},
        {Destination::nc, QStringLiteral("NC-Programme"), QStringLiteral("NC"), icons::nc,
         icons::nc},
        {Destination::settings, QStringLiteral("Einstellungen"), QStringLiteral("Einstellungen"),
         icons::settings, icons::settingsSelected},
    }};
    return destinations;
}

const DestinationInfo& destinationInfo(Destination destination) {
    return shellDestinations()[std::size_t(destination)];
}

// Both counts add up to one number, and a single overdue entry decides the colour: 2 overdue and 3
// due soon give 5 in danger, 0 and 3 give 3 in warning.
std::optional<ShellBadge> scheduleBadge(int overdue, int dueSoon) {
    if (overdue == 0 && dueSoon == 0)
        return std::nullopt;
    return ShellBadge{overdue + dueSoon, overdue > 0 ? AppColorRole::danger : AppColorRole::warning,
                      QStringLiteral("fällig")};
}

std::optional<ShellBadge> inboxBadge(int openMails) {
    if (openMails <= 0)
        return std::nullopt;
    return ShellBadge{openMails, AppColorRole::accent, QStringLiteral("offen")};
}

namespace {
const char* watcherName(ShellWatcher watcher) {
    switch (watcher) {
    case ShellWatcher::backupScheduler:
        return "backupSchedulerProvider";
    case ShellWatcher::ncWatcher:
        return "ncWatcherProvider";
    case ShellWatcher::mailWatcher:
        return "mailWatcherProvider";
    case ShellWatcher::recognitionWatcher:
        return "recognitionWatcherProvider";
    case ShellWatcher::updateScheduler:
        return "updateSchedulerProvider";
    case ShellWatcher::deviceWatcher:
        return "deviceWatcherProvider";
    case ShellWatcher::notificationWatcher:
        return "notificationWatcherProvider";
    }
    return "watcherProvider";
}
} // namespace

const WatcherProvider& placeholderWatcher(ShellWatcher watcher) {
    // Built once and kept, so the returned reference stays valid and the same watcher yields the
    // same provider object on every call.
    static const std::array<std::unique_ptr<WatcherProvider>, kShellWatcherCount> placeholders =
        [] {
            std::array<std::unique_ptr<WatcherProvider>, kShellWatcherCount> all;
            for (int i = 0; i < kShellWatcherCount; ++i)
                all[std::size_t(i)] = std::make_unique<WatcherProvider>(
                    QString::fromLatin1(watcherName(ShellWatcher(i))),
                    [](Ref&) { return WatcherToken{}; });
            return all;
        }();
    return *placeholders[std::size_t(watcher)];
}

const Provider<std::shared_ptr<const ShellRegistry>>
    shellRegistryProvider(QStringLiteral("shellRegistryProvider"),
                          [](Ref&) { return std::make_shared<const ShellRegistry>(); });

// An entry set to an empty function counts as absent, so a non-null result can be called straight
// away. The pointer leads into the map and must not outlive the registry.
const ShellRegistry::PageFactory* ShellRegistry::page(Destination destination) const {
    const auto it = _pages.find(destination);
    return it == _pages.end() || !it->second ? nullptr : &it->second;
}

const ShellRegistry::BannerFactory* ShellRegistry::banner(ShellBanner banner) const {
    const auto it = _banners.find(banner);
    return it == _banners.end() || !it->second ? nullptr : &it->second;
}

// Only read decides whether a badge exists; subscribe is not checked here and may be empty in the
// returned source.
const ShellRegistry::BadgeSource* ShellRegistry::badge(Destination destination) const {
    const auto it = _badges.find(destination);
    return it == _badges.end() || !it->second.read ? nullptr : &it->second;
}

// The registry keeps bare pointers to the providers given to setWatcher and does not own them, so
// they must outlive it.
const WatcherProvider& ShellRegistry::watcher(ShellWatcher watcher) const {
    const WatcherProvider* registered = _watchers[std::size_t(watcher)];
    return registered != nullptr ? *registered : placeholderWatcher(watcher);
}

} // namespace tervix
