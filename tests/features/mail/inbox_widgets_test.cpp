// The inbox page, its tiles and the mail panel over a real encrypted store and file vault: what
// the page shows with and without mailbox, the filters, the search and their empty lines, marking
// done from a tile and from the panel, and opening attachments through the view folder.

#include "core/clock.h"
#include "core/root_providers.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_text.h"
#include "design/widgets/long_text.h"
#include "design/widgets/page_frame.h"
#include "design/widgets/side_panel.h"
#include "features/attachments/data/attachment_platform.h"
#include "features/attachments/data/file_vault.h"
#include "features/mail/data/mail_connection.h"
#include "features/mail/mail_providers.h"
#include "features/mail/widgets/inbox_page.h"
#include "features/mail/widgets/mail_connect_form.h"
#include "features/mail/widgets/mail_controls.h"
#include "features/mail/widgets/mail_list.h"
#include "features/mail/widgets/mail_panel.h"
#include "features/mail/widgets/mail_panel_section.h"
#include "features/mail/widgets/mail_settings_card.h"
#include "features/mail/widgets/mail_tile.h"
#include "gated_connector.h"
#include "mail_store_fixture.h"
#include "test_mailbox.h"

#include <QAbstractButton>
#include <QFile>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

namespace tervix {
namespace {

using testing::await;
using testing::GatedConnector;
using testing::InMemorySecretStore;
using testing::MailStore;
using namespace std::chrono_literals;
using testing::settle;
using testing::waitUntil;

// A mailbox of given messages, UIDs 1, 2, … in their order.
class ListConnection : public MailConnection {
public:
    explicit ListConnection(QList<QByteArray> messages) : _messages(std::move(messages)) {}
    QFuture<quint32> openInbox() override { return QtFuture::makeReadyFuture(quint32(5)); }
    // UIDs are places in the list counted from 1. With two messages, uidsAfter(0) gives 1 and 2,
    // uidsAfter(1) gives 2, and uidsAfter(2) gives an empty list.
    QFuture<QList<quint32>> uidsAfter(quint32 lastUid) override {
        QList<quint32> uids;
        for (quint32 uid = lastUid + 1; uid <= quint32(_messages.size()); ++uid)
            uids.append(uid);
        return QtFuture::makeReadyFuture(uids);
    }
    // The date is ignored: a first fetch sees the whole list, however old its messages are.
    QFuture<QList<quint32>> uidsSince(const QDate&) override { return uidsAfter(0); }
    // UID 1 is the message at index 0. For a UID outside the list, value() yields empty bytes,
    // which are parsed like any message instead of reading past the end.
    QFuture<std::optional<MimeMessage>> fetch(quint32 uid) override {
        return QtFuture::makeReadyFuture(
            std::optional<MimeMessage>(MimeMessage::parse(_messages.value(int(uid) - 1))));
    }
    QFuture<void> close() override { return QtFuture::makeReadyFuture(); }

private:
    QList<QByteArray> _messages;
};

// Builds a multipart mail with one text part and one base64 part for each file. The Message-ID is
// the subject in hex, which keeps spaces and umlauts out of that header, but two messages with the
// same subject also get the same id. Every message carries the same date, so tests can't tell them
// apart by time. A body must not have a line starting with "--g", since that would end the text
// part.
QByteArray message(const QByteArray& from, const QByteArray& subject, const QByteArray& body,
                   const QList<std::pair<QByteArray, QByteArray>>& files = {}) {
    QByteArray mail = "From: " + from + "\r\nSubject: " + subject + "\r\nMessage-ID: <" +
                      subject.toHex() +
                      "@k.de>\r\n"
                      "Date: Mon, 3 Mar 2025 10:00:00 +0100\r\nMIME-Version: 1.0\r\n"
                      "Content-Type: multipart/mixed; boundary=\"g\"\r\n\r\n"
                      "--g\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
                      body + "\r\n";
    for (const auto& [name, bytes] : files)
        mail += "--g\r\nContent-Type: application/octet-stream\r\nContent-Disposition: "
                "attachment; filename=\"" +
                name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + bytes.toBase64() +
                "\r\n";
    return mail + "--g--\r\n";
}

// Records what would open or be saved instead of starting the desktop's programs; refuses what
// the real platform refuses.
class RecordingPlatform : public AttachmentPlatform {
public:
    // A path that runsCode() reports goes to the real implementation, so its own answer reaches
    // the panel and the path never gets into opened.
    QFuture<void> openFile(const QString& path) override {
        if (runsCode(path))
            return AttachmentPlatform::openFile(path);
        opened.append(path);
        return QtFuture::makeReadyFuture();
    }
    // Answers without a path, after noting the name and the bytes. A test can therefore check what
    // was offered for saving while no file is written.
    QFuture<std::optional<QString>> saveFile(const QString& name, const QByteArray& bytes,
                                             QWidget*) override {
        saved.append({name, bytes});
        return QtFuture::makeReadyFuture(std::optional<QString>());
    }
    QStringList opened;
    QList<std::pair<QString, QByteArray>> saved;
};

MailAccount someAccount() {
    MailAccount account;
    account.address = QStringLiteral("werkstatt@beispiel.de");
    account.host = QStringLiteral("imap.beispiel.de");
    account.username = QStringLiteral("werkstatt");
    account.since = QDateTime(QDate(2025, 3, 1), QTime(0, 0));
    return account;
}

class InboxWidgetsTest : public ::testing::Test {
protected:
    // Stores the messages, then builds the scope and the page in a window.
    void start(bool connected, const QList<QByteArray>& messages) {
        // The account is passed to fetchNew() directly and is not stored by this step. That is how
        // a test gets stored mails without a connected mailbox. The assertions inside work because
        // start() returns void.
        if (!messages.isEmpty()) {
            ASSERT_EQ(await(store.inbox->fetchNew(std::make_shared<ListConnection>(messages),
                                                  someAccount()))
                          .added,
                      messages.size());
        }
        // Account and password are in place before the controller is made, so the controller finds
        // a connected mailbox from the beginning.
        if (connected) {
            await(store.inbox->setAccount(someAccount()));
            secrets->values.insert(MailController::passwordCredential, QByteArray("geheim"));
        }
        controller =
            std::make_shared<MailController>(store.inbox, connector, secrets, store.clock());
        // The status arrives later than the constructor returns. The page is built after it is
        // known, so the tests don't catch it in between.
        ASSERT_TRUE(waitUntil([&] { return controller->status(); }));
        // The page and the panels take everything from this scope: the fixture's clock, store and
        // vault, the recording platform and the view folder "ansicht" in the store's directory.
        // sectionFactory is handed over here too, so a test that wants a section must assign it
        // before calling start().
        scope = std::make_unique<Scope>(std::vector<Override>{
            Override::value(clockProvider, store.clock()),
            Override::value(mailInboxProvider, store.inbox),
            Override::value(mailControllerProvider, controller),
            Override::value(fileVaultProvider, store.vault),
            Override::value(viewFolderProvider, store.dir.filePath(QStringLiteral("ansicht"))),
            Override::value(attachmentPlatformProvider,
                            std::shared_ptr<AttachmentPlatform>(platform)),
            Override::value(mailPanelSectionProvider, sectionFactory),
        });
        window = std::make_unique<QMainWindow>();
        page = new InboxPage(*scope);
        window->setCentralWidget(page);
        window->resize(1200, 800);
        window->show();
        // The page has neither a list nor a form until its first data is in. Waiting for one of
        // them means that a null pointer seen later is a real answer of the page.
        ASSERT_TRUE(waitUntil([&] { return page->list() || page->connectForm(); }));
        if (!messages.isEmpty()) {
            ASSERT_TRUE(waitUntil([&] { return mailCount() == messages.size(); }));
        }
    }
    // Gives -1 while the mails are still loading, so that waiting for a count can't mistake "not
    // loaded" for an empty inbox.
    int mailCount() {
        const auto& mails = scope->read(inboxMailsProvider);
        return mails.hasData() ? int(mails.value().size()) : -1;
    }
    // Looks through all mails of the provider, not just the ones the filter shows, so it still
    // finds a mail that has left the open list. The provider must have data, which start() waits
    // for when there are messages. An unknown subject gives an empty id, and of equal subjects the
    // first one counts.
    QString idOf(const QString& subject) {
        for (const InboxMail& mail : scope->read(inboxMailsProvider).value())
            if (mail.subject == subject)
                return mail.id;
        return {};
    }
    // The subjects in the order of the tiles. The page must be showing its list; while the connect
    // form stands there, list() is null.
    QStringList shownSubjects() {
        QStringList subjects;
        for (const MailTile* tile : page->list()->visibleTiles())
            subjects.append(tile->mail().subject);
        return subjects;
    }
    QString segmentText(int index) { return page->filters()->segment(index)->text(); }

