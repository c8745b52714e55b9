#pragma once

// What the user sees of the update flow: the banner above the page (an available, downloading,
// ready, installing or failed update, with the countdown to the installation after a quick
// download), the button that opens a version's release notes, and the size text.

#include "design/widgets/app_button.h"
#include "design/widgets/sliding_banner.h"
#include "features/updates/domain/update_manifest.h"

#include <QDialog>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>

class QTimer;

namespace tervix {

class Notice;
class Scope;
class UpdateController;

// bytes ÷ 1 048 576 rounded to whole MB (halves away from zero); "< 1 MB" below one.
QString megabytes(qint64 bytes);

// "Was ist neu?": opens the release notes of the manifest.
class WhatsNewButton : public AppButton {
    Q_OBJECT
public:
    explicit WhatsNewButton(UpdateManifest manifest, QWidget* parent = nullptr);
    // Opens the dialog (not modal to the caller's code; it closes itself).
    QDialog* open();

private:
    UpdateManifest _manifest;
};

// The countdown to the installation: 15 s, one tick per interval, then install once.
class UpdateCountdown : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSeconds = 15;

    UpdateCountdown(UpdateManifest manifest, std::function<void()> later,
                    std::function<void()> install,
                    std::chrono::milliseconds tick = std::chrono::seconds(1),
                    QWidget* parent = nullptr);

    int remaining() const { return _remaining; }
    bool isCounting() const;
    Notice* notice() const { return _notice; }

private:
    QString text() const;

    UpdateManifest _manifest;
    std::function<void()> _install;
    int _remaining = kSeconds;
    QTimer* _timer;
    Notice* _notice;
};

class UpdateBanner : public SlidingBanner {
    Q_OBJECT
public:
    // tick: the countdown's step (1 s; tests shorten it).
    explicit UpdateBanner(Scope& scope, std::chrono::milliseconds tick = std::chrono::seconds(1),
                          QWidget* parent = nullptr);

    // The notice shown (inside the countdown while it runs); none when nothing is shown.
    Notice* notice() const;
    UpdateCountdown* countdown() const { return _countdown; }

private:
    void refresh();

    std::shared_ptr<UpdateController> _controller;
    std::chrono::milliseconds _tick;
    QWidget* _content = nullptr;
    Notice* _notice = nullptr;
    UpdateCountdown* _countdown = nullptr;
    QString _shownKey;
};

} // namespace tervix
