#pragma once

#include "core/platform/host_context.h"
#include "core/product_info.h"

#include <QIcon>
#include <functional>
#include <optional>

class QWidget;

namespace tervix {

// Exit codes of a start that ends before the window is shown.
inline constexpr int kExitWiped = 0;          // --delete-all-data completed
inline constexpr int kExitStartupFailed = 1;  // a step of the start-up failed (one line on stderr)
inline constexpr int kExitAlreadyRunning = 2; // another instance of this user runs

// The option that wipes all local data and ends the program; recognised only as an argument
// exactly equal to it.
inline const QString kDeleteAllDataOption = QStringLiteral("--delete-all-data");

// Starts what the start needs and what needs no application object on workers: the connection
// to the keyring and the font configuration. The host calls it right after setting its
// environment, before the application object, so that both overlap with Qt's own start; only the
// first call counts.
void startBeforeApplication();

// Makes the system's font configuration without the faces the program never asks for the current
// one (see app_main.cpp). startBeforeApplication runs it on a worker; it must come before Qt reads
// the installed fonts. Nothing changes when the configuration cannot be read.
void configureFonts();

// Starts reading the installed fonts on a worker (after the font configuration, when
// startBeforeApplication began it). The first text the window lays out needs them, and reading
// them takes longer than anything else on the way to the shell, so the host calls this right
// after making the application object; appMain calls it too (only the first call counts).
void startReadingFonts();

// Waits until the font configuration that startBeforeApplication began is the current one (at
// once when it was not begun). Text laid out on the UI thread before that would make Fontconfig
// read the system's whole configuration a second time, on the UI thread.
void waitForFontConfiguration();

// The application's entry point, called once by the host on the UI thread. It returns an exit
// code when the process must end right away (after --delete-all-data, when another instance
// runs, or when the start-up failed), and nothing when the window holds the application and
// the event loop should run.
std::optional<int> appMain(HostContext& host);

// The start-up after the product configuration was loaded: instance lock, move of an earlier
// data folder, preferences, the wipe option, licences, the view folder, then AppRoot.
std::optional<int> startApplication(HostContext& host, const ProductInfo& info);

// Calls `run` once, after the frame in which `widget` is first painted (nothing when the widget
// goes before that).
void runAfterFirstPaint(QWidget* widget, std::function<void()> run);

// The product's mark as the icon of the windows and of the application.
QIcon applicationIcon();

} // namespace tervix
