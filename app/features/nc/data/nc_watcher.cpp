/*
 * Turns file system events and timers into scan calls. The watches are first built from one
 * listing made on a worker; after that a folder event queues a refresh, which compares the
 * folder's entries on disk with _children and adds or drops what differs, while a file event
 * renews that one watch. Both kinds of event also restart the debounce timer. NcWatcher keeps at
 * most one such watch and replaces it when the controller's folder changes.
 */
#include "features/nc/data/nc_watcher.h"

#include "core/object_continuation.h"
#include "features/attachments/data/worker.h"
#include "features/nc/data/nc_folder_reader.h"
#include "features/nc/domain/nc_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <utility>

namespace tervix {

namespace {

// For "/nc/a/O12.nc" this gives "/nc/a", the key under which _children lists the file.
QString parentOf(const QString& path) {
    return path.left(path.lastIndexOf(QLatin1Char('/')));
}

// Looks at the path itself, never through a link.
mode_t kindOf(const QString& path) {
    struct stat info {};
    // A path that cannot be examined gives 0, which equals neither S_IFREG nor S_IFDIR, so callers
    // treat it like one that has vanished.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & S_IFMT;
}

} // namespace

// The timers start before any watch exists, so the first scan and the periodic ones do not depend
// on arm finishing or succeeding.
NcFolderWatch::NcFolderWatch(QString folder, std::shared_ptr<NcTimers> timers,
                             std::function<void()> scan, QObject* parent)
    : QObject(parent), _folder(std::move(folder)), _timers(std::move(timers)),
      _scan(std::move(scan)), _watcher(new QFileSystemWatcher(this)) {
    connect(_watcher, &QFileSystemWatcher::directoryChanged, this, &NcFolderWatch::folderChanged);
    connect(_watcher, &QFileSystemWatcher::fileChanged, this, &NcFolderWatch::fileChanged);
    _start = _timers->start(startDelay, false, [this] { _scan(); });
    _periodic = _timers->start(period, true, [this] {
        // A folder that was gone (or refused its watch) is watched again once it is back.
        if (!_children.contains(_folder))
            arm();
        _scan();
    });
    arm();
}

NcFolderWatch::~NcFolderWatch() {
    _debounce.reset();
    _start.reset();
    _periodic.reset();
    delete _watcher;
    _watcher = nullptr;
}

QStringList NcFolderWatch::watchedPaths() const {
    QStringList paths = _watcher->directories() + _watcher->files();
    paths.sort();
    return paths;
}

// The listing runs on a worker so that a large tree or a slow share does not block the event loop;
// the result is taken up with this object as context. _arming keeps the periodic timer from
// starting a second listing while one is still running.
void NcFolderWatch::arm() {
    if (_arming)
        return;
    _arming = true;
    const QString folder = _folder;
    onUi(runOnWorker([folder] {
        return listNcFolderTree(folder);
    })).then(this, [this](QFuture<NcFolderTree> done) {
        _arming = false;
        NcFolderTree tree;
        try {
            tree = done.result();
        } catch (...) {
            // No watch can be made now: the timers alone go on.
            _ready = true;
            Q_EMIT watchesChanged();
            return;
        }
        // addPaths returns the paths it could not watch. The loops below skip them, and a refused
        // file is tried again when its folder is next refreshed.
        const QStringList refused = _watcher->addPaths(tree.folders + tree.files);
        const QSet<QString> failed(refused.cbegin(), refused.cend());
        for (const QString& path : std::as_const(tree.folders)) {
            if (failed.contains(path))
                continue;
            // The bare index creates an empty entry. Being a key here marks a path as a known
            // folder, even when it has no children.
            _children[path];
            if (path != _folder)
                _children[parentOf(path)].insert(path);
        }
        for (const QString& path : std::as_const(tree.files)) {
            if (failed.contains(path))
                continue;
            _files.insert(path);
            _children[parentOf(path)].insert(path);
        }
        _ready = true;
        Q_EMIT watchesChanged();
    });
}

void NcFolderWatch::changed() {
    // Every event starts the 2 s wait anew, so a burst of writes leads to one scan.
    _debounce = _timers->start(debounce, false, [this] { _scan(); });
}

void NcFolderWatch::folderChanged(const QString& path) {
    changed();
    _dirty.insert(path);
    // One queued refresh serves all folder events that arrive before it runs, and the set folds
    // repeated events for the same folder into one.
    if (!_refreshQueued) {
        _refreshQueued = true;
        QMetaObject::invokeMethod(this, &NcFolderWatch::refresh, Qt::QueuedConnection);
    }
}

void NcFolderWatch::fileChanged(const QString& path) {
    changed();
    // An event can still arrive for a path that was already dropped; renewing its watch would
    // leave one that nothing keeps track of.
    if (!_files.contains(path))
        return;
    // A file replaced by a rename is a new file under the old name: watch it anew.
    _watcher->removePath(path);
    // A file that is gone, became a link or is refused by the watcher is forgotten, so a later
    // refresh of its folder sees it as new and can add it again.
    if (kindOf(path) != S_IFREG || !_watcher->addPath(path)) {
        _files.remove(path);
        _children[parentOf(path)].remove(path);
        Q_EMIT watchesChanged();
    }
}

void NcFolderWatch::refresh() {
    _refreshQueued = false;
    // Taking the whole set first leaves _dirty empty for events that come later; they queue a
    // refresh of their own.
    const QSet<QString> dirty = std::exchange(_dirty, {});
    for (const QString& folder : dirty) {
        // The folder may have been dropped since its event, for instance earlier in this loop
        // together with its parent.
        if (!_children.contains(folder))
            continue;
        if (kindOf(folder) != S_IFDIR) {
            drop(folder);
            continue;
        }
        QSet<QString> present;
        const QFileInfoList entries =
            QDir(folder).entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot |
                                       QDir::Hidden | QDir::System | QDir::NoSymLinks);
        for (const QFileInfo& entry : entries) {
            const QString path = folder + QLatin1Char('/') + entry.fileName();
            if (entry.isDir()) {
                present.insert(path);
                // A new folder can already hold files and subfolders by the time its event is
                // handled, so its whole tree is added, not just the folder.
                if (!_children.contains(path))
                    addTree(path);
            } else if (entry.isFile() && isNcProgramName(entry.fileName())) {
                present.insert(path);
                if (!_files.contains(path))
                    addPath(path, false);
            }
        }
        // A copy is needed, because drop removes the child from this folder's own set during the
        // loop.
        const QSet<QString> known = _children.value(folder);
        for (const QString& child : known) {
            if (!present.contains(child))
                drop(child);
        }
    }
    Q_EMIT watchesChanged();
}

