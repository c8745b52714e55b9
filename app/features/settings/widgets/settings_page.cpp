/*
 * Shows the settings categories as a searchable list and the content of the chosen one, beside the
 * list on wide widths and as a screen of its own on compact ones. The selection lives in the
 * scope's settingsCategoryProvider: open() writes it, and the listener set up in the constructor
 * answers with showSelected(), which moves the highlight and brings up the pane. Wide panes are
 * built on first use and kept, while a compact screen is built anew at each opening and dropped by
 * back(). Resize and show events compare the current width class with _compact and run
 * applyLayout() when the two differ.
 */
#include "features/settings/widgets/settings_page.h"

#include "core/scope.h"
#include "design/app_colors.h"
#include "design/app_style.h"
#include "design/layout.h"
#include "design/text_styles.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_text.h"
#include "features/settings/settings_registry.h"
#include "features/settings/widgets/settings_category_content.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tervix {

namespace {
constexpr AppIcon kArrowBack{0xe5c4};
constexpr int kListWidth = 264;
constexpr int kContentMaxWidth = 1100;

// Takes over content, which then follows the width of the viewport. With the horizontal bar
// switched off, content with a larger minimum width is cut at the right instead of scrolling.
QScrollArea* scrollingColumn(QWidget* content) {
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    content->setAutoFillBackground(false);
    area->setWidget(content);
    area->viewport()->setAutoFillBackground(false);
    return area;
}
} // namespace

// One category in the list: icon and title on one 38 px line. In the wide layout the selected
// item has a tinted background, an accent bar at its left edge that grows to 18 px in 120 ms, the
// icon in the accent colour and the title semi-bold.
class SettingsNavItem : public QWidget {
public:
    SettingsNavItem(const SettingsCategoryInfo& info, std::function<void()> onPress)
        : _info(info), _onPress(std::move(onPress)), _bar(new QVariantAnimation(this)) {
        setFixedHeight(38);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // Makes Qt repaint the item when the pointer enters or leaves; without it the hover
        // background in paintEvent() would appear late or stay behind.
        setAttribute(Qt::WA_Hover);
        setAccessibleName(info.title);
        _bar->setDuration(120);
        _bar->setEasingCurve(QEasingCurve::OutCubic);
        // The animation paints nothing itself. It moves _barHeight, and paintEvent() draws the bar
        // at whatever height it finds there.
        connect(_bar, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            _barHeight = value.toDouble();
            update();
        });
    }

    SettingsCategory category() const { return _info.category; }
    bool isHighlighted() const { return _highlighted; }
    double barHeight() const { return _barHeight; }

    // An unchanged state returns early, so repeated calls from showSelected() do not restart a
    // running animation. A change starts from the present height: an item deselected while its bar
    // is at 9 px shrinks from 9 to 0 instead of jumping to 18 first. An item that is not visible
    // takes the final height at once.
    void setHighlighted(bool highlighted, bool animate) {
        if (highlighted == _highlighted)
            return;
        _highlighted = highlighted;
        const double target = highlighted ? 18.0 : 0.0;
        _bar->stop();
        if (animate && isVisible()) {
            _bar->setStartValue(_barHeight);
            _bar->setEndValue(target);
            _bar->start();
        } else {
            _barHeight = target;
        }
        update();
    }

