/*
 * Converts date-times to column text and back, keeping the instant to the millisecond. The ending
 * of the text, Z or an offset, decides how it is read.
 */
#include "features/orders/data/order_sql_session.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <cstdlib>

namespace tervix {

QString dateTimeColumnText(const QDateTime& value) {
    if (value.timeSpec() == Qt::UTC)
        return value.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + u'Z';
    const int offset = value.offsetFromUtc();
    // The text holds whole minutes: 3600 passes, 3208 leaves 28 seconds and is refused, as
    // rounding would shift the instant.
    if (offset % 60 != 0)
        throw OrderException(QStringLiteral("Die Zeit kann nicht gespeichert werden."));
    const int minutes = std::abs(offset) / 60;
    return value.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
           (offset < 0 ? QStringLiteral(" -") : QStringLiteral(" +")) +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QDateTime dateTimeFromColumn(const QString& text) {
    static const QRegularExpression withOffset(
        QStringLiteral("^(.*?) ?([+-])(\\d{2}):?(\\d{2})?$"));
    const QRegularExpressionMatch match = withOffset.match(text);
    // A bare date such as 2025-03-14 also matches, with -14 as its offset; the T test sends it on
    // to the UTC branch.
    if (match.hasMatch() && match.captured(1).contains(u'T')) {
        QDateTime local = QDateTime::fromString(match.captured(1), Qt::ISODateWithMs);
        if (local.isValid()) {
            int seconds = match.captured(3).toInt() * 3600 + match.captured(4).toInt() * 60;
            if (match.captured(2) == QLatin1String("-"))
                seconds = -seconds;
            // Keeps the clock reading and only attaches the offset; toLocalTime() then converts.
            local.setTimeZone(QTimeZone(seconds));
            return local.toLocalTime();
        }
    }
    // Without the Z, Qt would read the text as local time.
    QString utc = text;
    if (!utc.endsWith(u'Z'))
        utc.append(u'Z');
    return QDateTime::fromString(utc, Qt::ISODateWithMs).toUTC();
}

} // namespace tervix