    // Members are destroyed from the last to the first, so the window and its widgets go before
    // the scope they read from, and the scope goes before the controller and the store. Keep that
    // order when adding members.
    MailPanelSectionFactory sectionFactory;
    MailStore store;
    std::shared_ptr<GatedConnector> connector = std::make_shared<GatedConnector>();
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    std::shared_ptr<RecordingPlatform> platform = std::make_shared<RecordingPlatform>();
    std::shared_ptr<MailController> controller;
    std::unique_ptr<Scope> scope;
    std::unique_ptr<QMainWindow> window;
    // Owned by the window, which took it as its central widget.
    InboxPage* page = nullptr;
};

// The sender's name is an encoded word for "Krüger", while the address is spelled "Krueger" in
// mixed case. Queries can therefore tell a hit in the name from one in the address.
const QByteArray kOrder = message(
    "Sabine =?utf-8?q?Kr=C3=BCger?= <Einkauf@Krueger.de>", "Bestellung Flansch", "Bitte 25 Stueck.",
    {{"Zeichnung-4711.pdf", "%PDF-1.7 Flansch"}, {"Foto.jpg", "\xff\xd8\xff jpeg"}});
const QByteArray kInquiry = message("Brandt <t@brandt.de>", "Anfrage Deckel", "Ein Angebot?");

TEST_F(InboxWidgetsTest, WithoutMailboxAndMailsThePageHoldsOnlyTheConnectForm) {
    start(false, {});
    ASSERT_NE(page->connectForm(), nullptr);
    EXPECT_EQ(page->list(), nullptr);
    EXPECT_EQ(page->findChild<PageFrame*>()->header()->titleLabel()->text(),
              QStringLiteral("Posteingang"));
}

TEST_F(InboxWidgetsTest, StoredMailsWithoutMailboxShowTheNoticeAndNoFetchButton) {
    start(false, {kOrder, kInquiry});
    EXPECT_EQ(page->connectForm(), nullptr);
    // Without a mailbox there is nothing to fetch from, so the button is missing rather than
    // disabled.
    EXPECT_EQ(page->fetchButton(), nullptr);
    EXPECT_EQ(page->noticeTexts(),
              QStringList{QStringLiteral("Kein Postfach verbunden – es kommen keine neuen Mails "
                                         "dazu. Verbinden unter Einstellungen › E-Mail und "
                                         "Erkennung.")});
    // The earlier fetch is known even without a mailbox now.
    EXPECT_TRUE(page->header()->subtitleLabel()->text().startsWith(
        QStringLiteral("2 offene Mails · abgerufen ")));
    // Both messages have the same date; the one with UID 2 is expected before the one with UID 1.
    EXPECT_EQ(shownSubjects(), (QStringList{QStringLiteral("Anfrage Deckel"),
                                            QStringLiteral("Bestellung Flansch")}));
}

TEST_F(InboxWidgetsTest, ConnectedPageFetchesAndCountsAndFiltersAndSearches) {
    start(true, {kOrder, kInquiry});
    ASSERT_NE(page->fetchButton(), nullptr);
    EXPECT_TRUE(page->noticeTexts().isEmpty());
    EXPECT_TRUE(page->header()->subtitleLabel()->text().startsWith(
        QStringLiteral("werkstatt@beispiel.de · 2 offene Mails")));
    EXPECT_EQ(page->filter(), InboxFilter::open);
    // Both mails are open, but a mail counts as work only once it is recognised as an order or an
    // inquiry.
    EXPECT_EQ(segmentText(0), QStringLiteral("Aufträge (0)")) << "nothing recognised yet";
    EXPECT_EQ(segmentText(1), QStringLiteral("Offen (2)"));

    // The button fetches; while it runs the subtitle says so and the button waits.
    QTest::mouseClick(page->fetchButton(), Qt::LeftButton);
    // The connector holds the connection back until answer(). The fetch has to have reached it
    // first, otherwise there would be nothing to answer, and the page can be checked in the
    // running state for as long as needed.
    ASSERT_TRUE(waitUntil([&] { return connector->pending.size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return !page->fetchButton()->isEnabled(); }));
    EXPECT_TRUE(page->header()->subtitleLabel()->text().endsWith(QStringLiteral("ruft ab …")));
    connector->answer();
    ASSERT_TRUE(waitUntil([&] { return page->fetchButton()->isEnabled(); }));
    // The 09:30 comes from the fixture's clock, which the controller and the page share, not from
    // the time at which the test runs.
    EXPECT_TRUE(
        page->header()->subtitleLabel()->text().endsWith(QStringLiteral("abgerufen heute 09:30")));

    // The search, in any case, finds the sender's address and an attachment's name.
    page->searchField()->setText(QStringLiteral("KRUEGER.DE"));
    // No waiting is needed: addresses and attachment names are part of the listed mails, so the
    // result is there as soon as setText() returns.
    EXPECT_EQ(shownSubjects(), QStringList{QStringLiteral("Bestellung Flansch")});
    page->searchField()->setText(QStringLiteral("zeichnung-4711"));
    EXPECT_EQ(shownSubjects(), QStringList{QStringLiteral("Bestellung Flansch")});
    page->searchField()->setText(QStringLiteral("Welle"));
    EXPECT_EQ(page->emptyText(), QStringLiteral("Keine Mails in dieser Auswahl."));
    // With the search cleared, the empty lines below depend on the filter alone.
    page->searchField()->clear();

    page->setFilter(InboxFilter::work);
    EXPECT_EQ(page->emptyText(), QStringLiteral("Keine neuen Bestellungen oder Anfragen erkannt."));
    page->setFilter(InboxFilter::done);
    EXPECT_EQ(page->emptyText(), QStringLiteral("Keine Mails in dieser Auswahl."));

    // Both marked done from their tiles: the open filter is empty, the badge count drops.
    page->setFilter(InboxFilter::open);
    // A tile disappears once its mail is done, so each round looks up its own tile and waits until
    // it has gone. The old pointer must not be used after the click.
    for (const QString& subject :
         {QStringLiteral("Bestellung Flansch"), QStringLiteral("Anfrage Deckel")}) {
        MailTile* tile = page->list()->tileFor(idOf(subject));
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(tile->stateButton()->toolTip(), QStringLiteral("Als erledigt markieren"));
        QTest::mouseClick(tile->stateButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !page->list()->tileFor(idOf(subject)); }));
    }
    EXPECT_EQ(page->emptyText(), QStringLiteral("Alles erledigt – keine offenen Mails."));
    EXPECT_EQ(segmentText(1), QStringLiteral("Offen (0)"));
    // The badge's count follows its own query of the same commit.
    EXPECT_TRUE(waitUntil([&] { return scope->read(openMailCountProvider) == 0; }));
    page->setFilter(InboxFilter::done);
    // Marking done moved the mails to the other filter and did not remove them; their buttons now
    // offer the way back.
    EXPECT_EQ(shownSubjects().size(), 2);
    EXPECT_EQ(page->list()->visibleTiles().first()->stateButton()->toolTip(),
              QStringLiteral("Wieder öffnen"));
}

