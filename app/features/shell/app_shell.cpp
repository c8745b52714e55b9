#include "features/shell/app_shell.h"

#include "core/root_providers.h"
#include "design/app_colors.h"
#include "design/theme_factory.h"
#include "design/widgets/app_text.h"
#include "design/widgets/bottom_sheet.h"
#include "design/widgets/overlay_route.h"
#include "design/widgets/product_logo.h"
#include "design/widgets/snack_bar.h"
#include "features/shell/placeholder_page.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPromise>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tervix {

namespace {
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(float(std::clamp(alpha, 0.0, 1.0) * color.alphaF()));
    return color;
}
} // namespace

// One entry of the sidebar, the rail or the bottom bar; painted from the colours on screen.
class ShellNavEntry : public QWidget {
public:
    enum class Kind { sidebar, rail, bar, railSettings };

    ShellNavEntry(Kind kind, QString label, AppIcon icon, AppIcon selectedIcon,
                  std::function<void()> onPress)
        : _kind(kind), _label(std::move(label)), _icon(icon), _selectedIcon(selectedIcon),
          _onPress(std::move(onPress)), _animation(new QVariantAnimation(this)) {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setFocusPolicy(Qt::TabFocus);
        setAccessibleName(_label);
        switch (kind) {
        case Kind::sidebar:
            setFixedHeight(40);
            break;
        case Kind::rail:
            setFixedSize(80, 60);
            break;
        case Kind::bar:
            setFixedHeight(64);
            break;
        case Kind::railSettings:
            setFixedSize(48, 48);
            setToolTip(_label);
            break;
        }
        _animation->setDuration(metrics::shortAnimationMs);
        _animation->setEasingCurve(QEasingCurve::OutCubic);
        connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            _selection = v.toDouble();
            update();
        });
    }

    bool isSelected() const { return _selected; }
    void setSelected(bool selected, bool animate = true) {
        if (selected == _selected)
            return;
        _selected = selected;
        _animation->stop();
        if (animate && isVisible()) {
            _animation->setStartValue(_selection);
            _animation->setEndValue(selected ? 1.0 : 0.0);
            _animation->start();
        } else {
            _selection = selected ? 1.0 : 0.0;
            update();
        }
    }
    void setBadge(const std::optional<ShellBadge>& badge) {
        _badge = badge;
        setAccessibleDescription(badge ? badge->accessibleLabel() : QString());
        update();
    }
    const std::optional<ShellBadge>& badge() const { return _badge; }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppColors& c = AppColors::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool hover = underMouse();
        const AppIcon icon = _selected ? _selectedIcon : _icon;
        switch (_kind) {
        case Kind::sidebar: {
            const QRectF box = rect();
            if (hover && _selection < 1.0) {
                p.setPen(Qt::NoPen);
                p.setBrush(c.surfaceSunken());
                p.drawRoundedRect(box, metrics::radiusMedium, metrics::radiusMedium);
            }
            if (_selection > 0.0) {
                p.setPen(Qt::NoPen);
                p.setBrush(withAlpha(c.soft(c.accent()), _selection));
                p.drawRoundedRect(box, metrics::radiusMedium, metrics::radiusMedium);
            }
            paintIcon(p, QRectF(12, (height() - 20) / 2.0, 20, 20), icon,
                      _selected ? c.accent() : c.textSecondary(), 20);
            QFont font = textFont(TextStyle::labelLarge, _selected ? 600 : 500);
            p.setFont(font);
            p.setPen(_selected ? c.accent() : c.textPrimary());
            double right = width() - 12;
            if (_badge)
                right -= badgeWidth(*_badge, 20) + 8;
            const QRectF textBox(44, 0, right - 44, height());
            p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                       QFontMetrics(font).elidedText(_label, Qt::ElideRight, int(textBox.width())));
            if (_badge)
                paintBadge(p,
                           QRectF(width() - 12 - badgeWidth(*_badge, 20), (height() - 20) / 2.0,
                                  badgeWidth(*_badge, 20), 20),
                           *_badge, c);
            break;
        }
        case Kind::rail:
        case Kind::bar: {
            const QRectF pill(width() / 2.0 - 28, _kind == Kind::rail ? 4 : 8, 56, 30);
            if (hover && _selection < 1.0) {
                p.setPen(Qt::NoPen);
                p.setBrush(c.surfaceSunken());
                p.drawRoundedRect(pill, 15, 15);
            }
            if (_selection > 0.0) {
                p.setPen(Qt::NoPen);
                p.setBrush(withAlpha(c.soft(c.accent()), _selection));
                p.drawRoundedRect(pill, 15, 15);
            }
            paintIcon(p, QRectF(pill.center().x() - 10, pill.center().y() - 10, 20, 20), icon,
                      _selected ? c.accent() : c.textSecondary(), 20);
            QFont font = textFont(TextStyle::labelMedium, _selected ? 600 : 500);
            p.setFont(font);
            p.setPen(_selected ? c.accent() : c.textSecondary());
            const QRectF textBox(2, pill.bottom() + 2, width() - 4, 20);
            p.drawText(textBox, Qt::AlignHCenter | Qt::AlignTop,
                       QFontMetrics(font).elidedText(_label, Qt::ElideRight, int(textBox.width())));
            if (_badge) {
                const double w = badgeWidth(*_badge, 16);
                paintBadge(p, QRectF(pill.center().x() + 4, pill.top() - 3, w, 16), *_badge, c);
            }
            break;
        }
        case Kind::railSettings: {
            if (hover) {
                p.setPen(Qt::NoPen);
                p.setBrush(c.surfaceSunken());
                p.drawRoundedRect(QRectF(rect()), metrics::radiusMedium, metrics::radiusMedium);
            }
            paintIcon(p, QRectF(rect()).adjusted(12, 12, -12, -12), icon,
                      _selected ? c.accent() : c.textSecondary(), 24);
            break;
        }
        }
        if (hasFocus() && _keyboardFocus) {
            p.setPen(QPen(c.accent(), 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), metrics::radiusMedium,
                              metrics::radiusMedium);
        }
    }
    void focusInEvent(QFocusEvent* event) override {
        _keyboardFocus =
            event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
        QWidget::focusInEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
            _onPress)
            _onPress();
    }
    void keyPressEvent(QKeyEvent* event) override {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Space ||
             event->key() == Qt::Key_Enter) &&
            _onPress) {
            _onPress();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    static QFont badgeFont(double height) {
        return textFont(height >= 20 ? TextStyle::labelSmall : TextStyle::labelSmall, 700);
    }
    static double badgeWidth(const ShellBadge& badge, double height) {
        QFont font = badgeFont(height);
        if (height < 20)
            setLogicalPixelSize(font, 11);
        const double text = QFontMetricsF(font).horizontalAdvance(QString::number(badge.count));
        return std::max(height, text + (height >= 20 ? 12 : 8));
    }
    static void paintBadge(QPainter& p, const QRectF& box, const ShellBadge& badge,
                           const AppColors& c) {
        p.setPen(Qt::NoPen);
        p.setBrush(c[badge.color]);
        p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        QFont font = badgeFont(box.height());
        if (box.height() < 20)
            setLogicalPixelSize(font, 11);
        p.setFont(font);
        p.setPen(c.surface());
        p.drawText(box, Qt::AlignCenter, QString::number(badge.count));
    }

    Kind _kind;
    QString _label;
    AppIcon _icon;
    AppIcon _selectedIcon;
    std::function<void()> _onPress;
    QVariantAnimation* _animation;
    std::optional<ShellBadge> _badge;
    bool _selected = false;
    bool _keyboardFocus = false;
    double _selection = 0.0;
};

