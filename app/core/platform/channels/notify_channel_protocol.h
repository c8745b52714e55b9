#pragma once

// The channel "app/notify" between the application and the host: the application asks the host
// to show a notification on the desktop, and the host reports a click on one of them.
//
//   show {id, kind, title, body, target}  → null; error "args" when the argument is not a map,
//                                            "notify" when the desktop refused it
//   open target          (host → app)     → null; the target name of the clicked notification

#include <QLatin1String>

namespace tervix::notifyChannel {

inline constexpr QLatin1String kName("app/notify");

inline constexpr QLatin1String kShow("show");
inline constexpr QLatin1String kOpen("open");

// Keys of the argument of "show" (all texts).
inline constexpr QLatin1String kIdArg("id");
inline constexpr QLatin1String kKindArg("kind");
inline constexpr QLatin1String kTitleArg("title");
inline constexpr QLatin1String kBodyArg("body");
inline constexpr QLatin1String kTargetArg("target");

// Error codes.
inline constexpr QLatin1String kArgsError("args");
inline constexpr QLatin1String kNotifyError("notify");

} // namespace tervix::notifyChannel
