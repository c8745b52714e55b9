// Parsing a fetched message: GMime's parse and everything the program takes from it.

#include "features/mail/data/mail_parser.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tervix;
    const MimeMessage message =
        MimeMessage::parse(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    try {
        const ParsedMail mail = parseMail(message);
        for (const ParsedAttachment& attachment : mail.attachments) {
            // An attachment is a file name, never a path, and never empty.
            if (attachment.bytes.isEmpty() || attachment.fileName.isEmpty() ||
                attachment.fileName.startsWith(QLatin1Char('.')) ||
                attachment.fileName.contains(QLatin1Char('/')) ||
                attachment.fileName.contains(QLatin1Char('\\')))
                std::abort();
        }
    } catch (const MailParseException&) {
    }
    return 0;
}