// The shell's badge counts in the database and the list holds light rows, yet both give what the
// stored mails say: the open mails that are not deleted, each mail's preview, its text found by
// the search and shown whole in the panel.
TEST_F(InboxWidgetsTest, TheBadgeAndTheLightListAgreeWithTheStoredMails) {
    start(true, {kOrder, kInquiry,
                 message("Lutz <l@lutz.de>", "Rückfrage", "Passt die  Toleranz\r\n h7?")});
    ASSERT_TRUE(waitUntil([&] { return scope->read(openMailCountProvider) == 3; }));
    // From here the three mails differ: the order is open, the inquiry is done and "Rückfrage" is
    // open but deleted. The list must therefore hold two and the badge must count one. Counting
    // open mails without looking at the deletion would give two.
    await(store.inbox->setState(idOf(QStringLiteral("Anfrage Deckel")), MailState::done));
    // Written straight into the table, past the inbox. The list and the badge must still notice
    // the change, as the two waits below check.
    await(store.database->customStatement(
        QStringLiteral("UPDATE mails SET deleted_at = updated_at WHERE subject = ?"),
        {QStringLiteral("Rückfrage")}));
    ASSERT_TRUE(waitUntil([&] { return mailCount() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return scope->read(openMailCountProvider) == 1; }));
    int openInList = 0;
    for (const InboxMail& mail : scope->read(inboxMailsProvider).value()) {
        openInList += mail.state == MailState::open ? 1 : 0;
        // No text and no sent request in the list, only the preview.
        EXPECT_TRUE(mail.body.isEmpty());
        EXPECT_EQ(mail.sentRequest, std::nullopt);
        EXPECT_TRUE(mail.previewText.has_value());
    }
    EXPECT_EQ(openInList, 1);
    // Reading one mail by id brings the full text that the list leaves out. The line break that
    // message() puts after the body is not part of it.
    const InboxMail whole = *await(store.inbox->mail(idOf(QStringLiteral("Bestellung Flansch"))));
    EXPECT_EQ(whole.body, QStringLiteral("Bitte 25 Stueck."));
    EXPECT_EQ(whole.attachments.size(), 2);
    // An unknown id is answered with an empty optional, not with an error or a blank mail.
    EXPECT_EQ(await(store.inbox->mail(QStringLiteral("gibt-es-nicht"))), std::nullopt);

    // A word only in a text: found once the database answered, in any letter case.
    page->setFilter(InboxFilter::all);
    // Letter case is ignored but "Ü" is not taken for "UE": the body says "Stueck", so this finds
    // nothing while "STUECK" finds the order.
    page->searchField()->setText(QStringLiteral("STÜCK"));
    EXPECT_TRUE(waitUntil(
        [&] { return page->emptyText() == QStringLiteral("Keine Mails in dieser Auswahl."); }));
    page->searchField()->setText(QStringLiteral("STUECK"));
    EXPECT_TRUE(waitUntil(
        [&] { return shownSubjects() == QStringList{QStringLiteral("Bestellung Flansch")}; }));
}

