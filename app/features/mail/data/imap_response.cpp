/*
 * Turns the bytes of one connection into complete responses and reads typed values out of them.
 * feed() fills either a text line or a literal; at each newline endLine() decides whether a
 * literal follows or the response is finished, and finished responses queue up until
 * takeResponse() removes them. The parse functions work on one finished response and keep no
 * state: the simple ones split its first piece, while parseFetch() sends a Cursor through pieces
 * and literals in turn and lets readValue() recurse into lists. A response of another type yields
 * nothing, a malformed one throws ImapProtocolError.
 */
#include "features/mail/data/imap_response.h"

#include <limits>

namespace tervix {

namespace {

// Each literal also costs its bookkeeping: counted against the text budget, so a flood of
// empty literals cannot grow the lists without bound.
constexpr qint64 kLiteralOverhead = 64;
// Lists nest at most this deep ("((((..." would otherwise recurse without end).
constexpr int kMaxDepth = 32;

// Being noreturn, this can end a branch in functions that must return a value.
[[noreturn]] void invalid() {
    throw ImapProtocolError(QStringLiteral("Das Postfach hat eine ungültige Antwort geschickt."));
}

// The text names 16 MiB outright, matching the default of maxTextBytes; changing that default
// means changing this text too.
[[noreturn]] void textTooLong() {
    throw ImapProtocolError(QStringLiteral(
        "Eine Antwort des Postfachs ist länger als erlaubt (höchstens 16 MiB Text)."));
}

// A size beyond what any count of bytes can be (it does not fit 62 bits) is no size.
constexpr qint64 kLargestLiteral = qint64(1) << 62;

// The size of a literal announced at the end of a line ("{123}" or "{123+}"), or nothing when
// the line announces none. digitsStart is set to where "{" begins.
std::optional<qint64> announcedLiteral(const QByteArray& line, qsizetype& braceAt) {
    if (!line.endsWith('}'))
        return std::nullopt;
    // The digits end up in [start, end). For "BODY[] {42}" end is 10, start is 8 and braceAt
    // becomes 7, so the caller can cut the line down to "BODY[] ".
    qsizetype end = line.size() - 1;
    if (end > 0 && line[end - 1] == '+')
        --end;
    qsizetype start = end;
    while (start > 0 && line[start - 1] >= '0' && line[start - 1] <= '9')
        --start;
    // Covers "{}" without digits and digits that no "{" precedes. Such a line is plain text that
    // happens to end in "}", not an error, and braceAt stays untouched.
    if (start == end || start == 0 || line[start - 1] != '{')
        return std::nullopt;
    // Checked digit by digit in 64 bits: a size that does not fit is no size.
    qint64 value = 0;
    for (qsizetype i = start; i < end; ++i) {
        const int digit = line[i] - '0';
        // Tested before multiplying, so value * 10 + digit never passes kLargestLiteral and cannot
        // overflow.
        if (value > (kLargestLiteral - digit) / 10)
            invalid();
        value = value * 10 + digit;
    }
    braceAt = start - 1;
    return value;
}

// Walks through the text and literals of one response.
class Cursor {
public:
    // Only a reference is kept, so the response must outlive the cursor. _piece indexes the text
    // pieces and, at the end of a piece, also the literal that follows it.
    explicit Cursor(const ImapResponse& response) : _r(response) {}

