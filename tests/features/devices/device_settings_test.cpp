/*
 * Checks what the device settings card, the pairing dialog and the QR widget show on screen,
 * mostly against a running server. Screen tests build a DeviceScreens, pass its scope to a widget,
 * show it and then wait, because the state arrives through the event loop. TestPhone plays the
 * other side: it pairs with the offer read back from the QR text, and the tests check how the
 * screens follow. Time comes from the fixture's now, so a test moves it by setting that value.
 */
#include "core/product_info.h"
#include "core/root_providers.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_text.h"
#include "features/devices/device_providers.h"
#include "features/devices/widgets/device_settings.h"
#include "features/devices/widgets/pair_dialog.h"
#include "features/devices/widgets/qr_view.h"
#include "screen_test_support.h"
#include "server_test_support.h"

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace tervix;
using namespace tervix::testing;
using namespace std::chrono_literals;

namespace {

// The card and the dialog over a real server on loopback, with the fixture's clock.
class DeviceScreens {
public:
    explicit DeviceScreens(std::function<void(DeviceServerSettings&)> tune = {}) : f(tune) {
        // The screens share the server but never own it.
        std::shared_ptr<DeviceServer> shared(f.server.get(), [](DeviceServer*) {});
        // The future is already finished, so the screens have no server start to wait for. The
        // clock captures this and reads f.now on each call, so a test can change the time after a
        // widget is built. f.now is in UTC and the screens get local time.
        scope = std::make_unique<Scope>(std::vector<Override>{
            Override::value(deviceServerProvider, QtFuture::makeReadyFuture(shared)),
            Override::value(clockProvider, Clock([this] { return f.now.toLocalTime(); })),
            Override::value(productInfoProvider, ProductInfo{QStringLiteral("Tervix")})});
    }

    // Declared before scope, so it is destroyed after it: the scope holds a server pointer that
    // does not keep the server alive and a clock that reads this fixture.
    ServerFixture f;
    std::unique_ptr<Scope> scope;
};

} // namespace

TEST(DeviceSettingsText, SubtitleTellsTheConnectionAndTheLastContact) {
    const QDateTime now(QDate(2025, 3, 15), QTime(10, 0));
    const QDateTime yesterday(QDate(2025, 3, 14), QTime(14, 5));
    // Being connected wins: the last contact is passed too but does not show.
    EXPECT_EQ(pairedDeviceSubtitle(true, yesterday, now), QStringLiteral("Verbunden"));
    EXPECT_EQ(pairedDeviceSubtitle(false, std::nullopt, now),
              QStringLiteral("Noch nicht verbunden"));
    // The time goes in as UTC and must come out as local 14:05. It is less than 20 hours before
    // now, yet it reads as yesterday because the calendar day differs.
    EXPECT_EQ(pairedDeviceSubtitle(false, yesterday.toUTC(), now),
              QStringLiteral("Zuletzt verbunden gestern 14:05"));
}

TEST(DeviceSettingsCard, WithoutPhonesTheListSaysSo) {
    DeviceScreens s;
    DeviceSettings card(*s.scope);
    card.show();
    // The list of phones arrives later than the card, so the full comparison below has to wait for
    // its text.
    ASSERT_TRUE(
        waitUntil([&] { return shownTexts(&card).contains(QStringLiteral("Noch keine Geräte")); }));
    // The whole list is compared, so the order counts and an additional text on the card fails the
    // test as well.
    EXPECT_EQ(
        shownTexts(&card),
        (QStringList{"Gerät koppeln",
                     "Handy oder Tablet mit der App verbinden – per QR-Code, einmalig.",
                     "Gekoppelte Geräte", "Noch keine Geräte",
                     "Die App gibt es für Android-Handys und -Tablets.", "So funktioniert es",
                     "Nur im selben WLAN, solange dieses Programm läuft",
                     "Das Gerät speichert keine Daten. Es zeigt und ändert die Daten dieses "
                     "PCs über eine verschlüsselte Verbindung.",
                     "Firewall",
                     "Ist auf diesem PC eine Firewall wie ufw oder firewalld aktiv, bitte die "
                     "Anschlüsse des Programms (TCP 47820–47829, UDP 47820) für private "
                     "Netzwerke freigeben."}));
}

