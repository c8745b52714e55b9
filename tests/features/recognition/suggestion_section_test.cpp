/*
 * Checks the part of a mail's view that shows what the evaluation found and turns it into orders.
 * The fixture seeds one stored mail, "m"; a test takes a copy of it, sets the evaluation result on
 * that copy and hands it to section(), which builds the widget with a fresh controller and a
 * scripted editor. Texts and buttons are read from the widget, while orders, filed attachments and
 * the mail's state are read from the database. Accepting and editing finish later, so tests wait
 * for the stored mail or await the returned future before they count.
 */
#include "core/object_continuation.h"
#include "design/widgets/app_button.h"
#include "features/drawings/drawing_fixtures.h"
#include "features/recognition/data/recognition_controller.h"
#include "features/recognition/mail_store_fixture.h"
#include "features/recognition/widgets/suggestion_section.h"
#include "support/in_memory_secret_store.h"

#include <QCheckBox>
#include <QNetworkAccessManager>
#include <QPromise>
#include <gtest/gtest.h>

namespace tervix {
namespace {

using testing::await;
using testing::waitUntil;

// The literals are UTF-8, so umlauts and typographic quotes arrive intact.
QString text(const char* value) {
    return QString::fromUtf8(value);
}

// Without a number the drawing number stays unset, which differs from an empty one. The quantity
// defaults to 2 so that tests about other things need not give it.
RecognizedItem item(const char* partName, const char* number = nullptr, qint64 quantity = 2) {
    RecognizedItem made;
    made.partName = text(partName);
    if (number)
        made.drawingNumber = text(number);
    made.quantity = quantity;
    return made;
}

// The stored mails of the controller: runs end at once with nothing evaluated.
class IdleMails : public PendingMails {
public:
    QFuture<int> analyzePending(const ServerRecognizer&) override {
        ++runs;
        return QtFuture::makeReadyFuture(0);
    }
    QFuture<void> analyzeAgain(const QString& mailId) override {
        again.append(mailId);
        return QtFuture::makeReadyFuture();
    }
    int runs = 0;
    QStringList again;
};

// Two sides meet here: the controller gets IdleMails, so its runs leave the stored mail alone,
// while the section gets the analyzer and orders of the base fixture and writes to the real test
// database.
class SuggestionSectionTest : public testing::MailStoreTest {
protected:
    std::shared_ptr<RecognitionController> controller(std::optional<QString> serverUrl) {
        auto made = std::make_shared<RecognitionController>(
            db, serverUrl, secrets, idle, [this](const QString& url, const QString& token) {
                return ServerRecognizer(http, serverUri(url), token);
            });
        // The status is not there right after construction, and tests dereference it without
        // asking.
        waitUntil([&] { return made->status().has_value(); });
        return made;
    }

    // A section on the mail, with an editor that answers from the script: true creates the
    // order as given, false closes without one.
    std::unique_ptr<SuggestionSection> section(const InboxMail& mail,
                                               std::optional<QString> serverUrl = kUrl) {
        // Kept in the fixture so that a test can drive the same controller the section watches. A
        // further call to section() replaces it.
        recognition = controller(serverUrl);
        auto made = std::make_unique<SuggestionSection>(
            mail, recognition, analyzer,
            [this](const OrderInput& input) -> QFuture<std::optional<Order>> {
                // Recorded before a missing part name is filled in, so tests see exactly what the
                // section proposed.
                edited.append(input);
                // The input was appended just above, so size() - 1 is the index of this call: with
                // {true, false, true} the second call reads index 1 and cancels. Calls beyond the
                // list get true, so an empty list creates every order.
                const bool create = editorAnswers.value(edited.size() - 1, true);
                if (!create)
                    return QtFuture::makeReadyFuture(std::optional<Order>());
                // Like a user, the editor gives an order made by hand a part name.
                OrderInput filled = input;
                if (filled.partName.isEmpty())
                    filled.partName = text("Platte");
                return onUi(orders->create(filled)).then([](const Order& order) {
                    return std::optional<Order>(order);
                });
            });
        // A fixed size and a settled event loop give the layout a defined state before a test
        // reads or clicks anything.
        made->resize(560, 700);
        made->show();
        testing::settle();
        return made;
    }

    // Changes a copy; the stored mail stays unevaluated. A test that reads inboxMail() later
    // therefore sees what the section wrote and not what was set here.
    InboxMail mailWith(const QList<RecognizedItem>& items, MailKind kind = MailKind::order) {
        InboxMail mail = inboxMail(text("m"));
        mail.analysisState = AnalysisState::done;
        mail.recognition =
            Recognition{kind, std::nullopt, items, std::nullopt, std::nullopt, std::nullopt};
        return mail;
    }

