/*
 * Builds the settings card on which phones are paired, listed and removed. The constructor lays
 * out the fixed groups once and subscribes to the feed of paired devices; its change signal runs
 * rebuildList, which discards the old rows and makes new ones from the feed's current value. A
 * row's button leads to remove, which asks in a RemoveDialog and hands an accepted answer to the
 * feed's server. The removal does not touch the rows itself: they change only when the feed
 * reports a change.
 */
#include "features/devices/widgets/device_settings.h"

#include "core/formatting.h"
#include "core/object_continuation.h"
#include "design/app_colors.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_text.h"
#include "design/widgets/settings_tiles.h"
#include "features/devices/device_providers.h"
#include "features/devices/widgets/pair_dialog.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QPromise>
#include <QVBoxLayout>

namespace tervix {

namespace {

constexpr AppIcon kQrCode{0xef6b};       // qr_code
constexpr AppIcon kDevicesOther{0xe337}; // devices_other
constexpr AppIcon kSmartphone{0xe32c};   // smartphone
constexpr AppIcon kWifi{0xe63e};         // wifi
constexpr AppIcon kShield{0xe9e0};       // shield

// The small dot of a connected phone.
class ConnectedDot : public QWidget {
public:
    ConnectedDot() {
        setFixedSize(10, 10);
        setObjectName(QStringLiteral("connectedDot"));
        setAccessibleName(QStringLiteral("Verbunden"));
    }

protected:
    // The circle stays one pixel inside the 10 × 10 widget, so it is 8 pixels across and its
    // smoothed rim is not cut off at the edge.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppColors::current().success());
        p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
};

// The removal question on the raised surface like every dialog of the program.
class RemoveDialog : public QDialog {
public:
    // Owned by the window that holds the parent, not by the parent itself, so the question does
    // not vanish when the card alone is destroyed.
    RemoveDialog(QWidget* parent, const QString& name)
        : QDialog(parent ? parent->window() : nullptr) {
        setObjectName(QStringLiteral("removeDeviceDialog"));
        setModal(true);
        const QString title = QStringLiteral("„") + name + QStringLiteral("“ entfernen?");
        setWindowTitle(title);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(24, 24, 24, 20);
        column->setSpacing(16);
        auto* heading = new AppText(title, TextStyle::titleLarge);
        heading->setWordWrap(true);
        column->addWidget(heading);
        auto* text = new AppText(QStringLiteral("Das Gerät kommt danach nicht mehr an die Daten. "
                                                "Auf dem Gerät ist nichts gespeichert. Zum "
                                                "Weiterarbeiten neu koppeln."),
                                 TextStyle::bodyMedium);
        text->setWordWrap(true);
        text->setFixedWidth(420);
        column->addWidget(text);
        auto* actions = new QHBoxLayout;
        actions->setSpacing(8);
        actions->addStretch(1);
        auto* cancel = new AppButton(QStringLiteral("Abbrechen"), ButtonVariant::text);
        auto* remove = new AppButton(QStringLiteral("Entfernen"), ButtonVariant::filled);
        remove->setObjectName(QStringLiteral("confirmRemove"));
        // The buttons only set the dialog's result. The removal happens in the finished handler of
        // DeviceSettings::remove, which Escape and the window's close button reach too, as a
        // rejection.
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        connect(remove, &QPushButton::clicked, this, &QDialog::accept);
        actions->addWidget(cancel);
        actions->addWidget(remove);
        column->addLayout(actions);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), AppColors::current().surfaceRaised());
    }
};

} // namespace

// A live connection wins over the stored time: a connected phone reads "Verbunden" whatever
// lastSeen holds.
QString pairedDeviceSubtitle(bool connected, const std::optional<QDateTime>& lastSeen,
                             const QDateTime& now) {
    if (connected)
        return QStringLiteral("Verbunden");
    if (!lastSeen)
        return QStringLiteral("Noch nicht verbunden");
    return QStringLiteral("Zuletzt verbunden ") + formatTimestamp(lastSeen->toLocalTime(), now);
}

