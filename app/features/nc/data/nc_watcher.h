#pragma once

// The NC folder watcher: scans the folder 5 s after it starts, 2 s after the last change inside
// it and every 300 s. Linux has no recursive watch, so the folder, every subfolder and every
// program file get a watch of their own; watches are added and dropped as folders and files
// appear and vanish. Where the system refuses a watch (its limit, a network share), the periodic
// scan still catches every change.

#include "features/nc/data/nc_controller.h"
#include "features/nc/data/nc_timers.h"

#include <QFileSystemWatcher>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

namespace tervix {

// The watches and timers of one folder; everything stops when it is destroyed.
class NcFolderWatch : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds debounce{2000};
    static constexpr std::chrono::milliseconds startDelay{5000};
    static constexpr std::chrono::milliseconds period{300000};

    NcFolderWatch(QString folder, std::shared_ptr<NcTimers> timers, std::function<void()> scan,
                  QObject* parent = nullptr);
    ~NcFolderWatch() override;

    // The watched paths (folders and files), for tests and diagnostics.
    QStringList watchedPaths() const;
    // True once the first set-up of the watches has finished (successfully or not).
    bool isReady() const { return _ready; }

Q_SIGNALS:
    // After the watches changed (set up, added or dropped).
    void watchesChanged();

private:
    void arm();
    void changed();
    void folderChanged(const QString& path);
    void fileChanged(const QString& path);
    void refresh();
    void addTree(const QString& folder);
    void addPath(const QString& path, bool folder);
    void drop(const QString& path);

    QString _folder;
    std::shared_ptr<NcTimers> _timers;
    std::function<void()> _scan;
    QFileSystemWatcher* _watcher;
    std::unique_ptr<NcTimer> _debounce;
    std::unique_ptr<NcTimer> _start;
    std::unique_ptr<NcTimer> _periodic;
    // Watched folders with their watched children (folders and files).
    QHash<QString, QSet<QString>> _children;
    QSet<QString> _files;
    QSet<QString> _dirty;
    bool _refreshQueued = false;
    bool _ready = false;
    bool _arming = false;
};

// Follows the controller's folder: a new folder gets a new NcFolderWatch (the old one stops
// first); no folder, no watch and no timer.
class NcWatcher : public QObject {
    Q_OBJECT
public:
    NcWatcher(std::shared_ptr<NcController> controller, std::shared_ptr<NcTimers> timers,
              QObject* parent = nullptr);

    const NcFolderWatch* current() const { return _watch.get(); }

private:
    void follow();

    std::shared_ptr<NcController> _controller;
    std::shared_ptr<NcTimers> _timers;
    std::optional<QString> _folder;
    std::unique_ptr<NcFolderWatch> _watch;
};

} // namespace tervix