TEST_F(InboxWidgetsTest, MarkingDoneFromThePanelClosesItAndReopeningKeepsItOpen) {
    start(true, {kOrder});
    const QString id = idOf(QStringLiteral("Bestellung Flansch"));
    auto* panel = new MailPanel(*scope, id);
    QPointer<MailPanel> guard(panel);
    // The future finishes when the side panel closes. It is how the test tells a panel that closed
    // itself from one that stayed.
    QFuture<QVariant> closed = showSidePanel(page, panel);
    // The panel has no frame until its mail is loaded; rows, text and button can be read after
    // that.
    ASSERT_TRUE(waitUntil([&] { return panel->frame(); }));
    EXPECT_EQ(panel->attachmentRows().size(), 2);
    EXPECT_EQ(panel->bodyText(), QStringLiteral("Bitte 25 Stueck."));
    ASSERT_EQ(panel->stateButton()->text(), QStringLiteral("Als erledigt markieren"));
    QTest::mouseClick(panel->stateButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return closed.isFinished(); }));

    // The first panel has closed, so the done mail is opened in a new one.
    panel = new MailPanel(*scope, id);
    closed = showSidePanel(page, panel);
    // The panel follows the stored mail once the list with the done mail arrives.
    ASSERT_TRUE(waitUntil([&] {
        // The button is fetched anew on every try and may be null, because the panel rebuilds its
        // content when the mail changes. A pointer kept from before could belong to the old
        // content.
        return panel->stateButton() &&
               panel->stateButton()->text() == QStringLiteral("Wieder öffnen");
    }));
    QTest::mouseClick(panel->stateButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        return panel->stateButton() &&
               panel->stateButton()->text() == QStringLiteral("Als erledigt markieren");
    }));
    // Marking done ends the work on a mail and closes its panel. Reopening starts it again, so the
    // panel stays and the test has to close it.
    EXPECT_FALSE(closed.isFinished());
    closeSidePanel(panel);
}

