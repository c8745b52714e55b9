#include "root/app_root.h"

#include "core/data_folder.h"
#include "core/database/app_database.h"
#include "core/object_continuation.h"
#include "core/preferences.h"
#include "core/secrets/secret_store.h"
#include "core/view_folder.h"
#include "features/attachments/data/file_vault.h"
#include "features/backup/data/restore_swap.h"
#include "features/settings/data/data_reset.h"
#include "root/app.h"
#include "root/app_main.h"
#include "root/app_pages.h"
#include "root/welcome_check.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QPromise>
#include <QTimer>
#include <QVBoxLayout>

namespace tervix {

namespace {

QString failureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unbekannter Fehler.");
    }
}

} // namespace

const QString AppRoot::kDefaultBusyText = QStringLiteral("Einen Moment …");
const QString AppRoot::kCloseTimeoutNotice =
    QStringLiteral("Die Datenbank ließ sich nicht schließen – es wurde nichts verändert. Bitte das "
                   "Programm neu starten und es noch einmal versuchen.");
const QString AppRoot::kFailureNoticePrefix = QStringLiteral("Das hat nicht geklappt: ");
const QString AppRoot::kWipeFinishedNotice =
    QStringLiteral("Alle Daten wurden gelöscht. Das Programm ist zurückgesetzt.");

AppRootHooks AppRootHooks::defaults() {
    AppRootHooks hooks;
    hooks.openDatabase = beginOpeningEncryptedDatabase;
    hooks.closeDatabase = [](AppDatabase& database) { return database.close(); };
    hooks.needsWelcome = checkNeedsWelcome;
    hooks.afterOpen = [startedAt = QDateTime::currentDateTime()](
                          std::shared_ptr<AppDatabase> database, const QString& databaseFile) {
        const QString files = QFileInfo(databaseFile).absoluteDir().filePath(kFilesFolderName);
        // Best effort: a file that stays is removed at a later start.
        onUi(removeOrphanSealedFiles(std::move(database), files, startedAt))
            .onFailed([](const std::exception&) { return 0; });
    };
    return hooks;
}

AppRoot::AppRoot(ProductInfo productInfo, std::shared_ptr<Preferences> preferences,
                 QString databaseFile, std::shared_ptr<SecretStore> secretStore,
                 std::vector<Override> wiring, QWidget* parent)
    : AppRoot(std::move(productInfo), std::move(preferences), std::move(databaseFile),
              std::move(secretStore), std::move(wiring), AppRootHooks::defaults(), parent) {}

AppRoot::AppRoot(ProductInfo productInfo, std::shared_ptr<Preferences> preferences,
                 QString databaseFile, std::shared_ptr<SecretStore> secretStore,
                 std::vector<Override> wiring, AppRootHooks hooks, QWidget* parent)
    : QWidget(parent), _productInfo(std::move(productInfo)), _preferences(std::move(preferences)),
      _databaseFile(std::move(databaseFile)), _secretStore(std::move(secretStore)),
      _wiring(std::move(wiring)), _hooks(std::move(hooks)) {
    const AppRootHooks fallback = AppRootHooks::defaults();
    if (!_hooks.openDatabase)
        _hooks.openDatabase = fallback.openDatabase;
    if (!_hooks.closeDatabase)
        _hooks.closeDatabase = fallback.closeDatabase;
    if (!_hooks.needsWelcome)
        _hooks.needsWelcome = fallback.needsWelcome;

    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(0);
    // The database opens on its worker while the first (empty) page is built.
    ensureScope();
    _opening = start();
    rebuild();
    // After the window's first frame the UI thread would only wait for the database.
    runAfterFirstPaint(this, [this] { buildShellAhead(); });
}

AppRoot::~AppRoot() {
    // Pages first, then the providers, then the database they used.
    delete _app;
    _app = nullptr;
    delete std::exchange(_ahead.app, nullptr);
    _ahead.scope.reset();
    _scope.reset();
    std::shared_ptr<AppDatabase> database = std::exchange(_database, nullptr);
    if (!database)
        return;
    // Work the database still has queued is finished, within the limit, before the program ends.
    QFuture<void> closing;
    try {
        closing = _hooks.closeDatabase(*database);
    } catch (...) {
        return;
    }
    if (closing.isFinished())
        return;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    onUi(closing).then(&loop, [&loop](QFuture<void>) { loop.quit(); });
    limit.start(_hooks.closeLimit);
    loop.exec();
    if (!closing.isFinished())
        keepUntilClosed(database, closing); // its worker may still need it
}