    bool atEnd() const {
        return _piece >= _r.pieces.size() - 1 && _pos >= _r.pieces.value(_piece).size();
    }
    // True when the current piece is used up and a literal follows.
    bool atLiteral() const {
        return _piece < _r.pieces.size() - 1 && _pos >= _r.pieces[_piece].size();
    }
    // '\0' stands for "no character here", but a NUL byte in the text looks the same; loops
    // therefore test atEnd() and atLiteral() themselves. advance() checks nothing and relies on
    // that.
    char peek() const { return atEnd() || atLiteral() ? '\0' : _r.pieces[_piece][_pos]; }
    void advance() { ++_pos; }
    void skipSpaces() {
        while (!atEnd() && !atLiteral() && peek() == ' ')
            ++_pos;
    }
    // Call only when atLiteral() is true. It steps over the literal to the start of the next
    // piece; announced may exceed the size of the returned bytes when the reader kept only the
    // start.
    QByteArray takeLiteral(qint64& announced) {
        QByteArray literal = _r.literals.value(_piece);
        announced = _r.literalSizes.value(_piece, literal.size());
        ++_piece;
        _pos = 0;
        return literal;
    }
    // The rest of the current piece (status texts never hold literals).
    QByteArray rest() {
        if (_piece >= _r.pieces.size())
            return {};
        const QByteArray text = _r.pieces[_piece].mid(_pos);
        _pos = _r.pieces[_piece].size();
        return text;
    }

private:
    const ImapResponse& _r;
    qsizetype _piece = 0;
    qsizetype _pos = 0;
};

// nil is a type of its own because an unquoted NIL means "no value", while the quoted string "NIL"
// is ordinary text.
struct Value {
    enum class Type { atom, string, nil, list };
    Type type = Type::atom;
    QByteArray text;
    QList<Value> items;
    qint64 announced = 0; // literals: the size the server announced
};

bool isAtomChar(char c) {
    // Without the cast, bytes from 0x80 up could be negative and fail the comparison; here they
    // count as atom characters. So does the backslash, which lets flags such as \Seen be read as
    // atoms.
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u != 0x7f && c != '(' && c != ')' && c != '{' && c != '"' && c != ']';
}

// An atom, with a bracketed section inside it kept whole ("BODY[HEADER.FIELDS (FROM)]<0>").
QByteArray readAtom(Cursor& cursor) {
    QByteArray atom;
    while (!cursor.atEnd() && !cursor.atLiteral()) {
        const char c = cursor.peek();
        if (c == '[') {
            // The first round takes the "[" itself, since only "]" stops the loop. Spaces and
            // parentheses inside the section would otherwise end the atom.
            while (!cursor.atEnd() && !cursor.atLiteral() && cursor.peek() != ']') {
                atom.append(cursor.peek());
                cursor.advance();
            }
            if (cursor.peek() != ']')
                invalid();
            atom.append(']');
            cursor.advance();
            continue;
        }
        if (!isAtomChar(c))
            break;
        atom.append(c);
        cursor.advance();
    }
    // An atom of no characters must throw: on a stray "]" or "{" nothing was consumed, and the
    // list loop in readValue() would otherwise go round forever.
    if (atom.isEmpty())
        invalid();
    return atom;
}

// Expects the cursor on the opening quote. A backslash makes the next character literal, so \"
// does not end the string. The closing quote must come within the same piece.
QByteArray readQuoted(Cursor& cursor) {
    cursor.advance(); // the opening quote
    QByteArray text;
    for (;;) {
        if (cursor.atEnd() || cursor.atLiteral())
            invalid();
        char c = cursor.peek();
        cursor.advance();
        if (c == '"')
            return text;
        if (c == '\\') {
            if (cursor.atEnd() || cursor.atLiteral())
                invalid();
            c = cursor.peek();
            cursor.advance();
        }
        text.append(c);
    }
}

// Each call either consumes input or throws. parseFetch() starts at depth 0 and every list level
// adds 1, so a value at depth 33 is refused.
Value readValue(Cursor& cursor, int depth) {
    if (depth > kMaxDepth)
        invalid();
    cursor.skipSpaces();
    // Must come before any peek(), which returns '\0' at a literal and would send it down the atom
    // path.
    if (cursor.atLiteral()) {
        Value literal{Value::Type::string, {}, {}};
        literal.text = cursor.takeLiteral(literal.announced);
        return literal;
    }
    if (cursor.atEnd())
        invalid();
    const char c = cursor.peek();
    if (c == '"')
        return Value{Value::Type::string, readQuoted(cursor), {}};
    if (c == '(') {
        cursor.advance();
        Value list{Value::Type::list, {}, {}};
        for (;;) {
            cursor.skipSpaces();
            if (!cursor.atLiteral() && cursor.peek() == ')') {
                cursor.advance();
                return list;
            }
            // The text ran out before the closing parenthesis.
            if (cursor.atEnd())
                invalid();
            list.items.append(readValue(cursor, depth + 1));
        }
    }
    const QByteArray atom = readAtom(cursor);
    if (atom.compare("NIL", Qt::CaseInsensitive) == 0)
        return Value{Value::Type::nil, {}, {}};
    return Value{Value::Type::atom, atom, {}};
}

// An unsigned 32-bit number of at least 1, or nothing.
std::optional<quint32> number32(QByteArrayView text) {
    // The largest 32-bit value, 4294967295, has ten digits. Ten digits always fit 64 bits, so the
    // loop needs no overflow check and the range is tested once at the end.
    if (text.isEmpty() || text.size() > 10)
        return std::nullopt;
    quint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + quint64(c - '0');
    }
    if (value == 0 || value > std::numeric_limits<quint32>::max())
        return std::nullopt;
    return quint32(value);
}

// Compares exact upper case; the caller converts the word first.
bool isStatusWord(const QByteArray& word) {
    return word == "OK" || word == "NO" || word == "BAD" || word == "BYE" || word == "PREAUTH";
}

} // namespace

