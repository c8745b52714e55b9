#include "features/mail/domain/html_text.h"

#include <QHash>
#include <QStringView>
#include <array>
#include <optional>

namespace tervix {

namespace {

// A line end, and the mark that stands for a paragraph break until the breaks are folded.
constexpr QChar kLineEnd = QLatin1Char('\n');
constexpr QChar kParagraph = QChar(0x0001);

bool isWordChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
           u == u'_';
}

bool isSpace(QChar c) {
    return c.isSpace();
}

char16_t lowerAscii(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}

// True when text at pos starts with word (lower-case ASCII), letter case ignored.
bool startsWithNoCase(QStringView text, qsizetype pos, QStringView word) {
    if (pos + word.size() > text.size())
        return false;
    for (qsizetype i = 0; i < word.size(); ++i) {
        if (lowerAscii(text[pos + i].unicode()) != word[i].unicode())
            return false;
    }
    return true;
}

// The length of the run of word characters starting at pos.
qsizetype wordLength(QStringView text, qsizetype pos) {
    qsizetype p = pos;
    while (p < text.size() && isWordChar(text[p]))
        ++p;
    return p - pos;
}

// Finds the first '>' at or after a position. A '>' found from p is also the first one from
// any later position up to it, and none found from p means none from anywhere later: so a run
// of tags that never close costs one scan, not one per tag.
class CloseFinder {
public:
    explicit CloseFinder(QStringView text) : _text(text) {}
    qsizetype next(qsizetype from) {
        if (_from < 0 || from < _from || (_found >= 0 && from > _found)) {
            _from = from;
            _found = _text.indexOf(QLatin1Char('>'), from);
        }
        return _found;
    }

private:
    QStringView _text;
    qsizetype _from = -1;
    qsizetype _found = -1;
};

// "<!-- ... -->" with everything inside. Without a closing "-->" after the first opening, no
// later opening has one either.
QString removeComments(QStringView text) {
    QString out;
    out.reserve(text.size());
    qsizetype pos = 0;
    for (;;) {
        const qsizetype open = text.indexOf(u"<!--", pos);
        if (open < 0)
            break;
        const qsizetype close = text.indexOf(u"-->", open + 4);
        if (close < 0)
            break;
        out.append(text.mid(pos, open - pos));
        pos = close + 3;
    }
    out.append(text.mid(pos));
    return out;
}

// The end (one past) of "</name\s*>" found first at or after from, or -1.
qsizetype findClosing(QStringView text, qsizetype from, QStringView name) {
    for (qsizetype at = text.indexOf(u"</", from); at >= 0; at = text.indexOf(u"</", at + 1)) {
        qsizetype p = at + 2;
        if (!startsWithNoCase(text, p, name))
            continue;
        p += name.size();
        while (p < text.size() && isSpace(text[p]))
            ++p;
        if (p < text.size() && text[p] == QLatin1Char('>'))
            return p + 1;
    }
    return -1;
}

// head, style, script and title elements with their content: the opening tag, then the first
// closing tag of the same name. Once no closing tag of a name follows some position, none
// follows any later one, so each name is searched to the end at most once.
QString removeElements(QStringView text) {
    static const std::array<QStringView, 4> names = {u"head", u"style", u"script", u"title"};
    std::array<qsizetype, 4> noClosingFrom = {-1, -1, -1, -1};
    CloseFinder closes(text);
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    qsizetype pos = text.indexOf(QLatin1Char('<'));
    while (pos >= 0) {
        qsizetype matchEnd = -1;
        for (size_t n = 0; n < names.size(); ++n) {
            const QStringView name = names[n];
            if (!startsWithNoCase(text, pos + 1, name))
                continue;
            const qsizetype afterName = pos + 1 + name.size();
            if (afterName < text.size() && isWordChar(text[afterName]))
                break;
            const qsizetype tagEnd = closes.next(afterName);
            if (tagEnd < 0)
                break;
            if (noClosingFrom[n] >= 0 && tagEnd + 1 >= noClosingFrom[n])
                break;
            matchEnd = findClosing(text, tagEnd + 1, name);
            if (matchEnd < 0)
                noClosingFrom[n] = tagEnd + 1;
            break;
        }
        if (matchEnd < 0) {
            pos = text.indexOf(QLatin1Char('<'), pos + 1);
            continue;
        }
        out.append(text.mid(copied, pos - copied));
        copied = matchEnd;
        pos = text.indexOf(QLatin1Char('<'), matchEnd);
    }
    out.append(text.mid(copied));
    return out;
}

QString collapseSpace(QStringView text) {
    QString out;
    out.reserve(text.size());
    bool inSpace = false;
    for (const QChar c : text) {
        if (isSpace(c)) {
            if (!inSpace)
                out.append(QLatin1Char(' '));
            inSpace = true;
        } else {
            out.append(c);
            inSpace = false;
        }
    }
    return out;
}

// Decides whether a tag starts at pos (text[pos] is '<') and what it becomes; gives the end of
// the tag (one past '>') and the replacement, or nothing when the tag is left for later steps.
struct TagRule {
    qsizetype end = -1;
    QStringView replacement;
};

// One pass over the text for a rule that sees every '<'. A tag whose end is not found means no
// later tag of that form can end either, when the form ends at the first '>'.
template <typename Rule> QString replaceTags(QStringView text, Rule rule) {
    CloseFinder closes(text);
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    qsizetype pos = text.indexOf(QLatin1Char('<'));
    while (pos >= 0) {
        const TagRule found = rule(text, pos, closes);
        if (found.end < 0) {
            pos = text.indexOf(QLatin1Char('<'), pos + 1);
            continue;
        }
        out.append(text.mid(copied, pos - copied));
        out.append(found.replacement);
        copied = found.end;
        pos = text.indexOf(QLatin1Char('<'), found.end);
    }
    out.append(text.mid(copied));
    return out;
}

// "<name\b[^>]*>" (or "</name...>" when closing tags count): the end of the tag when the tag
// name at pos is exactly one of names.
template <size_t N>
qsizetype namedTagEnd(QStringView text, qsizetype pos, bool closingAllowed,
                      const std::array<QStringView, N>& names, CloseFinder& closes) {
    qsizetype p = pos + 1;
    if (closingAllowed && p < text.size() && text[p] == QLatin1Char('/'))
        ++p;
    const qsizetype length = wordLength(text, p);
    bool known = false;
    for (const QStringView name : names)
        known = known || (name.size() == length && startsWithNoCase(text, p, name));
    if (!known)
        return -1;
    const qsizetype close = closes.next(p + length);
    return close < 0 ? -1 : close + 1;
}

// Folds each run of blanks and tabs, one line end or paragraph mark, and then any white space
// and paragraph marks into one line end, or two when the run holds a paragraph mark.
QString foldBreaks(QStringView text) {
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        qsizetype j = i;
        while (j < n && (text[j] == QLatin1Char(' ') || text[j] == QLatin1Char('\t')))
            ++j;
        if (j >= n || (text[j] != kLineEnd && text[j] != kParagraph)) {
            // No break follows: the blanks stay, and so does the next character.
            out.append(text.mid(i, j - i));
            if (j < n)
                out.append(text[j]);
            i = j + 1;
            continue;
        }
        bool paragraph = text[j] == kParagraph;
        ++j;
        while (j < n && (isSpace(text[j]) || text[j] == kParagraph)) {
            paragraph = paragraph || text[j] == kParagraph;
            ++j;
        }
        out.append(paragraph ? QStringLiteral("\n\n") : QStringLiteral("\n"));
        i = j;
    }
    return out;
}