std::vector<Override> AppRoot::overrides() const {
    return overridesWith(_database);
}

std::vector<Override> AppRoot::overridesWith(const std::shared_ptr<AppDatabase>& database) const {
    QPointer<AppRoot> self(const_cast<AppRoot*>(this));
    const ReplaceData replaceData = [self](DataAction action, std::optional<QString> busyText,
                                           std::optional<QString> notice) -> QFuture<void> {
        if (!self)
            return QtFuture::makeReadyFuture();
        return self->replaceData(std::move(action), std::move(busyText), std::move(notice));
    };
    std::vector<Override> list{
        Override::value(productInfoProvider, _productInfo),
        Override::value(preferencesProvider, _preferences),
        Override::value(databaseFileProvider, _databaseFile),
        Override::value(secretStoreProvider, _secretStore),
        Override::value(replaceDataProvider, replaceData),
        Override::value(startupNoticeProvider, _notice),
    };
    if (database)
        list.push_back(Override::value(databaseProvider, database));
    return list;
}

std::unique_ptr<Scope> AppRoot::makeScope(const std::shared_ptr<AppDatabase>& database) const {
    std::vector<Override> all = overridesWith(database);
    all.insert(all.end(), _wiring.begin(), _wiring.end());
    return std::make_unique<Scope>(std::move(all));
}

QFuture<void> AppRoot::start() {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> done = promise->future();
    QPointer<AppRoot> self(this);
    const AppRootHooks hooks = _hooks;

    const auto fail = [self, promise](std::exception_ptr failure) {
        if (self)
            self->openFailed(failure);
        promise->finish();
    };

    // Only a file that is already there can be past its welcome page; a restart shows its busy
    // page until the data is back.
    const bool shellMayBeBuiltAhead = !_busyText && QFileInfo::exists(_databaseFile);
    DatabaseOpening opening;
    try {
        // A wipe that stopped at a step (a credential the keyring would not delete) is finished
        // before any database opens here: a new database would otherwise be made beside the
        // half-wiped data, under the old key, and the next start's wipe would take it away.
        // The error page then says that the deletion is not finished, and why. A restore whose
        // swap is still marked (its end was cut short) is finished first: once through, it ends
        // the wipe, whose mark must not take the restored data.
        RestoreSwap::finishInterrupted(RestorePaths::beside(_databaseFile));
        if (wipeInterrupted(_databaseFile)) {
            try {
                resetAllData(_databaseFile, *_preferences, *_secretStore,
                             viewFolderFor(_productInfo));
            } catch (...) {
                throw WipeUnfinishedException(std::current_exception());
            }
            _notice = kWipeFinishedNotice; // the failure the restart noted is past
        }
        opening = hooks.openDatabase(_databaseFile, _secretStore,
                                     _scope->read(unlinkedOrdersLinkerProvider));
    } catch (...) {
        fail(std::current_exception());
        return done;
    }
    const std::shared_ptr<AppDatabase> database = opening.database;
    // Asked at once: the check waits behind the opening on the database's worker, so its answer
    // follows the opening without another turn of the UI thread.
    QFuture<bool> check;
    std::exception_ptr checkFailure;
    try {
        check = hooks.needsWelcome(database);
    } catch (...) {
        checkFailure = std::current_exception();
    }
    if (shellMayBeBuiltAhead)
        _ahead.database = database;

    const auto closeQuietly = [hooks, database] {
        try {
            QFuture<void> closing = hooks.closeDatabase(*database);
            onUi(closing).then([database](QFuture<void> c) {
                try {
                    c.waitForFinished();
                } catch (...) {
                }
            });
        } catch (...) {
        }
    };
    // In the application object, not in AppRoot: a database opened for an AppRoot that has gone
    // meanwhile must still be closed. (A failed opening has closed its database itself.)
    onUi(opening.opened)
        .then([self, promise, fail, database, check, checkFailure,
               closeQuietly](QFuture<void> f) mutable {
            try {
                f.waitForFinished();
            } catch (...) {
                fail(std::current_exception());
                return;
            }
            if (checkFailure) {
                closeQuietly(); // nobody else would ever close it
                fail(checkFailure);
                return;
            }
            onUi(check).then([self, promise, fail, database, closeQuietly](QFuture<bool> c) {
                bool needsWelcome = false;
                try {
                    needsWelcome = c.result();
                } catch (...) {
                    closeQuietly();
                    fail(std::current_exception());
                    return;
                }
                if (!self) {
                    closeQuietly(); // AppRoot left meanwhile
                    promise->finish();
                    return;
                }
                self->opened(database, needsWelcome);
                promise->finish();
            });
        });
    return done;
}