TEST(DeviceSettingsCard, ListsPhonesWithTheirStateAndRemovesOnlyWhenConfirmed) {
    DeviceScreens s;
    const std::optional<PairedAnswer> pixel = s.f.pairPhone(QStringLiteral("Pixel 8"));
    const std::optional<PairedAnswer> tab = s.f.pairPhone(QStringLiteral("Tab S9"));
    ASSERT_TRUE(pixel && tab);
    // Only the Pixel opens a session; the tablet stays paired without ever having connected. The
    // session lasts as long as this pointer, which is reset further down.
    std::unique_ptr<TestPhone> online = s.f.session(*pixel);
    ASSERT_TRUE(online);
    DeviceSettings card(*s.scope);
    card.show();
    const auto shows = [&](const QString& text) {
        return waitUntil([&] { return shownTexts(&card).contains(text); });
    };
    EXPECT_TRUE(shows(QStringLiteral("Verbunden")));
    EXPECT_TRUE(shownTexts(&card).contains(QStringLiteral("Noch nicht verbunden")));
    EXPECT_EQ(card.findChildren<QWidget*>(QStringLiteral("connectedDot")).size(), 1);

    // The session ends: the last contact is shown, the dot goes.
    online.reset();
    // The fixture's 10:00 UTC shows as 11:00, so this expectation needs a local time one hour
    // ahead of UTC.
    EXPECT_TRUE(shows(QStringLiteral("Zuletzt verbunden heute 11:00")));
    EXPECT_TRUE(card.findChildren<QWidget*>(QStringLiteral("connectedDot")).isEmpty());

    // Cancelling the question changes nothing.
    auto* remove = card.findChild<AppButton*>(QStringLiteral("remove-") + tab->device);
    // The object name carries the device id from the pairing answer, so the button belongs to the
    // tablet whatever the order of the tiles.
    ASSERT_TRUE(remove);
    QTest::mouseClick(remove, Qt::LeftButton);
    QDialog* question = openDialogNamed("removeDeviceDialog");
    ASSERT_TRUE(question);
    EXPECT_TRUE(shownTexts(question).contains(QStringLiteral("„Tab S9“ entfernen?")));
    clickButton(question, QStringLiteral("Abbrechen"));
    // Leaves time for a removal that should not happen; without the pause the count of 2 could be
    // read before such a removal took effect.
    settle(100ms);
    EXPECT_EQ(await(s.f.devices->list()).size(), 2);

    // Confirmed, the phone is forgotten and its tile goes.
    remove = card.findChild<AppButton*>(QStringLiteral("remove-") + tab->device);
    QTest::mouseClick(remove, Qt::LeftButton);
    question = openDialogNamed("removeDeviceDialog");
    ASSERT_TRUE(question);
    clickButton(question, QStringLiteral("Entfernen"));
    EXPECT_TRUE(waitUntil([&] { return await(s.f.devices->list()).size() == 1; }));
    // The rebuilt tiles show once the event loop has run (a layout shows new children queued).
    EXPECT_TRUE(waitUntil([&] {
        // Both conditions are needed: while the new tiles are not shown yet, neither name is
        // listed, and the missing tablet alone would pass too early.
        const QStringList texts = shownTexts(&card);
        return !texts.contains(QStringLiteral("Tab S9")) &&
               texts.contains(QStringLiteral("Pixel 8"));
    })) << shownTexts(&card).join(QLatin1Char('|')).toStdString();
}

TEST(PairDialogTest, ShowsTheCodeCountsDownAndOffersANewOneWhenExpired) {
    DeviceScreens s;
    PairDialog dialog(*s.scope);
    dialog.show();
    ASSERT_TRUE(waitUntil([&] { return dialog.view() == PairDialog::View::code; }));
    // A copy, because the dialog gets another offer later and the two are compared at the end.
    const PairingOffer first = *dialog.offer();
    EXPECT_EQ(first.h, QStringList{QStringLiteral("192.168.1.20")});
    EXPECT_EQ(dialog.findChild<QrView*>()->data(), first.toQr());
    EXPECT_EQ(dialog.countdownText(),
              QStringLiteral("Gültig noch 5:00 · Handy und PC im selben WLAN"));

    // Seconds passed out of 300: 300 − 235 = 65 gives 1:05, and 300 − 291 = 9 gives 0:09 with its
    // leading zero.
    const std::vector<std::pair<int, QString>> left = {{235, "1:05"}, {291, "0:09"}};
    for (const auto& [passed, shown] : left) {
        // Set from the fixed start, not added to the previous value, so each entry stands alone.
        s.f.now = QDateTime(QDate(2025, 3, 15), QTime(10, 0), Qt::UTC).addSecs(passed);
        dialog.refresh();
        EXPECT_EQ(dialog.findChild<AppText*>(QStringLiteral("countdown"))->text(),
                  QStringLiteral("Gültig noch ") + shown +
                      QStringLiteral(" · Handy und PC im selben WLAN"));
    }

    // 291 + 10 = 301 seconds, one past the five minutes.
    s.f.now = s.f.now.addSecs(10);
    dialog.refresh();
    EXPECT_EQ(dialog.view(), PairDialog::View::expired);
    EXPECT_TRUE(shownTexts(&dialog).contains(QStringLiteral("Der Code ist abgelaufen.")));
    clickButton(&dialog, QStringLiteral("Neuen Code"));
    ASSERT_TRUE(waitUntil([&] { return dialog.view() == PairDialog::View::code; }));
    EXPECT_NE(dialog.offer()->s, first.s);
}

