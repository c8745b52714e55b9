// Reading the server's bytes: responses cut at line ends and literals, sizes checked before any
// memory is taken, and the few answers the client reads.

#include "features/mail/data/imap_response.h"

#include <gtest/gtest.h>

namespace tervix {
namespace {

// Feeds the bytes in pieces of at most chunk bytes, which must be above 0 or the loop would not
// advance. Finished responses are taken after each piece, since one piece may complete several. An
// unfinished rest at the end is not reported; callers notice it by the number of responses.
QList<ImapResponse> readAll(const QByteArray& bytes, qsizetype chunk,
                            ImapReaderLimits limits = {}) {
    ImapResponseReader reader(limits);
    QList<ImapResponse> responses;
    for (qsizetype i = 0; i < bytes.size(); i += chunk) {
        reader.feed(QByteArrayView(bytes).sliced(i, std::min(chunk, bytes.size() - i)));
        while (reader.hasResponse())
            responses.append(reader.takeResponse());
    }
    return responses;
}

ImapResponse one(const QByteArray& bytes) {
    const QList<ImapResponse> responses = readAll(bytes, bytes.size());
    // An ASSERT cannot be used in a function that returns a value. The check only records the
    // failure, and value(0) then gives a default response instead of reading past the end of the
    // list.
    EXPECT_EQ(responses.size(), 1);
    return responses.value(0);
}

// The literal has 12 bytes (5 + 2 + 5), so the line end inside it belongs to the data and does not
// end the response. Chunks of one byte also split the line ends and the {12} itself.
TEST(ImapResponseReader, CutsResponsesTheSameWhateverTheChunks) {
    const QByteArray stream = "* OK [UIDVALIDITY 17] bereit\r\n"
                              "* 1 FETCH (UID 5 BODY[] {12}\r\nHallo\r\nWelt!)\r\n"
                              "+ OK\r\n"
                              "A7 NO [AUTHENTICATIONFAILED] falsch\r\n";
    for (const qsizetype chunk : {qsizetype(1), qsizetype(3), qsizetype(stream.size())}) {
        const QList<ImapResponse> responses = readAll(stream, chunk);
        ASSERT_EQ(responses.size(), 4) << chunk;
        EXPECT_EQ(responses[0].kind, ImapResponse::Kind::untagged);
        EXPECT_EQ(responses[1].literals, QList<QByteArray>{"Hallo\r\nWelt!"}) << chunk;
        // The text around literals is kept in pieces, one more than there are literals, without
        // the leading star and without the {12}.
        EXPECT_EQ(responses[1].pieces, (QList<QByteArray>{"1 FETCH (UID 5 BODY[] ", ")"}));
        EXPECT_EQ(responses[2].kind, ImapResponse::Kind::continuation);
        EXPECT_EQ(responses[3].kind, ImapResponse::Kind::tagged);
        EXPECT_EQ(responses[3].tag, "A7");
    }
}

// The first size does not fit into 64 bits. The second is the largest signed 64-bit number, which
// can be read but would overflow as soon as anything is added to it. The 201 bytes without a line
// end are one more than allowed and must fail without waiting for an end that never comes.
TEST(ImapResponseReader, RefusesSizesBeyondItsLimitsBeforeTakingMemory) {
    ImapReaderLimits limits;
    limits.maxTextBytes = 200;
    limits.maxLiteralBytes = 100;
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"size beyond 64 bits", "* 1 FETCH (BODY[] {99999999999999999999999999}\r\n"},
        {"size beyond any count of bytes", "* 1 FETCH (BODY[] {9223372036854775807}\r\n"},
        {"line without end", QByteArray(201, 'x')},
    };
    for (const auto& c : cases)
        EXPECT_THROW(readAll(c.bytes, 7, limits), ImapProtocolError) << c.what;
    // Exactly at the limits is fine.
    EXPECT_NO_THROW(
        readAll("* 1 FETCH (BODY[] {100}\r\n" + QByteArray(100, 'x') + ")\r\n", 7, limits));
}

