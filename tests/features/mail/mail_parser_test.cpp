// From a fetched message to what the program keeps: sender, subject, date, text, attachments.

#include "features/mail/data/mail_parser.h"
#include "support/peak_memory.h"

#include <gtest/gtest.h>

namespace tervix {
namespace {

// Runs hand-written mails through MimeMessage::parse and parseMail and compares the fields of the
// resulting ParsedMail. The helper parse takes mails written with bare \n and turns each into
// CRLF; tests that check exact bytes or sizes write CRLF themselves and call parseMail directly,
// because the helper would make \r\r\n of it. Bodies with several parts come from multipart, and
// names reduces the attachments to a list that is compared for count and order at once.
// MimeMessage::parse reports a mail beyond a bound in its result, and only parseMail throws for
// it. The tests share no state.
ParsedMail parse(const QByteArray& message) {
    return parseMail(MimeMessage::parse(QByteArray(message).replace("\n", "\r\n")));
}

// Each part brings its own headers, a blank line and its content. The boundary is fixed to b, so
// no content may hold a line starting with --b; the nested case uses c for that reason.
QByteArray multipart(const QByteArray& type, const QList<QByteArray>& parts) {
    QByteArray message = "From: kunde@beispiel.de\nSubject: Test\nMIME-Version: 1.0\n"
                         "Content-Type: multipart/" +
                         type + "; boundary=\"b\"\n\n";
    // The line break added after the part belongs to the next boundary line, not to the content: a
    // part ending in "PNG" keeps three bytes, and a part ending right after its blank line is
    // empty.
    for (const QByteArray& part : parts)
        message += "--b\n" + part + "\n";
    return message + "--b--\n";
}

QStringList names(const ParsedMail& mail) {
    QStringList list;
    for (const ParsedAttachment& a : mail.attachments)
        list.append(a.fileName);
    return list;
}

// The comma in the name is encoded as =2C, so it must be decoded only after the address list is
// split; otherwise "Müller" and "Hans" would look like two senders. The address comes out in lower
// case, and blanks around the subject and the id are dropped.
TEST(ParseMail, ReadsSenderSubjectIdAndDate) {
    const ParsedMail mail =
        parse("From: =?UTF-8?Q?M=C3=BCller=2C_Hans?= <Hans.Mueller@Beispiel.DE>\n"
              "Subject: =?ISO-8859-1?Q?Anfrage_Fl=E4nsch?= \n"
              "Message-ID:   <abc@beispiel.de>  \n"
              "Date: Mon, 3 Mar 2025 10:15:00 +0100\n\nText\n");
    EXPECT_EQ(mail.fromName, QStringLiteral("Müller, Hans"));
    EXPECT_EQ(mail.fromAddress, QStringLiteral("hans.mueller@beispiel.de"));
    EXPECT_EQ(mail.subject, QStringLiteral("Anfrage Flänsch"));
    EXPECT_EQ(mail.messageId, QStringLiteral("<abc@beispiel.de>"));
    // ASSERT rather than EXPECT, as the next lines dereference the optional.
    ASSERT_TRUE(mail.date);
    // 10:15 at +0100 is 09:15 UTC. QDateTime compares instants, so this passes for any offset; the
    // next line checks that the sender's own offset of 3600 seconds is kept as well.
    EXPECT_EQ(*mail.date, QDateTime(QDate(2025, 3, 3), QTime(9, 15), Qt::UTC));
    EXPECT_EQ(mail.date->offsetFromUtc(), 3600);
}

TEST(ParseMail, MissingHeadersGiveNothingOrEmptyText) {
    // Name, id and date are absent when their header is missing, while address and subject are
    // plain strings and become empty.
    const ParsedMail bare = parse("X-Irgendwas: 1\n\nNur Text\n");
    EXPECT_FALSE(bare.fromName);
    EXPECT_EQ(bare.fromAddress, QString());
    EXPECT_EQ(bare.subject, QString());
    EXPECT_FALSE(bare.messageId);
    EXPECT_FALSE(bare.date);
    EXPECT_EQ(bare.text, QStringLiteral("Nur Text"));

    // An empty Message-ID is none: otherwise all such mails would be one duplicate.
    EXPECT_FALSE(parse("Message-ID: \nDate: kein Datum\n\nx\n").messageId);
    // A date that cannot be read counts as no date; it neither fails the mail nor yields a
    // substitute.
    EXPECT_FALSE(parse("Date: kein Datum\n\nx\n").date);

    // Without a From header the Sender header gives name and address. The ü stands here as raw
    // UTF-8, not as an encoded word, and is still read.
    const ParsedMail sender = parse("Sender: Büro <buero@beispiel.de>\n\nx\n");
    EXPECT_EQ(sender.fromAddress, QStringLiteral("buero@beispiel.de"));
    EXPECT_EQ(sender.fromName, QStringLiteral("Büro"));
}

// The first row shows the cleaning: blanks and tabs at line ends go, the five line breaks before
// "Ende" shrink to two, and the last one is dropped. A plain part holding only blanks counts as
// missing, so the HTML is used. A text part with a name is an attachment and does not hide the
// HTML body. Without a charset the byte 0x80 becomes the euro sign.
TEST(ParseMail, TakesThePlainTextOrElseTheHtml) {
    const struct {
        const char* what;
        QByteArray message;
        // Written as UTF-8 and converted with fromUtf8 when compared; an empty string is the
        // result for a mail with neither text nor HTML.
        const char* text;
    } cases[] = {
        {"plain text cleaned",
         "Content-Type: text/plain; charset=utf-8\n\nZeile 1  \nZeile 2\t\n\n\n\n\nEnde\n",
         "Zeile 1\nZeile 2\n\nEnde"},
        {"blank plain part falls back to HTML",
         multipart("alternative", {"Content-Type: text/plain\n\n   \n",
                                   "Content-Type: text/html\n\n<p>Hallo</p><p>Welt</p>"}),
         "Hallo\n\nWelt"},
        {"plain part wins over HTML",
         multipart("alternative", {"Content-Type: text/plain\n\nSchlicht",
                                   "Content-Type: text/html\n\n<b>Fett</b>"}),
         "Schlicht"},
        {"neither text nor HTML",
         multipart("mixed", {"Content-Type: application/pdf; name=a.pdf\n\n%PDF"}), ""},
        {"quoted-printable in Latin-1",
         "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: "
         "quoted-printable\n\nGr=FC=DFe aus N=FCrnberg\n",
         "Grüße aus Nürnberg"},
        {"8-bit text without charset read as Windows-1252",
         "Content-Type: text/plain\n\nPreis 5 \x80\n", "Preis 5 €"},
        {"a named text part is no body",
         multipart("mixed", {"Content-Type: text/plain; name=notes.txt\n\nNotiz",
                             "Content-Type: text/html\n\n<p>Body</p>"}),
         "Body"},
    };
    // EXPECT lets the remaining rows run after a failure, and the label tells which row it was.
    for (const auto& c : cases)
        EXPECT_EQ(parse(c.message).text, QString::fromUtf8(c.text)) << c.what;
}

// An image with a Content-ID belongs to the HTML even when it has a name, unless it is marked as
// attachment. A text part needs a name to count, even when marked, whereas a marked PDF without
// one is kept as "Anhang". Parts without content are dropped, and a mail that is nothing but a PDF
// has no attachment.
TEST(ParseMail, FindsTheRealAttachments) {
    const struct {
        const char* what;
        QByteArray message;
        // Expected names in the order of the parts; an empty list means that no attachment may be
        // found.
        QStringList names;
    } cases[] = {
        {"single part PDF is no attachment",
         "Content-Type: application/pdf; name=z.pdf\nContent-Disposition: attachment; "
         "filename=z.pdf\n\n%PDF",
         {}},
        {"inline image of the HTML",
         multipart("related", {"Content-Type: text/html\n\n<img src=cid:x>",
                               "Content-Type: image/png; name=logo.png\nContent-ID: <x>\n\nPNG"}),
         {}},
        {"image with content-id marked attachment",
         multipart("mixed", {"Content-Type: text/plain\n\nx",
                             "Content-Type: image/png; name=foto.png\nContent-ID: <x>\n"
                             "Content-Disposition: attachment\n\nPNG"}),
         {QStringLiteral("foto.png")}},
        {"named text part",
         multipart("mixed", {"Content-Type: text/plain\n\nx",
                             "Content-Type: text/plain; name=notes.txt\n\nNotiz"}),
         {QStringLiteral("notes.txt")}},
        {"unnamed text part marked attachment",
         multipart("mixed", {"Content-Type: text/plain\n\nx",
                             "Content-Type: text/plain\nContent-Disposition: attachment\n\nNotiz"}),
         {}},
        {"unnamed PDF marked attachment",
         multipart("mixed", {"Content-Type: text/plain\n\nx",
                             "Content-Type: application/pdf\nContent-Disposition: attachment; "
                             "filename=\"\"\n\n%PDF"}),
         {QStringLiteral("Anhang")}},
        {"empty attachment",
         multipart("mixed", {"Content-Type: text/plain\n\nx",
                             "Content-Type: application/pdf; name=leer.pdf\n\n"}),
         {}},
        {"RFC 2231 and RFC 2047 names, in part order",
         multipart("mixed",
                   {"Content-Type: application/pdf\nContent-Disposition: attachment; "
                    "filename*=UTF-8''Zeichnung%20%C3%A4.pdf\n\n%PDF",
                    "Content-Type: application/pdf; name=\"=?UTF-8?B?TWHDn2UucGRm?=\"\n\n%PDF"}),
         {QStringLiteral("Zeichnung ä.pdf"), QStringLiteral("Maße.pdf")}},
        {"nested multiparts",
         multipart("mixed", {"Content-Type: multipart/alternative; boundary=\"c\"\n\n--c\n"
                             "Content-Type: text/plain\n\nx\n--c\nContent-Type: text/html\n\n"
                             "<p>x</p>\n--c--",
                             "Content-Type: application/step; name=teil.step\n\nISO"}),
         {QStringLiteral("teil.step")}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names(parse(c.message)), c.names) << c.what;
}

TEST(ParseMail, DecodesAttachmentContentAndType) {
    // The length is given because the first byte is zero and would end a C string at once: 4 raw
    // bytes and 18 characters make 22. Base64 keeps these bytes out of reach of the line-end
    // replacement in parse.
    const QByteArray bytes("\x00\x01\xfe\xff%PDF-1.7 Zeichnung", 22);
    const ParsedMail mail = parse(multipart(
        "mixed",
        {"Content-Type: text/plain\n\nAnbei",
         "Content-Type: Application/PDF; name=z.pdf\nContent-Transfer-Encoding: base64\n\n" +
             bytes.toBase64()}));
    ASSERT_EQ(mail.attachments.size(), 1);
    // The header says Application/PDF; the media type is stored in lower case, so later
    // comparisons need only one spelling.
    EXPECT_EQ(mail.attachments[0].mediaType, QStringLiteral("application/pdf"));
    EXPECT_EQ(mail.attachments[0].bytes, bytes);
}

TEST(ParseMail, ReadsRealWorldShapes) {
    // RFC 2045: a type without a subtype is text/plain; its parameters count as written.
    const ParsedMail bare = parse("From: a@b.de\nContent-Type: text\n\nHallo Welt\n");
    EXPECT_EQ(bare.text, QStringLiteral("Hallo Welt"));
    // Upper case and the blank before the semicolon must not hide the charset, or the 8-bit bytes
    // would be read in another encoding. The literal is split before the last e because "\xdfe"
    // would be read as one hex escape.
    const ParsedMail latin = parse("From: a@b.de\nContent-Type: TEXT ; charset=iso-8859-1\n"
                                   "Content-Transfer-Encoding: 8bit\n\nSch\xf6ne Gr\xfc\xdf"
                                   "e\n");
    EXPECT_EQ(latin.text, QStringLiteral("Schöne Grüße"));
    // The same bare type inside a multipart: the unnamed part is the body, the one with a name
    // parameter becomes an attachment.
    EXPECT_EQ(names(parse(multipart("mixed", {"Content-Type: text\n\nKörper",
                                              "Content-Type: text; name=notiz.txt\n\nNotiz"}))),
              QStringList{QStringLiteral("notiz.txt")});

    // A bare forward: the forwarded mail's text and attachments are the mail's, the headers
    // are the forwarding mail's.
    const ParsedMail forward =
        parse("From: Chef <chef@beispiel.de>\nSubject: WG: Zeichnung\nMessage-ID: <fw@b.de>\n"
              "Content-Type: message/rfc822\n\n"
              "From: Kunde <kunde@beispiel.de>\nSubject: Zeichnung\n"
              "Content-Type: multipart/mixed; boundary=\"i\"\n\n"
              "--i\nContent-Type: text/plain\n\nAnbei die Zeichnung.\n"
              "--i\nContent-Type: application/pdf\nContent-Disposition: attachment; "
              "filename=\"4711.pdf\"\n\n%PDF-1.7\n--i--\n");
    // Here message/rfc822 is the whole content of the mail, not a part of a multipart, so it is
    // opened instead of being kept as an .eml file. Both mails carry a subject and a sender, so a
    // mix-up of the two header sets would show.
    EXPECT_EQ(forward.subject, QStringLiteral("WG: Zeichnung"));
    EXPECT_EQ(forward.fromAddress, QStringLiteral("chef@beispiel.de"));
    EXPECT_EQ(forward.messageId, QStringLiteral("<fw@b.de>"));
    EXPECT_EQ(forward.text, QStringLiteral("Anbei die Zeichnung."));
    // Stops the test if the list differs, since the next line reads the first element.
    ASSERT_EQ(names(forward), QStringList{QStringLiteral("4711.pdf")});
    EXPECT_EQ(forward.attachments[0].bytes, QByteArray("%PDF-1.7"));
    // The inner mail has no Content-Type at all and is read as plain text.
    EXPECT_EQ(
        parse("From: a@b.de\nContent-Type: message/rfc822\n\nFrom: c@d.de\n\nNur Text\n").text,
        QStringLiteral("Nur Text"));
}

// The attached mail holds what a rewrite would level out: three blanks after "From:", none after
// "Subject:", a header folded with a tab, blanks at a line end and no line break at the end.
TEST(ParseMail, AnAttachedMailKeepsItsBytesAsReceived) {
    // Written out again, a mail changes (line ends, blanks in headers): a signature over it
    // would no longer hold.
    const QByteArray attached = "From:   Kunde <kunde@beispiel.de>\r\nSubject:Zeichnung\r\n"
                                "DKIM-Signature: v=1; a=rsa-sha256;\r\n\tb=abc\r\n"
                                "Content-Type: text/plain\r\n\r\nText mit Leerzeichen  \r\n"
                                "zweite Zeile";
    // The CRLF in front of --o-- belongs to the boundary. The expected bytes therefore end with
    // "zweite Zeile"; one line break more or less would fail the comparison.
    const QByteArray message = "From: a@b.de\r\nSubject: Anhang\r\nMIME-Version: 1.0\r\n"
                               "Content-Type: multipart/mixed; boundary=\"o\"\r\n\r\n"
                               "--o\r\nContent-Type: text/plain\r\n\r\nSiehe Anhang\r\n"
                               "--o\r\nContent-Type: message/rfc822\r\n"
                               "Content-Disposition: attachment; filename=\"weiter.eml\"\r\n\r\n" +
                               attached + "\r\n--o--\r\n";
    const ParsedMail mail = parseMail(MimeMessage::parse(message));
    ASSERT_EQ(mail.attachments.size(), 1);
    EXPECT_EQ(mail.attachments[0].fileName, QStringLiteral("weiter.eml"));
    EXPECT_EQ(mail.attachments[0].mediaType, QStringLiteral("message/rfc822"));
    EXPECT_EQ(mail.attachments[0].bytes, attached);
}

// Here the attached mail ends with its own CRLF. In the first row nothing follows it, so this CRLF
// must stay; in the second another CRLF precedes --o-- and only that one is the boundary's. Both
// rows must give the same bytes.
TEST(ParseMail, AnAttachedMailAtTheEndOfAnUnclosedMultipartKeepsItsBytes) {
    const QByteArray attached = "From:   Kunde <kunde@beispiel.de>\r\nSubject:Zeichnung\r\n"
                                "DKIM-Signature: v=1; a=rsa-sha256;\r\n\tb=abc\r\n"
                                "Content-Type: text/plain\r\n\r\nText mit Leerzeichen  \r\n"
                                "zweite Zeile\r\n";
    // Ends with an opened --o line, so a row can continue directly with the headers of the next
    // part.
    const QByteArray head = "From: a@b.de\r\nSubject: Anhang\r\nMIME-Version: 1.0\r\n"
                            "Content-Type: multipart/mixed; boundary=\"o\"\r\n\r\n"
                            "--o\r\nContent-Type: text/plain\r\n\r\nSiehe Anhang\r\n--o\r\n";
    const QByteArray part = "Content-Type: message/rfc822\r\n"
                            "Content-Disposition: attachment; filename=\"weiter.eml\"\r\n\r\n";
    const struct {
        const char* what;
        QByteArray message;
    } cases[] = {
        // The mail ends with the attached one: no closing boundary follows it.
        {"unclosed multipart", head + part + attached},
        // An inner multipart without its closing boundary ends with the outer one's.
        {"unclosed inner multipart",
         head + "Content-Type: multipart/mixed; boundary=\"i\"\r\n\r\n--i\r\n" + part + attached +
             "\r\n--o--\r\n"},
    };
    for (const auto& c : cases) {
        const ParsedMail mail = parseMail(MimeMessage::parse(c.message));
        // Guards the access to the first element below. In a loop it also ends the whole test, so
        // later rows do not run after this failure.
        ASSERT_EQ(mail.attachments.size(), 1) << c.what;
        EXPECT_EQ(mail.attachments[0].fileName, QStringLiteral("weiter.eml")) << c.what;
        EXPECT_EQ(mail.attachments[0].bytes, attached) << c.what;
    }
}

// The limit cuts the list, not the count: 1003 attachments are found, 1000 are kept, and t1001 to
// t1003 are named in a note added to the text after a blank line. The numbers in it have German
// grouping, as in 1.003.
TEST(ParseMail, KeepsTheFirstThousandAttachmentsAndNamesTheOthers) {
    QList<QByteArray> parts{"Content-Type: text/plain\n\nAnbei die Teile."};
    // Each part holds a short content such as x1, because empty attachments are dropped and would
    // not count towards the limit.
    for (int i = 1; i <= 1003; ++i)
        parts.append("Content-Type: application/octet-stream\nContent-Disposition: attachment; "
                     "filename=\"t" +
                     QByteArray::number(i) + ".bin\"\n\nx" + QByteArray::number(i));
    const ParsedMail mail = parse(multipart("mixed", parts));
    ASSERT_EQ(mail.attachments.size(), 1000);
    EXPECT_EQ(mail.attachments.first().fileName, QStringLiteral("t1.bin"));
    EXPECT_EQ(mail.attachments.last().fileName, QStringLiteral("t1000.bin"));
    EXPECT_EQ(mail.text, QStringLiteral("Anbei die Teile.\n\nDiese Mail hat 1.003 Anhänge, "
                                        "übernommen sind die ersten 1.000. Nicht übernommen (sie "
                                        "liegen unverändert im Postfach): t1001.bin, t1002.bin, "
                                        "t1003.bin"));
}

// A mail of many parts, header lines or nested multiparts is not handed to GMime at all.
TEST(MimeBounds, AMailBeyondABoundIsNotReadAndSaysWhy) {
    // Builds count parts with neither headers nor content. The closing --b-- is no part: 25,000
    // opening lines plus this one still stay within the bound. The parameter can be replaced to
    // write the boundary in its split form, boundary*0=b.
    const auto empties = [](int count, const QByteArray& boundaryParameter = "boundary=b") {
        QByteArray mail =
            "From: a@b.de\r\nContent-Type: multipart/mixed; " + boundaryParameter + "\r\n\r\n";
        for (int i = 0; i < count; ++i)
            mail += "--b\r\n\r\n";
        return mail + "--b--\r\n";
    };
    // The loop starts at 1 because the From line is the first header line, so the mail has exactly
    // count of them.
    const auto headerLines = [](int count) {
        QByteArray mail = "From: a@b.de\r\n";
        for (int i = 1; i < count; ++i)
            mail += "X-a: b\r\n";
        return mail + "\r\nText\r\n";
    };
    // Every level declares its own boundary, n0, n1 and so on, opens it and never closes it. The
    // text sits below the deepest level and can only be found by going through all of them.
    const auto nested = [](int depth) {
        QByteArray mail = "From: a@b.de\r\n";
        for (int i = 0; i < depth; ++i)
            mail += "Content-Type: multipart/mixed; boundary=n" + QByteArray::number(i) +
                    "\r\n\r\n--n" + QByteArray::number(i) + "\r\n";
        return mail + "Content-Type: text/plain\r\n\r\nTief\r\n";
    };
    // 60,000 lines starting with -- are well above the 25,000 parts allowed, but the mail declares
    // no boundary, so none of them may count.
    const auto dashes = [](int count) {
        QByteArray mail = "From: a@b.de\r\nContent-Type: text/plain\r\n\r\n";
        for (int i = 0; i < count; ++i)
            mail += "-----\r\n";
        return mail;
    };
    const struct {
        const char* what;
        QByteArray mail;
        // The rows come in pairs, at the bound and one beyond it, so an off-by-one in either
        // direction fails. For MimeBound::none the note is not compared.
        MimeBound bound;
        const char* note;
    } cases[] = {
        {"25,000 parts", empties(25'000), MimeBound::none, ""},
        {"25,001 parts", empties(25'001), MimeBound::parts, "Sie hat mehr als 25.000 Teile."},
        {"boundary read roughly, every -- line counts", empties(25'001, "boundary*0=b"),
         MimeBound::parts, "Sie hat mehr als 25.000 Teile."},
        {"lines of dashes in a text are no parts", dashes(60'000), MimeBound::none, ""},
        {"100,000 header lines", headerLines(100'000), MimeBound::none, ""},
        {"100,001 header lines", headerLines(100'001), MimeBound::headerLines,
         "Sie hat mehr als 100.000 Kopfzeilen."},
        {"64 levels", nested(64), MimeBound::none, ""},
        {"65 levels", nested(65), MimeBound::nesting,
         "Ihre Teile sind mehr als 64 Ebenen tief ineinander verschachtelt."},
    };
    for (const auto& c : cases) {
        // Parsing a mail beyond a bound does not throw; the result carries the bound that was
        // exceeded and still knows the full size of the raw mail.
        const MimeMessage message = MimeMessage::parse(c.mail);
        EXPECT_EQ(message.exceeded(), c.bound) << c.what;
        EXPECT_EQ(message.isReadable(), c.bound == MimeBound::none) << c.what;
        EXPECT_EQ(message.rawSize(), c.mail.size()) << c.what;
        if (c.bound == MimeBound::none)
            continue;
        // A try block instead of EXPECT_THROW, because the note inside the exception is compared
        // too. ADD_FAILURE is reached only if parseMail returns.
        try {
            parseMail(message);
            ADD_FAILURE() << c.what << ": read";
        } catch (const MailParseException& e) {
            EXPECT_EQ(e.note(), QString::fromUtf8(c.note)) << c.what;
        }
    }
    // Below the bounds the mail reads as before.
    EXPECT_EQ(parseMail(MimeMessage::parse(nested(64))).text, QStringLiteral("Tief"));
}

// The memory of reading a mail grows with its size only: its bytes, its text, and nothing else
// of that order.
TEST(MimeBounds, ReadingALargeTextTakesLittleMoreThanTheMailAndItsText) {
    QByteArray mail = "From: a@b.de\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
    // The literal is split after \xbc because the c of "ck" is a hex digit and would become part
    // of the escape.
    const QByteArray line = "Bitte 25 St\xc3\xbc"
                            "ck Flansch nach Zeichnung 4711 fertigen.  \r\n";
    // 32 MiB, which sets the limit below to 2 * 32 + 64 = 128 MiB.
    constexpr qsizetype size = 32 * 1024 * 1024;
    // The loop overshoots size by less than one line, so this reservation is enough and the buffer
    // does not grow while it is filled.
    mail.reserve(size + line.size());
    while (mail.size() < size)
        mail += line;
    // Created only after the mail is complete, so that its 32 MiB are not part of the measured
    // growth.
    const testing::PeakMemory memory;
    // The mail is moved away here and must not be read afterwards; the limit is therefore computed
    // from size and not from mail.size().
    const ParsedMail parsed = parseMail(MimeMessage::parse(std::move(mail)));
    const qint64 peak = memory.peakGrowth();
    EXPECT_TRUE(parsed.text.startsWith(QStringLiteral("Bitte 25 Stück Flansch")));
    EXPECT_FALSE(parsed.text.contains(QLatin1Char('\r')));
    // Skips only the limit: the checks of the text above have run by then, even where the memory
    // cannot be measured.
    if (!memory.valid())
        GTEST_SKIP() << "the peak of the memory cannot be measured here";
    // The mail's bytes were there before; its text in UTF-16 is twice their size.
    EXPECT_LT(peak, 2 * size + 64LL * 1024 * 1024) << testing::PeakMemory::mib(peak) << " MiB";
}

TEST(ParseMail, OfAMailWhoseEndWasNotKeptOnlyWholePartsCount) {
    // The last part has no closing boundary, and each test value below is a prefix of this mail.
    // Only a boundary line after a part proves that the part is whole.
    const QByteArray whole =
        "From: a@b.de\r\nSubject: Gross\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"g\"\r\n\r\n"
        "--g\r\nContent-Type: text/plain\r\n\r\nAnbei.\r\n"
        "--g\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; "
        "filename=\"klein.pdf\"\r\n\r\n%PDF klein\r\n"
        "--g\r\nContent-Type: message/rfc822\r\nContent-Disposition: attachment; "
        "filename=\"alt.eml\"\r\n\r\nFrom: c@d.de\r\n\r\nalt\r\n"
        "--g\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; "
        "filename=\"gross.pdf\"\r\n\r\n%PDF gross, viel mehr als gehalten wird";
    // "viel" occurs only in the last PDF, so the kept bytes end after "%PDF gross, ". Headers,
    // file name and the start of gross.pdf are there, yet it must not be listed.
    const qsizetype kept = whole.indexOf("viel");
    // The second argument is the full size of the mail. It is larger than the bytes handed over,
    // which makes the message a cut one, and size() returns it.
    const MimeMessage cut = MimeMessage::parse(whole.left(kept), 500'000'000);
    ASSERT_TRUE(cut.isCut());
    EXPECT_EQ(cut.size(), 500'000'000);
    const ParsedMail mail = parseMail(cut);
    EXPECT_EQ(mail.subject, QStringLiteral("Gross"));
    EXPECT_EQ(mail.text, QStringLiteral("Anbei."));
    // The extra parentheses keep the comma inside the braces from splitting the macro arguments.
    EXPECT_EQ(names(mail), (QStringList{QStringLiteral("klein.pdf"), QStringLiteral("alt.eml")}));

    // Cut inside the text and inside an attached mail: neither is taken half.
    const ParsedMail early =
        parseMail(MimeMessage::parse(whole.left(whole.indexOf("nbei")), 1'000'000'000));
    // The cut leaves only the "A" of "Anbei."; the text stays empty instead of becoming "A", while
    // the complete headers of the mail still count.
    EXPECT_EQ(early.text, QString());
    EXPECT_EQ(early.subject, QStringLiteral("Gross"));
    // The headers of alt.eml are complete here and only its text is missing. It is dropped all the
    // same; klein.pdf stays because a boundary follows it.
    const ParsedMail inMail =
        parseMail(MimeMessage::parse(whole.left(whole.indexOf("alt\r")), 1'000'000'000));
    EXPECT_EQ(names(inMail), QStringList{QStringLiteral("klein.pdf")});
}

// Leading dots are removed first, then separators, reserved characters and control characters each
// become one underscore: "../../etc/passwd" loses its first two dots and gives "_.._etc_passwd".
// Dots further inside remain, as in "Maß 1.2.pdf". If nothing but dots or blanks was there, the
// name is "Anhang".
TEST(SafeAttachmentName, IsAFileNameNeverAPath) {
    const struct {
        QString name;
        QString safe;
    } cases[] = {
        {QStringLiteral("..\\evil:name?.pdf"), QStringLiteral("_evil_name_.pdf")},
        {QStringLiteral("../../etc/passwd"), QStringLiteral("_.._etc_passwd")},
        {QStringLiteral("..."), QStringLiteral("Anhang")},
        {QStringLiteral(".."), QStringLiteral("Anhang")},
        {QStringLiteral("  "), QStringLiteral("Anhang")},
        {QStringLiteral("a\x01"
                        "b\nc\u0085d\u007fe.pdf"),
         QStringLiteral("a_b_c_d_e.pdf")},
        {QStringLiteral("<Zeichnung>|\"A\"*.pdf"), QStringLiteral("_Zeichnung___A__.pdf")},
        {QStringLiteral("Maß 1.2.pdf"), QStringLiteral("Maß 1.2.pdf")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(safeAttachmentName(c.name), c.safe) << c.name.toStdString();
}

TEST(ParseMail, UnreadableMessageIsAnError) {
    // Empty input passes MimeMessage::parse without an exception; the error comes from parseMail.
    EXPECT_THROW(parseMail(MimeMessage::parse(QByteArray())), MailParseException);
    EXPECT_EQ(MimeMessage::parse(QByteArray()).rawSize(), 0);
}

} // namespace
} // namespace tervix
