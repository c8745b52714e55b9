#pragma once

// Comparison keys of the archive: customers and parts are matched by these keys, never by the
// text as typed, so that case and stray blanks never create a second customer or part.

#include <QString>
#include <optional>

namespace tervix {

// The white space of regular expressions (\s): tab, line feed, vertical tab, form feed, carriage
// return, blank, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 and
// U+FEFF. U+0085 is not part of it.
bool isPatternWhiteSpace(char16_t c);

// The characters removed at both ends by trimming: the Unicode White_Space characters (which add
// U+0085 to the set above) and U+FEFF.
bool isTrimWhiteSpace(char16_t c);

// Removes isTrimWhiteSpace characters at both ends.
QString trimWhiteSpace(const QString& text);

// None stays none; otherwise trimmed, and an empty result becomes none.
std::optional<QString> cleanOptional(const std::optional<QString>& text);

// Full Unicode case mapping, independent of the locale (one character may become several, for
// example "ß" upper-cases to "SS", and a final Greek sigma lower-cases to "ς").
QString fullLowerCase(const QString& text);
QString fullUpperCase(const QString& text);

// The key of a customer or part name: trimmed, lower-cased, every run of white space one blank.
QString archiveKey(const QString& text);

// The key of a drawing number: upper-cased with every white-space character removed; none for
// none or an empty result. Dashes, dots and slashes stay significant.
std::optional<QString> drawingKey(const std::optional<QString>& text);

} // namespace tervix
