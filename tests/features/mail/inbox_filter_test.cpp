// Which mails the inbox shows: the four filters, the search rule, and the search index that
// narrows a longer query from the last result and must always agree with the rule.

#include "features/mail/domain/inbox_filter.h"

#include <gtest/gtest.h>

namespace tervix {
namespace {

// The defaults give a mail that passes the filters all and open but not work, because without a
// kind there is no recognition. Address and subject are built from the id, so every mail made here
// also contains the letters of "Betreff" and "kunde.de" for a search to hit.
InboxMail mail(const QString& id, MailState state = MailState::open,
               std::optional<MailKind> kind = std::nullopt, bool accepted = false) {
    InboxMail m;
    m.id = id;
    m.state = state;
    m.fromAddress = id + QStringLiteral("@kunde.de");
    m.subject = QStringLiteral("Betreff ") + id;
    if (kind)
        m.recognition = Recognition{*kind, std::nullopt, {}};
    if (accepted)
        m.acceptedOrderIds = {QStringLiteral("o1")};
    return m;
}

TEST(InboxFilter, WorkMailsAreOpenUnacceptedOrdersAndInquiries) {
    // Each row after the first two breaks one condition of a work mail: the wrong kind, no
    // recognition, done, or already accepted. Row f differs from row a just by its accepted order
    // id.
    const struct {
        InboxMail mail;
        bool work;
    } cases[] = {
        {mail(QStringLiteral("a"), MailState::open, MailKind::order), true},
        {mail(QStringLiteral("b"), MailState::open, MailKind::inquiry), true},
        {mail(QStringLiteral("c"), MailState::open, MailKind::other), false},
        {mail(QStringLiteral("d"), MailState::open), false},
        {mail(QStringLiteral("e"), MailState::done, MailKind::order), false},
        {mail(QStringLiteral("f"), MailState::open, MailKind::order, true), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isWorkMail(c.mail), c.work) << c.mail.id.toStdString();
        EXPECT_EQ(passesFilter(c.mail, InboxFilter::work), c.work) << c.mail.id.toStdString();
        EXPECT_TRUE(passesFilter(c.mail, InboxFilter::all));
        EXPECT_EQ(passesFilter(c.mail, InboxFilter::open), c.mail.state == MailState::open);
        EXPECT_EQ(passesFilter(c.mail, InboxFilter::done), c.mail.state == MailState::done);
    }
}

TEST(InboxFilter, SearchIgnoresCaseInEveryTextAndFindsAttachmentNames) {
    InboxMail m = mail(QStringLiteral("x"));
    m.fromName = QStringLiteral("Sabine Krüger");
    m.fromAddress = QStringLiteral("einkauf@krueger-antriebe.de");
    m.subject = QStringLiteral("Bestellung Flansch");
    m.body = QStringLiteral("Bitte 25 Stück aus 1.4301");
    m.attachments = {{QStringLiteral("a1"), QStringLiteral("Zeichnung-4711.PDF"), 10, {}}};
    // Blank queries match, and the spaces around "  1.4301 " are ignored. The other hits come from
    // the sender's name, the address, the subject, the body and the attachment's name.
    for (const char* query :
         {"", "   ", "KRÜGER", "Krueger-Antriebe", "flansch", "STÜCK", "4711.pdf", "  1.4301 "})
        EXPECT_TRUE(matchesQuery(m, QString::fromUtf8(query))) << query;
    // A query is looked for as one piece, not word by word: "krüger antriebe" fails although the
    // name holds "Krüger" and the address "antriebe".
    for (const char* query : {"welle", "krüger antriebe", "4712"})
        EXPECT_FALSE(matchesQuery(m, QString::fromUtf8(query))) << query;
}

TEST(InboxSearch, NarrowingAndWideningAgreeWithTheRule) {
    QList<InboxMail> mails;
    const QStringList words = {QStringLiteral("flansch"), QStringLiteral("welle"),
                               QStringLiteral("flanschdeckel"), QStringLiteral("buchse")};
    // The kinds and the words both repeat every four mails, so every order has "flansch" in its
    // body. Done is every third mail, which leaves 26 of the 40 open.
    for (int i = 0; i < 40; ++i) {
        InboxMail m = mail(QString::number(i), i % 3 == 0 ? MailState::done : MailState::open,
                           i % 4 == 0 ? std::optional(MailKind::order) : std::nullopt);
        m.body = words[i % words.size()] + QStringLiteral(" Nr. ") + QString::number(i);
        mails.append(m);
    }
    InboxSearch search;
    search.setMails(mails);
    // The plain rule without any index, giving positions in ascending order. It reads mails by
    // reference, so it follows the later changes to the list.
    const auto expected = [&](InboxFilter filter, const QString& query) {
        std::vector<int> result;
        for (int i = 0; i < mails.size(); ++i)
            if (passesFilter(mails[i], filter) && matchesQuery(mails[i], query))
                result.push_back(i);
        return result;
    };
    // Typed letter by letter, then erased, then another filter and another word.
    const QString typed = QStringLiteral("Flanschd");
    // "F" still hits all 26 open mails through "Betreff", "Fl" leaves 13 and the whole "Flanschd"
    // 7, so narrowing has to drop mails at some steps and keep them at others.
    for (int n = 0; n <= typed.size(); ++n)
        EXPECT_EQ(search.select(InboxFilter::open, typed.left(n)),
                  expected(InboxFilter::open, typed.left(n)))
            << n;
    // Erasing makes the result grow again, so a result narrowed for a longer query must not be the
    // base for a shorter one.
    for (int n = typed.size(); n >= 0; --n)
        EXPECT_EQ(search.select(InboxFilter::open, typed.left(n)),
                  expected(InboxFilter::open, typed.left(n)))
            << n;
    // Going from open to all must bring back done mails: "flan" has 20 hits here and 6 under work.
    EXPECT_EQ(search.select(InboxFilter::all, QStringLiteral("flan")),
              expected(InboxFilter::all, QStringLiteral("flan")));
    EXPECT_EQ(search.select(InboxFilter::work, QStringLiteral("flan")),
              expected(InboxFilter::work, QStringLiteral("flan")));

    // A changed mail is searched by its new text; a removed one is gone.
    mails[1].body = QStringLiteral("jetzt Flansch");
    // Every mail behind the removed one moves up a place, so results kept from the old list would
    // point at the wrong mails. Mail 1 has lost "welle" and mail 2 is gone, which leaves 20 hits
    // for "flansch" and 9 for "welle".
    mails.removeAt(2);
    search.setMails(mails);
    EXPECT_EQ(search.select(InboxFilter::all, QStringLiteral("flansch")),
              expected(InboxFilter::all, QStringLiteral("flansch")));
    EXPECT_EQ(search.select(InboxFilter::all, QStringLiteral("welle")),
              expected(InboxFilter::all, QStringLiteral("welle")));
}

} // namespace
} // namespace tervix
