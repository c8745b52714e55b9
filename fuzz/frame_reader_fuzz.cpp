// Frame reader: any chunking of a byte stream gives the same frames, and the same verdict on an
// oversized length, as feeding it at once. The first input byte picks the chunk size.

#include "features/devices/link/frame_reader.h"

#include <QList>
#include <cstdint>
#include <cstdlib>

using namespace tervix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const qsizetype chunk = data[0] + 1;
    const QByteArrayView stream(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));

    QList<QByteArray> whole;
    FrameReader once;
    const bool fitsOnce = once.feed(stream, [&](QByteArray payload) {
        whole.append(std::move(payload));
        return true;
    });

    QList<QByteArray> pieces;
    FrameReader inPieces;
    bool fitsInPieces = true;
    for (qsizetype p = 0; p < stream.size() && fitsInPieces; p += chunk) {
        fitsInPieces = inPieces.feed(stream.sliced(p, qMin(chunk, stream.size() - p)),
                                     [&](QByteArray payload) {
                                         pieces.append(std::move(payload));
                                         return true;
                                     });
    }
    if (fitsOnce != fitsInPieces || whole != pieces || once.buffered() != inPieces.buffered())
        std::abort();
    for (const QByteArray& payload : whole) {
        if (payload.size() > qsizetype(FrameReader::maxFrameLength))
            std::abort();
    }
    return 0;
}