void AppRoot::opened(std::shared_ptr<AppDatabase> database, bool needsWelcome) {
    if (_hooks.afterOpen)
        _hooks.afterOpen(database, _databaseFile);
    const bool builtAhead = !needsWelcome && _ahead.app != nullptr && _ahead.database == database;
    _ahead.database.reset();
    _database = std::move(database);
    _needsWelcome = needsWelcome;
    _error = nullptr;
    _busy = false;
    _busyText.reset();
    ++_scopeKey;
    if (builtAhead)
        showShellBuiltAhead();
    else
        rebuild();
}

void AppRoot::openFailed(std::exception_ptr failure) {
    _ahead.database.reset();
    _database.reset();
    _error = failure;
    _busy = false;
    _busyText.reset();
    ++_scopeKey;
    rebuild();
}

QFuture<void> AppRoot::replaceData(DataAction action, std::optional<QString> busyText,
                                   std::optional<QString> notice) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> done = promise->future();

    std::shared_ptr<AppDatabase> database = std::exchange(_database, nullptr);
    _busy = true;
    _busyText = busyText.value_or(kDefaultBusyText);
    ++_scopeKey;
    rebuild(); // the old scope, and every provider in it, goes now

    // The end of this frame: once the old pages and providers are really gone, nothing can
    // send a query to the closing connection.
    QPointer<AppRoot> self(this);
    QTimer::singleShot(0, uiThread(),
                       [self, database, action = std::move(action), notice = std::move(notice),
                        promise]() mutable {
                           QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                           if (!self) {
                               promise->finish();
                               return;
                           }
                           self->closeThenRun(std::move(database), std::move(action),
                                              std::move(notice), promise);
                       });
    return done;
}

void AppRoot::closeThenRun(std::shared_ptr<AppDatabase> database, DataAction action,
                           std::optional<QString> notice, std::shared_ptr<QPromise<void>> promise) {
    if (!database) {
        runAction(std::move(action), std::move(notice), promise);
        return;
    }
    QFuture<void> closing;
    try {
        closing = _hooks.closeDatabase(*database);
    } catch (...) {
        finishRestart(kFailureNoticePrefix + failureText(std::current_exception()), promise);
        return;
    }
    // Whichever comes first, the close or the limit, decides; the other is ignored.
    auto decided = std::make_shared<bool>(false);
    QPointer<AppRoot> self(this);
    auto* limit = new QTimer(this);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, this, [this, decided, promise, limit, database, closing] {
        limit->deleteLater();
        if (*decided)
            return;
        *decided = true;
        // The timed-out object is left to its worker; the file is opened anew below.
        keepUntilClosed(database, closing);
        finishRestart(kCloseTimeoutNotice, promise);
    });
    limit->start(_hooks.closeLimit);
    onUi(closing).then([self, decided, promise, limit, action = std::move(action),
                        notice = std::move(notice), database](QFuture<void> f) mutable {
        if (*decided)
            return;
        *decided = true;
        if (!self) {
            promise->finish();
            return;
        }
        limit->stop();
        limit->deleteLater();
        try {
            f.waitForFinished();
        } catch (...) {
            self->finishRestart(kFailureNoticePrefix + failureText(std::current_exception()),
                                promise);
            return;
        }
        self->runAction(std::move(action), std::move(notice), promise);
    });
}

