#pragma once

// The page shown instead of the shell when the encrypted database cannot be opened: what kind
// of failure it is, in German, the file and the technical details (selectable, for a support
// request), and the restore of a backup where a restore can help.

#include "features/startup/startup_hooks.h"

#include <QWidget>

namespace tervix {

class AppButton;
class AppText;

class StartupErrorPage : public QWidget {
    Q_OBJECT
public:
    // The hooks tell the kinds of failures apart and open the restore dialog.
    StartupErrorPage(std::exception_ptr error, const QString& path, const StartupHooks& hooks,
                     QWidget* parent = nullptr);
    StartupErrorPage(const StartupFailure& failure, const QString& path,
                     const StartupHooks& hooks = {}, QWidget* parent = nullptr);

    QString title() const;
    QString explanation() const;
    AppText* detailsLabel() const { return _details; }
    // None for a missing cipher: a restore cannot help there.
    AppButton* restoreButton() const { return _restore; }

private:
    AppText* _title = nullptr;
    AppText* _explanation = nullptr;
    AppText* _details = nullptr;
    AppButton* _restore = nullptr;
};

} // namespace tervix
