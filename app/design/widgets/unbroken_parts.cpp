#include "design/widgets/unbroken_parts.h"

#include <QStringList>

namespace tervix {

QString unbrokenParts(const QString& line, const QString& separator) {
    constexpr QChar kNoBreak(0x00A0);
    QStringList parts = line.split(separator);
    for (QString& part : parts)
        part.replace(QLatin1Char(' '), kNoBreak);
    // The separator stays with the part before it; the line may break after it.
    QString glued = separator;
    if (glued.startsWith(QLatin1Char(' ')))
        glued[0] = kNoBreak;
    return parts.join(glued);
}

} // namespace tervix
