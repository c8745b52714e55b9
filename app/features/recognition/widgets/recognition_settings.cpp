/*
 * Builds the settings group for order recognition and keeps it in step with the controller.
 * refresh runs once at construction and again on statusChanged: without a status it removes the
 * group, after a change of availability or switch it builds the group anew, and otherwise it
 * updates the existing widgets. Clicks go straight to the controller, and their effect on the
 * texts and tiles comes back through the status. The properties on _switchTile remember which
 * state the group was built from.
 */
#include "features/recognition/widgets/recognition_settings.h"

#include "design/icons.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_switch.h"
#include "design/widgets/app_text.h"
#include "design/widgets/notice.h"
#include "design/widgets/settings_tiles.h"
#include "features/recognition/data/recognition_controller.h"

#include <QVBoxLayout>

namespace tervix {

namespace {

constexpr AppIcon kSparkleIcon{0xe65f}; // auto_awesome
constexpr AppIcon kUnreadIcon{0xf18a};  // mark_email_unread
constexpr AppIcon kPrivacyIcon{0xf0dc}; // privacy_tip

QString switchSubtitle(const RecognitionStatus& status) {
    // Availability is checked first, so a missing service is reported even when the switch is off
    // as well.
    if (!status.available)
        return QStringLiteral("Für dieses Programm ist kein Erkennungsdienst eingerichtet.");
    if (status.switchedOff)
        return QStringLiteral("Ausgeschaltet. Mails werden nicht ausgewertet.");
    return QStringLiteral("Neue Mails werden nach dem Abholen automatisch ausgewertet und als "
                          "Aufträge vorgeschlagen.");
}

} // namespace

RecognitionSettings::RecognitionSettings(std::shared_ptr<RecognitionController> controller,
                                         QWidget* parent)
    : QWidget(parent), _controller(std::move(controller)) {
    _column = new QVBoxLayout(this);
    // On the settings page a card brings its own spacing below it.
    _column->setContentsMargins(0, 0, 0, 24);
    _column->setSpacing(0);
    // The group keeps its own height; room below it stays empty.
    _column->addStretch(1);
    connect(_controller.get(), &RecognitionController::statusChanged, this,
            &RecognitionSettings::refresh);
    // Shows a status that is already loaded; the signal connected above covers later changes.
    refresh();
}

RecognitionSettings::~RecognitionSettings() = default;

void RecognitionSettings::refresh() {
    const std::optional<RecognitionStatus>& status = _controller->status();
    // Nothing while the status loads.
    if (!status) {
        // Deleting the content deletes the widgets inside it, so the pointers that the accessors
        // hand out are cleared with it. On a first call without a status there is nothing to
        // delete, and deleting null has no effect.
        delete _content;
        _content = nullptr;
        _switch = nullptr;
        _switchTile = nullptr;
        _error = nullptr;
        _waitingTile = nullptr;
        _analyze = nullptr;
        return;
    }

    // Running and the error change in place; the rest is built anew when availability or the
    // switch change.
    const bool rebuild = !_content ||
                         _switchTile->property("available").toBool() != status->available ||
                         _switchTile->property("switchedOff").toBool() != status->switchedOff;
    // The condition tests _content first, so a null _switchTile is not read. When just running
    // changes, say from false to true, the result is false and the widgets stay, keeping the
    // keyboard focus and an opened explanation as they are.
    if (rebuild) {
        delete _content;
        _content = new QWidget(this);
        auto* layout = new QVBoxLayout(_content);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);

        _switch = new AppSwitch;
        // Set before toggled is connected, so building the switch is not reported to the
        // controller as a change by the user.
        _switch->setChecked(status->active());
        _switch->setEnabled(status->available);
        _switch->setAccessibleName(QStringLiteral("Aufträge in Mails erkennen"));
        // The switch shows "on" while the controller stores "off", hence the negation: turning it
        // on calls setSwitchedOff(false).
        connect(_switch, &AppSwitch::toggled, this,
                [controller = _controller](bool on) { controller->setSwitchedOff(!on); });
        _switchTile = new SettingsTile(kSparkleIcon, QStringLiteral("Aufträge in Mails erkennen"),
                                       switchSubtitle(*status), _switch);
        // These two values are what the next refresh compares with the status. A further status
        // field that shapes the tile would need to be recorded here and added to that comparison.
        _switchTile->setProperty("available", status->available);
        _switchTile->setProperty("switchedOff", status->switchedOff);

        // Starts without text; the lines at the end of refresh fill it in and decide whether it
        // shows.
        _error = new Notice(AppColorRole::danger, icons::errorOutline, QString());

        _analyze = new AppButton(QStringLiteral("Jetzt auswerten"), ButtonVariant::outlined);
        connect(_analyze, &QPushButton::clicked, this,
                [controller = _controller] { controller->analyze(); });
        _waitingTile =
            new SettingsTile(kUnreadIcon, QStringLiteral("Wartende Mails"),
                             QStringLiteral("Mails, die noch nicht ausgewertet wurden"), _analyze);

        auto* explanation = new AppText(
            QStringLiteral(
                "An den Erkennungsdienst gehen nur Betreff und Text neuer Mails, ohne die "
                "zitierten früheren Mails. Absender, Empfänger und Anhänge wie Zeichnungen "
                "bleiben auf diesem PC. Der Dienst speichert die Texte nicht. Bei jeder Mail "
                "lässt sich nachsehen, was genau gesendet wurde."),
            TextStyle::bodyMedium);
        explanation->setWordWrap(true);
        explanation->setColorRole(AppColorRole::textSecondary);
        auto* privacy =
            new SettingsExpander(kPrivacyIcon, QStringLiteral("Was an den Server geht"),
                                 QStringLiteral("Nur Betreff und Text – nie Anhänge"), explanation);

        layout->addWidget(new SettingsGroup(QStringLiteral("Auftragserkennung"),
                                            {_switchTile, _error, _waitingTile, privacy}));
        // Index 0 puts the content ahead of the stretch that the constructor added, so the free
        // room stays below it.
        _column->insertWidget(0, _content);
    }

    // From here on the code runs after a rebuild as well as without one, so the part above need
    // not set the state of the error, the waiting tile or the button.
    const bool active = status->active();
    // An error left in the status stays hidden while recognition is not active.
    _error->setVisible(active && status->error.has_value());
    if (status->error)
        _error->setText(*status->error);
    _waitingTile->setVisible(active);
    _analyze->setText(status->running ? QStringLiteral("Wertet aus …")
                                      : QStringLiteral("Jetzt auswerten"));
    // Disabled during a run, so a second click cannot ask for another one.
    _analyze->setEnabled(!status->running);
}

} // namespace tervix