QString trimLines(QStringView text) {
    QString out;
    out.reserve(text.size());
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = text.indexOf(kLineEnd, start);
        const QStringView line = text.mid(start, end < 0 ? -1 : end - start);
        out.append(line.trimmed());
        if (end < 0)
            break;
        out.append(kLineEnd);
        start = end + 1;
    }
    return out;
}

QString limitEmptyLines(QStringView text) {
    QString out;
    out.reserve(text.size());
    qsizetype run = 0;
    for (const QChar c : text) {
        if (c == kLineEnd) {
            if (++run <= 2)
                out.append(c);
        } else {
            run = 0;
            out.append(c);
        }
    }
    return out.trimmed();
}

const QHash<QString, QString>& namedEntities() {
    static const QHash<QString, QString> table = {
        {QStringLiteral("nbsp"), QStringLiteral(" ")},
        {QStringLiteral("amp"), QStringLiteral("&")},
        {QStringLiteral("lt"), QStringLiteral("<")},
        {QStringLiteral("gt"), QStringLiteral(">")},
        {QStringLiteral("quot"), QStringLiteral("\"")},
        {QStringLiteral("apos"), QStringLiteral("'")},
        {QStringLiteral("auml"), QStringLiteral("ä")},
        {QStringLiteral("ouml"), QStringLiteral("ö")},
        {QStringLiteral("uuml"), QStringLiteral("ü")},
        {QStringLiteral("Auml"), QStringLiteral("Ä")},
        {QStringLiteral("Ouml"), QStringLiteral("Ö")},
        {QStringLiteral("Uuml"), QStringLiteral("Ü")},
        {QStringLiteral("szlig"), QStringLiteral("ß")},
        {QStringLiteral("euro"), QStringLiteral("€")},
        {QStringLiteral("ndash"), QStringLiteral("–")},
        {QStringLiteral("mdash"), QStringLiteral("—")},
        {QStringLiteral("bdquo"), QStringLiteral("„")},
        {QStringLiteral("ldquo"), QStringLiteral("“")},
        {QStringLiteral("rdquo"), QStringLiteral("”")},
        {QStringLiteral("lsquo"), QStringLiteral("‘")},
        {QStringLiteral("rsquo"), QStringLiteral("’")},
        {QStringLiteral("hellip"), QStringLiteral("…")},
        {QStringLiteral("deg"), QStringLiteral("°")},
        {QStringLiteral("plusmn"), QStringLiteral("±")},
        {QStringLiteral("times"), QStringLiteral("×")},
        {QStringLiteral("Oslash"), QStringLiteral("Ø")},
        {QStringLiteral("oslash"), QStringLiteral("ø")},
        {QStringLiteral("shy"), QString()},
        {QStringLiteral("copy"), QStringLiteral("©")},
        {QStringLiteral("reg"), QStringLiteral("®")},
    };
    return table;
}

