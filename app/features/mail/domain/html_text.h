#pragma once

// Readable plain text from the HTML part of a mail: paragraphs become empty lines, list items
// dashes, table cells blanks; tags disappear and character references are decoded last, so an
// encoded tag in the text stays visible text.
//
// Every step scans the text once: hostile HTML (thousands of unclosed comments or style tags)
// costs time in proportion to its length, never more.

#include <QString>

namespace tervix {

QString htmlToText(const QString& html);

// Replaces the character references "&#x41;", "&#65;" and the named ones the mails of the shop
// use ("&auml;", "&nbsp;", ...). A number that is 0 or a surrogate becomes U+FFFD, one above
// U+10FFFF stays as written, and so does an unknown name. 160 and "&nbsp;" become a plain blank.
QString decodeHtmlEntities(const QString& text);

} // namespace tervix