void AppRoot::runAction(DataAction action, std::optional<QString> notice,
                        std::shared_ptr<QPromise<void>> promise) {
    QFuture<void> running;
    try {
        running = action ? action() : QtFuture::makeReadyFuture();
    } catch (...) {
        finishRestart(kFailureNoticePrefix + failureText(std::current_exception()), promise);
        return;
    }
    QPointer<AppRoot> self(this);
    onUi(running).then([self, notice = std::move(notice), promise](QFuture<void> f) mutable {
        if (!self) {
            promise->finish();
            return;
        }
        try {
            f.waitForFinished();
        } catch (...) {
            self->finishRestart(kFailureNoticePrefix + failureText(std::current_exception()),
                                promise);
            return;
        }
        self->finishRestart(std::move(notice), promise);
    });
}

void AppRoot::finishRestart(std::optional<QString> notice,
                            std::shared_ptr<QPromise<void>> promise) {
    _notice = std::move(notice);
    _opening = start();
    onUi(_opening).then([promise](QFuture<void>) { promise->finish(); });
}

void AppRoot::keepUntilClosed(std::shared_ptr<AppDatabase> database, QFuture<void> closing) {
    // Holds the object until its close has ended, whenever that is.
    onUi(closing).then([database](QFuture<void> f) {
        try {
            f.waitForFinished();
        } catch (...) {
        }
    });
}

void AppRoot::ensureScope() {
    if (_scope && _builtKey == _scopeKey)
        return;
    if (_scope)
        _scope.release()->deleteLater();
    _scope = makeScope(_database);
    _builtKey = _scopeKey;
}

void AppRoot::rebuild() {
    // The old pages go first; with a new key the old scope follows them, disposing every
    // provider (deleted in posting order at the end of this frame, so no page outlives it).
    dropShellBuiltAhead();
    removePage();
    ensureScope();

    App::HomeFactory home;
    if (_busy) {
        const std::optional<QString> text = _busyText;
        home = [text](QWidget* parent) { return createBusyPage(text, parent); };
        _page = _busyText ? Page::Busy : Page::Empty;
    } else if (!_database) {
        const std::exception_ptr failure = _error;
        const QString file = _databaseFile;
        home = [failure, file](QWidget* parent) {
            return createStartupErrorPage(failure, file, parent);
        };
        _page = Page::StartupError;
    } else if (_needsWelcome) {
        QPointer<AppRoot> self(this);
        home = [self](QWidget* parent) {
            return createWelcomePage(
                [self] {
                    if (!self || !self->_needsWelcome)
                        return;
                    self->_needsWelcome = false; // same scope key: no provider is rebuilt
                    self->rebuild();
                },
                parent);
        };
        _page = Page::Welcome;
    } else {
        _page = Page::Shell;
    }
    if (_page != Page::Empty) // the one page without text
        waitForFontConfiguration();
    _app = new App(*_scope, home, this);
    _layout->addWidget(_app);
    Q_EMIT contentChanged();
}

void AppRoot::buildShellAhead() {
    // Only while the first opening is under way and nothing but its empty page is shown.
    if (!_ahead.database || _ahead.app != nullptr || _database || _opening.isFinished() ||
        _page != Page::Empty)
        return;
    waitForFontConfiguration();
    // The scope the shell gets once the database is open.
    _ahead.scope = makeScope(_ahead.database);
    // A child made after its parent was shown stays hidden until it is shown itself; its
    // statements wait on the database's worker until the database is open.
    _ahead.app = new App(*_ahead.scope, {}, this);
}

void AppRoot::showShellBuiltAhead() {
    removePage();
    if (_scope)
        _scope.release()->deleteLater();
    _scope = std::move(_ahead.scope);
    _builtKey = _scopeKey;
    _app = std::exchange(_ahead.app, nullptr);
    _page = Page::Shell;
    _layout->addWidget(_app);
    _app->show();
    Q_EMIT contentChanged();
}

void AppRoot::removePage() {
    if (!_app)
        return;
    _app->hide();
    _layout->removeWidget(_app);
    _app->deleteLater();
    _app = nullptr;
}

void AppRoot::dropShellBuiltAhead() {
    if (_ahead.app) {
        _ahead.app->deleteLater();
        _ahead.app = nullptr;
    }
    // After its pages, like any scope.
    if (_ahead.scope)
        _ahead.scope.release()->deleteLater();
}

} // namespace tervix
