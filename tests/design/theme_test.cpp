#include "core/preferences.h"
#include "core/root_providers.h"
#include "core/scope.h"
#include "design/app_colors.h"
#include "design/theme_controller.h"
#include "design/theme_factory.h"
#include "design/theme_presets.h"
#include "design/theme_runtime.h"
#include "support/event_loop_wait.h"
#include "support/temporary_folder.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

QString hex(const QColor& color) {
    return color.name(QColor::HexRgb).toUpper();
}

} // namespace

TEST(ThemePresets, TenPresetsFiveLightFiveDarkTwoHighContrast) {
    const auto& presets = standardThemes();
    ASSERT_EQ(presets.size(), 10u);
    int light = 0;
    QStringList highContrast;
    for (const ThemePreset& preset : presets) {
        light += preset.isDark() ? 0 : 1;
        if (preset.highContrast)
            highContrast << preset.id;
        for (AppColorRole role : allAppColorRoles())
            EXPECT_EQ(preset.colors[role].alpha(), 255) << preset.id.toStdString();
    }
    EXPECT_EQ(light, 5);
    EXPECT_EQ(highContrast, (QStringList{"werkstatt", "signal"}));
    EXPECT_EQ(presets.front().id, "klar");
    EXPECT_EQ(presets.back().id, "signal");
}

TEST(ThemePresets, TableRegularitiesHold) {
    for (const ThemePreset& p : standardThemes()) {
        const AppColors& c = p.colors;
        EXPECT_EQ(c.statusQuote(), c.info()) << p.id.toStdString();
        EXPECT_EQ(c.statusDone(), c.success()) << p.id.toStdString();
        if (p.isDark())
            EXPECT_EQ(c.statusInProgress(), c.warning()) << p.id.toStdString();
        else
            EXPECT_EQ(c.surface(), c.surfaceRaised()) << p.id.toStdString();
        if (p.highContrast) {
            EXPECT_EQ(hex(c.onAccent()), "#000000");
            EXPECT_EQ(c.statusInvoiced(), c.textMuted());
        }
    }
    // A few cells straight from the table, one per column group.
    EXPECT_EQ(hex(themeById("klar").colors.accent()), "#2356D4");
    EXPECT_EQ(hex(themeById("sand").colors.statusInquiry()), "#6E45A8");
    EXPECT_EQ(hex(themeById("nacht").colors.background()), "#0D131F");
    EXPECT_EQ(hex(themeById("signal").colors.statusDelivered()), "#45DED0");
}

TEST(ThemePresets, ThemeByIdIsExactAndFallsBackToKlar) {
    struct Case {
        const char* id;
        const char* expectedName;
    };
    for (const Case& c :
         {Case{"nacht", "Nacht"}, Case{"werkstatt", "Werkstatt"}, Case{"Nacht", "Klar"},
          Case{"", "Klar"}, Case{"unbekannt", "Klar"}, Case{" nacht", "Klar"}}) {
        EXPECT_EQ(themeById(QString::fromUtf8(c.id)).name, QString::fromUtf8(c.expectedName))
            << c.id;
    }
}

TEST(AppColors, SoftIsOpaqueFourteenPercentOverSurface) {
    const AppColors& klar = themeById("klar").colors;
    const QColor soft = klar.soft(klar.accent());
    EXPECT_EQ(soft.alpha(), 255);
    // #2356D4 at 14 % over white.
    EXPECT_NEAR(soft.redF(), 0.14 * 0x23 / 255.0 + 0.86, 1e-3);
    EXPECT_NEAR(soft.greenF(), 0.14 * 0x56 / 255.0 + 0.86, 1e-3);
    EXPECT_NEAR(soft.blueF(), 0.14 * 0xD4 / 255.0 + 0.86, 1e-3);
    const AppColors& nacht = themeById("nacht").colors;
    EXPECT_EQ(hex(nacht.soft(nacht.surface())), hex(nacht.surface()));
    EXPECT_EQ(nacht.soft(QColor(255, 0, 0, 10)).alpha(), 255);
}

TEST(AppColors, LerpEndsMidpointAndAbsentOther) {
    const AppColors& a = themeById("klar").colors;
    const AppColors& b = themeById("werkstatt").colors;
    EXPECT_TRUE(a.lerp(b, 0.0) == a);
    EXPECT_TRUE(a.lerp(b, 1.0) == b);
    EXPECT_TRUE(a.lerp(nullptr, 0.5) == a);
    const QColor mid = a.lerp(b, 0.5).background();
    EXPECT_NEAR(mid.redF(), (a.background().redF() + b.background().redF()) / 2, 1e-3);
}

