/*
 * Turns paper sizes into lengths in PDF points, print choices into German labels and a caught
 * exception into the text to show. The functions share no state; only paperLabel builds on
 * another, paperName.
 */
#include "features/orders/print/print_model.h"

namespace tervix {

QString paperName(Paper paper) {
    return paper == Paper::a3 ? QStringLiteral("A3") : QStringLiteral("A4");
}

// Converts from millimetres: A4 gives 210 * 72 / 25.4, about 595.3 points.
double paperShortSide(Paper paper) {
    return (paper == Paper::a3 ? 297.0 : 210.0) * kPointsPerMm;
}

double paperLongSide(Paper paper) {
    return (paper == Paper::a3 ? 420.0 : 297.0) * kPointsPerMm;
}

QString paperLabel(Paper paper, bool landscape) {
    return paperName(paper) + (landscape ? QStringLiteral(" quer") : QStringLiteral(" hoch"));
}

QString printContentLabel(PrintContent content) {
    switch (content) {
    case PrintContent::all:
        return QStringLiteral("Auftrag und Zeichnung");
    case PrintContent::sheet:
        return QStringLiteral("Nur Auftragsblatt");
    case PrintContent::drawings:
        return QStringLiteral("Nur Zeichnung");
    }
    // Reached only by a value outside the enumerators, which yields an empty label.
    return {};
}

QString drawingFormatLabel(DrawingFormat format) {
    switch (format) {
    case DrawingFormat::automatic:
        return QStringLiteral("Automatisch");
    case DrawingFormat::a4:
        return QStringLiteral("A4");
    case DrawingFormat::a3:
        return QStringLiteral("A3");
    }
    return {};
}

// Needs the exception caught by reference, since a sliced copy would fail the cast and fall
// through to what().
QString failureText(const std::exception& error) {
    if (const auto* print = dynamic_cast<const PrintError*>(&error))
        return print->message();
    return QString::fromUtf8(error.what());
}

} // namespace tervix
