#pragma once

#include <QString>

namespace tervix {

// A piece of text on a page with its box in PDF points, y upwards (top > bottom).
struct TextCell {
    QString text;
    double left = 0;
    double bottom = 0;
    double right = 0;
    double top = 0;

    double height() const { return top - bottom; }
    double centre() const { return (top + bottom) / 2; }

    bool operator==(const TextCell&) const = default;

    // "Flansch" (12, 30)
    QString debugText() const {
        return QLatin1Char('"') + text + QStringLiteral("\" (") + QString::number(left) +
               QStringLiteral(", ") + QString::number(bottom) + QLatin1Char(')');
    }
};

} // namespace tervix
