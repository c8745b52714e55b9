/*
 * Shows the update state and the update settings by building the whole content anew instead of
 * changing single widgets. The controller's status and the stored settings are the only state; a
 * signal from either, or a width that crosses the narrow limit, leads to rebuild(). The controls
 * write to the controller or the settings and leave the display alone, so what they change shows
 * once the signal comes back. Where no updates are configured, one fixed tile is shown and none of
 * this is connected.
 */
#include "features/updates/widgets/update_settings_card.h"

#include "core/clock.h"
#include "core/formatting.h"
#include "core/root_providers.h"
#include "core/scope.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_switch.h"
#include "design/widgets/app_text.h"
#include "design/widgets/settings_tiles.h"
#include "features/updates/update_controller.h"
#include "features/updates/widgets/update_banner.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace tervix {

namespace {

constexpr AppIcon kUpdateIcon{0xe62a}; // system_update
constexpr AppIcon kClockIcon{0xe8b5};  // schedule
constexpr AppIcon kSignalIcon{0xe202}; // signal_cellular_alt

const QString kSchedule = QStringLiteral("Gesucht wird beim Start und alle 4 Stunden.");

struct Subtitle {
    QString text;
    std::optional<AppColorRole> color;
};

Subtitle statusSubtitle(const UpdateStatus& status, const QString& running, const QDateTime& now) {
    if (status.manifest)
        return {QStringLiteral("Version ") + status.manifest->version +
                    QStringLiteral(" ist verfügbar – siehe Hinweis oben."),
                AppColorRole::accent};
    switch (status.phase) {
    case UpdatePhase::checking:
        return {QStringLiteral("Suche nach einer neuen Version …"), std::nullopt};
    case UpdatePhase::upToDate:
        // Without a time of the last check, now stands in for it, so the brackets are never empty.
        return {QStringLiteral("Version ") + running +
                    QStringLiteral(" ist die neueste (geprüft ") +
                    formatTimestamp(status.checkedAt.value_or(now), now) + QStringLiteral(")."),
                AppColorRole::success};
    case UpdatePhase::failed:
        return {status.error.value_or(QStringLiteral("Die Suche hat nicht geklappt.")),
                AppColorRole::danger};
    default:
        return {kSchedule, std::nullopt};
    }
}

// A tile whose controls stand on a line of their own under the texts (narrow cards).
class StackedTile : public QWidget {
public:
    // The layouts make this tile the parent of controls, so they are deleted together with it.
    StackedTile(AppIcon icon, const QString& title, const QString& subtitle, QWidget* controls) {
        setAccessibleName(title);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 12);
        column->setSpacing(0);
        // No trailing widget goes to the row itself; the controls get the line below, which leaves
        // the texts the full width.
        _row = new TileRow(icon, title, subtitle, nullptr);
        column->addWidget(_row);
        auto* line = new QHBoxLayout;
        line->setContentsMargins(52, 0, 16, 0); // under the texts, at the right like a trailing
        line->addStretch(1);
        line->addWidget(controls);
        column->addLayout(line);
    }
    TileRow* row() const { return _row; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        AppSettingsTile::paintDecoration(p, rect(), AppColors::current());
    }

private:
    TileRow* _row;
};

// Besides the phases with work under way, a found or ready update blocks the search too. After
// upToDate or failed the button stays enabled, so a failed search can be repeated.
bool searchDisabled(UpdatePhase phase) {
    return phase == UpdatePhase::checking || phase == UpdatePhase::downloading ||
           phase == UpdatePhase::installing || phase == UpdatePhase::available ||
           phase == UpdatePhase::ready;
}

} // namespace

UpdateSettingsCard::UpdateSettingsCard(Scope& scope, QWidget* parent)
    : QWidget(parent), _scope(scope) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (!updatesConfigured(scope.read(productInfoProvider))) {
        layout->addWidget(
            new SettingsTile(kUpdateIcon, QStringLiteral("Updates"),
                             QStringLiteral("In dieser Ausgabe sind keine Updates eingerichtet.")));
        // _controller and _settings stay null from here on, and rebuild() dereferences both. It
        // must therefore not run on this path; resizeEvent() checks _controller for that reason.
        return;
    }
    _controller = scope.read(updateControllerProvider);
    _settings = scope.read(updateSettingsProvider);
    connect(_controller.get(), &UpdateController::statusChanged, this, [this] { rebuild(); });
    connect(_settings.get(), &UpdateSettings::changed, this, [this] { rebuild(); });
    rebuild();
}

void UpdateSettingsCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const bool narrow = width() < kNarrowWidth;
    // Rebuilds only when the limit is crossed, not at every step of a resize: 640 to 600 changes
    // nothing, 600 to 599 switches to stacked tiles. The constructor builds the wide form, as
    // _narrow starts out false.
    if (_controller && narrow != _narrow) {
        _narrow = narrow;
        rebuild();
    }
}

