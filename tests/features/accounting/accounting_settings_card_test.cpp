#include "accounting_fixture.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_text.h"
#include "design/widgets/notice.h"
#include "features/accounting/accounting_providers.h"
#include "features/accounting/widgets/accounting_settings_card.h"
#include "support/event_loop_wait.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTextLayout>
#include <gtest/gtest.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

class AccountingSettingsCardTest : public ::testing::Test, public AccountingFixture {
protected:
    AccountingSettingsCardTest() {
        card = std::make_unique<AccountingSettingsCard>(scope);
        card->resize(700, 600);
        card->show();
        EXPECT_TRUE(waitUntil([&] { return chip(AccountingTarget::other)->isVisible(); }));
    }
    QAbstractButton* chip(AccountingTarget target) {
        return card->findChild<QAbstractButton*>(QStringLiteral("target-") +
                                                 accountingTargetName(target));
    }
    QAbstractButton* segment(TaxMode mode) {
        return card->findChild<QAbstractButton*>(QStringLiteral("tax-") + taxModeName(mode));
    }
    // Every text the card shows, in order.
    QStringList texts() {
        QStringList shown;
        for (AppText* text : card->findChildren<AppText*>())
            if (text->isVisibleTo(card.get()) && !text->text().isEmpty())
                shown.append(text->text());
        return shown;
    }
    AccountingSettings settings() { return scope.read(accountingSettingsProvider).value(); }
    void tap(QAbstractButton* button) {
        ASSERT_TRUE(button && button->isVisible() && button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
    }
    void choose(AccountingTarget target) {
        tap(chip(target));
        ASSERT_TRUE(waitUntil([&] { return settings().target == target; }));
    }
    QLineEdit* field() { return card->findChild<QLineEdit*>("apiKeyField"); }
    AppButton* button(const char* name) { return card->findChild<AppButton*>(name); }

    Scope scope{overrides()};
    std::unique_ptr<AccountingSettingsCard> card;
};

} // namespace

TEST_F(AccountingSettingsCardTest, ChipsChooseTheProgramAndExplainIt) {
    EXPECT_EQ(texts(), (QStringList{"Rechnungsprogramm", "Umsatzsteuer"}));
    for (AccountingTarget target : allAccountingTargets())
        EXPECT_FALSE(chip(target)->isChecked());
    EXPECT_TRUE(segment(TaxMode::standard)->isChecked());

    const std::vector<std::pair<AccountingTarget, QString>> explained = {
        {AccountingTarget::meinBuero,
         "WISO MeinBüro wird vorerst über Zwischenablage oder CSV-Datei angebunden. Eine direkte "
         "Übergabe folgt später."},
        {AccountingTarget::lexwareDesktop,
         "Die Desktop-Programme von Lexware haben keinen Import für Rechnungen. Die "
         "Rechnungsdaten werden deshalb in die Zwischenablage kopiert oder als CSV-Datei "
         "gespeichert."},
        {AccountingTarget::other, "Die Rechnungsdaten werden in die Zwischenablage kopiert oder "
                                  "als CSV-Datei (z. B. für Excel) gespeichert."},
    };
    for (const auto& [target, explanation] : explained) {
        choose(target);
        EXPECT_TRUE(chip(target)->isChecked());
        EXPECT_EQ(texts(), (QStringList{"Rechnungsprogramm", explanation, "Umsatzsteuer"}));
        EXPECT_FALSE(field()->isVisibleTo(card.get()));
    }
    // Tapping the chosen chip keeps it chosen.
    tap(chip(AccountingTarget::other));
    settle();
    EXPECT_TRUE(chip(AccountingTarget::other)->isChecked());
    EXPECT_EQ(await(db.db->getMeta(AccountingService::targetKey)), QStringLiteral("other"));

    tap(segment(TaxMode::smallBusiness));
    ASSERT_TRUE(waitUntil([&] { return settings().taxMode == TaxMode::smallBusiness; }));
    EXPECT_TRUE(segment(TaxMode::smallBusiness)->isChecked());
    EXPECT_FALSE(segment(TaxMode::standard)->isChecked());
}

// On a narrow card the tax choice's labels may wrap, but between words only: never inside
// "§ 19 UStG" or "19 %".
TEST_F(AccountingSettingsCardTest, TaxLabelsWrapOnlyBetweenTheirParts) {
    for (int width = 260; width <= 700; width += 20) {
        card->resize(width, 600);
        QApplication::processEvents();
        for (TaxMode mode : allTaxModes()) {
            QAbstractButton* button = segment(mode);
            const QString shown = button->text();
            // The text as the segment lays it out: 12 inside on each side.
            QTextLayout layout(shown, button->font());
            QTextOption option;
            option.setWrapMode(QTextOption::WordWrap);
            layout.setTextOption(option);
            layout.beginLayout();
            QStringList lines;
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(button->width() - 2 * 12);
                lines.append(shown.mid(line.textStart(), line.textLength())
                                 .replace(QChar(0x00A0), QLatin1Char(' '))
                                 .trimmed());
            }
            layout.endLayout();
            const QString whole = mode == TaxMode::smallBusiness ? QStringLiteral("§ 19 UStG")
                                                                 : QStringLiteral("19 %");
            EXPECT_TRUE(std::any_of(lines.cbegin(), lines.cend(),
                                    [&](const QString& line) { return line.contains(whole); }))
                << width << ": " << lines.join(QStringLiteral(" / ")).toStdString();
        }
    }
}

