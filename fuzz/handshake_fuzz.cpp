// Handshake messages: a phone's greeting is refused, dropped or accepted, never anything else,
// and malformed frames fail only with the link's own errors.

#include "features/devices/link/handshake.h"
#include "features/devices/link/link_exception.h"

#include <cstdint>
#include <cstdlib>

using namespace tervix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray frame(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const GreetingCheck check =
            checkGreeting(frame, QStringLiteral("0.1.16"), QStringLiteral("pc-1"));
        switch (check.outcome) {
        case GreetingCheck::Outcome::refuse:
            if (check.refusalCode != QLatin1String("version") &&
                check.refusalCode != QLatin1String("wrong_pc"))
                std::abort();
            break;
        case GreetingCheck::Outcome::pair:
        case GreetingCheck::Outcome::hello:
        case GreetingCheck::Outcome::drop:
            break;
        }
        isReady(LinkValue(readPlain(frame)));
    } catch (const LinkException& error) {
        if (error.code() != QLatin1String("protocol"))
            std::abort();
    } catch (const LinkFormatError&) {
    }
    return 0;
}
