/*
 * Cuts a byte stream into length-prefixed payloads by alternating between a header and a payload
 * state, both of which survive between calls. A payload split across chunks is gathered in a
 * member buffer.
 */
#include "features/devices/link/frame_reader.h"

#include <QtEndian>
#include <cstring>

namespace tervix {

bool FrameReader::feed(QByteArrayView chunk, const std::function<bool(QByteArray)>& onFrame) {
    if (_failed)
        return false;
    const char* data = chunk.data();
    const qsizetype size = chunk.size();
    qsizetype p = 0;
    while (p < size) {
        if (!_inPayload) {
            // Never takes more than the header lacks: with 3 bytes held, 1 is taken and the rest
            // belongs to the payload.
            const qsizetype take = qMin<qsizetype>(4 - _headerFill, size - p);
            std::memcpy(_header + _headerFill, data + p, std::size_t(take));
            _headerFill += int(take);
            p += take;
            if (_headerFill < 4)
                return true;
            _headerFill = 0;
            _expected = qFromBigEndian<quint32>(_header);
            if (_expected > _limit) {
                _failed = true;
                return false;
            }
            // A whole payload inside this chunk is copied out once.
            if (size - p >= qsizetype(_expected)) {
                // A length of 0 also ends here, even at the very end of a chunk, so the payload
                // state always has bytes to wait for.
                QByteArray payload(data + p, qsizetype(_expected));
                p += qsizetype(_expected);
                if (!onFrame(std::move(payload)))
                    return true;
                continue;
            }
            // Grows with what arrives, not with what the header announces.
            _inPayload = true;
            _payload.clear();
            _payload.reserve(qMin<qsizetype>(qsizetype(_expected), 64 * 1024));
            continue;
        }
        const qsizetype take = qMin<qsizetype>(qsizetype(_expected) - _payload.size(), size - p);
        _payload.append(data + p, take);
        p += take;
        if (_payload.size() == qsizetype(_expected)) {
            // State is reset before the callback, and no member is touched after it returns false:
            // FrameSocket answers false when the callback has destroyed it, and this reader with
            // it.
            _inPayload = false;
            QByteArray payload = std::move(_payload);
            _payload = QByteArray();
            if (!onFrame(std::move(payload)))
                return true;
        }
    }
    return true;
}

QByteArray frameHeader(quint32 length) {
    QByteArray header(4, Qt::Uninitialized);
    qToBigEndian(length, header.data());
    return header;
}

} // namespace tervix
