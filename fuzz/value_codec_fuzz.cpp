// Value codec: malformed input fails only with a format error; what decodes encodes again to a
// canonical form that decodes to the same value.

#include "features/devices/link/link_exception.h"
#include "features/devices/link/value_codec.h"

#include <cstdint>
#include <cstdlib>

using namespace tervix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LinkValue value;
    try {
        value = ValueCodec::decode(
            QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    } catch (const LinkFormatError&) {
        return 0;
    }
    const QByteArray canonical = ValueCodec::encode(value);
    const LinkValue again = ValueCodec::decode(canonical);
    if (!(again == value) || ValueCodec::encode(again) != canonical)
        std::abort();
    return 0;
}
