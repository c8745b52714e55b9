/*
 * Decides by name alone which files count as programs, and splits a program's key into segments or
 * refuses it. Nothing here touches the disk, so a name that passes may still belong to a folder or
 * to no file.
 */
#include "features/nc/domain/nc_files.h"

#include <array>

namespace tervix {

namespace {

// QChar::isDigit would also accept the digits of other scripts.
bool isAsciiDigit(QChar c) {
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

bool isFanucName(const QString& name) {
    // Two to six characters are the O plus one to five digits: "O1234" passes, "O" and "O123456"
    // do not.
    if (name.size() < 2 || name.size() > 6)
        return false;
    if (name.at(0) != QLatin1Char('O') && name.at(0) != QLatin1Char('o'))
        return false;
    for (qsizetype i = 1; i < name.size(); ++i) {
        if (!isAsciiDigit(name.at(i)))
            return false;
    }
    return true;
}

bool isControl(QChar c) {
    return c.category() == QChar::Other_Control;
}

} // namespace

bool isNcProgramName(const QString& baseName) {
    static const std::array<QLatin1StringView, 16> extensions = {
        QLatin1StringView(".nc"),   QLatin1StringView(".h"),   QLatin1StringView(".i"),
        QLatin1StringView(".mpf"),  QLatin1StringView(".spf"), QLatin1StringView(".tap"),
        QLatin1StringView(".cnc"),  QLatin1StringView(".iso"), QLatin1StringView(".eia"),
        QLatin1StringView(".ngc"),  QLatin1StringView(".ptp"), QLatin1StringView(".min"),
        QLatin1StringView(".pgm"),  QLatin1StringView(".din"), QLatin1StringView(".anc"),
        QLatin1StringView(".gcode")};
    const qsizetype dot = baseName.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) {
        const qsizetype length = baseName.size() - dot;
        // The length counts the dot, and the longest entry, ".gcode", has 6 characters.
        // "part.v2.NC" is compared as ".nc".
        if (length <= 6) {
            const QString extension = baseName.mid(dot).toLower();
            for (const QLatin1StringView& candidate : extensions) {
                if (extension == candidate)
                    return true;
            }
        }
    }
    return isFanucName(baseName);
}

std::optional<QStringList> ncKeySegments(const QString& key) {
    if (key.isEmpty())
        return std::nullopt;
    // Split keeps empty parts, so "/a", "a//b" and "a/" each yield an empty segment and are
    // refused, while "sub/O12.nc" gives "sub" and "O12.nc".
    const QStringList segments = key.split(QLatin1Char('/'));
    for (const QString& segment : segments) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return std::nullopt;
        for (const QChar c : segment) {
            if (isControl(c))
                return std::nullopt;
        }
    }
    return segments;
}

QString ncUnsafeKeyMessage(const QString& key) {
    QString shown;
    for (const QChar c : key)
        shown.append(isControl(c) ? QChar(0xFFFD) : c);
    return QStringLiteral("„%1“ ist kein zulässiger Pfad im NC-Ordner.").arg(shown);
}

} // namespace tervix
