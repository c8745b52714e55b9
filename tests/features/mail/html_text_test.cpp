// Plain text from HTML mails: paragraphs, lists, tables, removed elements and references.

#include "features/mail/domain/html_text.h"

#include <gtest/gtest.h>

namespace tervix {
namespace {

// Paragraphs and headings are set off by an empty line; divs, line breaks, list items and table
// rows by a single line end, and table cells by a blank. Several breaks in a row collapse into
// one.
TEST(HtmlToText, KeepsTheShapeOfTheText) {
    // Some cases fix an order of steps. Tags go before references are decoded, or the encoded b
    // tags would vanish as markup. Script content goes as a whole, or the p inside the alert would
    // start a paragraph. A tag name ends at the first character that is no part of a word: pre and
    // tablex are unknown tags that leave no trace, but p-x counts as a p and opens a paragraph.
    const struct {
        const char* what;
        const char* html;
        const char* text;
    } cases[] = {
        {"paragraphs", "<p>Eins</p><p>Zwei</p>", "Eins\n\nZwei"},
        {"line breaks in a row", "Eins<br><br/><BR />Zwei", "Eins\nZwei"},
        {"list", "<ul><li>A</li><li class=\"x\">B</li></ul>", "- A\n- B"},
        {"table", "<table><tr><td>a</td><td>b</td></tr><tr><th>c</th><td>d</td></tr></table>",
         "a b\nc d"},
        {"divs and headings", "<div>Kopf</div><h2>Titel</h2>Text", "Kopf\n\nTitel\n\nText"},
        {"source line breaks count as blanks", "Sehr\n  geehrte\r\nDamen", "Sehr geehrte Damen"},
        {"removed elements and comments",
         "<html><head><title>T</title><style>p{color:red}</style></head><body><!-- <p>x</p> -->"
         "Hallo<SCRIPT type=x>alert('<p>')</script ></body></html>",
         "Hallo"},
        {"tag names are whole words", "<pre>a</pre><tablex>b</tablex><p-x>c", "ab\n\nc"},
        {"encoded tags stay text", "&lt;b&gt;fett&lt;/b&gt;", "<b>fett</b>"},
        {"unclosed style keeps the text after it", "<style>Text danach", "Text danach"},
        {"an unclosed comment stays", "Vor <!-- offen", "Vor <!-- offen"},
        {"at most one empty line", "<p></p><p></p><p>A</p><p></p><p></p><p>B</p>", "A\n\nB"},
        {"lines are trimmed", "<div>  A  </div>  <div> B </div>", "A\nB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(htmlToText(QString::fromUtf8(c.html)), QString::fromUtf8(c.text)) << c.what;
}

// Names and the x of hexadecimal numbers must be in lower case, digits must be there and the
// semicolon too, or the reference stays as written. &amp;lt; becomes &lt; and not a bare <,
// because decoded text is not decoded again. The number 1F600 lies beyond 16 bits and takes two
// QChars, a surrogate pair.
TEST(DecodeHtmlEntities, ReplacesKnownReferencesOnly) {
    const struct {
        const char* text;
        const char* decoded;
    } cases[] = {
        {"&#x41;&#65;", "AA"},
        {"a&#160;b&nbsp;c", "a b c"},
        {"Trenn&shy;strich", "Trennstrich"},
        {"&auml;&Ouml;&szlig;&euro;&bdquo;x&ldquo;&hellip;&deg;&plusmn;&times;&Oslash;",
         "äÖß€„x“…°±×Ø"},
        {"&unbekannt; &AMP; &#X41; &#x; &amp", "&unbekannt; &AMP; &#X41; &#x; &amp"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        {"&amp;lt;", "&lt;"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeHtmlEntities(QString::fromUtf8(c.text)), QString::fromUtf8(c.decoded))
            << c.text;
}

TEST(DecodeHtmlEntities, NoCharacterBecomesTheReplacementCharacter) {
    // Zero, and numbers from the surrogate range D800 to DFFF; 56319 is DBFF in decimal. A lone
    // surrogate would leave the QString with invalid UTF-16.
    for (const char* reference : {"&#0;", "&#x0;", "&#xD800;", "&#56319;", "&#xDFFF;"}) {
        const QString decoded = decodeHtmlEntities(QString::fromLatin1(reference));
        EXPECT_EQ(decoded, QString(QChar::ReplacementCharacter)) << reference;
    }
}

TEST(DecodeHtmlEntities, NumbersPastTheLastCharacterStayAsWritten) {
    // 1114112 is hexadecimal 110000, one past the last Unicode character, 10FFFF. The long numbers
    // do not fit into 64 bits either and must not wrap round to some valid character.
    for (const char* text : {"&#x110000;", "&#1114112;", "a&#99999999999999999999999999;b",
                             "&#xFFFFFFFFFFFFFFFFFFFF;", "&#x110000;&#x41;"}) {
        const QString written = QString::fromLatin1(text);
        // Only the last case contains &#x41;, so there the expected text has an A: a number left
        // as written must not stop the decoding of what follows.
        EXPECT_EQ(decodeHtmlEntities(written),
                  QString(written).replace(QStringLiteral("&#x41;"), QStringLiteral("A")))
            << text;
    }
    // Leading zeros do not make a number too long to read.
    EXPECT_EQ(decodeHtmlEntities(QStringLiteral("&#0000000000000000000065;")), QStringLiteral("A"));
}

// The 60000 comment openings make 300000 characters. Searching from each opening to the end would
// take about nine billion steps. Nothing here measures time, so such a search would show as a test
// that hardly comes to its end.
TEST(HtmlToText, ManyUnclosedTagsAreReadInOnePass) {
    // Each of these would make a backtracking pattern search to the end of the text again for
    // every opening: the text of a hostile mail would never come out.
    const qsizetype repeat = 60000;
    // Unclosed comments and tags stay as text. The style tags are complete and are dropped, each
    // leaving its x. The last text is the input without its trailing blank: the replace puts back
    // the blanks that repeating the trimmed piece leaves out.
    const struct {
        const char* what;
        QString html;
        QString text;
    } cases[] = {
        {"comments", QStringLiteral("<!--x").repeated(repeat),
         QStringLiteral("<!--x").repeated(repeat)},
        {"styles", QStringLiteral("<style>x").repeated(repeat) + QStringLiteral(">"),
         QStringLiteral("x").repeated(repeat) + QStringLiteral(">")},
        {"tags without end", QStringLiteral("<li <p ").repeated(repeat),
         QStringLiteral("<li <p").repeated(repeat).replace(QStringLiteral("<p<li"),
                                                           QStringLiteral("<p <li"))},
    };
    for (const auto& c : cases) {
        const QString text = htmlToText(c.html);
        // The sizes come first because a wrong count is easier to read than two texts of this
        // length.
        EXPECT_EQ(text.size(), c.text.size()) << c.what;
        EXPECT_EQ(text, c.text) << c.what;
    }
}

} // namespace
} // namespace tervix
