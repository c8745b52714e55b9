// Plain text from HTML and the decoding of character references.

#include "features/mail/domain/html_text.h"

#include <cstdint>
#include <cstdlib>

namespace {

// The text of a mail must stay valid UTF-16: no half of a surrogate pair on its own.
void requireWholeCharacters(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (text[i].isSurrogate())
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString html = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    requireWholeCharacters(tervix::htmlToText(html));
    requireWholeCharacters(tervix::decodeHtmlEntities(html));
    return 0;
}
