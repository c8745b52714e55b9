#pragma once

// Reading what an IMAP server sends: the reader cuts the byte stream into responses (lines and
// the literals inside them), the parse functions read the few responses the client needs.
//
// Everything the server says is outside input: every size is checked in 64 bits against the
// limits before memory is taken for it, and anything the client cannot read is an
// ImapProtocolError, never a crash.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <deque>
#include <optional>
#include <stdexcept>

namespace tervix {

// The server broke the protocol or a limit. The message is German.
class ImapProtocolError : public std::runtime_error {
public:
    explicit ImapProtocolError(const QString& message)
        : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

struct ImapReaderLimits {
    // The text of one response outside its literals (a search result of about 1.5 million UIDs).
    qint64 maxTextBytes = 16 * 1024 * 1024;
    // All literals of one response together: the largest message the program takes whole. A
    // mail with a 200 MiB attachment is about 274 MiB in Base64.
    qint64 maxLiteralBytes = 300 * 1024 * 1024;
    // Of a literal beyond that, only its start is kept (a mail's headers, its text and the small
    // parts before the large one); the rest is read past as it comes and never held.
    qint64 keptOfLargeLiteral = 8 * 1024 * 1024;
};

struct ImapResponse {
    enum class Kind { untagged, tagged, continuation };
    Kind kind = Kind::untagged;
    QByteArray tag; // tagged responses only
    // The text after "* ", "+ " or "<tag> ", in pieces: literal i stands between piece i and
    // piece i + 1 (the "{n}" that announced it is not part of the piece).
    QList<QByteArray> pieces;
    QList<QByteArray> literals;
    // The size the server announced for each literal; larger than the literal's bytes when only
    // its start was kept.
    QList<qint64> literalSizes;
    // What the response holds in memory (its texts, its literals and their bookkeeping).
    qint64 heldBytes() const;
};

class ImapResponseReader {
public:
    explicit ImapResponseReader(ImapReaderLimits limits = {});

    // Takes the next bytes from the server. Throws ImapProtocolError when a line or a literal
    // breaks a limit; the reader is unusable afterwards.
    void feed(QByteArrayView data);
    bool hasResponse() const { return !_ready.empty(); }
    ImapResponse takeResponse();
    // True while a literal is being received (the server is sending a message body).
    bool inLiteral() const { return _literalRemaining > 0; }
    // Bytes of literals read past without being kept, since the reader was made.
    qint64 droppedBytes() const { return _droppedBytes; }
    // What the response being read holds so far.
    qint64 partialBytes() const;

private:
    void endLine();

    ImapReaderLimits _limits;
    std::deque<ImapResponse> _ready;
    ImapResponse _current;
    QByteArray _line;
    qint64 _textBytes = 0;
    qint64 _literalBytes = 0;
    qint64 _literalRemaining = 0;
    qint64 _literalKeep = 0;
    qint64 _droppedBytes = 0;
};

// A status response: "OK", "NO", "BAD", "BYE" or "PREAUTH", its response code (the text inside
// "[...]", without the brackets) and its human-readable text.
struct ImapStatus {
    QByteArray status;
    QByteArray code;
    QString text;
};

// The status of a tagged response, or of an untagged one that is a status response; nothing
// for other untagged data.
std::optional<ImapStatus> parseImapStatus(const ImapResponse& response);
// The UIDVALIDITY of a response code "UIDVALIDITY <n>"; nothing for any other code and for 0
// (no lasting UIDs).
std::optional<quint32> parseUidValidity(const ImapStatus& status);
// The UIDs of an untagged "SEARCH" response in server order; nothing for other responses.
std::optional<QList<quint32>> parseSearch(const ImapResponse& response);

// One untagged "FETCH" response.
struct ImapFetch {
    quint32 sequence = 0;
    std::optional<quint32> uid;
    bool hasBody = false;           // the response names BODY[]
    std::optional<QByteArray> body; // nothing when the server answered BODY[] with NIL
    // The size the server announced for the body; above body->size() when only its start was
    // kept (a message larger than the reader takes whole).
    qint64 bodySize = 0;
};
// Nothing for responses that are not FETCH.
std::optional<ImapFetch> parseFetch(const ImapResponse& response);

} // namespace tervix