TEST(ImapResponseReader, KeepsOnlyTheStartOfALiteralBeyondItsLimit) {
    ImapReaderLimits limits;
    limits.maxLiteralBytes = 100;
    // Applies to a literal that crosses the limit. It is cut short without an error, so one large
    // mail does not end the connection's reading.
    limits.keptOfLargeLiteral = 10;
    const struct {
        const char* what;
        QByteArray bytes;
        QList<QByteArray> literals;
        QList<qint64> sizes;
    } cases[] = {
        {"one literal above the limit",
         "* 1 FETCH (UID 4 BODY[] {150}\r\n" + QByteArray(150, 'a') + ")\r\n",
         {QByteArray(10, 'a')},
         {150}},
        {"literals above the limit together",
         "* 1 FETCH (A {95}\r\n" + QByteArray(95, 'b') + " B {20}\r\n" + QByteArray(20, 'c') +
             ")\r\n",
         {QByteArray(95, 'b'), QByteArray(5, 'c')},
         {95, 20}},
    };
    for (const auto& c : cases) {
        // The cut falls after the first byte, inside the opening text, or at the very end; in the
        // last case the second feed is empty and must do no harm.
        for (const qsizetype chunk : {qsizetype(1), qsizetype(7), c.bytes.size()}) {
            ImapResponseReader reader(limits);
            // left() gives a temporary that is gone after this statement, so the reader has to
            // keep its own copy of what it still needs.
            reader.feed(c.bytes.left(chunk));
            reader.feed(QByteArrayView(c.bytes).sliced(chunk));
            ASSERT_TRUE(reader.hasResponse()) << c.what;
            const ImapResponse response = reader.takeResponse();
            EXPECT_EQ(response.literals, c.literals) << c.what;
            EXPECT_EQ(response.literalSizes, c.sizes) << c.what;
            EXPECT_FALSE(reader.hasResponse()) << c.what << ": the rest is read past";
        }
    }
    // A fetch names the size the server announced, so the body is known to be only the start.
    const QByteArray large = "* 1 FETCH (UID 4 BODY[] {150}\r\n" + QByteArray(150, 'a') + ")\r\n";
    const QList<ImapResponse> responses = readAll(large, 13, limits);
    ASSERT_EQ(responses.size(), 1);
    const std::optional<ImapFetch> fetch = parseFetch(responses[0]);
    ASSERT_TRUE(fetch && fetch->body);
    EXPECT_EQ(fetch->body->size(), 10);
    EXPECT_EQ(fetch->bodySize, 150);
}

