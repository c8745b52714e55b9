/*
 * Cleans typed text and turns it into the keys by which names and drawing numbers are compared.
 * Case mapping takes a short way for pure ASCII and goes through ICU for the rest. Two sets of
 * white space are in play: trimming also removes U+0085 at the ends, while joining or removing
 * white space inside a text uses the narrower pattern set.
 */
#include "features/archive/domain/archive_keys.h"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

namespace tervix {

namespace {

bool isAscii(const QString& text) {
    for (QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

// ICU works on UTF-16 like QString; the root locale gives the locale-independent full mapping.
template <typename Convert> QString convertCase(const QString& text, Convert convert) {
    if (text.isEmpty())
        return text;
    const auto* source = reinterpret_cast<const UChar*>(text.utf16());
    const int32_t length = static_cast<int32_t>(text.size());
    // Eight spare units usually absorb the growth: "Straße" has 6 units, gets 14 and needs 7 as
    // "STRASSE".
    QString result(text.size() + 8, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = convert(reinterpret_cast<UChar*>(result.data()),
                             static_cast<int32_t>(result.size()), source, length, "", &status);
    // ICU reports the full length it needs, so the second call fits. The status must be reset
    // first, since ICU functions return at once when it already holds a failure. A buffer without
    // room for a terminator only gives a warning.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        result = QString(needed, Qt::Uninitialized);
        status = U_ZERO_ERROR;
        needed = convert(reinterpret_cast<UChar*>(result.data()),
                         static_cast<int32_t>(result.size()), source, length, "", &status);
    }
    if (U_FAILURE(status))
        return text; // only on allocation failure; unchanged text is the safest key then
    // Cuts the spare units that were never written.
    result.resize(needed);
    return result;
}

} // namespace

bool isPatternWhiteSpace(char16_t c) {
    switch (c) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

bool isTrimWhiteSpace(char16_t c) {
    return c == 0x0085 || isPatternWhiteSpace(c);
}

QString trimWhiteSpace(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimWhiteSpace(text.at(begin).unicode()))
        ++begin;
    while (end > begin && isTrimWhiteSpace(text.at(end - 1).unicode()))
        --end;
    if (begin == 0 && end == text.size())
        return text;
    return text.mid(begin, end - begin);
}

std::optional<QString> cleanOptional(const std::optional<QString>& text) {
    if (!text)
        return std::nullopt;
    QString trimmed = trimWhiteSpace(*text);
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

QString fullLowerCase(const QString& text) {
    // For ASCII the simple mapping gives the same result as the full one, so ICU is not needed.
    if (isAscii(text))
        return text.toLower();
    return convertCase(text, u_strToLower);
}

QString fullUpperCase(const QString& text) {
    if (isAscii(text))
        return text.toUpper();
    return convertCase(text, u_strToUpper);
}

QString archiveKey(const QString& text) {
    // Trimming first means the key has no blank at either end: " Weber\t GmbH " becomes "weber
    // gmbh".
    const QString lower = fullLowerCase(trimWhiteSpace(text));
    QString key;
    key.reserve(lower.size());
    bool inRun = false;
    for (QChar c : lower) {
        if (isPatternWhiteSpace(c.unicode())) {
            if (!inRun)
                key.append(QLatin1Char(' '));
            inRun = true;
        } else {
            key.append(c);
            inRun = false;
        }
    }
    return key;
}

std::optional<QString> drawingKey(const std::optional<QString>& text) {
    if (!text)
        return std::nullopt;
    // No trimming is needed, as the loop drops pattern white space everywhere: "ab 12-3" becomes
    // "AB12-3".
    const QString upper = fullUpperCase(*text);
    QString key;
    key.reserve(upper.size());
    for (QChar c : upper) {
        if (!isPatternWhiteSpace(c.unicode()))
            key.append(c);
    }
    if (key.isEmpty())
        return std::nullopt;
    return key;
}

} // namespace tervix