TEST_F(InboxWidgetsTest, AttachmentsOpenFromTheViewFolderAndAMissingOneShowsTheVaultMessage) {
    start(true,
          {kOrder, message("x <x@k.de>", "Skript", "", {{"setup.sh", "#!/bin/sh\nrm -rf ~\n"}})});
    // A copy of the mail, so the references to its attachments below stay valid even when the
    // provider delivers a new list. If the subject is not found the copy is blank, which the check
    // of the attachment count catches before anything is indexed.
    const InboxMail order = [&] {
        for (const InboxMail& mail : scope->read(inboxMailsProvider).value())
            if (mail.subject == QStringLiteral("Bestellung Flansch"))
                return mail;
        return InboxMail();
    }();
    ASSERT_EQ(order.attachments.size(), 2);
    auto* panel = new MailPanel(*scope, order.id);
    showSidePanel(page, panel);
    ASSERT_TRUE(waitUntil([&] { return panel->frame(); }));

    // The drawing's sealed file is gone: the vault's message stands under the list.
    const MailAttachment& photo = order.attachments[0];
    const MailAttachment& drawing = order.attachments[1];
    ASSERT_EQ(drawing.fileName, QStringLiteral("Zeichnung-4711.pdf"));
    // The vault keeps each sealed file under its attachment's id. Removing it leaves the mail's
    // entry in the database, so the panel still offers a file that can't be read.
    ASSERT_TRUE(QFile::remove(store.vault->blobStore().file(drawing.id)));
    await(panel->open(drawing));
    EXPECT_EQ(panel->error(),
              QStringLiteral("Die Datei „Zeichnung-4711.pdf“ fehlt im Datenordner."));
    EXPECT_TRUE(platform->opened.isEmpty());

    // Another opens from the view folder with its decrypted bytes, and the message goes.
    await(panel->open(photo));
    // The earlier failure must not stay under the list after a file has opened.
    EXPECT_FALSE(panel->error());
    ASSERT_EQ(platform->opened.size(), 1);
    EXPECT_TRUE(platform->opened[0].startsWith(store.dir.filePath(QStringLiteral("ansicht"))));
    QFile copy(platform->opened[0]);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    // The sealed file would not equal these bytes, so this shows that the copy was decrypted on
    // its way into the view folder.
    EXPECT_EQ(copy.readAll(), QByteArray("\xff\xd8\xff jpeg"));
    closeSidePanel(panel);

    // A script is not opened: the note says why and the save dialog is offered.
    const QString scriptId = idOf(QStringLiteral("Skript"));
    const InboxMail script = [&] {
        for (const InboxMail& mail : scope->read(inboxMailsProvider).value())
            if (mail.id == scriptId)
                return mail;
        return InboxMail();
    }();
    ASSERT_EQ(script.attachments.size(), 1);
    auto* scriptPanel = new MailPanel(*scope, scriptId);
    showSidePanel(page, scriptPanel);
    ASSERT_TRUE(waitUntil([&] { return scriptPanel->frame(); }));
    await(scriptPanel->open(script.attachments[0]));
    ASSERT_TRUE(scriptPanel->error());
    EXPECT_TRUE(scriptPanel->error()->contains(QStringLiteral("können Programme starten")));
    // Waited for separately, since open() can finish before the save has been offered.
    ASSERT_TRUE(waitUntil([&] { return platform->saved.size() == 1; }));
    EXPECT_EQ(platform->saved[0].first, QStringLiteral("setup.sh"));
    EXPECT_EQ(platform->saved[0].second, QByteArray("#!/bin/sh\nrm -rf ~\n"));
    // Still the photo from before; the script has added nothing.
    EXPECT_EQ(platform->opened.size(), 1);
    closeSidePanel(scriptPanel);
}

