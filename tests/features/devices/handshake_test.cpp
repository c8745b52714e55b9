/*
 * Checks the first messages of a pairing or session: the QR text of an offer, the encoded
 * refusals, and how incoming greetings are read and judged. Frames are built with the same
 * ValueCodec that the code under test reads, so each case passes through real encoded bytes. The
 * greeting cases sit in one table whose order matters, because a later step picks a frame from it
 * by index. LinkException stands for a well-formed value of the wrong shape, LinkFormatError for
 * bytes that do not decode.
 */
#include "features/devices/link/handshake.h"
#include "features/devices/link/link_exception.h"
#include "link_value_printer.h"

#include <gtest/gtest.h>

using namespace tervix;

namespace {

// Goes through QString, so the value is of the text kind and not bytes; the checks tell the two
// apart.
LinkValue t(const char* value) {
    return LinkValue(QString::fromUtf8(value));
}

// Entries may be left out or given a wrong type on purpose, since nothing here validates them.
QByteArray greeting(std::initializer_list<LinkMap::Entry> entries) {
    return ValueCodec::encode(LinkValue(LinkMap(entries)));
}

} // namespace

TEST(PairingOfferTest, QrTextCarriesTheOfferAsOrderedJsonInBase64Url) {
    // The repeated byte 0xfb is chosen for its Base64 form: three of them give "+/v7" in the
    // standard alphabet and "-_v7" in the URL-safe one, so a mix-up of the alphabets shows.
    const PairingOffer offer{QStringLiteral("0190a3b2-7c4d-7e5f"),
                             QStringLiteral("Fräse-PC"),
                             {QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.5")},
                             47822,
                             QByteArray(32, '\xfb')};
    const QString qr = offer.toQr();
    ASSERT_TRUE(qr.startsWith(QStringLiteral("QUENLOR1:")));
    // The prefix "QUENLOR1:" is 9 characters long; the rest is the Base64 body.
    const QByteArray body = qr.mid(9).toLatin1();
    EXPECT_FALSE(body.contains('+') || body.contains('/'));
    const QByteArray json = QByteArray::fromBase64(body, QByteArray::Base64UrlEncoding);
    // Comparing the text rather than parsed JSON pins the key order and the unescaped "ä". The key
    // is Base64 inside JSON that is itself Base64: 32 bytes make ten groups "-_v7" and a last
    // group "-_s=" for the two bytes left over.
    EXPECT_EQ(QString::fromUtf8(json),
              QStringLiteral("{\"pc\":\"0190a3b2-7c4d-7e5f\",\"n\":\"Fräse-PC\","
                             "\"h\":[\"192.168.1.20\",\"10.0.0.5\"],\"p\":47822,"
                             "\"s\":\"-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_s=\"}"));
    EXPECT_EQ(QByteArray::fromBase64("-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_s=",
                                     QByteArray::Base64UrlEncoding),
              offer.s);
}

TEST(HandshakeTest, RefusalNamesTheCodeAndOnRequestTheVersion) {
    // Whole maps are compared, so a refusal without a version argument must not carry an empty
    // "version" entry either.
    EXPECT_TRUE(ValueCodec::decode(refusal(QStringLiteral("wrong_pc"))) ==
                LinkValue(LinkMap{{QStringLiteral("t"), t("error")},
                                  {QStringLiteral("code"), t("wrong_pc")}}));
    EXPECT_TRUE(ValueCodec::decode(refusal(QStringLiteral("version"), QStringLiteral("1.2.3"))) ==
                LinkValue(LinkMap{{QStringLiteral("t"), t("error")},
                                  {QStringLiteral("code"), t("version")},
                                  {QStringLiteral("version"), t("1.2.3")}}));
}

TEST(HandshakeTest, PlainFramesMustHoldAMap) {
    try {
        // An empty list decodes without trouble but is no map, so this reaches the shape check and
        // not the codec's own error.
        readPlain(ValueCodec::encode(LinkValue(LinkList{})));
        ADD_FAILURE();
    } catch (const LinkException& error) {
        EXPECT_EQ(error.code(), QStringLiteral("protocol"));
    }
    // The length is given because the data holds a zero byte, at which a plain C string would end.
    EXPECT_THROW(readPlain(QByteArray("\x08\x00", 2)), LinkFormatError);
}

TEST(HandshakeTest, GreetingsAreCheckedInOrder) {
    using Outcome = GreetingCheck::Outcome;
    const LinkValue nonce(QByteArray("nonce"));
    struct Case {
        const char* name;
        QByteArray frame;
        Outcome outcome;
        const char* code;
    };
    // The first frame has both a wrong version and a wrong PC and expects "version", which fixes
    // the order of the two checks. Wrong types and an unknown "t" come with matching version and
    // PC, so they get past both refusals and end in a silent drop.
    const std::vector<Case> cases = {
        {"andere Version, auch falscher PC",
         greeting({{"version", t("1.2.4")},
                   {"pc", t("fremd")},
                   {"t", t("pair")},
                   {"device", t("Handy")},
                   {"nonce", nonce}}),
         Outcome::refuse, "version"},
        {"keine Version", greeting({{"pc", t("pc-1")}}), Outcome::refuse, "version"},
        {"falscher PC",
         greeting({{"version", t("1.2.3")},
                   {"pc", t("fremd")},
                   {"t", t("hello")},
                   {"device", t("d")},
                   {"nonce", nonce}}),
         Outcome::refuse, "wrong_pc"},
        {"Nonce als Zahlenliste",
         greeting({{"version", t("1.2.3")},
                   {"pc", t("pc-1")},
                   {"t", t("hello")},
                   {"device", t("d")},
                   {"nonce", LinkValue(LinkList{LinkValue(1), LinkValue(2)})}}),
         Outcome::drop, ""},
        {"Gerät keine Zeichenkette",
         greeting({{"version", t("1.2.3")},
                   {"pc", t("pc-1")},
                   {"t", t("hello")},
                   {"device", LinkValue(5)},
                   {"nonce", nonce}}),
         Outcome::drop, ""},
        {"unbekanntes t",
         greeting({{"version", t("1.2.3")},
                   {"pc", t("pc-1")},
                   {"t", t("hallo")},
                   {"device", t("d")},
                   {"nonce", nonce}}),
         Outcome::drop, ""},
        {"pair",
         greeting({{"version", t("1.2.3")},
                   {"pc", t("pc-1")},
                   {"t", t("pair")},
                   {"device", t("Pixel von Jana")},
                   {"nonce", nonce}}),
         Outcome::pair, ""},
        {"hello",
         greeting({{"version", t("1.2.3")},
                   {"pc", t("pc-1")},
                   {"t", t("hello")},
                   {"device", t("id-7")},
                   {"nonce", nonce}}),
         Outcome::hello, ""},
    };
    for (const Case& c : cases) {
        const GreetingCheck check =
            checkGreeting(c.frame, QStringLiteral("1.2.3"), QStringLiteral("pc-1"));
        EXPECT_EQ(check.outcome, c.outcome) << c.name;
        // Outcomes other than refuse expect an empty code, so a drop must not name a reason.
        EXPECT_EQ(check.refusalCode, QString::fromUtf8(c.code)) << c.name;
    }
    // Index 6 is the "pair" case; a case inserted before it shifts the index and breaks the two
    // checks below.
    const GreetingCheck pair =
        checkGreeting(cases[6].frame, QStringLiteral("1.2.3"), QStringLiteral("pc-1"));
    EXPECT_EQ(pair.device, QStringLiteral("Pixel von Jana"));
    EXPECT_EQ(pair.phoneNonce, QByteArray("nonce"));
}

TEST(HandshakeTest, ReadyIsAMapWithTReady) {
    // Further entries beside "t" do not matter, but the value is case-sensitive and a bare text
    // "ready" is not enough.
    EXPECT_TRUE(isReady(LinkValue(
        LinkMap{{QStringLiteral("t"), t("ready")}, {QStringLiteral("x"), LinkValue(1)}})));
    EXPECT_FALSE(isReady(LinkValue(LinkMap{{QStringLiteral("t"), t("Ready")}})));
    EXPECT_FALSE(isReady(t("ready")));
}