protected:
    // Paints from back to front: background, bar, focus ring, icon, title. The highlight wins over
    // the hover tint, so a selected item looks the same under the pointer.
    void paintEvent(QPaintEvent*) override {
        const AppColors& c = AppColors::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect());
        if (_highlighted) {
            p.setPen(Qt::NoPen);
            p.setBrush(c.soft(c.accent()));
            p.drawRoundedRect(box, 8, 8);
        } else if (underMouse()) {
            p.setPen(Qt::NoPen);
            p.setBrush(c.surfaceSunken());
            p.drawRoundedRect(box, 8, 8);
        }
        // Tests the height and not _highlighted, so that the bar of an item just deselected can
        // still be seen shrinking.
        if (_barHeight > 0.0) {
            p.setPen(Qt::NoPen);
            p.setBrush(c.accent());
            // Centred vertically: a full bar of 18 px in the 38 px item starts at y = 10.
            p.drawRoundedRect(QRectF(0, (height() - _barHeight) / 2.0, 3, _barHeight), 1.5, 1.5);
        }
        if (hasFocus() && _keyboardFocus) {
            p.setPen(QPen(c.accent(), 2));
            p.setBrush(Qt::NoBrush);
            // The 2 px pen is centred on the outline, so the box is drawn in by 1 px to keep the
            // ring inside the widget.
            p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 8, 8);
        }
        paintIcon(p, QRectF(12, (height() - 20) / 2.0, 20, 20), _info.icon,
                  _highlighted ? c.accent() : c.textSecondary(), 20);
        QFont font = textFont(TextStyle::bodyMedium, _highlighted ? 600 : 400);
        p.setFont(font);
        p.setPen(c.textPrimary());
        // The title starts 12 px after the icon, which ends at 32, and keeps 8 px free at the
        // right. At an item width of 264 px it has 212 px before it is elided.
        const QRectF text(44, 0, width() - 52, height());
        p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetrics(font).elidedText(_info.title, Qt::ElideRight, int(text.width())));
    }
    void focusInEvent(QFocusEvent* event) override {
        // Remembered here because the reason for the focus is known only from this event;
        // paintEvent() needs it later to decide about the ring.
        _keyboardFocus = isKeyboardFocus(event);
        QWidget::focusInEvent(event);
    }
    // Acts on release and only inside the item, so a press can be called off by dragging the
    // pointer away.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            _onPress();
            return;
        }
        QWidget::mouseReleaseEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
            event->key() == Qt::Key_Space) {
            _onPress();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    SettingsCategoryInfo _info;
    std::function<void()> _onPress;
    QVariantAnimation* _bar;
    // The present height of the accent bar, from 0 to 18 px, also in the middle of an animation.
    double _barHeight = 0.0;
    bool _highlighted = false;
    bool _keyboardFocus = false;
};

