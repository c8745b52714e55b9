#pragma once

// What the start-up pages need of features that come later: starting with or without sample
// data, the restore dialog, and telling the kinds of opening failures apart. Each stays empty
// (the button does nothing, the failure counts as "other") until the composition root fills
// it in.

#include "core/scope.h"

#include <QFuture>
#include <QString>
#include <exception>
#include <functional>
#include <optional>

class QWidget;

namespace tervix {

enum class StartupFailureKind {
    keyMissing,
    encryptionUnavailable,
    keyringLocked,       // the keyring that holds the key is locked
    keyringUnavailable,  // no keyring service answers on this desktop
    keyringLockedNewKey, // no data yet: the new key cannot be stored, the keyring is locked
    // A wipe that had stopped could not be finished: the keyring is locked, no keyring service
    // answers, or another step failed.
    wipeUnfinishedKeyringLocked,
    wipeUnfinishedKeyringUnavailable,
    wipeUnfinished,
    other,
};

struct StartupFailure {
    StartupFailureKind kind = StartupFailureKind::other;
    QString details; // the failure's text, without key material
};

struct StartupHooks {
    // Stores the sample orders once when withSampleData is set, and in both cases records that
    // the welcome is done. Empty: "Leer starten" goes on, "Mit Beispieldaten starten" does nothing.
    std::function<QFuture<void>(Scope& scope, bool withSampleData)> start;
    // Opens the restore dialog over context. Empty: the restore buttons do nothing.
    std::function<void(QWidget* context)> restore;
    // The kind of an opening failure; none leaves it to the default (other).
    std::function<std::optional<StartupFailureKind>(std::exception_ptr error)> classify;
};

// The hooks of the start-up pages. Empty unless the composition root overrides it
// (app/root/app_composition.cpp).
extern const Provider<StartupHooks> startupHooksProvider;

// The kind and the text of an opening failure. The text never carries key material: runs that
// look like keys (long hex or Base64 runs, x'…' literals) are cut out.
StartupFailure describeStartupFailure(std::exception_ptr error, const StartupHooks& hooks);
QString withoutKeyMaterial(const QString& text);

} // namespace tervix