ImapResponseReader::ImapResponseReader(ImapReaderLimits limits) : _limits(limits) {}

// data may hold part of a line or several responses at once. Whatever is unfinished stays in the
// members for the next call.
void ImapResponseReader::feed(QByteArrayView data) {
    while (!data.isEmpty()) {
        if (_literalRemaining > 0) {
            // With 10 bytes of a literal outstanding, 4 of them to keep, and 6 bytes in data, 4
            // are appended and 2 dropped; the last 4 are then dropped as they arrive.
            const qint64 take = std::min<qint64>(_literalRemaining, data.size());
            const qint64 keep = std::min(take, _literalKeep);
            if (keep > 0)
                _current.literals.last().append(data.first(keep));
            _literalKeep -= keep;
            _droppedBytes += take - keep;
            _literalRemaining -= take;
            data = data.sliced(take);
            continue;
        }
        const qsizetype newline = data.indexOf('\n');
        const qsizetype take = newline < 0 ? data.size() : newline + 1;
        // Checked before appending, so a line that never ends is stopped at the limit. _textBytes
        // covers the earlier lines of this response, _line the current one.
        if (_textBytes + _line.size() + take > _limits.maxTextBytes)
            textTooLong();
        _line.append(data.first(newline < 0 ? take : newline));
        data = data.sliced(take);
        if (newline >= 0)
            endLine();
    }
}