// UIDVALIDITY is an unsigned 32-bit number: 4294967295 is the largest one accepted, and one more
// is a protocol error. A missing value gives an empty result instead.
TEST(ImapParse, StatusesAndUidValidity) {
    const std::optional<ImapStatus> selected =
        parseImapStatus(one("* OK [UIDVALIDITY 4294967295] UIDs gültig\r\n"));
    ASSERT_TRUE(selected);
    EXPECT_EQ(parseUidValidity(*selected), 4294967295u);
    const std::optional<ImapStatus> refused =
        parseImapStatus(one("A1 NO [AUTHENTICATIONFAILED] Falsch.\r\n"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, "NO");
    // The text comes without the code in brackets and without the line end.
    EXPECT_EQ(refused->text, QStringLiteral("Falsch."));
    // An untagged line without a status word is simply no status, while the unknown word in a
    // tagged answer further down is an error.
    EXPECT_FALSE(parseImapStatus(one("* 3 EXISTS\r\n")));
    EXPECT_FALSE(parseUidValidity(*parseImapStatus(one("* OK [UIDNEXT 5] weiter\r\n"))));
    EXPECT_THROW(
        parseUidValidity(*parseImapStatus(one("* OK [UIDVALIDITY 4294967296] zu groß\r\n"))),
        ImapProtocolError);
    // 0 is what a server without lasting UIDs says: none.
    EXPECT_FALSE(parseUidValidity(*parseImapStatus(one("* OK [UIDVALIDITY 0] keine\r\n"))));
    EXPECT_THROW(parseImapStatus(one("A1 VIELLEICHT\r\n")), ImapProtocolError);
}

TEST(ImapParse, SearchResultsAreUnsigned32Bit) {
    EXPECT_EQ(parseSearch(one("* SEARCH 3 1 4294967295\r\n")), (QList<quint32>{3, 1, 4294967295u}));
    // An empty search result is an empty list, not an empty optional; the latter means that the
    // line was no search answer, as with EXISTS below.
    EXPECT_EQ(parseSearch(one("* SEARCH\r\n")), QList<quint32>());
    // The part in parentheses is skipped, so 12 is not taken for a UID.
    EXPECT_EQ(parseSearch(one("* SEARCH 7 (MODSEQ 12)\r\n")), QList<quint32>{7});
    EXPECT_FALSE(parseSearch(one("* 1 EXISTS\r\n")));
    // One past 32 bits, a negative number, zero and a number of eleven digits: one bad entry makes
    // the whole answer an error and is not left out silently.
    for (const QByteArray& bad :
         {QByteArray("* SEARCH 4294967296\r\n"), QByteArray("* SEARCH -1\r\n"),
          QByteArray("* SEARCH 0\r\n"), QByteArray("* SEARCH 12345678901\r\n")})
        EXPECT_THROW(parseSearch(one(bad)), ImapProtocolError) << bad.constData();
}

TEST(ImapParse, FetchBodiesFromLiteralsQuotedStringsAndNil) {
    const std::optional<ImapFetch> literal =
        parseFetch(one("* 2 FETCH (FLAGS (\\Seen) UID 9 BODY[] {3}\r\nabc)\r\n"));
    ASSERT_TRUE(literal);
    // The number before FETCH is the message's place in the mailbox; the UID stands inside the
    // parentheses and may come before or after the body.
    EXPECT_EQ(literal->sequence, 2u);
    EXPECT_EQ(literal->uid, 9u);
    EXPECT_EQ(literal->body, QByteArray("abc"));

    const std::optional<ImapFetch> quoted =
        parseFetch(one("* 2 FETCH (BODY[] \"a\\\"b\" UID 9)\r\n"));
    ASSERT_TRUE(quoted);
    // The backslash only escapes the quote and is not part of the body.
    EXPECT_EQ(quoted->body, QByteArray("a\"b"));

    const std::optional<ImapFetch> nil = parseFetch(one("* 2 FETCH (UID 9 BODY[] NIL)\r\n"));
    ASSERT_TRUE(nil);
    // hasBody says that the server answered for BODY[], and body whether there was content. With
    // NIL the first is true and the second empty; when only flags come, both are missing.
    EXPECT_TRUE(nil->hasBody);
    EXPECT_FALSE(nil->body);

    const std::optional<ImapFetch> flagsOnly = parseFetch(one("* 2 FETCH (FLAGS (\\Seen))\r\n"));
    ASSERT_TRUE(flagsOnly);
    EXPECT_FALSE(flagsOnly->hasBody);

    // A section with blanks and parentheses inside stays one name.
    const std::optional<ImapFetch> section =
        parseFetch(one("* 2 FETCH (BODY[HEADER.FIELDS (FROM TO)] {2}\r\nab UID 4)\r\n"));
    ASSERT_TRUE(section);
    // Part of the header is not the whole body, so it does not count as one. Its literal must
    // still be stepped over, or the UID after it would not be found.
    EXPECT_FALSE(section->hasBody);
    EXPECT_EQ(section->uid, 4u);
}

TEST(ImapParse, BrokenFetchResponsesAreProtocolErrors) {
    // In order: a UID without a value, one beyond 32 bits, an open quote, an open section name, a
    // missing list, and a hundred opening parentheses with one closing. All are complete lines
    // without literals, so the reader cuts them as usual and parseFetch() has to notice the
    // damage.
    const QByteArray cases[] = {
        "* 1 FETCH (UID)\r\n",
        "* 1 FETCH (UID 99999999999 BODY[] NIL)\r\n",
        "* 1 FETCH (BODY[] \"offen)\r\n",
        "* 1 FETCH (BODY[ NIL)\r\n",
        "* 1 FETCH UID 3\r\n",
        "* 1 FETCH (X " + QByteArray(100, '(') + ")\r\n",
    };
    for (const QByteArray& bytes : cases)
        EXPECT_THROW(parseFetch(one(bytes)), ImapProtocolError) << bytes.constData();
}

} // namespace
} // namespace tervix
