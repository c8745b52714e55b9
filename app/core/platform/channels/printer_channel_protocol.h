#pragma once

// The channel "app/printer" between the application and the host: the names both sides use,
// so the host's handler (host/channels/printer_channel.cpp) and the application's client
// (features/orders/print/printer_platform.cpp) never spell them apart.
//
//   printers                              → list of maps {name, default, a3}
//   start {printer, title}                → null; opens the one print job
//   page {pixels, width, height, bgra, a3, landscape}
//                                         → null; pixels are width × height 32-bit words
//   end                                   → null; hands the job to the print system
//   abort                                 → null; drops the open job
// Error replies carry one of the codes below and a German message.

#include <QLatin1String>

namespace tervix::printerChannel {

inline constexpr QLatin1String kName("app/printer");

// Methods the application calls on the host.
inline constexpr QLatin1String kPrinters("printers");
inline constexpr QLatin1String kStart("start");
inline constexpr QLatin1String kPage("page");
inline constexpr QLatin1String kEnd("end");
inline constexpr QLatin1String kAbort("abort");

// Argument keys of "start" and "page".
inline constexpr QLatin1String kPrinterArg("printer");     // text: the printer's name
inline constexpr QLatin1String kTitleArg("title");         // text: the job's title
inline constexpr QLatin1String kPixelsArg("pixels");       // bytes
inline constexpr QLatin1String kWidthArg("width");         // 32-bit integer
inline constexpr QLatin1String kHeightArg("height");       // 32-bit integer
inline constexpr QLatin1String kBgraArg("bgra");           // bool: byte order B, G, R, A
inline constexpr QLatin1String kA3Arg("a3");               // bool: A3 paper, else A4
inline constexpr QLatin1String kLandscapeArg("landscape"); // bool

// Keys of one entry of the printer list.
inline constexpr QLatin1String kNameKey("name");       // text
inline constexpr QLatin1String kDefaultKey("default"); // bool: the system's default printer
inline constexpr QLatin1String kA3Key("a3");           // bool: the printer takes A3

// Error codes.
inline constexpr QLatin1String kPrinterError("printer"); // the printer or the job failed
inline constexpr QLatin1String kArgsError("args");       // an argument is missing or wrong

} // namespace tervix::printerChannel
