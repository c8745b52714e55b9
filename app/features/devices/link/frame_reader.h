#pragma once

// Cuts a byte stream into frames: a 4-byte unsigned big-endian length and that many payload
// bytes. Chunks may split a frame anywhere. A length above the limit spends the reader before
// anything of that frame is buffered.

#include <QByteArray>
#include <QByteArrayView>
#include <functional>

namespace tervix {

class FrameReader {
public:
    // 16 MiB, inclusive.
    static constexpr quint32 maxFrameLength = 16u * 1024u * 1024u;

    // Hands each complete payload (its own copy) to onFrame, in order. Returns false when a
    // frame announces more than the limit (maxFrameLength unless set lower): the rest of the chunk
    // and every later chunk are dropped. onFrame may stop the feeding early by returning false.
    bool feed(QByteArrayView chunk, const std::function<bool(QByteArray)>& onFrame);

    bool failed() const { return _failed; }
    // A smaller limit for the frames that follow (at most maxFrameLength).
    void setLimit(quint32 limit) { _limit = qMin(limit, maxFrameLength); }
    quint32 limit() const { return _limit; }
    // Bytes held for an incomplete frame.
    qsizetype buffered() const { return _headerFill + _payload.size(); }

private:
    unsigned char _header[4] = {};
    int _headerFill = 0;
    bool _inPayload = false;
    quint32 _expected = 0;
    quint32 _limit = maxFrameLength;
    QByteArray _payload;
    bool _failed = false;
};

// The 4-byte big-endian length prefix of a payload of that size.
QByteArray frameHeader(quint32 length);

} // namespace tervix
