/*
 * Pins the colour presets cell by cell and follows a chosen preset to where it takes effect: built
 * into a Qt palette and colour scheme, stored by the controller under a preferences key, and faded
 * in by the runtime. Lookups go through themeById, which answers an unknown id with klar, and that
 * fallback shapes several checks. The controller tests hand one Preferences object to more than
 * one scope to tell stored state from state in memory. The runtime is a single instance that also
 * changes the application's palette, so its test starts from klar and puts klar back.
 */
#include "core/preferences.h"
#include "core/root_providers.h"
#include "core/scope.h"
#include "design/app_colors.h"
#include "design/text_styles.h"
#include "design/theme_controller.h"
#include "design/theme_factory.h"
#include "design/theme_presets.h"
#include "design/theme_runtime.h"
#include "support/event_loop_wait.h"
#include "support/temporary_folder.h"

#include <QApplication>
#include <QFontInfo>
#include <QTest>
#include <array>
#include <gtest/gtest.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

// Upper case to match the literals of the tables, since QColor::name gives lower case digits.
// HexRgb leaves the alpha out, so comparing two such strings says nothing about opacity.
QString hex(const QColor& color) {
    return color.name(QColor::HexRgb).toUpper();
}

} // namespace

TEST(ThemePresets, TenPresetsFiveLightFiveDarkTwoHighContrast) {
    const auto& presets = standardThemes();
    ASSERT_EQ(presets.size(), 10u);
    int light = 0;
    // Filled in table order, so the comparison below fixes the order of the high-contrast presets
    // as well as their number.
    QStringList highContrast;
    for (const ThemePreset& preset : presets) {
        // Light presets alone are counted: five of the ten asserted above leaves five dark ones.
        light += preset.isDark() ? 0 : 1;
        if (preset.highContrast)
            highContrast << preset.id;
        // hex() would hide a translucent colour, so opacity is checked here for each role of each
        // preset.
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
        // The rule depends on brightness because light presets may keep the two colours apart:
        // klar has #8F5300 for statusInProgress but #8F4E00 for warning. In return, light presets
        // do not raise a surface by colour, while graphit goes from #1E2126 to #262A30.
        if (p.isDark())
            EXPECT_EQ(c.statusInProgress(), c.warning()) << p.id.toStdString();
        else
            EXPECT_EQ(c.surface(), c.surfaceRaised()) << p.id.toStdString();
        if (p.highContrast) {
            EXPECT_EQ(hex(c.onAccent()), "#000000");
            EXPECT_EQ(c.statusInvoiced(), c.textMuted());
        }
    }
}