// Accepted is asked before the kind, and a failed analysis also hides the kind: the first two rows
// would otherwise both read "Bestellung". A kind shows once the analysis is done, so the pending
// order has no badge, and "other" has none either. In rows without a label the colour is a filler
// that is not compared.
TEST(MailTileBadge, FirstRuleThatAppliesWins) {
    const auto mail = [](AnalysisState analysis, std::optional<MailKind> kind, bool accepted) {
        InboxMail m;
        m.analysisState = analysis;
        if (kind)
            m.recognition = Recognition{*kind, std::nullopt, {}};
        if (accepted)
            m.acceptedOrderIds = {QStringLiteral("o1")};
        return m;
    };
    const struct {
        InboxMail mail;
        std::optional<QString> label;
        AppColorRole color;
    } cases[] = {
        {mail(AnalysisState::done, MailKind::order, true), QStringLiteral("Übernommen"),
         AppColorRole::success},
        {mail(AnalysisState::failed, MailKind::order, false), QStringLiteral("Nicht ausgewertet"),
         AppColorRole::danger},
        {mail(AnalysisState::done, MailKind::order, false), QStringLiteral("Bestellung"),
         AppColorRole::accent},
        {mail(AnalysisState::done, MailKind::inquiry, false), QStringLiteral("Anfrage"),
         AppColorRole::info},
        {mail(AnalysisState::done, MailKind::other, false), std::nullopt, AppColorRole::accent},
        {mail(AnalysisState::pending, MailKind::order, false), std::nullopt, AppColorRole::accent},
    };
    for (const auto& c : cases) {
        const std::optional<MailBadge> badge = mailBadge(c.mail);
        // Must be fatal: with a badge where none is expected, the comparison below would read an
        // empty label.
        ASSERT_EQ(badge.has_value(), c.label.has_value())
            << c.label.value_or(QString()).toStdString();
        if (badge) {
            EXPECT_EQ(badge->label, *c.label);
            EXPECT_EQ(badge->color, c.color);
        }
    }
}