int digitValue(QChar c, int base) {
    const char16_t u = c.unicode();
    int v = -1;
    if (u >= u'0' && u <= u'9')
        v = u - u'0';
    else if (u >= u'a' && u <= u'f')
        v = u - u'a' + 10;
    else if (u >= u'A' && u <= u'F')
        v = u - u'A' + 10;
    return v < base ? v : -1;
}

// The replacement of the reference that starts with '&' at pos, and its end; nothing when the
// text there is no reference or one that stays as written.
std::optional<std::pair<QString, qsizetype>> referenceAt(QStringView text, qsizetype pos) {
    qsizetype p = pos + 1;
    const qsizetype n = text.size();
    if (p < n && text[p] == QLatin1Char('#')) {
        ++p;
        int base = 10;
        if (p < n && text[p] == QLatin1Char('x')) {
            base = 16;
            ++p;
        }
        const qsizetype digits = p;
        // Past U+10FFFF no character can follow (and the number may not even fit): such a
        // reference stays as written. The digits are still scanned to find where it ends.
        quint64 value = 0;
        bool tooLarge = false;
        while (p < n && digitValue(text[p], base) >= 0) {
            if (!tooLarge) {
                value = value * quint64(base) + quint64(digitValue(text[p], base));
                tooLarge = value > 0x10FFFF;
            }
            ++p;
        }
        if (p == digits || p >= n || text[p] != QLatin1Char(';'))
            return std::nullopt;
        const qsizetype end = p + 1;
        if (value == 160)
            return std::make_pair(QStringLiteral(" "), end);
        if (tooLarge)
            return std::nullopt;
        // NUL and lone surrogate halves are no characters; they would break the text.
        if (value == 0 || (value >= 0xD800 && value <= 0xDFFF))
            return std::make_pair(QString(QChar::ReplacementCharacter), end);
        const char32_t code = char32_t(value);
        return std::make_pair(QString::fromUcs4(&code, 1), end);
    }
    const qsizetype start = p;
    while (p < n && isWordChar(text[p]) && text[p] != QLatin1Char('_') &&
           !(text[p] >= QLatin1Char('0') && text[p] <= QLatin1Char('9')))
        ++p;
    if (p == start || p >= n || text[p] != QLatin1Char(';'))
        return std::nullopt;
    const auto found = namedEntities().constFind(text.mid(start, p - start).toString());
    if (found == namedEntities().constEnd())
        return std::nullopt;
    return std::make_pair(*found, p + 1);
}

} // namespace