TEST(ThemePresets, EveryCellOfTheColourTableHolds) {
    const QStringList ids{"klar",    "papier", "salbei", "sand",      "gletscher",
                          "graphit", "nacht",  "wald",   "werkstatt", "signal"};
    struct Row {
        const char* role;
        std::array<const char*, 10> colours; // in the order of ids
    };
    // Rows are matched to allAppColorRoles() by position; the role name serves the failure message
    // alone. A row out of order would be compared with another role's colours.
    const Row rows[] = {
        {"background",
         {"#F3F5F8", "#F4F0E9", "#EFF4F0", "#F6F0E6", "#ECF1F7", "#16181C", "#0D131F", "#101915",
          "#0A0A0A", "#0F1317"}},
        {"surface",
         {"#FFFFFF", "#FFFDF8", "#FFFFFF", "#FFFBF4", "#FFFFFF", "#1E2126", "#141B29", "#16221D",
          "#141414", "#161B20"}},
        {"surfaceRaised",
         {"#FFFFFF", "#FFFDF8", "#FFFFFF", "#FFFBF4", "#FFFFFF", "#262A30", "#1B2435", "#1D2C25",
          "#1C1C1C", "#1E252B"}},
        {"surfaceSunken",
         {"#EBEEF3", "#EDE7DD", "#E4ECE6", "#EEE5D6", "#E1E8F1", "#121417", "#0A0F18", "#0B120F",
          "#050505", "#090C0F"}},
        {"border",
         {"#DCE1E8", "#DFD7CA", "#D1DDD4", "#E1D5C1", "#CED8E5", "#32363D", "#253045", "#293A32",
          "#3D3D3D", "#3A4550"}},
        {"borderStrong",
         {"#B9C1CD", "#C4B9A7", "#B0C2B5", "#C8B699", "#AFBDD0", "#4A505A", "#36435C", "#3B5046",
          "#6B6B6B", "#5E6B78"}},
        {"textPrimary",
         {"#141820", "#1E1A15", "#13201A", "#211A11", "#111726", "#ECEEF1", "#E8EDF5", "#E5F0EA",
          "#FFFFFF", "#FFFFFF"}},
        {"textSecondary",
         {"#434C5B", "#4F473D", "#3F4F45", "#55493A", "#3E4A60", "#B6BCC6", "#AAB6C8", "#A9BDB2",
          "#E3E3E3", "#DDE4EB"}},
        {"textMuted",
         {"#5C6575", "#685F53", "#5A6A60", "#6D6050", "#56637A", "#989FAA", "#8695AB", "#8BA095",
          "#C2C2C2", "#B9C4CF"}},
        {"accent",
         {"#2356D4", "#0D6B64", "#26704A", "#A84A06", "#4840D6", "#6B98F2", "#3FC8E2", "#62D4A2",
          "#FFD400", "#FF8C1F"}},
        {"onAccent",
         {"#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF", "#0B1220", "#04202A", "#052017",
          "#000000", "#000000"}},
        {"success",
         {"#17703E", "#2A6E2D", "#1D6B37", "#2F6B24", "#13703A", "#55C68F", "#4ECD8E", "#8FD47F",
          "#45E08C", "#4AE394"}},
        {"warning",
         {"#8F4E00", "#8F4F00", "#8A4F00", "#8C4A00", "#8F4800", "#E6A951", "#F0B65C", "#E9B65E",
          "#FFB52E", "#FFCC40"}},
        {"danger",
         {"#BE1E1E", "#AE2219", "#B01F16", "#AD1F1F", "#BA1C1C", "#F07A7A", "#F47F7F", "#F28585",
          "#FF7A7A", "#FF7D7D"}},
        {"info",
         {"#1D62A8", "#245F9C", "#1F6196", "#2A5D99", "#0B5F92", "#63ACEB", "#76ABFF", "#70BBE8",
          "#6CCFFF", "#70C8FF"}},
        {"statusInquiry",
         {"#6347C4", "#6B47B5", "#65489E", "#6E45A8", "#7340BF", "#AF9BF5", "#B39DFA", "#B7A3F0",
          "#C9B6FF", "#C6B3FF"}},
        {"statusQuote",
         {"#1D62A8", "#245F9C", "#1F6196", "#2A5D99", "#0B5F92", "#63ACEB", "#76ABFF", "#70BBE8",
          "#6CCFFF", "#70C8FF"}},
        {"statusInProgress",
         {"#8F5300", "#8F5300", "#8A5200", "#8C4F00", "#8F5000", "#E6A951", "#F0B65C", "#E9B65E",
          "#FFB52E", "#FFCC40"}},
        {"statusDone",
         {"#17703E", "#2A6E2D", "#1D6B37", "#2F6B24", "#13703A", "#55C68F", "#4ECD8E", "#8FD47F",
          "#45E08C", "#4AE394"}},
        {"statusDelivered",
         {"#0B6E72", "#0D6B64", "#0E6A6A", "#166868", "#0A6B6E", "#4FC5C2", "#3FC8E2", "#62D4C4",
          "#3FE0D0", "#45DED0"}},
        {"statusInvoiced",
         {"#555E6C", "#5F574D", "#56625A", "#63584A", "#525D70", "#A4ABB6", "#9BA7BA", "#A2B3AA",
          "#C2C2C2", "#B9C4CF"}},
    };
    // Checked before the loop because r indexes both lists. A role added without a row here stops
    // the test instead of going unchecked.
    ASSERT_EQ(std::size(rows), allAppColorRoles().size());
    for (std::size_t r = 0; r < std::size(rows); ++r) {
        const AppColorRole role = allAppColorRoles()[r];
        for (int i = 0; i < ids.size(); ++i) {
            const ThemePreset& preset = themeById(ids[i]);
            // A misspelt id would get klar from themeById, and klar's colours would then be
            // compared with the wrong column.
            ASSERT_EQ(preset.id, ids[i]);
            EXPECT_EQ(hex(preset.colors[role]),
                      QString::fromLatin1(rows[r].colours[std::size_t(i)]))
                << rows[r].role << " in " << ids[i].toStdString();
        }
    }
}