TEST(PairDialogTest, TheCodeStandsWholeAboveItsHint) {
    DeviceScreens s;
    PairDialog dialog(*s.scope);
    dialog.show();
    ASSERT_TRUE(waitUntil([&] { return dialog.view() == PairDialog::View::code; }));
    // The heights and positions below are valid only once the layout has run.
    settle(50ms);
    const QWidget* code = dialog.findChild<QrView*>();
    const auto* countdown = dialog.findChild<AppText*>(QStringLiteral("countdown"));
    const AppText* hint = nullptr;
    // The hint is found by how its text begins, so a new wording there leaves the pointer null and
    // stops the test at the assertion below.
    for (const AppText* text : dialog.findChildren<AppText*>())
        if (text->text().startsWith(QStringLiteral("Öffne die App")))
            hint = text;
    ASSERT_TRUE(code && hint && countdown);
    // A widget's own position is relative to its parent; mapping to the dialog makes parts with
    // different parents comparable.
    const auto inDialog = [&](const QWidget* w) {
        return QRect(w->mapTo(&dialog, QPoint(0, 0)), w->size());
    };
    // Each part gets its full height, one below the other: the white square of the code on a
    // dark theme covered the first line of the hint.
    EXPECT_EQ(code->height(), 280);
    // heightForWidth() gives the height the wrapped text needs at its present width; a smaller
    // label would cut off lines.
    EXPECT_GE(hint->height(), hint->heightForWidth(hint->width()));
    EXPECT_LE(inDialog(code).bottom(), inDialog(hint).top());
    EXPECT_LE(inDialog(hint).bottom(), inDialog(countdown).top());
}

TEST(PairDialogTest, SwitchesToPairedOnlyForANewPhone) {
    DeviceScreens s;
    const std::optional<PairedAnswer> known = s.f.pairPhone(QStringLiteral("Altes Handy"));
    ASSERT_TRUE(known);
    PairDialog dialog(*s.scope);
    dialog.show();
    ASSERT_TRUE(waitUntil([&] { return dialog.view() == PairDialog::View::code; }));

    // A phone paired before the dialog opened connects: the code stays.
    std::unique_ptr<TestPhone> old = s.f.session(*known);
    ASSERT_TRUE(old);
    // Gives a mistaken switch to the paired view time to happen before the view is checked.
    settle(100ms);
    EXPECT_EQ(dialog.view(), PairDialog::View::code);

    // A phone scans the shown code.
    const std::optional<QrOffer> offer = readQr(dialog.offer()->toQr());
    ASSERT_TRUE(offer);
    TestPhone phone(quint16(offer->p));
    ASSERT_TRUE(phone.pair(*offer, QStringLiteral("Pixel 8"), s.f.ver()));
    ASSERT_TRUE(waitUntil([&] { return dialog.view() == PairDialog::View::paired; }));
    EXPECT_TRUE(shownTexts(&dialog).contains(QStringLiteral("„Pixel 8“ ist gekoppelt.")));
    EXPECT_TRUE(shownTexts(&dialog).contains(
        QStringLiteral("Die App verbindet sich jetzt mit diesem PC.")));
    QStringList actions;
    // Only buttons that show within the dialog count, so hidden ones do not get into the list.
    // Once a phone is paired, nothing is left to cancel.
    for (AppButton* button : dialog.findChildren<AppButton*>())
        if (button->isVisibleTo(&dialog))
            actions.append(button->text());
    EXPECT_EQ(actions, QStringList{QStringLiteral("Fertig")});
}