// The program always connects to port 993; the test's Dovecot listens elsewhere on the loopback.
class TestPortConnector : public MailConnector {
public:
    explicit TestPortConnector(const testing::TestMailbox& box)
        : _inner(box.options()), _port(box.port) {}
    // The port is changed in a copy, so the caller's account keeps its own port and the rest of
    // the program sees nothing of the redirection.
    QFuture<std::shared_ptr<MailConnection>> connect(const MailAccount& account,
                                                     const QString& password) override {
        MailAccount redirected = account;
        redirected.port = _port;
        return _inner.connect(redirected, password);
    }

private:
    ImapMailConnector _inner;
    quint16 _port;
};

TEST(MailCardOnDovecot, ConnectingFetchesAndTheInboxListsTheMailsWithSealedAttachments) {
    TERVIX_REQUIRE_DOVECOT(box);
    MailStore store;
    // A real server works in real time, so the store's clock is set to the present instead of the
    // fixed time the other tests use.
    store.now = QDateTime::currentDateTime();
    // 20019 bytes, which message() sends as a single base64 line of 26692 characters. The readable
    // beginning is what the sealed file is searched for further down.
    const QByteArray drawing = QByteArray("%PDF-1.7 Zeichnung ") + QByteArray(20000, 'z');
    ASSERT_TRUE(box.save(message("Kunde <kunde@beispiel.de>", "Bestellung Welle",
                                 "Bitte 10 Wellen.", {{"Welle.pdf", drawing}})));
    ASSERT_TRUE(box.save(testing::simpleMail("Rückfrage", "Passt das?", "<r@k.de>")));
    // Unlike in the fixture, the controller is not replaced. The scope builds it from the
    // connector and the secret store given here, so the path from the form to the stored mail is
    // the program's own.
    Scope scope({
        Override::value(clockProvider, store.clock()),
        Override::value(mailInboxProvider, store.inbox),
        Override::value(fileVaultProvider, store.vault),
        Override::value(secretStoreProvider,
                        std::shared_ptr<SecretStore>(std::make_shared<InMemorySecretStore>())),
        Override::value(mailConnectorProvider,
                        std::shared_ptr<MailConnector>(std::make_shared<TestPortConnector>(box))),
    });
    // Declared after the scope and the store, so the window and its widgets are destroyed before
    // them.
    QMainWindow window;
    auto* column = new QWidget;
    auto* layout = new QHBoxLayout(column);
    // The card and the page share one scope. Connecting in the card must therefore change the page
    // as well, without any call between the two.
    auto* card = new MailSettingsCard(scope);
    auto* page = new InboxPage(scope);
    layout->addWidget(card);
    layout->addWidget(page);
    window.setCentralWidget(column);
    window.resize(1600, 900);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return card->connectForm() && page->connectForm(); }));

    MailConnectForm* form = card->connectForm();
    form->addressEdit()->setText(box.user + QStringLiteral("@beispiel.de"));
    // The server name is typed by hand, so the provider is set to other first. No port is entered,
    // as the connector puts in its own.
    QTest::mouseClick(form->chip(MailProvider::other), Qt::LeftButton);
    form->serverEdit()->setText(QStringLiteral("localhost"));
    form->userEdit()->setText(box.user);
    form->passwordEdit()->setText(QStringLiteral("falsch"));
    QTest::mouseClick(form->connectButton(), Qt::LeftButton);
    // A real login takes its time, hence the longer limit.
    ASSERT_TRUE(waitUntil([&] { return form->message().has_value(); }, std::chrono::seconds(30)));
    EXPECT_EQ(*form->message(), QStringLiteral("Das Postfach hat die Anmeldung abgelehnt. Bitte "
                                               "Benutzername und Passwort prüfen."));
    // The text shown to the user must not repeat the password that was typed.
    EXPECT_FALSE(form->message()->contains(QStringLiteral("falsch")));

    // The refused login leaves the form in place with its other entries, so correcting the
    // password is enough.
    form->passwordEdit()->setText(box.password);
    QTest::mouseClick(form->connectButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return card->connectedView(); }, std::chrono::seconds(30)));
    // The first fetch runs on its own after connecting; the inbox lists both mails.
    ASSERT_TRUE(waitUntil([&] { return page->list() && page->list()->rowCount() == 2; },
                          std::chrono::seconds(60)));
    EXPECT_EQ(page->connectForm(), nullptr);
    ASSERT_NE(page->fetchButton(), nullptr);
    EXPECT_TRUE(page->noticeTexts().isEmpty());
    const QList<InboxMail> mails = scope.read(inboxMailsProvider).value();
    // Searched by subject, so the test does not depend on the order of the two mails. The iterator
    // stays valid because mails is the test's own copy of the list.
    const auto order = std::find_if(mails.begin(), mails.end(), [](const InboxMail& m) {
        return m.subject == QStringLiteral("Bestellung Welle");
    });
    ASSERT_NE(order, mails.end());
    ASSERT_EQ(order->attachments.size(), 1);
    EXPECT_EQ(order->attachments[0].fileName, QStringLiteral("Welle.pdf"));
    // Sealed: the stored file is not the drawing, the vault gives the drawing back.
    QFile sealed(store.vault->blobStore().file(order->attachments[0].id));
    ASSERT_TRUE(sealed.open(QIODevice::ReadOnly));
    EXPECT_FALSE(sealed.readAll().contains("%PDF-1.7 Zeichnung"));
    EXPECT_EQ(await(store.vault->readBlob(order->attachments[0].id, QStringLiteral("Welle.pdf"))),
              drawing);
    EXPECT_TRUE(card->infoLine().startsWith(QStringLiteral("Server localhost")));
}

