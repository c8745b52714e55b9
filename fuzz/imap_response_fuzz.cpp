// The IMAP response reader and the parse functions the client uses, fed with server bytes in
// chunks of a size taken from the first byte.

#include "features/mail/data/imap_response.h"

#include <cstdint>
#include <cstdlib>

namespace {

using namespace tervix;

void exercise(const ImapResponse& response, qint64 maxLiteral) {
    try {
        if (const auto status = parseImapStatus(response))
            parseUidValidity(*status);
    } catch (const ImapProtocolError&) {
    }
    try {
        parseSearch(response);
    } catch (const ImapProtocolError&) {
    }
    try {
        if (const auto fetch = parseFetch(response);
            fetch && fetch->body && fetch->body->size() > maxLiteral)
            std::abort(); // a body larger than the reader lets through
    } catch (const ImapProtocolError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const qsizetype chunk = 1 + data[0] % 64;
    ImapReaderLimits limits;
    limits.maxTextBytes = 1 << 20;
    limits.maxLiteralBytes = 1 << 20;
    ImapResponseReader reader(limits);
    const QByteArrayView bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size) - 1);
    try {
        for (qsizetype i = 0; i < bytes.size(); i += chunk) {
            reader.feed(bytes.sliced(i, std::min(chunk, bytes.size() - i)));
            while (reader.hasResponse())
                exercise(reader.takeResponse(), limits.maxLiteralBytes);
        }
    } catch (const ImapProtocolError&) {
    }
    return 0;
}
