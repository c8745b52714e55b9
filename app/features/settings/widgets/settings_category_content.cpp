/*
 * Turns a settings category into a column of widgets. createSettingsCategoryContent() fixes which
 * cards a category has and in what order, and asks the registry for a factory for each one; where
 * there is none, a placeholder tile takes the place. Some cards stand directly in the column, some
 * in a group, and some in an expander row whose subtitle can follow the card's state. Whichever
 * form is used, the card's outermost widget or row carries the enum value in the property
 * "settingsCard".
 */
#include "features/settings/widgets/settings_category_content.h"

#include "design/widgets/settings_tiles.h"

#include <QPointer>
#include <QVBoxLayout>

namespace tervix {

namespace {

constexpr AppIcon kInbox{0xe156};
constexpr AppIcon kShield{0xe9e0};
constexpr AppIcon kReceipt{0xe8b0};
constexpr AppIcon kFolder{0xe2c7};
constexpr AppIcon kGavel{0xe90e};
constexpr AppIcon kScience{0xea4b};
constexpr AppIcon kSmartphone{0xe32c};
constexpr AppIcon kEvent{0xe878};
constexpr AppIcon kNotifications{0xe7f4};
constexpr AppIcon kPalette{0xe40a};
constexpr AppIcon kSystemUpdate{0xe62a};
constexpr AppIcon kLock{0xe897};
constexpr AppIcon kDataset{0xe1db}; // storage
constexpr AppIcon kInfo{0xe88e};
constexpr AppIcon kRestart{0xf053};

// How the page shows a card that nobody registered: its icon and a title that says what it is.
struct Place {
    AppIcon icon;
    QString title;
};

// There is no default branch, so a compiler that warns about incomplete switches can point out a
// card added to the enum but not here. A value outside the list falls through to an empty Place,
// which gives a tile without a title.
Place placeOf(SettingsCard card) {
    switch (card) {
    case SettingsCard::legal:
        return {kGavel, QStringLiteral("AGB, Datenschutz und Impressum")};
    case SettingsCard::mailAccount:
        return {kInbox, QStringLiteral("E-Mail-Postfach")};
    case SettingsCard::recognition:
        return {kScience, QStringLiteral("Auftragserkennung")};
    case SettingsCard::backup:
        return {kShield, QStringLiteral("Automatische Datensicherung")};
    case SettingsCard::accounting:
        return {kReceipt, QStringLiteral("Rechnungsprogramm")};
    case SettingsCard::nc:
        return {kFolder, QStringLiteral("Überwachter Ordner")};
    case SettingsCard::devices:
        return {kSmartphone, QStringLiteral("Handy und Tablet koppeln")};
    case SettingsCard::reminders:
        return {kEvent, QStringLiteral("An Liefertermine erinnern")};
    case SettingsCard::notifications:
        return {kNotifications, QStringLiteral("Mitteilungen")};
    case SettingsCard::appearance:
        return {kPalette, QStringLiteral("Themes und Vorschau")};
    case SettingsCard::updates:
        return {kSystemUpdate, QStringLiteral("Programm-Updates")};
    case SettingsCard::dataStorage:
        return {kLock, QStringLiteral("Datenspeicher")};
    case SettingsCard::sampleData:
        return {kDataset, QStringLiteral("Beispieldaten")};
    case SettingsCard::about:
        return {kInfo, QStringLiteral("Über das Programm")};
    case SettingsCard::reset:
        return {kRestart, QStringLiteral("Alle Daten löschen")};
    }
    return {};
}

QWidget* placeholder(SettingsCard card) {
    const Place place = placeOf(card);
    auto* tile = new SettingsTile(
        place.icon, place.title,
        QStringLiteral("Noch nicht verfügbar – kommt mit einer der nächsten Versionen"));
    tile->setObjectName(kSettingsPlaceholderName);
    // The same property as on a registered card, so a place can be found by its card whether it is
    // filled or not.
    tile->setProperty("settingsCard", int(card));
    return tile;
}

// The registered card, or its placeholder.
QWidget* cardOrPlaceholder(SettingsCard card, Scope& scope, const SettingsRegistry& registry) {
    // A null factory means that nobody registered the card. The widget is built anew on each call.
    if (const SettingsRegistry::CardFactory* factory = registry.card(card)) {
        QWidget* widget = (*factory)(scope);
        widget->setProperty("settingsCard", int(card));
        return widget;
    }
    return placeholder(card);
}

// A card inside an expander row whose subtitle follows the card's state. Without a card: the
// placeholder tile.
QWidget* expanderOrPlaceholder(SettingsCard card, Scope& scope, const SettingsRegistry& registry,
                               const QString& title, AppIcon icon, const QString& unsetSubtitle,
                               bool openAtFirst) {
    const SettingsRegistry::CardFactory* factory = registry.card(card);
    // Leaves before anything is built, so there is no row that opens onto nothing.
    if (factory == nullptr)
        return placeholder(card);
    // The summary is optional even for a registered card: without one the row shows unsetSubtitle
    // and keeps the caller's openAtFirst. In a summary, openAtFirst and subscribe may be empty,
    // but subtitle is called without a check and must be set.
    const SettingsRegistry::Summary* summary = registry.summary(card);
    const QString subtitle = summary ? summary->subtitle(scope) : unsetSubtitle;
    if (summary && summary->openAtFirst)
        openAtFirst = summary->openAtFirst(scope);
    auto* expander =
        new SettingsExpander(icon, title, subtitle, (*factory)(scope), openAtFirst, true);
    // The property goes on the row, not on the card inside it, since the row is what stands in the
    // page.
    expander->setProperty("settingsCard", int(card));
    if (summary && summary->subscribe) {
        // The callback can still be called after the row is gone; the guard is null by then and
        // nothing happens. The subtitle function is copied into the callback, but the scope is
        // held by reference and must live as long as the callback can run.
        QPointer<SettingsExpander> guard(expander);
        summary->subscribe(scope, expander, [guard, read = summary->subtitle, &scope] {
            if (guard)
                guard->setSubtitle(read(scope));
        });
    }
    return expander;
}

// A group of the page; empty title for a group without one.
SettingsGroup* group(const QString& title) {
    // An empty title becomes nullopt, so the group is told that it has no title and not given a
    // blank one. It starts without children; the callers add them.
    return new SettingsGroup(title.isEmpty() ? std::nullopt : std::optional<QString>(title), {});
}

// A card that stands on its own in the column gets the groups' space below it.
QWidget* spaced(QWidget* widget) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 24);
    layout->addWidget(widget);
    return box;
}

} // namespace

