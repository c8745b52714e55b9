#pragma once

// The cards of the settings page. The page (widgets/settings_page.h) fixes the ten categories
// and where each card stands in them; the cards themselves come from the features that own
// them. The composition root fills one registry with a factory per card (app/root/
// app_composition.cpp, settings()) and hands it to the page through settingsRegistryProvider.
// A card that nobody registered shows as a tidy placeholder tile.

#include "core/scope.h"

#include <QFuture>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QObject;
class QWidget;

namespace tervix {

// The places of the page, in the order they appear in their categories.
enum class SettingsCard {
    legal,         // "Rechtliches": the group of the legal documents
    mailAccount,   // "E-Mail und Erkennung": inside the expander "E-Mail-Postfach"
    recognition,   // "E-Mail und Erkennung": below the mailbox group
    backup,        // "Datensicherung": inside the expander "Automatische Datensicherung"
    accounting,    // "Rechnungsprogramm": inside the expander "Rechnungsprogramm"
    nc,            // "NC-Programme": inside the expander "Überwachter Ordner"
    devices,       // "Handy und Tablet"
    reminders,     // "Benachrichtigungen": the reminder tile
    notifications, // "Benachrichtigungen": the notification switches below it
    appearance,    // "Darstellung"
    updates,       // "Updates"
    dataStorage,   // "System", group "Daten": inside the expander "Datenspeicher"
    sampleData,    // "System", group "Daten": below the expander
    about,         // "System", group "Über das Programm"
    reset,         // "System", group "Zurücksetzen"
};
inline constexpr int kSettingsCardCount = 15;

class SettingsRegistry {
public:
    // Creates the card; the page owns the widget it returns.
    using CardFactory = std::function<QWidget*(Scope&)>;
    // The subtitle of a card's expander row, from the card's own state.
    struct Summary {
        // The subtitle now.
        std::function<QString(Scope&)> subtitle;
        // Whether the expander starts open; read once when the category is built. Empty: the
        // page's own default for that card.
        std::function<bool(Scope&)> openAtFirst;
        // Calls changed whenever the subtitle may have changed, while context lives.
        std::function<void(Scope&, QObject* context, std::function<void()> changed)> subscribe;
    };

    // The backup the reset offers first ("Jetzt sichern"); from the backup feature.
    struct BackupFirst {
        // The backup folder while backups are set up; none when they are not (also while the
        // backup state is loading).
        std::function<std::optional<QString>(Scope&)> folder;
        // Makes a backup now. A failure's what() is shown to the user as it is, so it must be a
        // German sentence ("Die Sicherung ist fehlgeschlagen: …" for unexpected failures).
        std::function<QFuture<void>(Scope&)> runNow;
        // Calls changed whenever the folder may have changed, while context lives.
        std::function<void(Scope&, QObject* context, std::function<void()> changed)> subscribe;
    };

    void setCard(SettingsCard card, CardFactory factory) { _cards[card] = std::move(factory); }
    // Only the cards inside an expander (mailAccount, backup, accounting, nc) have a summary.
    void setSummary(SettingsCard card, Summary summary) { _summaries[card] = std::move(summary); }

    void setBackupFirst(BackupFirst backupFirst) { _backupFirst = std::move(backupFirst); }

    const CardFactory* card(SettingsCard card) const;
    const Summary* summary(SettingsCard card) const;
    // None while no backup feature is wired in (the reset then offers no backup).
    const BackupFirst* backupFirst() const {
        return _backupFirst.folder && _backupFirst.runNow ? &_backupFirst : nullptr;
    }

private:
    BackupFirst _backupFirst;
    std::map<SettingsCard, CardFactory> _cards;
    std::map<SettingsCard, Summary> _summaries;
};

// The factory of a card widget whose constructor takes (Scope&, QWidget* parent = nullptr).
template <typename Card> SettingsRegistry::CardFactory settingsCardOf() {
    return [](Scope& scope) -> QWidget* { return new Card(scope); };
}

// A summary that follows a provider: subtitle turns the provider's value into the subtitle text,
// and the page asks again whenever the provider is rebuilt or set anew.
template <typename T, typename F>
SettingsRegistry::Summary summaryFollowing(const Provider<T>& provider, F subtitle) {
    return {
        [&provider, subtitle](Scope& scope) -> QString { return subtitle(scope.read(provider)); },
        {},
        [&provider](Scope& scope, QObject* context, std::function<void()> changed) {
            scope.listen(provider, context, std::move(changed));
        }};
}
// The same with the expander's initial state from the provider's value as well.
template <typename T, typename F, typename G>
SettingsRegistry::Summary summaryFollowing(const Provider<T>& provider, F subtitle, G openAtFirst) {
    SettingsRegistry::Summary summary = summaryFollowing(provider, std::move(subtitle));
    summary.openAtFirst = [&provider, openAtFirst](Scope& scope) -> bool {
        return openAtFirst(scope.read(provider));
    };
    return summary;
}

// The registry of the program's settings page. Its own value is an empty registry (every card a
// placeholder).
extern const Provider<std::shared_ptr<const SettingsRegistry>> settingsRegistryProvider;

} // namespace tervix
