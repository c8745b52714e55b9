/*
 * Builds the sidebar, rail and bottom bar once, then shows only the one that fits the window's
 * width class. A press on an entry goes through select(), which takes the page from the registry,
 * hands it to the page host, moves the marks and emits destinationChanged. A badge source's
 * callback leads to refreshBadges(), which reads the sources anew. The entry lists store no
 * destinations, so the order in which the constructor fills them must agree with the indexing in
 * the refresh and query methods. Watchers and the restart notice wait for the first show.
 */
#include "features/shell/app_shell.h"

#include "core/object_continuation.h"
#include "core/root_providers.h"
#include "design/app_colors.h"
#include "design/theme_factory.h"
#include "design/widgets/app_text.h"
#include "design/widgets/bottom_sheet.h"
#include "design/widgets/overlay_route.h"
#include "design/widgets/product_logo.h"
#include "design/widgets/snack_bar.h"
#include "features/shell/placeholder_page.h"
#include "features/shell/shell_nav_entry.h"
#include "features/shell/shell_page_host.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPromise>
#include <QTimer>
#include <QVBoxLayout>

namespace tervix {

// The holder shares ownership of the registry and is declared before the reference, so it is
// initialised first and keeps _registry valid for the shell's lifetime.
AppShell::AppShell(Scope& scope, QWidget* parent)
    : QWidget(parent), _scope(scope), _registryHolder(scope.read(shellRegistryProvider)),
      _registry(*_registryHolder) {
    setAutoFillBackground(false);
    // The notice and the product name are optional: if a provider throws, the notice stays unset
    // or the brand text empty, and construction goes on.
    try {
        _notice = scope.read(startupNoticeProvider);
    } catch (const std::exception&) {
        _notice.reset();
    }
    QString productName;
    try {
        productName = scope.read(productInfoProvider).name;
    } catch (const std::exception&) {
    }

    // Sidebar (expanded windows).
    _sidebar = new NavSurface(Qt::RightEdge);
    // The right margin is 1 px wider than the left because NavSurface paints its border inside the
    // widget. Entries get 236 - 12 - 13 = 211 px.
    _sidebar->setFixedWidth(236);
    auto* side = new QVBoxLayout(_sidebar);
    side->setContentsMargins(12, 16, 13, 16);
    side->setSpacing(4);
    auto* brand = new QHBoxLayout;
    brand->setContentsMargins(8, 0, 4, 16);
    brand->setSpacing(10);
    brand->addWidget(new ProductLogo(32));
    auto* name = new AppText(productName, TextStyle::titleMedium);
    name->setElided(true);
    brand->addWidget(name, 1);
    side->addLayout(brand);

    // Rail (medium windows).
    _rail = new NavSurface(Qt::RightEdge);
    // 89 = 4 + 80 + 5: the fixed width of a rail entry, margins of 4, and one more pixel on the
    // right for the border.
    _rail->setFixedWidth(89);
    auto* railColumn = new QVBoxLayout(_rail);
    railColumn->setContentsMargins(4, 16, 5, 16);
    railColumn->setSpacing(6);
    railColumn->addWidget(new ProductLogo(32), 0, Qt::AlignHCenter);
    railColumn->addSpacing(14);

    // Bottom bar (compact windows).
    _bottomBar = new NavSurface(Qt::TopEdge);
    auto* bar = new QHBoxLayout(_bottomBar);
    // The top margin of 1 is for the border line. With entries 64 high and 4 below, the bar asks
    // for 69 px.
    bar->setContentsMargins(4, 1, 4, 4);
    bar->setSpacing(0);

    // One pass fills the three lists. The rail leaves out settings and the bar also nc; the extra
    // entries made after the loop lead there. Since the sidebar and rail lists are later indexed
    // by the destination's number, shellDestinations() has to follow the enum's order, with
    // settings after the rail's destinations.
    for (const DestinationInfo& info : shellDestinations()) {
        const Destination d = info.destination;
        auto press = [this, d] { select(d); };
        if (d == Destination::settings) {
            side->addStretch(1);
        }
        auto* entry = new ShellNavEntry(ShellNavEntry::Kind::sidebar, info.label, info.icon,
                                        info.selectedIcon, press);
        _sidebarEntries << entry;
        side->addWidget(entry);
        if (d != Destination::settings) {
            auto* railEntry = new ShellNavEntry(ShellNavEntry::Kind::rail, info.shortLabel,
                                                info.icon, info.selectedIcon, press);
            _railEntries << railEntry;
            railColumn->addWidget(railEntry, 0, Qt::AlignHCenter);
        }
        if (d != Destination::settings && d != Destination::nc) {
            auto* barEntry = new ShellNavEntry(ShellNavEntry::Kind::bar, info.shortLabel, info.icon,
                                               info.selectedIcon, press);
            _barEntries << barEntry;
            bar->addWidget(barEntry, 1);
        }
    }
    railColumn->addStretch(1);
    _railSettings = new ShellNavEntry(
        ShellNavEntry::Kind::railSettings, QStringLiteral("Einstellungen"), icons::settings,
        icons::settingsSelected, [this] { select(Destination::settings); });
    railColumn->addWidget(_railSettings, 0, Qt::AlignHCenter);
    _barMore = new ShellNavEntry(ShellNavEntry::Kind::bar, QStringLiteral("Mehr"), icons::more,
                                 icons::more, [this] { openMoreSheet(); });
    bar->addWidget(_barMore, 1);

    // The stack: banners, then the page area.
    auto* stack = new QWidget;
    auto* column = new QVBoxLayout(stack);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const ShellContext ctx = context();
    // Banners stack from top to bottom in this order. One without a factory, or whose factory
    // returns null, takes no space.
    for (ShellBanner banner : {ShellBanner::reminder, ShellBanner::update, ShellBanner::backup}) {
        if (const auto* factory = _registry.banner(banner)) {
            if (QWidget* widget = (*factory)(ctx))
                column->addWidget(widget);
        }
    }
    _pages = new ShellPageHost;
    column->addWidget(_pages, 1);
    column->addWidget(_bottomBar);

    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(_sidebar);
    root->addWidget(_rail);
    root->addWidget(stack, 1);

    // Badges follow their sources.
    for (const DestinationInfo& info : shellDestinations()) {
        // A source without a subscribe function is still read by refreshBadges(), but triggers no
        // refresh itself. The QPointer makes a callback that outlives the shell do nothing.
        if (const auto* source = _registry.badge(info.destination);
            source != nullptr && source->subscribe)
            source->subscribe(_scope, this, [self = QPointer<AppShell>(this)] {
                if (self)
                    self->refreshBadges();
            });
    }
    refreshBadges();

    // _current already starts as orders, but the host has no page yet, so the early return in
    // select() doesn't apply and the first page is built.
    select(Destination::orders);

    if (const auto& notifications = _registry.notificationSource())
        notifications(ctx, [self = QPointer<AppShell>(this)](ShellTarget target) {
            if (self)
                self->openTarget(target);
        });
    applyLayoutClass();
}

AppShell::~AppShell() = default;

// The navigation callback may be kept longer than the shell exists, so it holds a QPointer instead
// of a bare this.
ShellContext AppShell::context() {
    return ShellContext{_scope, this, [self = QPointer<AppShell>(this)](Destination d) {
                            if (self)
                                self->select(d);
                        }};
}

QWidget* AppShell::currentPage() const {
    return _pages->page();
}

void AppShell::select(Destination destination) {
    if (destination == _current && _pages->page() != nullptr)
        return;
    _current = destination;
    QWidget* page = nullptr;
    // A missing factory and one that returns null both end at the placeholder, so the host gets a
    // page either way.
    if (const auto* factory = _registry.page(destination))
        page = (*factory)(context());
    if (page == nullptr)
        page = makePlaceholderPage(destinationInfo(destination));
    _pages->show(page, true);
    refreshMarks();
    Q_EMIT destinationChanged(destination);
}

// The future yields true once the page is selected, or false when a route refused to close and
// _current stayed as it was. Targets other than inbox and schedule lead to settings.
QFuture<bool> AppShell::openTarget(ShellTarget target) {
    const Destination destination = target == ShellTarget::inbox      ? Destination::inbox
                                    : target == ShellTarget::schedule ? Destination::schedule
                                                                      : Destination::settings;
    // QPromise can't be copied, and the continuation may run after this function has returned, so
    // both share it through a pointer.
    auto done = std::make_shared<QPromise<bool>>();
    done->start();
    QFuture<bool> result = done->future();
    onUi(OverlayRoute::closeAll(window())).then(this, [this, destination, done](bool closed) {
        if (closed)
            select(destination);
        done->addResult(closed);
        done->finish();
    });
    return result;
}

// Reads the sources anew instead of tracking which one changed. A source that throws loses only
// its own badge, and the loop goes on.
void AppShell::refreshBadges() {
    for (const DestinationInfo& info : shellDestinations()) {
        std::optional<ShellBadge> badge;
        if (const auto* source = _registry.badge(info.destination)) {
            try {
                badge = source->read(_scope);
            } catch (const std::exception&) {
                badge.reset();
            }
        }
        _badges[std::size_t(info.destination)] = badge;
    }
    for (int i = 0; i < _sidebarEntries.size(); ++i)
        _sidebarEntries[i]->setBadge(_badges[std::size_t(i)]);
    for (int i = 0; i < _railEntries.size(); ++i)
        _railEntries[i]->setBadge(_badges[std::size_t(i)]);
    // A bar index isn't a destination number, so this table translates it: index 3 is archive. Its
    // order must match the order in which the constructor added the bar entries, and
    // refreshMarks() and bottomBarMarked() repeat it, so the three change together.
    const std::array<Destination, 4> barDestinations{Destination::orders, Destination::inbox,
                                                     Destination::schedule, Destination::archive};
    for (int i = 0; i < _barEntries.size(); ++i)
        _barEntries[i]->setBadge(_badges[std::size_t(barDestinations[std::size_t(i)])]);
}

// With settings current, no entry of the rail list matches and _railSettings takes the mark. In
// the bar, nc and settings both mark "Mehr" instead of an entry of the list.
void AppShell::refreshMarks() {
    for (int i = 0; i < _sidebarEntries.size(); ++i)
        _sidebarEntries[i]->setSelected(int(_current) == i);
    for (int i = 0; i < _railEntries.size(); ++i)
        _railEntries[i]->setSelected(int(_current) == i);
    _railSettings->setSelected(_current == Destination::settings);
    const std::array<Destination, 4> barDestinations{Destination::orders, Destination::inbox,
                                                     Destination::schedule, Destination::archive};
    for (int i = 0; i < _barEntries.size(); ++i)
        _barEntries[i]->setSelected(barDestinations[std::size_t(i)] == _current);
    _barMore->setSelected(_current == Destination::nc || _current == Destination::settings);
}

std::optional<Destination> AppShell::railMarked() const {
    for (int i = 0; i < _railEntries.size(); ++i)
        if (_railEntries[i]->isSelected())
            return Destination(i);
    return std::nullopt;
}

bool AppShell::railSettingsFilled() const {
    return _railSettings->isSelected();
}

std::optional<Destination> AppShell::bottomBarMarked() const {
    const std::array<Destination, 4> barDestinations{Destination::orders, Destination::inbox,
                                                     Destination::schedule, Destination::archive};
    for (int i = 0; i < _barEntries.size(); ++i)
        if (_barEntries[i]->isSelected())
            return barDestinations[std::size_t(i)];
    return std::nullopt;
}

bool AppShell::bottomBarMoreMarked() const {
    return _barMore->isSelected();
}

void AppShell::openMoreSheet() {
    auto* list = new QWidget;
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(8, 0, 8, 0);
    column->setSpacing(4);
    // The callbacks need the route, which exists only after showBottomSheet() has received the
    // finished list. They capture this holder empty, and it is filled at the end.
    auto routeHolder = std::make_shared<QPointer<BottomSheetRoute>>();
    for (Destination d : {Destination::nc, Destination::settings}) {
        const DestinationInfo& info = destinationInfo(d);
        auto* entry = new ShellNavEntry(ShellNavEntry::Kind::sidebar, info.label, info.icon,
                                        info.selectedIcon, [this, d, routeHolder] {
                                            if (*routeHolder)
                                                (*routeHolder)->closeWith(QVariant());
                                            select(d);
                                        });
        entry->setSelected(_current == d, false);
        entry->setFixedHeight(48);
        column->addWidget(entry);
    }
    *routeHolder = showBottomSheet(this, list);
}

void AppShell::applyLayoutClass() {
    _layoutClass = screenSizeOf(this);
    _sidebar->setVisible(_layoutClass == ScreenSize::expanded);
    _rail->setVisible(_layoutClass == ScreenSize::medium);
    _bottomBar->setVisible(_layoutClass == ScreenSize::compact);
    // The inset keeps snack bars above the bottom bar. It uses the size hint because a bar that
    // has just become visible may not have its final geometry yet.
    SnackBar::setBottomInset(
        window(), _layoutClass == ScreenSize::compact ? _bottomBar->sizeHint().height() : 0);
}

void AppShell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (screenSizeOf(this) != _layoutClass)
        applyLayoutClass();
}

// Runs at every show. The layout class is applied again, as window() may differ from the one at
// construction; flags limit the watchers and the notice to the first time.
void AppShell::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    applyLayoutClass();
    startWatchers();
    if (_notice && !_noticeShown) {
        _noticeShown = true;
        // The zero timer lets the show event finish first, and the call is dropped if the shell is
        // destroyed before it fires.
        QTimer::singleShot(0, this, [this] { SnackBar::show(this, *_notice); });
    }
}

void AppShell::startWatchers() {
    if (_watchersStarted)
        return;
    _watchersStarted = true;
    for (int i = 0; i < kShellWatcherCount; ++i) {
        const WatcherProvider& watcher = _registry.watcher(ShellWatcher(i));
        _scope.read(watcher);
        // Listening keeps a watcher alive: when its condition changes it is rebuilt at once.
        _scope.listen(watcher, this, [] {});
    }
}

// Auto-fill is off, so this fill is the shell's background, with the colour looked up at each
// paint.
void AppShell::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), AppColors::current().background());
}

} // namespace tervix