QWidget* createSettingsCategoryContent(SettingsCategory category, Scope& scope,
                                       const SettingsRegistry& registry) {
    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("settingsCategoryContent"));
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    // The column adds no space of its own, because groups and spaced() bring theirs; a value here
    // would come on top of the 24 px.
    layout->setSpacing(0);
    const auto card = [&](SettingsCard c) { return cardOrPlaceholder(c, scope, registry); };
    const auto standalone = [&](SettingsCard c) {
        // A registered card brings its own group and spacing; a placeholder gets them here.
        QWidget* widget = card(c);
        // The widget does not show whether it is a placeholder, so the registry is asked a second
        // time.
        layout->addWidget(registry.card(c) ? widget : spaced(widget));
    };

    switch (category) {
    case SettingsCategory::legal:
        standalone(SettingsCard::legal);
        break;
    case SettingsCategory::mail: {
        SettingsGroup* mailbox = group(QStringLiteral("Postfach"));
        // The final true opens the row at first, unless the card's summary decides otherwise. The
        // group supplies the spacing, so spaced() is not needed.
        mailbox->addChild(expanderOrPlaceholder(
            SettingsCard::mailAccount, scope, registry, QStringLiteral("E-Mail-Postfach"), kInbox,
            QStringLiteral("Nicht verbunden – hier einrichten"), true));
        layout->addWidget(mailbox);
        standalone(SettingsCard::recognition);
        break;
    }
    case SettingsCategory::backup:
        // This row stands outside any group, so spaced() gives it the gap below, and does the same
        // for the placeholder if that comes back instead.
        layout->addWidget(spaced(expanderOrPlaceholder(
            SettingsCard::backup, scope, registry, QStringLiteral("Automatische Datensicherung"),
            kShield, QStringLiteral("Nicht eingerichtet"), true)));
        break;
    case SettingsCategory::accounting:
        layout->addWidget(spaced(expanderOrPlaceholder(
            SettingsCard::accounting, scope, registry, QStringLiteral("Rechnungsprogramm"),
            kReceipt, QStringLiteral("Noch keins gewählt"), true)));
        break;
    case SettingsCategory::nc:
        layout->addWidget(spaced(expanderOrPlaceholder(
            SettingsCard::nc, scope, registry, QStringLiteral("Überwachter Ordner"), kFolder,
            QStringLiteral("Noch kein Ordner gewählt"), true)));
        break;
    case SettingsCategory::devices:
        standalone(SettingsCard::devices);
        break;
    case SettingsCategory::reminders: {
        SettingsGroup* reminders = group(QString());
        // Uses card() and not standalone(): the tile goes into the group made here, so it must not
        // be added to the column as well.
        reminders->addChild(card(SettingsCard::reminders));
        layout->addWidget(reminders);
        standalone(SettingsCard::notifications);
        break;
    }
    case SettingsCategory::appearance:
        standalone(SettingsCard::appearance);
        break;
    case SettingsCategory::updates:
        standalone(SettingsCard::updates);
        break;
    case SettingsCategory::system: {
        SettingsGroup* data = group(QStringLiteral("Daten"));
        // Built by hand and not with expanderOrPlaceholder(): the row starts closed and keeps a
        // fixed subtitle, and a summary registered for this card is not read.
        if (const SettingsRegistry::CardFactory* storage =
                registry.card(SettingsCard::dataStorage)) {
            auto* expander =
                new SettingsExpander(kLock, QStringLiteral("Datenspeicher"),
                                     QStringLiteral("Verschlüsselt, nur auf diesem Rechner"),
                                     (*storage)(scope), false, true);
            expander->setProperty("settingsCard", int(SettingsCard::dataStorage));
            data->addChild(expander);
        } else {
            data->addChild(placeholder(SettingsCard::dataStorage));
        }
        data->addChild(card(SettingsCard::sampleData));
        layout->addWidget(data);
        SettingsGroup* about = group(QStringLiteral("Über das Programm"));
        about->addChild(card(SettingsCard::about));
        layout->addWidget(about);
        // The reset card gets a group of its own at the end, apart from the other data cards.
        SettingsGroup* reset = group(QStringLiteral("Zurücksetzen"));
        reset->addChild(card(SettingsCard::reset));
        layout->addWidget(reset);
        break;
    }
    }
    // The column has no parent yet, so the caller has to take it over, for example by adding it to
    // a layout. For a category outside the cases above it is empty.
    return column;
}

} // namespace tervix