TEST(ThemePresets, ThemeByIdIsExactAndFallsBackToKlar) {
    struct Case {
        const char* id;
        const char* expectedName;
    };
    // The match is by id and not by display name. Nacht with a capital falls back, and so does
    // nacht with a leading space, so the lookup must neither fold case nor trim.
    for (const Case& c :
         {Case{"nacht", "Nacht"}, Case{"werkstatt", "Werkstatt"}, Case{"Nacht", "Klar"},
          Case{"", "Klar"}, Case{"unbekannt", "Klar"}, Case{" nacht", "Klar"}}) {
        EXPECT_EQ(themeById(QString::fromUtf8(c.id)).name, QString::fromUtf8(c.expectedName))
            << c.id;
    }
}

TEST(AppColors, SoftIsOpaqueFourteenPercentOverSurface) {
    const AppColors& klar = themeById("klar").colors;
    // klar's surface is white, so each channel of the result is 0.14 of the accent plus 0.86.
    const QColor soft = klar.soft(klar.accent());
    EXPECT_EQ(soft.alpha(), 255);
    // #2356D4 at 14 % over white.
    EXPECT_NEAR(soft.redF(), 0.14 * 0x23 / 255.0 + 0.86, 1e-3);
    // In numbers: 0x56 is 86, 0.14 * 86 / 255 is about 0.047, and with white's share that gives
    // about 0.907.
    EXPECT_NEAR(soft.greenF(), 0.14 * 0x56 / 255.0 + 0.86, 1e-3);
    EXPECT_NEAR(soft.blueF(), 0.14 * 0xD4 / 255.0 + 0.86, 1e-3);
    const AppColors& nacht = themeById("nacht").colors;
    // A surface mixed into itself comes back unchanged. As nacht's surface is dark, this also
    // shows that the preset's own surface is the backdrop and not a fixed white.
    EXPECT_EQ(hex(nacht.soft(nacht.surface())), hex(nacht.surface()));
    // A nearly transparent input must still give an opaque result.
    EXPECT_EQ(nacht.soft(QColor(255, 0, 0, 10)).alpha(), 255);
}

TEST(AppColors, LerpEndsMidpointAndAbsentOther) {
    const AppColors& a = themeById("klar").colors;
    const AppColors& b = themeById("werkstatt").colors;
    // The ends are compared exactly, without a tolerance: a fade that reaches 1.0 has to hold the
    // target's colours with no rounding remainder.
    EXPECT_TRUE(a.lerp(b, 0.0) == a);
    EXPECT_TRUE(a.lerp(b, 1.0) == b);
    // A null pointer in place of the other colours leaves these as they are, even halfway.
    EXPECT_TRUE(a.lerp(nullptr, 0.5) == a);
    const QColor mid = a.lerp(b, 0.5).background();
    // Red goes from 243 to 10, so the middle is 126.5 of 255. Rounding it to a whole step would be
    // off by about 0.002 and miss the tolerance, so the blend has to keep QColor's finer channels.
    EXPECT_NEAR(mid.redF(), (a.background().redF() + b.background().redF()) / 2, 1e-3);
}

TEST(AppColors, MissingRoleIsAProgrammingError) {
    // One role is given and the others are left out. fromRgb has to throw at once instead of
    // handing out a set with gaps.
    EXPECT_THROW(AppColors::fromRgb({{AppColorRole::accent, 0x112233}}), std::logic_error);
}

TEST(BuildTheme, ColourSchemeFollowsThePalette) {
    const AppTheme werkstatt = buildTheme(themeById("werkstatt"));
    EXPECT_TRUE(werkstatt.dark);
    EXPECT_EQ(hex(werkstatt.scheme.primary), "#FFD400");
    EXPECT_EQ(hex(werkstatt.scheme.onPrimary), "#000000");
    // Qt's standard widgets take their colours from the palette, so accent and background have to
    // arrive there as well as in the scheme.
    EXPECT_EQ(werkstatt.palette.color(QPalette::Highlight), werkstatt.colors.accent());
    EXPECT_EQ(werkstatt.palette.color(QPalette::Window), werkstatt.colors.background());
    const AppTheme klar = buildTheme(themeById("klar"));
    EXPECT_FALSE(klar.dark);
    EXPECT_EQ(klar.scheme.primaryContainer, klar.colors.soft(klar.colors.accent()));
    EXPECT_EQ(klar.scheme.outline, klar.colors.borderStrong());
}

