#pragma once

// The automatic assignment of an NC program to a part: the part whose drawing number occurs in
// the program's path or in the first bytes of the program text.

#include "features/nc/domain/nc_program.h"

#include <QList>
#include <QString>
#include <optional>

namespace tervix {

// The text upper-cased, keeping only A-Z, 0-9, Ä, Ö and Ü ("Zeichnung 12-345/b" gives
// "ZEICHNUNG12345B").
QString matchKey(const QString& text);

// The id of the part whose drawing number's key (at least 4 characters) occurs in the keys of
// the path and the head; the longest key wins, and a tie between two different parts assigns
// nothing.
std::optional<QString> matchPart(const QString& head, const QList<MatchablePart>& parts,
                                 const QString& path);

} // namespace tervix
