#pragma once

// The numbers of the remote database protocol on channel 1 of a phone's link, shared with the
// phone app. docs/phone-link.md lists them for the app's makers; a test reads the tables there and
// compares them with these.

#include <QtGlobal>

namespace tervix::remote_database {

// Element 0 of every message: [tag, id, …].
enum Envelope : qint64 {
    request = 0,   // [0, id, payload]
    success = 1,   // [1, id, payload]
    failure = 2,   // [2, id, error text, null]
    cancelled = 3, // [3, id]
};

// The integer payload that asks the server to shut down (refused).
inline constexpr qint64 terminateAll = 0;

// Element 0 of a payload that is a list.
enum Payload : qint64 {
    executeQuery = 3,  // [3, method, sql, arguments, executor or null]
    batched = 4,       // [4, [sql, …], [index, argument, …], …, executor or null]
    nestedControl = 5, // [5, control, executor or null]
    ensureOpen = 6,    // [6, schema version, executor or null]
    runBeforeOpen = 7, // [7, version before or null, version now, executor]
    tablesUpdated = 8, // [8, [table, kind or null], …]
    directValue = 10,  // [10, integer]
    selectResult = 11, // [11] or [11, n, name…, m, value…]
    cancellation = 12, // [12, request id]
    serverInfo = 13,   // [13, dialect]
};

// Element 1 of an execute-query payload.
enum Method : qint64 { custom = 0, deleteOrUpdate = 1, insert = 2, select = 3 };

// Element 1 of a nested-executor-control payload.
enum Control : qint64 {
    beginTransaction = 0,
    commit = 1,
    rollback = 2,
    startExclusive = 3,
    endExclusive = 4,
};

// The kind of a table update: [table, kind], or null for any change.
enum UpdateKind : qint64 { inserted = 0, updated = 1, deleted = 2 };

// The server's own error texts, as they follow the prefix of their kind in an error answer;
// %1 is filled in (a number, a type name or the start of a text).
namespace errors {
inline constexpr const char* remoteShutdown = "Remote shutdowns not allowed";
inline constexpr const char* unknownTag = "Tag was unknown";
inline constexpr const char* notARequest = "Keine Anfrage an den PC";
inline constexpr const char* notAnInteger = "Keine ganze Zahl: %1";
inline constexpr const char* unsupportedValue = "Nicht unterstützter Wert: %1";
inline constexpr const char* valuesNotAList = "Die Werte müssen eine Liste sein.";
inline constexpr const char* unknownMethod = "Unbekannte Art der Anweisung: %1";
inline constexpr const char* unknownControl = "Unbekannte Steuerung: %1";
inline constexpr const char* unknownStatement = "Anweisung %1 gibt es nicht.";
inline constexpr const char* badExecutorId = "Ungültige Kennung einer Transaktion.";
inline constexpr const char* ownerClosed = "Owner closed";
inline constexpr const char* executorGone = "Diese Transaktion gibt es nicht mehr.";
inline constexpr const char* otherConnection =
    "Diese Transaktion gehört zu einer anderen Verbindung.";
inline constexpr const char* notATransaction =
    "Does not reference a transaction. This might happen if you don't await all operations made "
    "inside a transaction, in which case the transaction might complete with pending operations.";
inline constexpr const char* notExclusive = "Das ist keine exklusive Verbindung.";
inline constexpr const char* batchTooLarge = "Zu viele Anweisungen in einem Stapel (höchstens %1).";
inline constexpr const char* tooManyExecutors = "Zu viele offene Transaktionen (höchstens %1).";
inline constexpr const char* nestedTooDeep = "Transaktionen zu tief verschachtelt (höchstens %1).";
inline constexpr const char* tooManyQueued = "Zu viele Anfragen auf einmal (höchstens %1).";
inline constexpr const char* statementTimedOut = "Die Anweisung wurde nach %1 s abgebrochen.";
inline constexpr const char* valueTooLarge = "Ein Wert wäre größer als %1 MiB.";
} // namespace errors

} // namespace tervix::remote_database
