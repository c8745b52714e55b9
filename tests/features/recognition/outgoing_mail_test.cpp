// What is sent for a mail: the text without quoted earlier mails, limited in length, and its
// stored JSON.

#include "features/recognition/domain/outgoing_mail.h"

#include <gtest/gtest.h>

namespace tervix {
namespace {

// Everything from the reply header on is dropped, and what remains is tidied. A "Von:" line counts
// as a header only with a sent line close below: two lines later cuts, five lines later does not.
// An attribution may wrap onto a second line, but must begin with a capital "Am" or "On".
TEST(WithoutQuotedReplies, CutsAtTheFirstReplyHeader) {
    const struct {
        // Printed on a mismatch, since all cases run through the same expectation.
        const char* what;
        const char* body;
        const char* text;
    } cases[] = {
        {"separator first", "-----Original Message-----\nalt", ""},
        {"german separator in capitals", "Neu\n-- URSPRÜNGLICHE NACHRICHT --\nalt", "Neu"},
        {"attribution on one line", "Danke\nAm 03.03.2025 um 10:00 schrieb Max Muster:\n> alt",
         "Danke"},
        {"attribution wrapped after the time",
         "Danke\nAm 03.03.2025 um 10:00 schrieb\nMax Muster <max@beispiel.de>:\nalt", "Danke"},
        {"english attribution", "Thanks\r\nOn Mon, 3 Mar 2025 at 10:00, Max wrote:\r\nold",
         "Thanks"},
        {"from and sent two lines later", "Neu\nVon: Max\nAn: Werkstatt\nGesendet: Montag\nalt",
         "Neu"},
        {"header names in asterisks", "Neu\n*From:* Max\n*Sent:* Monday\nold", "Neu"},
        {"from without sent line is text", "Von: Max\nBitte 5 Stück\nDanke",
         "Von: Max\nBitte 5 Stück\nDanke"},
        {"sent line five lines later is too late", "Von: Max\n1\n2\n3\n4\nGesendet: x",
         "Von: Max\n1\n2\n3\n4\nGesendet: x"},
        {"quoted lines dropped", "Oben\n  > zitiert\n>> alt\nUnten", "Oben\nUnten"},
        {"empty lines folded and trimmed", "\n\nA  \n\n\n\nB\n\n", "A\n\nB"},
        {"leading blanks of later lines kept", "  A\n  B", "A\n  B"},
        {"lowercase attribution is text",
         "am 3.3. um 10 schrieb Max:", "am 3.3. um 10 schrieb Max:"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(withoutQuotedReplies(QString::fromUtf8(c.body)), QString::fromUtf8(c.text))
            << c.what;
}

TEST(LimitOutgoingText, CutsAtTheLimitButNeverInsideACharacter) {
    // The limit is 8000 UTF-16 code units, and a text of exactly that length comes back without
    // the mark.
    const QString exact(8000, QLatin1Char('a'));
    EXPECT_EQ(limitOutgoingText(exact), exact);
    // One unit more loses the last "a" and gains a blank and "…". The mark is added after the cut,
    // so the result has 8002 units, more than the limit itself.
    const QString longer(8001, QLatin1Char('a'));
    EXPECT_EQ(limitOutgoingText(longer), exact + QStringLiteral(" …"));
    // An emoji across the cut: its two code units stay together.
    const QString emoji =
        QString(7999, QLatin1Char('a')) + QStringLiteral("\U0001F600") + QStringLiteral("bbb");
    // The emoji takes units 8000 and 8001, so a cut at 8000 would leave half a surrogate pair. The
    // cut moves back to 7999 instead.
    EXPECT_EQ(limitOutgoingText(emoji), QString(7999, QLatin1Char('a')) + QStringLiteral(" …"));
}

TEST(OutgoingMail, DecodesWhatItEncodes) {
    const OutgoingMail mail{QStringLiteral("Anfrage „Welle“"), QStringLiteral("Zeile 1\nZeile 2")};
    // The stored form is compared character by character: subject before text, no blanks,
    // typographic quotes unescaped. Inside the raw literal \n is a backslash and an n, the escaped
    // form of the line break.
    EXPECT_EQ(mail.encode(),
              QStringLiteral(R"({"subject":"Anfrage „Welle“","text":"Zeile 1\nZeile 2"})"));
    EXPECT_EQ(OutgoingMail::decode(mail.encode()), mail);
    // Nothing stored gives nothing back, without an error. A stored value that is no object, lacks
    // a key or holds a number for a text throws instead.
    EXPECT_EQ(OutgoingMail::decode(std::nullopt), std::nullopt);
    for (const char* stored :
         {"", "[]", "{\"subject\":\"a\"}", "{\"subject\":1,\"text\":\"b\"}", "kein JSON"})
        EXPECT_THROW(OutgoingMail::decode(QString::fromUtf8(stored)), OutgoingMailFormatException)
            << stored;
}

} // namespace
} // namespace tervix