void UpdateSettingsCard::rebuild() {
    if (_content) {
        // The old content lives on until the event loop deletes it, so it is taken out of the
        // layout and hidden at once; otherwise it would still be visible beside its successor.
        layout()->removeWidget(_content);
        _content->hide();
        _content->deleteLater(); // one of its controls may be what changed the state
    }
    _content = new QWidget;
    auto* column = new QVBoxLayout(_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    const UpdateStatus& status = _controller->status();
    const QString running = _scope.read(productInfoProvider).version.toString();
    const Subtitle subtitle = statusSubtitle(status, running, _scope.read(clockProvider)());

    auto* trailing = new QWidget;
    auto* buttons = new QHBoxLayout(trailing);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    if (status.manifest)
        buttons->addWidget(new WhatsNewButton(*status.manifest));
    auto* search = new AppButton(QStringLiteral("Jetzt suchen"), ButtonVariant::outlined);
    search->setObjectName(QStringLiteral("searchNow"));
    search->setEnabled(!searchDisabled(status.phase));
    // The click handler holds the controller weakly, so the connection does not prolong its life;
    // lock() keeps it alive during the call.
    const std::weak_ptr<UpdateController> weak = _controller;
    connect(search, &QPushButton::clicked, this, [weak] {
        if (const auto controller = weak.lock())
            controller->check();
    });
    buttons->addWidget(search);
    // The form is fixed when the tile is made, which is why a change of _narrow needs a rebuild.
    const auto tile = [this](AppIcon icon, const QString& title, const QString& text,
                             QWidget* controls) -> QWidget* {
        if (_narrow)
            return new StackedTile(icon, title, text, controls);
        return new SettingsTile(icon, title, text, controls);
    };
    QWidget* versionTile =
        tile(kUpdateIcon, QStringLiteral("Version ") + running, subtitle.text, trailing);
    versionTile->setObjectName(QStringLiteral("versionTile"));
    // tile() returns either of two types, so the row is looked up among the children; without a
    // row or a subtitle label the colour is left out.
    if (auto* row = versionTile->findChild<TileRow*>(); row && row->subtitleLabel())
        row->subtitleLabel()->setColorRole(subtitle.color);

    auto* mode = new QComboBox;
    mode->setObjectName(QStringLiteral("updateMode"));
    mode->addItem(QStringLiteral("Automatisch beim Start"), int(UpdateMode::automatic));
    mode->addItem(QStringLiteral("Erst fragen"), int(UpdateMode::ask));
    // A mode missing from the list gives index -1, which leaves the box without a selection.
    mode->setCurrentIndex(mode->findData(int(_settings->mode())));
    const std::weak_ptr<UpdateSettings> settings = _settings;
    // activated comes only from a choice by the user, so the preselection above writes nothing
    // back. The mode is read from the item's data, which keeps it independent of the order of the
    // entries.
    connect(mode, &QComboBox::activated, this, [settings, mode](int index) {
        if (const auto s = settings.lock())
            s->setMode(UpdateMode(mode->itemData(index).toInt()));
    });

    auto* group = new SettingsGroup(
        std::nullopt,
        {versionTile, tile(kClockIcon, QStringLiteral("Updates installieren"),
                           QStringLiteral("Vorher werden deine Daten gesichert."), mode)});
    // The switch exists only in automatic mode, so changing the mode adds or removes its tile with
    // the next rebuild.
    if (_settings->mode() == UpdateMode::automatic) {
        auto* metered = new AppSwitch;
        metered->setObjectName(QStringLiteral("onMetered"));
        metered->setAccessibleName(QStringLiteral("Auch über getaktete Verbindungen"));
        metered->setChecked(_settings->onMetered());
        // clicked is not emitted by setChecked(), so showing the stored value does not store it
        // again.
        connect(metered, &QAbstractButton::clicked, this, [settings](bool on) {
            if (const auto s = settings.lock())
                s->setOnMetered(on);
        });
        group->addChild(new SettingsTile(
            kSignalIcon, QStringLiteral("Auch über getaktete Verbindungen"),
            QStringLiteral("z. B. mobiles Internet – sonst wird dort erst gefragt."), metered));
    }
    column->addWidget(group);
    auto* note = new AppText(QStringLiteral("Updates kommen nur vom eigenen Server und werden nur "
                                            "installiert, wenn ihre digitale Unterschrift stimmt."),
                             TextStyle::bodySmall);
    note->setColorRole(AppColorRole::textSecondary);
    note->setWordWrap(true);
    column->addWidget(note);
    layout()->addWidget(_content);
}

} // namespace tervix
