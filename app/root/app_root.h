#pragma once

#include "core/database/app_database.h"
#include "core/database/schema.h"
#include "core/product_info.h"
#include "core/root_providers.h"
#include "core/scope.h"

#include <QFuture>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;

namespace tervix {

class App;
class AppDatabase;
class Preferences;
class SecretStore;

// What AppRoot does to the outside world, replaceable in tests.
struct AppRootHooks {
    // The linker is the scope's unlinkedOrdersLinkerProvider, for the upgrade of an old file.
    using Open = std::function<DatabaseOpening(
        const QString& databaseFile, std::shared_ptr<SecretStore>, UnlinkedOrdersLinker linker)>;
    using Close = std::function<QFuture<void>(AppDatabase&)>;
    using WelcomeCheck = std::function<QFuture<bool>(std::shared_ptr<AppDatabase>)>;

    Open openDatabase;         // default: beginOpeningEncryptedDatabase
    Close closeDatabase;       // default: AppDatabase::close
    WelcomeCheck needsWelcome; // default: checkNeedsWelcome
    // Runs once the database is open; by default it removes the sealed files that no row names
    // and that are older than this process (left by a crash between file and row).
    std::function<void(std::shared_ptr<AppDatabase>, const QString& databaseFile)> afterOpen;
    // How long a restart waits for the database to close before it gives up.
    std::chrono::milliseconds closeLimit = std::chrono::seconds(30);

    static AppRootHooks defaults();
};

// The root of the application. It owns the open database, builds the one dependency scope with
// the root overrides and the wiring of the composition root (appComposition), and shows the busy
// page, the start-up error page, the welcome page or the shell inside it. Its restart hook
// (replaceDataProvider) closes the database, runs an action while nothing is open, and brings
// everything back on the new data under a new scope.
class AppRoot : public QWidget {
    Q_OBJECT
public:
    enum class Page { Empty, Busy, StartupError, Welcome, Shell };

    // wiring: the overrides every scope gets besides the root ones (appComposition).
    AppRoot(ProductInfo productInfo, std::shared_ptr<Preferences> preferences, QString databaseFile,
            std::shared_ptr<SecretStore> secretStore, std::vector<Override> wiring,
            QWidget* parent = nullptr);
    AppRoot(ProductInfo productInfo, std::shared_ptr<Preferences> preferences, QString databaseFile,
            std::shared_ptr<SecretStore> secretStore, std::vector<Override> wiring,
            AppRootHooks hooks, QWidget* parent = nullptr);
    // Closes the open database, waiting at most the close limit so queued work is finished.
    ~AppRoot() override;

    // The restart hook. busyText defaults to "Einen Moment …". The future completes when the
    // database has been opened again (or failed to open).
    QFuture<void> replaceData(DataAction action, std::optional<QString> busyText = std::nullopt,
                              std::optional<QString> notice = std::nullopt);

    // Completes when the opening under way (at start or at the end of a restart) is done.
    QFuture<void> opening() const { return _opening; }

    Page page() const { return _page; }
    Scope& scope() const { return *_scope; }
    App* app() const { return _app; }
    quint64 scopeKey() const { return _scopeKey; }
    bool isBusy() const { return _busy; }
    const std::optional<QString>& busyText() const { return _busyText; }
    const std::optional<QString>& notice() const { return _notice; }
    std::exception_ptr error() const { return _error; }
    const std::shared_ptr<AppDatabase>& database() const { return _database; }
    // The root overrides in their order; databaseProvider last and only while a database is open.
    // Each scope is built with these and the wiring.
    std::vector<Override> overrides() const;

    static const QString kDefaultBusyText;
    static const QString kCloseTimeoutNotice;
    static const QString kFailureNoticePrefix;
    // The notice after an opening that first finished a wipe which had stopped at a step.
    static const QString kWipeFinishedNotice;

Q_SIGNALS:
    // After every change of the page or the scope.
    void contentChanged();

private:
    QFuture<void> start();
    void opened(std::shared_ptr<AppDatabase> database, bool needsWelcome);
    void openFailed(std::exception_ptr failure);
    void closeThenRun(std::shared_ptr<AppDatabase> database, DataAction action,
                      std::optional<QString> notice, std::shared_ptr<QPromise<void>> promise);
    void runAction(DataAction action, std::optional<QString> notice,
                   std::shared_ptr<QPromise<void>> promise);
    void finishRestart(std::optional<QString> notice, std::shared_ptr<QPromise<void>> promise);
    // Makes the scope anew when its key changed (a new database); the pages are rebuilt apart.
    void ensureScope();
    // The root overrides with this database (none: no databaseProvider).
    std::vector<Override> overridesWith(const std::shared_ptr<AppDatabase>& database) const;
    // A scope with those overrides and the wiring.
    std::unique_ptr<Scope> makeScope(const std::shared_ptr<AppDatabase>& database) const;
    void rebuild();
    // The page shown goes (deleted at the end of this frame).
    void removePage();
    // While the database of the first start opens, the shell is built on it, hidden, so that it
    // only has to be shown once the database is open and past its welcome page.
    void buildShellAhead();
    void showShellBuiltAhead();
    void dropShellBuiltAhead();
    static void keepUntilClosed(std::shared_ptr<AppDatabase> database, QFuture<void> closing);

    ProductInfo _productInfo;
    std::shared_ptr<Preferences> _preferences;
    QString _databaseFile;
    std::shared_ptr<SecretStore> _secretStore;
    std::vector<Override> _wiring;
    AppRootHooks _hooks;

    std::shared_ptr<AppDatabase> _database;
    std::exception_ptr _error;
    bool _busy = true;
    std::optional<QString> _notice;
    bool _needsWelcome = false;
    std::optional<QString> _busyText;
    quint64 _scopeKey = 1;

    quint64 _builtKey = 0;
    std::unique_ptr<Scope> _scope;
    App* _app = nullptr;
    Page _page = Page::Empty;
    QVBoxLayout* _layout = nullptr;
    QFuture<void> _opening;

    // The shell built ahead on the database still opening, with its own scope.
    struct Ahead {
        std::shared_ptr<AppDatabase> database; // the database it may be built on
        std::unique_ptr<Scope> scope;
        App* app = nullptr;
    };
    Ahead _ahead;
};

} // namespace tervix
