/*
 * Drives the settings widget with a real controller behind it and checks what its switch, waiting
 * tile, error notice and button show. A test first gets a controller whose status is already
 * known, then builds the widget on it and calls show(), because isVisible() is false for children
 * of a hidden parent. Clicks go in through the widget; the results are read back from the
 * controller's status, the database and the scripted mails.
 */
#include "design/widgets/app_button.h"
#include "design/widgets/app_switch.h"
#include "design/widgets/notice.h"
#include "design/widgets/settings_tiles.h"
#include "features/recognition/recognition_fixture.h"
#include "features/recognition/widgets/recognition_settings.h"

#include <QTest>

namespace tervix {
namespace {

using RecognitionSettingsTest = RecognitionFixture;

TEST_F(RecognitionSettingsTest, WithoutAServiceTheSwitchIsOffAndCannotBeChanged) {
    RecognitionSettings settings(controller(std::nullopt));
    settings.show();
    ASSERT_NE(settings.switchControl(), nullptr);
    EXPECT_FALSE(settings.switchControl()->isChecked());
    EXPECT_FALSE(settings.switchControl()->isEnabled());
    EXPECT_FALSE(settings.waitingTile()->isVisible());
    EXPECT_FALSE(settings.errorNotice()->isVisible());
}

TEST_F(RecognitionSettingsTest, TheSwitchTurnsRecognitionOffAndOn) {
    auto recognition = controller(url);
    RecognitionSettings settings(recognition);
    settings.show();
    EXPECT_TRUE(settings.switchControl()->isChecked());
    EXPECT_TRUE(settings.waitingTile()->isVisible());

    settings.switchControl()->click();
    // The new state can arrive after click() has returned, so the test polls the status before it
    // reads the stored value and the tiles.
    ASSERT_TRUE(waitUntil([&] { return recognition->status()->switchedOff; }));
    EXPECT_EQ(await(db->getMeta(QStringLiteral("recognition_off"))), QStringLiteral("1"));
    EXPECT_FALSE(settings.switchControl()->isChecked());
    EXPECT_FALSE(settings.waitingTile()->isVisible());

    settings.switchControl()->click();
    ASSERT_TRUE(waitUntil([&] { return !recognition->status()->switchedOff; }));
    // Switched on, the waiting mails are evaluated at once.
    ASSERT_TRUE(waitUntil([&] { return mails->runs.size() == 1; }));
    mails->finishRun(0);
}

TEST_F(RecognitionSettingsTest, TheButtonRunsTheWaitingMailsAndTheErrorShows) {
    auto recognition = controller(url);
    RecognitionSettings settings(recognition);
    settings.show();
    AppButton* button = settings.analyzeButton();
    EXPECT_EQ(button->text(), QStringLiteral("Jetzt auswerten"));
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return mails->runs.size() == 1; }));
    // The run is still open here, which lets the busy text and the disabled button be checked
    // without a race.
    EXPECT_EQ(settings.analyzeButton()->text(), QStringLiteral("Wertet aus …"));
    EXPECT_FALSE(settings.analyzeButton()->isEnabled());

    // The exception travels through the run's future, and its message must reach the notice word
    // for word. The button is then usable again for another try.
    mails->finishRun(0, std::make_exception_ptr(RecognitionException(
                            QStringLiteral("Der Erkennungsdienst antwortet nicht."), true)));
    ASSERT_TRUE(waitUntil([&] { return !recognition->status()->running; }));
    EXPECT_TRUE(settings.errorNotice()->isVisible());
    EXPECT_EQ(settings.errorNotice()->text(),
              QStringLiteral("Der Erkennungsdienst antwortet nicht."));
    EXPECT_TRUE(settings.analyzeButton()->isEnabled());
    EXPECT_EQ(settings.analyzeButton()->text(), QStringLiteral("Jetzt auswerten"));
}

} // namespace
} // namespace tervix
