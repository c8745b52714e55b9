#pragma once

// German sentences for the failures that the system and SQLite report in English. Their own
// text is kept, but only as a detail line (for support), never as the message itself.

#include <QString>

namespace tervix {

// The sentence for a SQLite result code (the primary code; an extended code is reduced).
QString sqliteFailureText(int code);

// A short German reason for an errno value, e.g. "Zugriff verweigert" for EACCES.
QString systemFailureReason(int errorCode);

// The system's own (English) text for an errno value.
QString systemFailureDetail(int errorCode);

} // namespace tervix