TEST(PairDialogTest, ClosingBeforePairingMakesTheCodeStopWorking) {
    DeviceScreens s;
    // On the heap because closing deletes it. The pointer must not be used after the click, which
    // is why the offer is read before it.
    auto* dialog = new PairDialog(*s.scope);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    ASSERT_TRUE(waitUntil([&] { return dialog->view() == PairDialog::View::code; }));
    const std::optional<QrOffer> offer = readQr(dialog->offer()->toQr());
    clickButton(dialog, QStringLiteral("Abbrechen"));
    ASSERT_TRUE(offer);
    TestPhone phone(quint16(offer->p));
    EXPECT_FALSE(phone.pair(*offer, QStringLiteral("Pixel 8"), s.f.ver()));
    EXPECT_EQ(phone.lastAnswer(), refusalMap(QStringLiteral("no_pairing")));
    // Closing ends the pairing only, not the server that refused the phone.
    EXPECT_TRUE(s.f.server->isRunning());
}

TEST(PairDialogTest, NoNetworkAndNoFreePortAreShownInsteadOfTheCode) {
    {
        // The inner block ends this server and its dialog before the second case begins.
        DeviceScreens s([](DeviceServerSettings& settings) {
            settings.localAddresses = [] { return QStringList(); };
        });
        PairDialog dialog(*s.scope);
        dialog.show();
        ASSERT_TRUE(waitUntil([&] { return dialog.view() == PairDialog::View::failed; }));
        EXPECT_EQ(*dialog.error(), QStringLiteral("Dieser PC ist mit keinem Netzwerk verbunden."));
        EXPECT_TRUE(shownTexts(&dialog).contains(*dialog.error()));
    }
    // Declared before the screens, so it holds the port for as long as their server exists.
    QTcpServer taken;
    DeviceScreens s([&](DeviceServerSettings& settings) {
        // Takes the first port the server would try; with a count of 1 there is no next one to
        // fall back on.
        ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, settings.firstPort));
        settings.portCount = 1;
    });
    PairDialog dialog(*s.scope);
    dialog.show();
    ASSERT_TRUE(waitUntil([&] { return dialog.view() == PairDialog::View::failed; }));
    EXPECT_EQ(*dialog.error(), QStringLiteral("Die Verbindung für Handys ließ sich nicht öffnen: "
                                              "Kein freier Anschluss für Handys."));
}

TEST(QrViewTest, PaintsTheModulesInsideAQuietZone) {
    const QString text = QStringLiteral("QUENLOR1:eyJwYyI6IjAxOTBhM2IyIn0=");
    const QrModules modules = QrModules::encode(text);
    // Version 3 (29 modules) is the smallest that holds 33 bytes at level M.
    ASSERT_EQ(modules.side, 29);
    // The finder pattern of the top-left corner: a dark ring, a light ring, a dark centre.
    EXPECT_TRUE(modules.isDark(0, 0) && modules.isDark(6, 6) && modules.isDark(3, 3));
    // (1, 1) and (5, 3) lie in the light ring, (7, 7) in the light separator just outside the 7 ×
    // 7 pattern.
    EXPECT_FALSE(modules.isDark(1, 1) || modules.isDark(5, 3) || modules.isDark(7, 7));

    QrView view(text, 280);
    EXPECT_EQ(view.accessibleName(), QStringLiteral("QR-Code zum Koppeln"));
    // grab() paints the widget without showing it. The image is in device pixels, so the positions
    // below assume a pixel ratio of 1.
    const QImage image = view.grab().toImage();
    // 29 modules plus a quiet zone of 3 on each side make 35, so a module is 8 pixels wide.
    const double module = 280.0 / 35.0;
    // Samples the centre of a module, away from its edges: module (0, 0) is read at pixel 3.5 × 8
    // = 28 in both directions.
    const auto at = [&](double row, double column) {
        return image.pixelColor(int((column + 3.5) * module), int((row + 3.5) * module));
    };
    // The quiet zone covers pixels 0 to 23, so this one must be white.
    EXPECT_EQ(image.pixelColor(2, 2), QColor(Qt::white));
    EXPECT_EQ(at(0, 0), QColor(Qt::black));
    EXPECT_EQ(at(1, 1), QColor(Qt::white));
    EXPECT_EQ(at(3, 3), QColor(Qt::black));
    // Column 22 = 29 − 7 is where the top-right finder pattern begins, so the scale is checked far
    // from the origin too.
    EXPECT_EQ(at(0, 22), QColor(Qt::black));
}