TEST(AppColors, MissingRoleIsAProgrammingError) {
    EXPECT_THROW(AppColors::fromRgb({{AppColorRole::accent, 0x112233}}), std::logic_error);
}

TEST(BuildTheme, ColourSchemeFollowsThePalette) {
    const AppTheme werkstatt = buildTheme(themeById("werkstatt"));
    EXPECT_TRUE(werkstatt.dark);
    EXPECT_EQ(hex(werkstatt.scheme.primary), "#FFD400");
    EXPECT_EQ(hex(werkstatt.scheme.onPrimary), "#000000");
    EXPECT_EQ(werkstatt.palette.color(QPalette::Highlight), werkstatt.colors.accent());
    EXPECT_EQ(werkstatt.palette.color(QPalette::Window), werkstatt.colors.background());
    const AppTheme klar = buildTheme(themeById("klar"));
    EXPECT_FALSE(klar.dark);
    EXPECT_EQ(klar.scheme.primaryContainer, klar.colors.soft(klar.colors.accent()));
    EXPECT_EQ(klar.scheme.outline, klar.colors.borderStrong());
}

class ThemeControllerTest : public ::testing::Test {
protected:
    std::unique_ptr<Scope> scopeWith(std::shared_ptr<Preferences> prefs) {
        return std::make_unique<Scope>(
            std::vector<Override>{Override::value(preferencesProvider, prefs)});
    }
    TemporaryFolder dir;
    QString file() const { return dir.filePath("einstellungen.json"); }
};

TEST_F(ThemeControllerTest, StoredChoiceSurvivesANewScopeAndARestart) {
    auto prefs = Preferences::open(file());
    {
        auto scope = scopeWith(prefs);
        auto controller = scope->read(themeControllerProvider);
        EXPECT_EQ(controller->state().id, "klar");
        int changes = 0;
        QObject::connect(controller.get(), &ThemeController::changed, [&] { ++changes; });
        controller->select(themeById("nacht")).waitForFinished();
        EXPECT_EQ(controller->state().id, "nacht");
        EXPECT_EQ(changes, 1);
    }
    EXPECT_EQ(prefs->getString(kThemeIdKey).value_or(""), "nacht");
    auto scope = scopeWith(prefs);
    EXPECT_EQ(scope->read(themeControllerProvider)->state().id, "nacht");
    // A fresh process reads the same file.
    auto reopened = Preferences::open(file());
    EXPECT_EQ(scopeWith(reopened)->read(themeControllerProvider)->state().name, "Nacht");
}

TEST_F(ThemeControllerTest, UnknownStoredIdGivesKlarAndStaysUntouched) {
    auto prefs = Preferences::open(file());
    prefs->setString(kThemeIdKey, "regenbogen");
    auto scope = scopeWith(prefs);
    EXPECT_EQ(scope->read(themeControllerProvider)->state().id, "klar");
    EXPECT_EQ(prefs->getString(kThemeIdKey).value_or(""), "regenbogen");
    EXPECT_EQ(scope->read(availableThemesProvider).size(), 10u);
}

TEST(ThemeRuntime, PresetChangeFadesOverTheAnimationAndEndsOnTheTarget) {
    ThemeRuntime& runtime = ThemeRuntime::instance();
    runtime.setPreset(themeById("klar"), false);
    const AppColors from = AppColors::current();
    runtime.setPreset(themeById("graphit"), true);
    EXPECT_TRUE(runtime.isAnimating());
    runtime.applyFrame(0.5);
    const AppColors& mid = AppColors::current();
    EXPECT_FALSE(mid == from);
    EXPECT_FALSE(mid == themeById("graphit").colors);
    // Ease-out cubic: at half the time, 87.5 % of the way.
    const double expected =
        from.background().redF() +
        0.875 * (themeById("graphit").colors.background().redF() - from.background().redF());
    EXPECT_NEAR(mid.background().redF(), expected, 2e-3);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), mid.background());
    ASSERT_TRUE(waitUntil([&] { return !runtime.isAnimating(); }, 2000ms));
    EXPECT_TRUE(AppColors::current() == themeById("graphit").colors);
    runtime.setPreset(themeById("klar"), false);
}

TEST(GermanTexts, QtsOwnDialogTextsAreGerman) {
    ASSERT_TRUE(installGermanTranslations());
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Abbrechen");
}