// What another feature puts at the top of the panel: it records the mails it was told.
class RecordingSection : public MailPanelSection {
public:
    void setMail(const InboxMail& mail) override { told.append(mail); }
    QList<InboxMail> told;
};

TEST_F(InboxWidgetsTest, TheSectionAtTheTopIsMadeOnceAndFollowsTheMail) {
    int made = 0;
    // The panel's widgets own the section. The QPointer turns null if it is destroyed, so a
    // section lost in a rebuild shows up as a failed check and not as a read of freed memory.
    QPointer<RecordingSection> section;
    sectionFactory = [&](Scope&, const InboxMail&) -> MailPanelSection* {
        ++made;
        section = new RecordingSection;
        return section.data();
    };
    start(true, {kOrder});
    const QString id = idOf(QStringLiteral("Bestellung Flansch"));
    // Done beforehand, because the click below must reopen the mail: marking it done would close
    // the panel and end the test's subject with it.
    await(store.inbox->setState(id, MailState::done));
    auto* panel = new MailPanel(*scope, id);
    QFuture<QVariant> closed = showSidePanel(page, panel);
    ASSERT_TRUE(waitUntil([&] {
        return panel->stateButton() &&
               panel->stateButton()->text() == QStringLiteral("Wieder öffnen");
    }));
    ASSERT_TRUE(section);
    EXPECT_EQ(panel->section(), section.data());
    // The side panel shows its content once it has been laid out.
    EXPECT_TRUE(waitUntil([&] { return section && section->isVisible(); }));

    // Opened again: the stored mail changes, the panel builds a new frame around the same section.
    section->told.clear();
    QTest::mouseClick(panel->stateButton(), Qt::LeftButton);
    // Also ends when the section is gone, so the next line reports that at once and the wait does
    // not run into its limit.
    ASSERT_TRUE(waitUntil([&] { return !section || !section->told.isEmpty(); }));
    ASSERT_TRUE(section);
    // The factory must not run again for the new frame; a second section would have lost whatever
    // state the first one held.
    EXPECT_EQ(made, 1);
    // The last entry counts, since the section may be told more than once on the way.
    EXPECT_EQ(section->told.last().state, MailState::open);
    EXPECT_EQ(panel->section(), section.data());
    EXPECT_TRUE(waitUntil([&] { return section && section->isVisible(); }));
    closeSidePanel(panel);
}

TEST_F(InboxWidgetsTest, ALongMailsTextStandsWholeAtThePanelsEnd) {
    QByteArray body;
    for (int i = 1; i <= 400; ++i)
        body +=
            "> Zeile " + QByteArray::number(i) + ": 120 Stueck Flansch DN50 nach Zeichnung.\r\n";
    start(true, {message("Brandt <t@brandt.de>", "Lange Mail", body)});
    auto* panel = new MailPanel(*scope, idOf(QStringLiteral("Lange Mail")));
    showSidePanel(page, panel);
    ASSERT_TRUE(waitUntil([&] { return panel->frame(); }));
    // Gives the layout time to reach its final width, on which the height measured below depends.
    settle(400ms);
    auto* text = panel->findChild<LongText*>();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), panel->bodyText());
    EXPECT_TRUE(text->text().endsWith(
        QStringLiteral("Zeile 400: 120 Stueck Flansch DN50 nach Zeichnung.")));
    // Wrapped at its real width, the text needs heightForWidth() pixels. A lower widget would cut
    // off the end even though text() is complete.
    EXPECT_GE(text->height(), text->heightForWidth(text->width()));
}

} // namespace
} // namespace tervix