// Keeps the scope by reference because each click on the pair button needs it, so the scope must
// outlive this widget. The feed is held by shared pointer and lives at least as long as the card.
DeviceSettings::DeviceSettings(Scope& scope, QWidget* parent)
    : QWidget(parent), _scope(scope), _clock(scope.read(clockProvider)),
      _feed(scope.read(pairedDevicesProvider)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 24);
    layout->setSpacing(24);

    auto* pair = new AppButton(QStringLiteral("Koppeln …"), ButtonVariant::filled);
    pair->setObjectName(QStringLiteral("pairButton"));
    connect(pair, &QPushButton::clicked, this, [this] { PairDialog::show(_scope, this); });
    layout->addWidget(new SettingsGroup(
        std::nullopt,
        {new SettingsTile(
            kQrCode, QStringLiteral("Gerät koppeln"),
            QStringLiteral("Handy oder Tablet mit der App verbinden – per QR-Code, einmalig."),
            pair)}));

    // The rows get a container of their own inside the group, so rebuildList can exchange them
    // without rebuilding the group.
    _list = new QWidget;
    _listLayout = new QVBoxLayout(_list);
    _listLayout->setContentsMargins(0, 0, 0, 0);
    _listLayout->setSpacing(3);
    _paired = new SettingsGroup(QStringLiteral("Gekoppelte Geräte"), {_list});
    layout->addWidget(_paired);

    layout->addWidget(new SettingsGroup(
        QStringLiteral("So funktioniert es"),
        {new SettingsTile(kWifi,
                          QStringLiteral("Nur im selben WLAN, solange dieses Programm läuft"),
                          QStringLiteral("Das Gerät speichert keine Daten. Es zeigt und ändert "
                                         "die Daten dieses PCs über eine verschlüsselte "
                                         "Verbindung.")),
         new SettingsTile(kShield, QStringLiteral("Firewall"),
                          QStringLiteral("Ist auf diesem PC eine Firewall wie ufw oder firewalld "
                                         "aktiv, bitte die Anschlüsse des Programms (TCP "
                                         "47820–47829, UDP 47820) für private Netzwerke "
                                         "freigeben."))}));

    // The signal reports only later changes, so the first fill needs the direct call; without it
    // the card would show no row until the next change.
    connect(_feed.get(), &PairedDevicesFeed::changed, this, &DeviceSettings::rebuildList);
    rebuildList();
}

void DeviceSettings::rebuildList() {
    // deleteLater deletes only once control is back in the event loop. Until then a visible old
    // row would stand beside the new ones, while a hidden one takes no room in the layout.
    // Deleting at once could destroy a button whose click is still being handled.
    for (QWidget* row : std::as_const(_rows)) {
        row->hide();
        row->deleteLater();
    }
    _rows.clear();
    // A feed value without data counts as an empty list, so it shows the same tile as having no
    // paired phone.
    const AsyncValue<QList<PairedEntry>>& value = _feed->value();
    const QList<PairedEntry> entries = value.hasData() ? value.value() : QList<PairedEntry>();
    if (entries.isEmpty()) {
        _rows.append(new SettingsTile(kDevicesOther, QStringLiteral("Noch keine Geräte"),
                                      QStringLiteral("Die App gibt es für Android-Handys und "
                                                     "-Tablets.")));
    } else {
        // Read once, so that all rows are worded against the same moment.
        const QDateTime now = _clock();
        for (const PairedEntry& entry : entries) {
            auto* trailing = new QWidget;
            auto* row = new QHBoxLayout(trailing);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(12);
            if (entry.connected)
                row->addWidget(new ConnectedDot, 0, Qt::AlignVCenter);
            auto* remove = new AppButton(QStringLiteral("Entfernen"), ButtonVariant::outlined);
            remove->setObjectName(QStringLiteral("remove-") + entry.device.id);
            // The device is copied because the entry does not live until the click. The explicit
            // this-> is needed: the local button named remove hides the method.
            connect(remove, &QPushButton::clicked, this,
                    [this, device = entry.device] { this->remove(device); });
            row->addWidget(remove);
            _rows.append(new SettingsTile(
                kSmartphone, entry.device.name,
                pairedDeviceSubtitle(entry.connected, entry.device.lastSeen, now), trailing));
        }
    }
    for (QWidget* row : std::as_const(_rows))
        _listLayout->addWidget(row);
}

QFuture<void> DeviceSettings::remove(const PairedDevice& device) {
    // A QPromise cannot be copied, yet the handler and both continuations need it, so they share
    // one. It finishes on exactly one path: no removal, removal done, or removal failed.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    auto* dialog = new RemoveDialog(this, device.name);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QPointer<DeviceSettings> self(this);
    // The id is copied because the caller's device may be gone by the time the question is
    // answered.
    connect(dialog, &QDialog::finished, this, [self, promise, id = device.id](int answer) {
        std::shared_ptr<DeviceServer> server = self ? self->_feed->server() : nullptr;
        // Without a server there is nothing that could forget the phone, so a yes then ends like a
        // no.
        if (answer != QDialog::Accepted || !server) {
            promise->finish();
            return;
        }
        // A failure of the credential store or the database ends the removal quietly.
        onUi(server->forget(id))
            .then(server.get(), [promise] { promise->finish(); })
            .onFailed(server.get(), [promise] { promise->finish(); });
    });
    // Returns at once; the answer arrives through the finished handler above.
    dialog->open();
    return promise->future();
}

} // namespace tervix