    void SetUp() override {
        // The base must come first, as it prepares the store that seedMail writes to.
        MailStoreTest::SetUp();
        seedMail(text("m"), text("Anfrage"), text("Bitte Angebot"));
    }

    // Static because section() uses it as a default argument, which a non-static member cannot be.
    static inline const QString kUrl = QStringLiteral("https://erkennung.example/api");
    std::shared_ptr<testing::InMemorySecretStore> secrets =
        std::make_shared<testing::InMemorySecretStore>();
    std::shared_ptr<IdleMails> idle = std::make_shared<IdleMails>();
    std::shared_ptr<QNetworkAccessManager> http = std::make_shared<QNetworkAccessManager>();
    std::shared_ptr<RecognitionController> recognition;
    QList<OrderInput> edited;
    QList<bool> editorAnswers;
};

TEST_F(SuggestionSectionTest, EachStateOfTheEvaluationShowsItsText) {
    // Each case changes a fresh copy of the mail and lists the texts and buttons expected in their
    // order. No server address stands for recognition that is not active.
    struct Case {
        const char* name;
        std::function<void(InboxMail&)> change;
        std::optional<QString> serverUrl;
        QStringList texts;
        QStringList buttons;
    };
    const QList<Case> cases{
        {"accepted",
         [](InboxMail& mail) { mail.acceptedOrderIds = {text("o1")}; },
         kUrl,
         {text("Übernommen: 1 Auftrag angelegt.")},
         {}},
        {"accepted with attachments",
         [](InboxMail& mail) {
             // Two ids ask for the plural, and one attachment is enough to add the words about
             // filing.
             mail.acceptedOrderIds = {text("o1"), text("o2")};
             mail.attachments = {{text("a"), text("Welle.pdf"), 10, std::nullopt}};
         },
         kUrl,
         {text("Übernommen: 2 Aufträge angelegt, Anhänge beim Teil abgelegt.")},
         {}},
        {"waiting while switched off",
         [](InboxMail&) {},
         std::nullopt,
         {text("Die Auftragserkennung ist gerade nicht aktiv (Einstellungen › "
               "Auftragserkennung).")},
         {text("Selbst als Auftrag anlegen …")}},
        {"waiting",
         [](InboxMail&) {},
         kUrl,
         {text("Wird ausgewertet …")},
         {text("Selbst als Auftrag anlegen …")}},
        {"failed",
         [](InboxMail& mail) {
             mail.analysisState = AnalysisState::failed;
             mail.analysisError = text("Diese Mail konnte nicht ausgewertet werden.");
         },
         kUrl,
         {text("Diese Mail konnte nicht ausgewertet werden.")},
         {text("Selbst als Auftrag anlegen …"), text("Erneut auswerten")}},
        {"no order",
         [](InboxMail& mail) {
             mail.analysisState = AnalysisState::done;
             // A default Recognition has no items and is of no order kind, so a finished
             // evaluation with it reads as "no order".
             mail.recognition = Recognition{};
         },
         kUrl,
         {text("Kein Auftrag erkannt.")},
         {text("Doch als Auftrag anlegen …"), text("Erneut auswerten")}},
        {"inquiry without a part",
         [](InboxMail& mail) {
             mail.analysisState = AnalysisState::done;
             mail.recognition = Recognition{MailKind::inquiry};
         },
         kUrl,
         {text("Anfrage erkannt, aber kein Teil.")},
         {text("Doch als Auftrag anlegen …"), text("Erneut auswerten")}},
        {"sent text",
         [](InboxMail& mail) {
             mail.analysisState = AnalysisState::done;
             mail.recognition = Recognition{};
             // The tags must come out as typed: the section shows what was sent as plain text and
             // does not render it.
             mail.sentRequest = OutgoingMail{text("Anfrage"), text("Bitte <b>Angebot</b>")};
         },
         kUrl,
         {text("Kein Auftrag erkannt."), text("Betreff: Anfrage\n\nBitte <b>Angebot</b>"),
          text("Dazu das heutige Datum (für Angaben wie „nächste Woche“). Absender und Anhänge "
               "wurden nicht gesendet.")},
         {text("Doch als Auftrag anlegen …"), text("Erneut auswerten")}},
    };
    for (const Case& c : cases) {
        InboxMail mail = inboxMail(text("m"));
        c.change(mail);
        auto shown = section(mail, c.serverUrl);
        QStringList texts = shown->shownTexts();
        // The two fixed headings are taken out, so the cases list just the texts that depend on
        // the state.
        texts.removeAll(text("Gesendeter Text"));
        texts.removeAll(text("Genau das ging an den Erkennungsdienst"));
        EXPECT_EQ(texts, c.texts) << c.name;
        QStringList buttons;
        // Either button can be null when the state does not offer it. The order of this list is
        // the order in which a case names them.
        for (AppButton* b : {shown->manualButton(), shown->againButton()}) {
            if (b)
                buttons.append(b->text());
        }
        EXPECT_EQ(buttons, c.buttons) << c.name;
    }
}

TEST_F(SuggestionSectionTest, AWaitingMailShowsTheRunsError) {
    auto shown = section(inboxMail(text("m")));
    // The controller shares this store, so the switch also works on the controller built above.
    secrets->failing = true; // the token cannot be read: the run fails
    await(recognition->analyze());
    ASSERT_TRUE(recognition->status()->error.has_value());
    // The mail itself is still waiting and carries no error; the reason comes from the
    // controller's status and is appended to the waiting text.
    EXPECT_EQ(shown->shownTexts().value(0),
              text("Wartet auf die Auswertung. ") + *recognition->status()->error);
}

TEST_F(SuggestionSectionTest, TheAcceptButtonCountsTheTickedSuggestions) {
    auto shown = section(mailWith({item("Welle"), item("Buchse"), item("Deckel")}));
    ASSERT_EQ(shown->tickBoxes().size(), 3);
    // Suggestions start out ticked, so three of three reads "Alle 3"; one fewer switches to the
    // plain count.
    EXPECT_EQ(shown->acceptButton()->text(), text("Alle 3 übernehmen"));
    EXPECT_TRUE(shown->acceptButton()->isEnabled());

    shown->tickBoxes()[1]->click();
    ASSERT_TRUE(waitUntil([&] { return shown->acceptButton()->text() == text("2 übernehmen"); }));
    shown->setTicked(0, false);
    shown->setTicked(2, false);
    // With nothing ticked there is nothing to accept or edit, but evaluating again does not depend
    // on the ticks.
    EXPECT_FALSE(shown->acceptButton()->isEnabled());
    EXPECT_FALSE(shown->editButton()->isEnabled());
    EXPECT_TRUE(shown->againButton()->isEnabled());
}

TEST_F(SuggestionSectionTest, ItsButtonsWrapInsideANarrowPanel) {
    auto shown = section(mailWith({item("Welle"), item("Buchse"), item("Deckel")}));
    constexpr int width = 360; // a mail's panel on a compact window, less its padding
    // A larger minimum would keep the section from shrinking to the panel's width, whatever the
    // buttons do.
    EXPECT_LE(shown->minimumSizeHint().width(), width);
    // Wrapped rows need more height, so the height has to be asked for at this very width.
    shown->resize(width, shown->heightForWidth(width));
    testing::settle();
    for (QWidget* button :
         {static_cast<QWidget*>(shown->acceptButton()), static_cast<QWidget*>(shown->editButton()),
          static_cast<QWidget*>(shown->againButton())}) {
        // A button's own coordinates start at its corner. Mapped to the section, its whole
        // rectangle must lie inside, so one cut off at the edge fails too.
        const QRect inSection(button->mapTo(shown.get(), QPoint(0, 0)), button->size());
        EXPECT_TRUE(shown->rect().contains(inSection))
            << button->property("text").toString().toStdString();
    }
}

TEST_F(SuggestionSectionTest, OneSuggestionHasATickBoxOnlyWhenItComesFromAnAttachment) {
    // The one part was named in the mail's text, and the kind inquiry decides the status announced
    // in the last line.
    InboxMail fromText = mailWith({item("Welle", "4711")}, MailKind::inquiry);
    auto shown = section(fromText);
    EXPECT_TRUE(shown->tickBoxes().isEmpty());
    EXPECT_EQ(shown->acceptButton()->text(), text("Übernehmen"));
    EXPECT_EQ(shown->shownTexts().last(), text("Wird angelegt mit Status „Anfrage“"));

    seedAttachment(text("a"), text("m"), text("4711 Welle.pdf"), QByteArray("%PDF"));
    // No recognized items this time: the suggestion comes from the file name alone, and its tick
    // box lets the user reject it. The kind order changes the announced status.
    InboxMail fromFile = mailWith({}, MailKind::order);
    fromFile.attachments = inboxMail(text("m")).attachments;
    shown = section(fromFile);
    EXPECT_EQ(shown->tickBoxes().size(), 1);
    EXPECT_EQ(shown->acceptButton()->text(), text("Übernehmen"));
    EXPECT_TRUE(shown->shownTexts().contains(text("aus dem Anhang 4711 Welle.pdf")));
    EXPECT_EQ(shown->shownTexts().last(),
              text("Wird angelegt mit Status „in Arbeit“ · Anhänge kommen zum Teil"));
}

TEST_F(SuggestionSectionTest, AcceptingCreatesTheTickedOrdersOnceAndClosesTheMail) {
    auto shown = section(mailWith({item("Welle"), item("Buchse"), item("Deckel")}));
    // Leaves Welle and Deckel, hence the two orders counted below.
    shown->setTicked(1, false);
    shown->acceptButton()->click();
    // The second click lands on a disabled button and a busy section.
    shown->acceptButton()->click();
    // Called directly, this gets past the disabled button, so the section itself has to refuse
    // while it is busy.
    shown->accept();
    ASSERT_TRUE(waitUntil([&] { return inboxMail(text("m")).state == MailState::done; }));
    // Gives a wrongly started second pass time to write its orders; without it the count could be
    // taken too early and still be 2.
    testing::settle();
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM orders")), 2);
    EXPECT_EQ(inboxMail(text("m")).acceptedOrderIds.size(), 2);

    // The copy shown so far has no accepted orders, so the section gets the stored mail to switch
    // to its final text.
    shown->setMail(inboxMail(text("m")));
    EXPECT_EQ(shown->shownTexts(), (QStringList{text("Übernommen: 2 Aufträge angelegt.")}));
}

TEST_F(SuggestionSectionTest, EditingCancelledOnceFilesOnlyForTheCreatedOrders) {
    // The leading numbers match the drawing numbers of the items below, which ties each file to
    // one suggestion.
    seedAttachment(text("a"), text("m"), text("100 Welle.step"), QByteArray("welle"),
                   text("application/step"));
    seedAttachment(text("b"), text("m"), text("200 Buchse.step"), QByteArray("buchse"),
                   text("application/step"));
    seedAttachment(text("c"), text("m"), text("300 Deckel.step"), QByteArray("deckel"),
                   text("application/step"));
    InboxMail mail = mailWith({item("Welle", "100"), item("Buchse", "200"), item("Deckel", "300")});
    mail.attachments = inboxMail(text("m")).attachments;
    auto shown = section(mail);
    // Welle is created, Buchse cancelled, Deckel created.
    editorAnswers = {true, false, true};

    await(shown->edit());

    // Cancelling the second does not end the series: the editor is still asked for the third.
    ASSERT_EQ(edited.size(), 3);
    EXPECT_EQ(edited[1].partName, text("Buchse"));
    // Sorted by name, row 0 is Deckel and row 1 is Welle, whatever order they were created in.
    const QList<SqlRow> created =
        select(QStringLiteral("SELECT part_name, part_id FROM orders ORDER BY part_name"));
    ASSERT_EQ(created.size(), 2);
    EXPECT_EQ(partFiles(created[0].value(1).toString()).value(0).first, text("300 Deckel.step"));
    EXPECT_EQ(partFiles(created[1].value(1).toString()).value(0).first, text("100 Welle.step"));
    // The file of the cancelled Buchse is not filed with any part, so two remain from three. The
    // mail counts as done all the same.
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM attachments")), 2);
    EXPECT_EQ(inboxMail(text("m")).state, MailState::done);
}

TEST_F(SuggestionSectionTest, AnOrderMadeByHandTakesEveryAttachmentButTheTerms) {
    seedAttachment(text("a"), text("m"), text("Skizze.pdf"), testing::textDrawing());
    seedAttachment(text("b"), text("m"), text("AGB 2025.pdf"), testing::textDrawing());
    InboxMail mail = inboxMail(text("m"));
    // An earlier evaluation's first suggestion was unticked: the manual button does not care.
    mail.analysisState = AnalysisState::done;
    mail.recognition = Recognition{MailKind::order, text("Müller GmbH"), {item("Welle")}};
    auto shown = section(mail);
    shown->setTicked(0, false);
    mail.analysisState = AnalysisState::pending; // evaluated again
    // Same mail, new state: the earlier result is still attached, and with it the customer, but
    // the section now offers the manual button.
    shown->setMail(mail);

    ASSERT_NE(shown->manualButton(), nullptr);
    shown->manualButton()->click();
    ASSERT_TRUE(waitUntil([&] { return inboxMail(text("m")).state == MailState::done; }));
    ASSERT_EQ(edited.size(), 1);
    // The customer is carried over from the earlier result, while the part name stays empty and
    // the status is inquiry although that result said order.
    EXPECT_EQ(edited[0].customer, text("Müller GmbH"));
    EXPECT_EQ(edited[0].partName, QString());
    EXPECT_EQ(edited[0].status, OrderStatus::inquiry);
    const QString partId =
        value(QStringLiteral("SELECT part_id FROM orders WHERE source_mail_id = 'm'")).toString();
    const auto files = partFiles(partId);
    // The terms, "AGB 2025.pdf", are left out; the sketch is filed although its name holds no
    // drawing number.
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0].first, text("Skizze.pdf"));
}

} // namespace
} // namespace tervix