namespace {

// A bar in the surface colour with a 1 px border on one edge.
class NavSurface : public QWidget {
public:
    explicit NavSurface(Qt::Edge edge) : _edge(edge) {}

protected:
    void paintEvent(QPaintEvent*) override {
        const AppColors& c = AppColors::current();
        QPainter p(this);
        p.fillRect(rect(), c.surface());
        if (_edge == Qt::RightEdge)
            p.fillRect(QRect(width() - 1, 0, 1, height()), c.border());
        else
            p.fillRect(QRect(0, 0, width(), 1), c.border());
    }

private:
    Qt::Edge _edge;
};

// The old page fading out over the new one.
class FadeOverlay : public QWidget {
public:
    FadeOverlay(QWidget* parent, QPixmap pixmap) : QWidget(parent), _pixmap(std::move(pixmap)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* animation = new QVariantAnimation(this);
        animation->setDuration(metrics::shortAnimationMs);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        animation->setStartValue(1.0);
        animation->setEndValue(0.0);
        connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            _opacity = v.toDouble();
            update();
        });
        connect(animation, &QVariantAnimation::finished, this, &QObject::deleteLater);
        animation->start();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setOpacity(_opacity);
        p.drawPixmap(0, 0, _pixmap);
    }

private:
    QPixmap _pixmap;
    double _opacity = 1.0;
};

} // namespace

