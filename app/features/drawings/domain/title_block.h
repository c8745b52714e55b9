#pragma once

#include "features/drawings/domain/drawing_page.h"
#include "features/drawings/domain/text_cell.h"

#include <QList>
#include <QString>

namespace tervix {

// Reading the title block of a drawing page: the positioned words of the page (from its text
// layer or from text recognition) become the drawing number, part name and material. Labels
// such as "Zeichnungsnummer", "Benennung" or "Werkstoff" lead to the value beside, below or
// above them; when no label leads to a value, the biggest plausible text in the lower right
// corner is taken. Every function here is pure.

// Words joined into phrases, in reading order (lines from the top, each from the left). Blank
// cells are dropped; texts come out trimmed.
QList<TextCell> joinWords(const QList<TextCell>& cells);

// The drawing number, part name and material found among the cells of one page; height and
// width are the page's size in points in the orientation of the cells.
DrawingPage readTitleBlock(const QList<TextCell>& cells, int page, double height, double width);

// The number of cells that are labels of a title block (of any kind).
int countLabels(const QList<TextCell>& cells);

// True when the text looks like a material: a material number (1.4301), an aluminium or copper
// alloy, a steel or cast iron grade, a common plastic or a German material word.
bool isMaterial(const QString& text);

// Mends what text recognition typically gets wrong in materials: "AIMgSi1" (capital I for a
// small l) and "14301" or "1,4301" for the material number 1.4301.
QString fixOcrMaterial(const QString& text);

// Mends a 4 that text recognition read as a plus sign: "A+711" becomes "A4711", "1+5" "45".
QString fixOcrDigits(const QString& text);

} // namespace tervix
