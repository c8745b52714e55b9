#pragma once

// A line of parts joined by a separator (" · ") as it is shown where it may wrap.

#include <QString>

namespace tervix {

// The blanks inside a part and the one before a separator become non-breaking, so the line
// breaks only after a separator and never inside a part ("17 insgesamt").
QString unbrokenParts(const QString& line, const QString& separator = QStringLiteral(" · "));

} // namespace tervix