TEST_F(AccountingSettingsCardTest, KeyIsSavedTrimmedTestedAndRemoved) {
    choose(AccountingTarget::lexwareOffice);
    EXPECT_TRUE(texts().contains("API-Schlüssel für Lexware Office"));
    EXPECT_TRUE(texts().contains(
        "In Lexware Office unter Einstellungen › Erweiterungen › „Öffentliche API“ einen "
        "Schlüssel erzeugen und hier einfügen. Nur für Administratoren und in Tarifen mit "
        "Schnittstelle."));

    // Masked until the eye is pressed.
    QAction* eye = card->findChild<QAction*>("toggleKeyVisible");
    EXPECT_EQ(field()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(eye->toolTip(), QStringLiteral("Anzeigen"));
    eye->trigger();
    EXPECT_EQ(field()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(eye->toolTip(), QStringLiteral("Verbergen"));

    // A blank field does nothing.
    QTest::keyClicks(field(), "   ");
    tap(button("saveKey"));
    settle();
    EXPECT_TRUE(secrets->values.isEmpty());

    field()->clear();
    QTest::keyClicks(field(), "  lx-schluessel-4711  ");
    QTest::keyClick(field(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return card->message().has_value(); }));
    EXPECT_EQ(secrets->values.value("accounting-lexwareOffice-token"), "lx-schluessel-4711");
    EXPECT_EQ(*card->message(),
              std::pair(QStringLiteral("Verbindung zu Lexware Office funktioniert."), false));
    EXPECT_TRUE(field()->text().isEmpty());
    EXPECT_EQ(lexware.requests.last().target, "/v1/profile");
    EXPECT_TRUE(
        texts().contains("API-Schlüssel ist sicher im Schlüsselbund des Systems hinterlegt."));
    EXPECT_FALSE(field()->isVisibleTo(card.get()));
    EXPECT_EQ(card->findChild<Notice*>("keyMessage")->color(), AppColors::current().success());

    // A refused key shows the service's message in the danger colour.
    lexware.failNext({Fault::status, 401, {}, 0, "profile"});
    tap(button("testConnection"));
    EXPECT_EQ(button("testConnection")->text(), QStringLiteral("Prüft …"));
    EXPECT_FALSE(button("testConnection")->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !card->isTesting(); }));
    EXPECT_EQ(*card->message(),
              std::pair(QStringLiteral("Der API-Schlüssel wurde von Lexware Office abgelehnt. "
                                       "Bitte in den Einstellungen prüfen."),
                        true));
    EXPECT_EQ(card->findChild<Notice*>("keyMessage")->color(), AppColors::current().danger());
    EXPECT_EQ(button("testConnection")->text(), QStringLiteral("Verbindung testen"));

    tap(button("removeKey"));
    ASSERT_TRUE(waitUntil([&] { return !settings().hasKey; }));
    EXPECT_FALSE(card->message().has_value());
    EXPECT_TRUE(secrets->values.isEmpty());
    EXPECT_TRUE(field()->isVisibleTo(card.get()));

    choose(AccountingTarget::sevdesk);
    EXPECT_TRUE(texts().contains("In sevdesk unter Einstellungen › Benutzer beim eigenen Benutzer "
                                 "den API-Token kopieren und hier einfügen."));
}

TEST_F(AccountingSettingsCardTest, SubtitleOnTheSettingsPageNamesTheChosenProgram) {
    EXPECT_EQ(accountingSettingsSubtitle(AsyncValue<AccountingSettings>()),
              QStringLiteral("Noch keins gewählt"));
    EXPECT_EQ(accountingSettingsSubtitle(scope.read(accountingSettingsProvider)),
              QStringLiteral("Noch keins gewählt"));
    choose(AccountingTarget::sevdesk);
    EXPECT_EQ(accountingSettingsSubtitle(scope.read(accountingSettingsProvider)),
              QStringLiteral("sevdesk"));
    choose(AccountingTarget::meinBuero);
    EXPECT_EQ(accountingSettingsSubtitle(scope.read(accountingSettingsProvider)),
              QStringLiteral("WISO MeinBüro"));
}