void NcFolderWatch::addTree(const QString& folder) {
    NcFolderTree tree;
    try {
        tree = listNcFolderTree(folder);
    } catch (...) {
        return; // unreadable now; the periodic scan still looks
    }
    // The listing includes the folder itself, so this loop also links it to its parent.
    for (const QString& path : std::as_const(tree.folders))
        addPath(path, true);
    for (const QString& path : std::as_const(tree.files))
        addPath(path, false);
}

// Nothing is recorded until the watcher has accepted the path.
void NcFolderWatch::addPath(const QString& path, bool folder) {
    if (!_watcher->addPath(path))
        return;
    if (folder)
        _children[path];
    else
        _files.insert(path);
    _children[parentOf(path)].insert(path);
}

// Drops a path with everything known below it. Whether it is a folder is decided by _children,
// since the disk may no longer tell. Dropping "/nc/a" with "/nc/a/O1" in it first removes the
// file, then the folder's entry and watch, and last the folder from the set of "/nc".
void NcFolderWatch::drop(const QString& path) {
    const auto children = _children.constFind(path);
    if (children != _children.cend()) {
        const QSet<QString> copy = *children;
        for (const QString& child : copy)
            drop(child);
        _children.remove(path);
    } else {
        _files.remove(path);
    }
    _watcher->removePath(path);
    // The watched folder's own parent is not in the table; find leaves it that way, where indexing
    // would create an entry.
    const auto parent = _children.find(parentOf(path));
    if (parent != _children.end())
        parent->remove(path);
}

NcWatcher::NcWatcher(std::shared_ptr<NcController> controller, std::shared_ptr<NcTimers> timers,
                     QObject* parent)
    : QObject(parent), _controller(std::move(controller)), _timers(std::move(timers)) {
    connect(_controller.get(), &NcController::statusChanged, this, &NcWatcher::follow);
    // The signal reports later changes only, so the present status is taken up here.
    follow();
}

void NcWatcher::follow() {
    // While the status loads or failed, the folder of the earlier value counts.
    const NcStatus* status = _controller->status().valueOrNull();
    if (!status)
        return;
    // An unchanged folder keeps its watch. Building a new one on each status change would restart
    // the start delay and the period.
    if (status->folder == _folder)
        return;
    _watch.reset();
    _folder = status->folder;
    if (_folder) {
        // A plain pointer is enough: _watch is declared after _controller and so is destroyed
        // before it.
        NcController* controller = _controller.get();
        _watch = std::make_unique<NcFolderWatch>(*_folder, _timers,
                                                 [controller] { controller->scan(); });
    }
}

} // namespace tervix