void ImapResponseReader::endLine() {
    // Removed here rather than in feed(), because "\r" and "\n" may arrive in different calls. A
    // bare "\n" ends a line too.
    if (_line.endsWith('\r'))
        _line.chop(1);
    _textBytes += _line.size();
    qsizetype braceAt = -1;
    const std::optional<qint64> literal = announcedLiteral(_line, braceAt);
    if (literal) {
        _textBytes += kLiteralOverhead;
        if (_textBytes > _limits.maxTextBytes)
            textTooLong();
        // A literal beyond what the response may still hold is kept only up to its start; the
        // rest is read past. The one whole literal a response may hold keeps the memory of the
        // response bounded, however much the server announces.
        const qint64 room = _limits.maxLiteralBytes - _literalBytes;
        // With the default limits, a first literal of 400 MiB keeps 8 MiB. With 298 MiB already
        // held, a 5 MiB literal keeps the remaining 2 MiB. Only kept bytes are added to
        // _literalBytes, so room never goes below zero.
        _literalKeep =
            *literal <= room ? *literal : std::min({*literal, room, _limits.keptOfLargeLiteral});
        _literalBytes += _literalKeep;
        _line.truncate(braceAt);
        _current.pieces.append(_line);
        _current.literals.append(QByteArray());
        _current.literalSizes.append(*literal);
        // The size was checked against the limit above; only now is memory taken for it.
        _current.literals.last().reserve(_literalKeep);
        // For a size of 0 feed() stays in line mode, and the empty array appended above is the
        // literal. Either way the next line continues this same response.
        _literalRemaining = *literal;
        _line.clear();
        return;
    }
    // Appended even when empty, so a finished response has exactly one piece more than literals,
    // which Cursor relies on.
    _current.pieces.append(_line);
    _line.clear();

    // The first piece says what kind of response this is.
    QByteArray& first = _current.pieces.first();
    if (first.startsWith("* ") || first == "*") {
        _current.kind = ImapResponse::Kind::untagged;
        first.remove(0, std::min<qsizetype>(2, first.size()));
    } else if (first.startsWith("+ ") || first == "+") {
        _current.kind = ImapResponse::Kind::continuation;
        first.remove(0, std::min<qsizetype>(2, first.size()));
    } else {
        const qsizetype space = first.indexOf(' ');
        // Refuses a line without a space and one that starts with a space: a tag must have at
        // least one character. "A1 OK done" gives the tag "A1" and leaves "OK done".
        if (space <= 0)
            invalid();
        _current.kind = ImapResponse::Kind::tagged;
        _current.tag = first.left(space);
        first.remove(0, space + 1);
    }
    _ready.push_back(std::move(_current));
    // The text and literal budgets apply per response, so they start again from zero here;
    // _droppedBytes runs on.
    _current = ImapResponse();
    _textBytes = 0;
    _literalBytes = 0;
}

// Counts bytes that have arrived, not memory reserved for a literal still under way.
qint64 ImapResponse::heldBytes() const {
    qint64 bytes = tag.size();
    for (const QByteArray& piece : pieces)
        bytes += piece.size();
    for (const QByteArray& literal : literals)
        bytes += literal.size() + kLiteralOverhead;
    return bytes;
}

qint64 ImapResponseReader::partialBytes() const {
    return _current.heldBytes() + _line.size();
}

// Call only when hasResponse() is true; front() on an empty deque is undefined. Responses come out
// in order of arrival.
ImapResponse ImapResponseReader::takeResponse() {
    ImapResponse response = std::move(_ready.front());
    _ready.pop_front();
    return response;
}

std::optional<ImapStatus> parseImapStatus(const ImapResponse& response) {
    if (response.kind == ImapResponse::Kind::continuation || response.pieces.isEmpty())
        return std::nullopt;
    const QByteArray& text = response.pieces.first();
    const qsizetype space = text.indexOf(' ');
    const QByteArray word = (space < 0 ? text : text.left(space)).toUpper();
    if (!isStatusWord(word)) {
        // A tagged response has to carry a status, whereas untagged data such as "5 EXISTS" is
        // simply something else.
        if (response.kind == ImapResponse::Kind::tagged)
            invalid();
        return std::nullopt;
    }
    ImapStatus status;
    status.status = word;
    QByteArray rest = space < 0 ? QByteArray() : text.mid(space + 1);
    if (rest.startsWith('[')) {
        const qsizetype close = rest.indexOf(']');
        if (close < 0)
            invalid();
        // "OK [UIDVALIDITY 7] done" gives the code "UIDVALIDITY 7" and the text "done".
        status.code = rest.mid(1, close - 1);
        rest = rest.mid(close + 1).trimmed();
    }
    status.text = QString::fromUtf8(rest).trimmed();
    return status;
}

