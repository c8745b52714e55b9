/*
 * Builds a time-ordered UUID by laying the clock over the first 6 of 16 random bytes and then
 * fixing the version and variant bits.
 */
#include "core/uuid_v7.h"

#include <QByteArray>
#include <QDateTime>
#include <QRandomGenerator>
#include <QUuid>
#include <array>

namespace tervix {

QString newUuidV7() {
    std::array<quint8, 16> bytes{};
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    const quint64 ms = static_cast<quint64>(QDateTime::currentMSecsSinceEpoch());
    // Big-endian, so a later millisecond sorts later as text: i = 0 shifts by 40, i = 5 by 0.
    for (int i = 0; i < 6; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<quint8>(ms >> (40 - 8 * i));
    bytes[6] = static_cast<quint8>((bytes[6] & 0x0F) | 0x70);
    bytes[8] = static_cast<quint8>((bytes[8] & 0x3F) | 0x80);
    const QByteArray raw(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
    return QUuid::fromRfc4122(raw).toString(QUuid::WithoutBraces);
}

} // namespace tervix