// GoogleTest builds a new fixture for each test, so a choice stored by one test is not found by
// the next.
class ThemeControllerTest : public ::testing::Test {
protected:
    // The override makes the scope's providers use the given object, so two scopes given the same
    // pointer see the same stored values.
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
        // The scope and this pointer end with the block, so the reads after it have to get the
        // choice from the preferences.
        auto controller = scope->read(themeControllerProvider);
        EXPECT_EQ(controller->state().id, "klar");
        int changes = 0;
        QObject::connect(controller.get(), &ThemeController::changed, [&] { ++changes; });
        // select returns a future. Waiting for it lets the write finish before the file is opened
        // a second time below.
        controller->select(themeById("nacht")).waitForFinished();
        EXPECT_EQ(controller->state().id, "nacht");
        EXPECT_EQ(changes, 1);
    }
    // The id is stored, not the display name: nacht, not Nacht.
    EXPECT_EQ(prefs->getString(kThemeIdKey).value_or(""), "nacht");
    auto scope = scopeWith(prefs);
    EXPECT_EQ(scope->read(themeControllerProvider)->state().id, "nacht");
    // A fresh process reads the same file.
    auto reopened = Preferences::open(file());
    // The temporary scope lives until the end of the full expression, long enough for the name to
    // be read through it.
    EXPECT_EQ(scopeWith(reopened)->read(themeControllerProvider)->state().name, "Nacht");
}

TEST_F(ThemeControllerTest, UnknownStoredIdGivesKlarAndStaysUntouched) {
    auto prefs = Preferences::open(file());
    prefs->setString(kThemeIdKey, "regenbogen");
    auto scope = scopeWith(prefs);
    EXPECT_EQ(scope->read(themeControllerProvider)->state().id, "klar");
    // The fallback must not be written back, or merely starting with an unknown id would wipe out
    // the stored choice.
    EXPECT_EQ(prefs->getString(kThemeIdKey).value_or(""), "regenbogen");
    EXPECT_EQ(scope->read(availableThemesProvider).size(), 10u);
}

TEST(ThemeRuntime, PresetChangeFadesOverTheAnimationAndEndsOnTheTarget) {
    ThemeRuntime& runtime = ThemeRuntime::instance();
    // Set without animation, so the fade has a known start whatever ran before in this process.
    runtime.setPreset(themeById("klar"), false);
    // A copy, because current() moves on with the frames while the start colours are still needed
    // for the expected value.
    const AppColors from = AppColors::current();
    runtime.setPreset(themeById("graphit"), true);
    EXPECT_TRUE(runtime.isAnimating());
    // Sets the progress by hand, so the check does not depend on when a timer fires.
    runtime.applyFrame(0.5);
    const AppColors& mid = AppColors::current();
    EXPECT_FALSE(mid == from);
    EXPECT_FALSE(mid == themeById("graphit").colors);
    // Ease-out cubic: at half the time, 87.5 % of the way.
    const double expected =
        from.background().redF() +
        0.875 * (themeById("graphit").colors.background().redF() - from.background().redF());
    // In numbers: red goes from 243 to 22, and 243 - 0.875 * 221 is about 49.6, or 0.195 of full
    // scale. Linear progress would give 132.5 and fail.
    EXPECT_NEAR(mid.background().redF(), expected, 2e-3);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), mid.background());
    // Waiting lets the event loop carry the animation to its end; the limit keeps a stuck one from
    // hanging the test.
    ASSERT_TRUE(waitUntil([&] { return !runtime.isAnimating(); }, 2000ms));
    EXPECT_TRUE(AppColors::current() == themeById("graphit").colors);
    // The runtime outlives this test, so a later one must not find graphit in place.
    runtime.setPreset(themeById("klar"), false);
}

TEST(GermanTexts, QtsOwnDialogTextsAreGerman) {
    // Has to hold before the next check means anything: translate returns the source text when no
    // translator has an entry, so it would just report Cancel.
    ASSERT_TRUE(installGermanTranslations());
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Abbrechen");
}

TEST(TextStyles, MediumAndSemiBoldWeightsHaveFacesOfTheirOwn) {
    // Without the faces, 500 would be drawn as regular and 600 as bold.
    struct Case {
        QFont::Weight weight;
        const char* style;
    };
    for (const Case& c : {Case{QFont::Normal, "Regular"}, Case{QFont::Medium, "Medium"},
                          Case{QFont::DemiBold, "SemiBold"}, Case{QFont::Bold, "Bold"}}) {
        QFont font(appFontFamily());
        font.setWeight(c.weight);
        // QFontInfo describes the font that was matched, not the one asked for, so a missing face
        // shows up as another style name.
        EXPECT_EQ(QFontInfo(font).styleName(), QString::fromLatin1(c.style)) << c.style;
    }
}