QString decodeHtmlEntities(const QString& text) {
    const QStringView view(text);
    qsizetype pos = view.indexOf(QLatin1Char('&'));
    if (pos < 0)
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    while (pos >= 0) {
        const auto reference = referenceAt(view, pos);
        if (!reference) {
            pos = view.indexOf(QLatin1Char('&'), pos + 1);
            continue;
        }
        out.append(view.mid(copied, pos - copied));
        out.append(reference->first);
        copied = reference->second;
        pos = view.indexOf(QLatin1Char('&'), copied);
    }
    out.append(view.mid(copied));
    return out;
}

QString htmlToText(const QString& html) {
    static const std::array<QStringView, 3> blockNames = {u"div", u"tr", u"li"};
    static const std::array<QStringView, 13> paragraphNames = {
        u"p",  u"table", u"ul", u"ol",         u"h1",      u"h2",     u"h3",
        u"h4", u"h5",    u"h6", u"blockquote", u"section", u"article"};

    QString text = removeComments(html);
    text = removeElements(text);
    text = collapseSpace(text);
    text = replaceTags(text, [](QStringView t, qsizetype pos, CloseFinder&) -> TagRule {
        // <br>, <br/>, <br />
        if (!startsWithNoCase(t, pos + 1, u"br"))
            return {};
        qsizetype p = pos + 3;
        while (p < t.size() && isSpace(t[p]))
            ++p;
        if (p < t.size() && t[p] == QLatin1Char('/'))
            ++p;
        if (p < t.size() && t[p] == QLatin1Char('>'))
            return {p + 1, u"\n"};
        return {};
    });
    text = replaceTags(text, [](QStringView t, qsizetype pos, CloseFinder& closes) -> TagRule {
        static const std::array<QStringView, 1> li = {u"li"};
        return {namedTagEnd(t, pos, false, li, closes), u"\n- "};
    });
    text = replaceTags(text, [](QStringView t, qsizetype pos, CloseFinder&) -> TagRule {
        // </td>, </th>
        if (!startsWithNoCase(t, pos + 1, u"/t"))
            return {};
        const char16_t kind = lowerAscii(pos + 3 < t.size() ? t[pos + 3].unicode() : u'\0');
        if (kind != u'd' && kind != u'h')
            return {};
        qsizetype p = pos + 4;
        while (p < t.size() && isSpace(t[p]))
            ++p;
        if (p < t.size() && t[p] == QLatin1Char('>'))
            return {p + 1, u" "};
        return {};
    });
    text = replaceTags(text, [](QStringView t, qsizetype pos, CloseFinder& closes) -> TagRule {
        return {namedTagEnd(t, pos, true, blockNames, closes), u"\n"};
    });
    text = replaceTags(text, [](QStringView t, qsizetype pos, CloseFinder& closes) -> TagRule {
        return {namedTagEnd(t, pos, true, paragraphNames, closes), QStringView(&kParagraph, 1)};
    });
    text = replaceTags(text, [](QStringView t, qsizetype pos, CloseFinder& closes) -> TagRule {
        // Any other tag: at least one character before the first '>'.
        if (pos + 1 >= t.size() || t[pos + 1] == QLatin1Char('>'))
            return {};
        const qsizetype close = closes.next(pos + 1);
        return {close < 0 ? -1 : close + 1, u""};
    });
    text = foldBreaks(text);
    text = decodeHtmlEntities(text);
    text = trimLines(text);
    return limitEmptyLines(text);
}

} // namespace tervix