// The page area: the current destination's page, built anew on every switch.
class ShellPageHost : public QWidget {
public:
    using QWidget::QWidget;

    QWidget* page() const { return _page; }
    void show(QWidget* page, bool fade) {
        if (_page != nullptr) {
            if (fade && isVisible() && width() > 0 && height() > 0) {
                auto* overlay = new FadeOverlay(this, _page->grab());
                overlay->setGeometry(rect());
                _fade = overlay;
            }
            delete _page;
        }
        _page = page;
        page->setParent(this);
        page->setGeometry(rect());
        page->show();
        if (_fade) {
            _fade->raise();
            _fade->show();
        }
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        if (_page != nullptr)
            _page->setGeometry(rect());
        if (_fade)
            _fade->setGeometry(rect());
    }

private:
    QWidget* _page = nullptr;
    QPointer<QWidget> _fade;
};

AppShell::AppShell(Scope& scope, QWidget* parent)
    : QWidget(parent), _scope(scope), _registryHolder(scope.read(shellRegistryProvider)),
      _registry(*_registryHolder) {
    setAutoFillBackground(false);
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
    _rail->setFixedWidth(89);
    auto* railColumn = new QVBoxLayout(_rail);
    railColumn->setContentsMargins(4, 16, 5, 16);
    railColumn->setSpacing(6);
    railColumn->addWidget(new ProductLogo(32), 0, Qt::AlignHCenter);
    railColumn->addSpacing(14);

    // Bottom bar (compact windows).
    _bottomBar = new NavSurface(Qt::TopEdge);
    auto* bar = new QHBoxLayout(_bottomBar);
    bar->setContentsMargins(4, 1, 4, 4);
    bar->setSpacing(0);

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
        if (const auto* source = _registry.badge(info.destination);
            source != nullptr && source->subscribe)
            source->subscribe(_scope, this, [self = QPointer<AppShell>(this)] {
                if (self)
                    self->refreshBadges();
            });
    }
    refreshBadges();

    select(Destination::orders);

    if (const auto& notifications = _registry.notificationSource())
        notifications(ctx, [self = QPointer<AppShell>(this)](ShellTarget target) {
            if (self)
                self->openTarget(target);
        });
    applyLayoutClass();
}

AppShell::~AppShell() = default;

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
    if (const auto* factory = _registry.page(destination))
        page = (*factory)(context());
    if (page == nullptr)
        page = makePlaceholderPage(destinationInfo(destination));
    _pages->show(page, true);
    refreshMarks();
    Q_EMIT destinationChanged(destination);
}

QFuture<bool> AppShell::openTarget(ShellTarget target) {
    const Destination destination = target == ShellTarget::inbox      ? Destination::inbox
                                    : target == ShellTarget::schedule ? Destination::schedule
                                                                      : Destination::settings;
    auto done = std::make_shared<QPromise<bool>>();
    done->start();
    QFuture<bool> result = done->future();
    OverlayRoute::closeAll(window()).then(this, [this, destination, done](bool closed) {
        if (closed)
            select(destination);
        done->addResult(closed);
        done->finish();
    });
    return result;
}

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
    const std::array<Destination, 4> barDestinations{Destination::orders, Destination::inbox,
                                                     Destination::schedule, Destination::archive};
    for (int i = 0; i < _barEntries.size(); ++i)
        _barEntries[i]->setBadge(_badges[std::size_t(barDestinations[std::size_t(i)])]);
}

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
    SnackBar::setBottomInset(
        window(), _layoutClass == ScreenSize::compact ? _bottomBar->sizeHint().height() : 0);
}

void AppShell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (screenSizeOf(this) != _layoutClass)
        applyLayoutClass();
}

void AppShell::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    applyLayoutClass();
    startWatchers();
    if (_notice && !_noticeShown) {
        _noticeShown = true;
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

void AppShell::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), AppColors::current().background());
}

} // namespace tervix