// The items must exist before applySearch() and applyLayout() run at the end, as both loop over
// _items. Widgets created without a parent here get one when they enter a layout or stack.
SettingsPage::SettingsPage(Scope& scope, QWidget* parent)
    : QWidget(parent), _scope(scope), _registry(scope.read(settingsRegistryProvider)),
      _stack(new QStackedWidget(this)), _main(new QWidget), _listHost(new QWidget),
      _search(new QLineEdit),
      _nothingFound(new AppText(QStringLiteral("Nichts gefunden."), TextStyle::bodyMedium)),
      _panes(new QStackedWidget) {
    setObjectName(QStringLiteral("settingsPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(_stack);
    _stack->addWidget(_main);

    // The list: search field, "Nichts gefunden." and one item per listed category.
    _search->setPlaceholderText(QStringLiteral("Einstellung suchen"));
    _search->setAccessibleName(QStringLiteral("Einstellung suchen"));
    _search->addAction(makeIcon(icons::search, AppColors::current().textSecondary(), 20),
                       QLineEdit::LeadingPosition);
    _clear = _search->addAction(makeIcon(icons::close, AppColors::current().textSecondary(), 20),
                                QLineEdit::TrailingPosition);
    _clear->setToolTip(QStringLiteral("Suche leeren"));
    _clear->setVisible(false);
    // Clearing the field emits textChanged, so applySearch() restores the list and hides this
    // action without further calls.
    connect(_clear, &QAction::triggered, this, [this] { _search->clear(); });
    connect(_search, &QLineEdit::textChanged, this, [this] { applySearch(); });
    // Return opens the topmost category still listed and does nothing when the search has no
    // match.
    connect(_search, &QLineEdit::returnPressed, this, [this] {
        const QList<SettingsCategory> listed = listedCategories();
        if (!listed.isEmpty())
            open(listed.first());
    });

    auto* list = new QWidget;
    auto* listColumn = new QVBoxLayout(list);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(2);
    listColumn->addWidget(_search);
    listColumn->addSpacing(10);
    _nothingFound->setColorRole(AppColorRole::textSecondary);
    _nothingFound->setContentsMargins(12, 8, 12, 8);
    listColumn->addWidget(_nothingFound);
    for (const SettingsCategoryInfo& info : settingsCategories()) {
        // Captures the category by value, since the loop's reference is gone by the time the item
        // is pressed.
        auto* item = new SettingsNavItem(info, [this, c = info.category] { open(c); });
        _items.append(item);
        listColumn->addWidget(item);
    }
    listColumn->addStretch(1);
    auto* listHostLayout = new QVBoxLayout(_listHost);
    listHostLayout->setContentsMargins(0, 0, 0, 0);
    QScrollArea* listScroll = scrollingColumn(list);
    listHostLayout->addWidget(listScroll);

    auto* row = new QHBoxLayout(_main);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(_listHost);
    row->addWidget(_panes, 1);

    // Covers later changes of the selection, including those made elsewhere in the scope. The
    // starting highlight and pane come from applyLayout() below.
    scope.listen(settingsCategoryProvider, this, [this] { showSelected(); });
    applySearch();
    applyLayout();
}

SettingsPage::~SettingsPage() = default;

// Asks isHidden() and not isVisible(), so the answer reflects the search even while the page
// itself is not on screen.
QList<SettingsCategory> SettingsPage::listedCategories() const {
    QList<SettingsCategory> listed;
    for (const SettingsNavItem* item : _items)
        if (!item->isHidden())
            listed.append(item->category());
    return listed;
}

bool SettingsPage::nothingFoundShown() const {
    return !_nothingFound->isHidden();
}

std::optional<SettingsCategory> SettingsPage::shownCategory() const {
    if (_compact)
        return _screenCategory;
    return _scope.read(settingsCategoryProvider);
}

// Looks up the pane without building one, so asking has no side effect. The content is found by
// its object name; a holder without a child of that name gives null.
QWidget* SettingsPage::shownContent() const {
    const std::optional<SettingsCategory> category = shownCategory();
    if (!category)
        return nullptr;
    const QWidget* holder = _compact ? _screen : [&]() -> const QWidget* {
        const auto it = _paneOf.find(*category);
        return it == _paneOf.end() ? nullptr : it->second;
    }();
    return holder ? holder->findChild<QWidget*>(QStringLiteral("settingsCategoryContent"))
                  : nullptr;
}

// Filters the list only. The selection and the open content stay, even when the selected
// category's item is hidden.
void SettingsPage::applySearch() {
    const QList<SettingsCategory> listed = matchingSettingsCategories(_search->text());
    for (SettingsNavItem* item : _items)
        item->setHidden(!listed.contains(item->category()));
    _nothingFound->setHidden(!listed.isEmpty());
    _clear->setVisible(!_search->text().isEmpty());
}

// The provider is written only on a change, but the compact screen opens regardless: after back()
// the category is still selected, and pressing it again must open it.
void SettingsPage::open(SettingsCategory category) {
    if (_scope.read(settingsCategoryProvider) != category)
        _scope.set(settingsCategoryProvider, category);
    if (_compact)
        openScreen(category);
}

void SettingsPage::showSelected() {
    const SettingsCategory selected = _scope.read(settingsCategoryProvider);
    for (SettingsNavItem* item : _items)
        item->setHighlighted(!_compact && item->category() == selected, true);
    if (!_compact)
        _panes->setCurrentWidget(paneFor(selected));
}

// Returns the kept pane if there is one, so coming back to a category finds its widgets as they
// were left.
QScrollArea* SettingsPage::paneFor(SettingsCategory category) {
    if (const auto it = _paneOf.find(category); it != _paneOf.end())
        return it->second;
    // The category's title in the large display style, 24 px space, and the content at most
    // 1100 px wide.
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(24, 24, 32, 32);
    layout->setSpacing(0);
    auto* title = new AppText(settingsCategoryInfo(category).title, TextStyle::displaySmall);
    title->setObjectName(QStringLiteral("settingsCategoryTitle"));
    layout->addWidget(title);
    layout->addSpacing(24);
    QWidget* content = createSettingsCategoryContent(category, _scope, *_registry);
    content->setMaximumWidth(kContentMaxWidth);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    // The factor of 1 against the spacer's 0 lets the content take the row's full width until it
    // reaches its maximum.
    row->addWidget(content, 1);
    row->addStretch(0);
    layout->addLayout(row);
    layout->addStretch(1);
    QScrollArea* pane = scrollingColumn(column);
    pane->setObjectName(QStringLiteral("settingsPane"));
    // The map holds plain pointers while _panes owns the panes, so a pane taken out and deleted
    // must leave the map as well.
    _paneOf[category] = pane;
    _panes->addWidget(pane);
    return pane;
}

void SettingsPage::openScreen(SettingsCategory category) {
    if (_screen) {
        // removeWidget() does not delete the screen, so that has to follow separately.
        _stack->removeWidget(_screen);
        _screen->deleteLater();
    }
    _screen = new QWidget;
    _screen->setObjectName(QStringLiteral("settingsCategoryScreen"));
    _screenCategory = category;
    auto* column = new QVBoxLayout(_screen);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The app bar: back button and the category's title.
    auto* bar = new QWidget;
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 8, 16, 8);
    barRow->setSpacing(8);
    auto* backButton = new AppButton(QString(), ButtonVariant::icon, kArrowBack);
    backButton->setObjectName(QStringLiteral("settingsBack"));
    backButton->setToolTip(QStringLiteral("Zurück"));
    backButton->setAccessibleName(QStringLiteral("Zurück"));
    connect(backButton, &QPushButton::clicked, this, [this] { back(); });
    barRow->addWidget(backButton);
    auto* title = new AppText(settingsCategoryInfo(category).title, TextStyle::titleLarge);
    title->setObjectName(QStringLiteral("settingsCategoryTitle"));
    barRow->addWidget(title, 1);
    column->addWidget(bar);

    auto* body = new QWidget;
    auto* bodyLayout = new QVBoxLayout(body);
    QMargins margins = pagePaddingFor(ScreenSize::compact);
    // The app bar already stands above the body, so the page's usual top padding is cut to 8 px.
    margins.setTop(8);
    bodyLayout->setContentsMargins(margins);
    // A second set of widgets, independent of a wide pane that may exist for the same category.
    bodyLayout->addWidget(createSettingsCategoryContent(category, _scope, *_registry));
    bodyLayout->addStretch(1);
    column->addWidget(scrollingColumn(body), 1);

    _stack->addWidget(_screen);
    _stack->setCurrentWidget(_screen);
}

// Does nothing without an open screen, so applyLayout() can call it freely. The selection in the
// scope stays as it is.
void SettingsPage::back() {
    if (!_screen)
        return;
    _stack->setCurrentWidget(_main);
    _stack->removeWidget(_screen);
    // Deleted later because the call can come from the back button, which is a child of this
    // screen and still handling its click.
    _screen->deleteLater();
    // Pointer and category are reset together, since shownCategory() and shownContent() rely on
    // both being set or both empty.
    _screen = nullptr;
    _screenCategory.reset();
}

// Sets _compact first, then brings margins, widths and highlights in line with it. Changing to
// compact shows the list, not the selected category's screen.
void SettingsPage::applyLayout() {
    _compact = isCompact(this);
    if (_compact) {
        // setFixedWidth() in the wide branch sets minimum and maximum, so both must be released
        // here or the list would keep its wide size.
        _listHost->setMinimumWidth(0);
        _listHost->setMaximumWidth(QWIDGETSIZE_MAX);
        _listHost->layout()->setContentsMargins(pagePaddingFor(ScreenSize::compact));
        _panes->hide();
    } else {
        back();
        // The two margins set below are added on top: 264 + 24 + 8 = 296 px leaves the list its
        // 264.
        _listHost->setFixedWidth(kListWidth + 24 + 8);
        _listHost->layout()->setContentsMargins(24, 24, 8, 24);
        _panes->show();
    }
    const SettingsCategory selected = _scope.read(settingsCategoryProvider);
    // Not animated, as the layout changed and not the choice.
    for (SettingsNavItem* item : _items)
        item->setHighlighted(!_compact && item->category() == selected, false);
    if (!_compact)
        _panes->setCurrentWidget(paneFor(selected));
}

void SettingsPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Acts only when the width class changes, so ordinary resizing does not redo the layout.
    if (isCompact(this) != _compact)
        applyLayout();
}

void SettingsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The constructor ran applyLayout() before the page was shown, when its size need not have
    // been the final one.
    if (isCompact(this) != _compact)
        applyLayout();
}

} // namespace tervix