std::optional<quint32> parseUidValidity(const ImapStatus& status) {
    const QList<QByteArray> words = status.code.split(' ');
    if (words.size() < 2 || words.first().toUpper() != "UIDVALIDITY")
        return std::nullopt;
    // A UIDVALIDITY of 0 is what a server without lasting UIDs says: no UIDVALIDITY.
    const QByteArray& digits = words.at(1);
    // number32() returns nothing both for zero and for junk, so zero is sorted out first. "0"
    // means no value, while "12x" or missing digits throw below.
    if (!digits.isEmpty() && digits.count('0') == digits.size() && digits.size() <= 10)
        return std::nullopt;
    const std::optional<quint32> value = number32(digits);
    if (!value)
        invalid();
    return value;
}

std::optional<QList<quint32>> parseSearch(const ImapResponse& response) {
    if (response.kind != ImapResponse::Kind::untagged || response.pieces.isEmpty())
        return std::nullopt;
    const QByteArray& text = response.pieces.first();
    const qsizetype space = text.indexOf(' ');
    if ((space < 0 ? text : text.left(space)).toUpper() != "SEARCH")
        return std::nullopt;
    QList<quint32> uids;
    // A search without hits is an empty list, distinct from the nothing returned for other
    // responses.
    if (space < 0)
        return uids;
    for (const QByteArray& word : text.mid(space + 1).split(' ')) {
        if (word.isEmpty())
            continue;
        // A server with CONDSTORE may close the list with "(MODSEQ n)".
        if (word.startsWith('('))
            break;
        // Zero is no valid UID, so it throws just as text would.
        const std::optional<quint32> uid = number32(word);
        if (!uid)
            invalid();
        uids.append(*uid);
    }
    return uids;
}

std::optional<ImapFetch> parseFetch(const ImapResponse& response) {
    if (response.kind != ImapResponse::Kind::untagged || response.pieces.isEmpty())
        return std::nullopt;
    const QByteArray& text = response.pieces.first();
    // Turns away data such as "FLAGS (...)" before the cursor functions, which throw on what they
    // cannot read. Once the word FETCH is found, anything malformed is an error.
    if (text.isEmpty() || text[0] < '0' || text[0] > '9')
        return std::nullopt;
    Cursor cursor(response);
    const QByteArray first = readAtom(cursor);
    const std::optional<quint32> sequence = number32(first);
    if (!sequence)
        return std::nullopt;
    cursor.skipSpaces();
    if (cursor.atEnd() || cursor.atLiteral())
        return std::nullopt;
    const QByteArray word = readAtom(cursor);
    if (word.compare("FETCH", Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const Value items = readValue(cursor, 0);
    // The list alternates names and values, as in (UID 7 BODY[] {42}), so an odd count is broken.
    // Items with other names are skipped together with their value, nested lists included.
    if (items.type != Value::Type::list || items.items.size() % 2 != 0)
        invalid();
    ImapFetch fetch;
    fetch.sequence = *sequence;
    for (qsizetype i = 0; i + 1 < items.items.size(); i += 2) {
        const Value& name = items.items[i];
        const Value& value = items.items[i + 1];
        if (name.type != Value::Type::atom)
            invalid();
        if (name.text.compare("UID", Qt::CaseInsensitive) == 0) {
            if (value.type != Value::Type::atom)
                invalid();
            fetch.uid = number32(value.text);
            if (!fetch.uid)
                invalid();
        } else if (name.text.compare("BODY[]", Qt::CaseInsensitive) == 0) {
            // Set before the value is looked at, so a NIL body still shows that the server
            // answered for BODY[]. Only the exact name matches; a section such as BODY[HEADER]
            // does not count.
            fetch.hasBody = true;
            if (value.type == Value::Type::string) {
                fetch.body = value.text;
                // A quoted string has announced 0, so its own length wins. A literal announced at
                // 400 MiB with 8 MiB kept reports 400 MiB.
                fetch.bodySize = std::max<qint64>(value.announced, value.text.size());
            } else if (value.type != Value::Type::nil) {
                invalid();
            }
        }
    }
    return fetch;
}

} // namespace tervix
