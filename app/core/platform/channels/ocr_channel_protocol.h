#pragma once

// The channel "app/ocr" between the application and the host: the names both sides use, so the
// host's handler (host/channels/ocr_channel.cpp) and the application's client
// (features/drawings/data/host_ocr.cpp) never spell them apart.
//
//   recognize {pixels, width, height}     → list of word maps, or null when no language data
//                                           for the recognition is installed
// pixels are width × height pixels of 4 bytes in the order blue, green, red, alpha, rows from the
// top, no padding. The word maps come in the order of the lines and of the words within each
// line. Error replies carry one of the codes below with its fixed (English) message.

#include <QLatin1String>

namespace tervix::ocrChannel {

inline constexpr QLatin1String kName("app/ocr");

// Method the application calls on the host.
inline constexpr QLatin1String kRecognize("recognize");

// Argument keys of "recognize".
inline constexpr QLatin1String kPixelsArg("pixels"); // bytes
inline constexpr QLatin1String kWidthArg("width");   // 32-bit integer, at least 1
inline constexpr QLatin1String kHeightArg("height"); // 32-bit integer, at least 1

// Keys of one word map.
inline constexpr QLatin1String kTextKey("t");   // text: the word
inline constexpr QLatin1String kXKey("x");      // double: left edge in pixels of the image
inline constexpr QLatin1String kYKey("y");      // double: top edge (y runs downwards)
inline constexpr QLatin1String kWidthKey("w");  // double
inline constexpr QLatin1String kHeightKey("h"); // double
inline constexpr QLatin1String kLineKey("l");   // 32-bit integer: the word's line, from 0

// Error codes and their messages.
inline constexpr QLatin1String kBadArgumentsError("bad_arguments");
inline constexpr QLatin1String kBadArgumentsMessage("pixels, width and height expected");
inline constexpr QLatin1String kTooLargeError("too_large");
inline constexpr QLatin1String kTooLargeMessage("image larger than the OCR allows");
inline constexpr QLatin1String kOcrFailedError("ocr_failed");
inline constexpr QLatin1String kOcrFailedMessage("OCR failed");

} // namespace tervix::ocrChannel
