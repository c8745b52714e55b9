/*
 * Builds the theme choice and the reminder tile and keeps both in step with state read through the
 * Scope. A click or key press on a theme card just asks the theme controller to select that
 * preset; the controller's changed signal then runs follow(), which marks the matching card and
 * unmarks the others. Each miniature is painted from its preset's stored colours, while the card's
 * frame, the check mark and the sample elements use the current theme. The reminder box works in a
 * similar loop: a choice is written through the Scope, and a listener brings the provider's value
 * back into the box.
 */
#include "features/settings/widgets/appearance_settings.h"

#include "core/scope.h"
#include "design/app_colors.h"
#include "design/app_style.h"
#include "design/icons.h"
#include "design/theme_controller.h"
#include "design/theme_factory.h"
#include "design/widgets/adaptive_grid.h"
#include "design/widgets/app_badge.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_text.h"
#include "design/widgets/card.h"
#include "design/widgets/flow_layout.h"
#include "design/widgets/settings_tiles.h"
#include "features/schedule/data/reminder_providers.h"

#include <QAccessible>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tervix {

namespace {

constexpr AppIcon kPreview{0xf1c5};
constexpr AppIcon kEvent{0xe878};

// A negative radius means half the box height, which gives fully round ends: a box 10 high gets
// radius 5. Only the brush is set here, so the caller must have switched the pen off, or the shape
// gets an outline.
void capsule(QPainter& p, const QRectF& box, const QColor& color, double radius = -1) {
    p.setBrush(color);
    const double r = radius < 0 ? box.height() / 2.0 : radius;
    p.drawRoundedRect(box, r, r);
}

// A status pill: a 26 × 10 capsule in the colour's soft tint with a centred 14 × 3 bar in the
// colour itself; its top-left corner at x, y.
void statusPill(QPainter& p, const AppColors& colors, double x, double y, const QColor& color) {
    // The tint goes first because the bar lies on top of it. The bar's offsets centre it: (26 −
    // 14) / 2 = 6 from the left and (10 − 3) / 2 = 3.5 from the top.
    capsule(p, QRectF(x, y, 26, 10), colors.soft(color));
    capsule(p, QRectF(x + 6, y + 3.5, 14, 3), color);
}

// The sample order line, status badges, a divider and a row of field and buttons, in the
// current theme. The buttons do nothing.
QWidget* componentPreview() {
    auto* card = new Card;
    QVBoxLayout* body = card->body();
    body->setSpacing(14);

    auto* order = new QHBoxLayout;
    order->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new AppText(QStringLiteral("Flansch DN50, Edelstahl 1.4404 – 120 Stück"),
                              TextStyle::bodyMedium);
    title->setWeight(600);
    title->setWordWrap(true);
    texts->addWidget(title);
    auto* customer = new AppText(QStringLiteral("Metallbau Kranich GmbH · Liefertermin 24.10."),
                                 TextStyle::bodySmall);
    customer->setColorRole(AppColorRole::textSecondary);
    customer->setWordWrap(true);
    texts->addWidget(customer);
    // The texts take the spare width, so a long title wraps while the badge stays at the top
    // right.
    order->addLayout(texts, 1);
    order->addWidget(
        new AppBadge(QStringLiteral("überfällig"), AppColorRole::danger, icons::warningAmber), 0,
        Qt::AlignTop);
    body->addLayout(order);

    auto* statuses = new QWidget;
    auto* flow = new FlowLayout(statuses, 8, 8);
    const std::pair<const char*, AppColorRole> badges[] = {
        {"Anfrage", AppColorRole::statusInquiry},      {"Angebot", AppColorRole::statusQuote},
        {"in Arbeit", AppColorRole::statusInProgress}, {"fertig", AppColorRole::statusDone},
        {"geliefert", AppColorRole::statusDelivered},  {"berechnet", AppColorRole::statusInvoiced},
    };
    for (const auto& [label, role] : badges)
        flow->addWidget(new AppBadge(QString::fromUtf8(label), role));
    body->addWidget(statuses);

    // Looks up the border colour at each paint, so a repaint after a theme change is enough to
    // update the line.
    struct Line : QWidget {
        void paintEvent(QPaintEvent*) override {
            QPainter(this).fillRect(rect(), AppColors::current().border());
        }
    };
    auto* line = new Line;
    line->setFixedHeight(1);
    body->addWidget(line);

    auto* actions = new QWidget;
    auto* actionFlow = new FlowLayout(actions, 8, 8);
    auto* search = new QLineEdit;
    search->setPlaceholderText(QStringLiteral("Kunde, Teil oder Zeichnungsnummer suchen …"));
    search->addAction(makeIcon(icons::search, AppColors::current().textSecondary(), 20),
                      QLineEdit::LeadingPosition);
    search->setMinimumWidth(300);
    actionFlow->addWidget(search);
    actionFlow->addWidget(new AppButton(QStringLiteral("Details"), ButtonVariant::text));
    actionFlow->addWidget(new AppButton(QStringLiteral("Abbrechen"), ButtonVariant::outlined));
    actionFlow->addWidget(
        new AppButton(QStringLiteral("Auftrag übernehmen"), ButtonVariant::filled, icons::check));
    body->addWidget(actions);
    return card;
}

} // namespace

MiniWindow::MiniWindow(const AppColors& colors, QWidget* parent)
    : QWidget(parent), _colors(colors) {
    // The height is fixed because paintEvent() places its shapes at set distances; extra width
    // goes to the main area.
    setFixedHeight(104);
    setMinimumWidth(150);
    // Clicks pass through to the card around it, which acts as one button.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MiniWindow::paintEvent(QPaintEvent*) {
    const AppColors& c = _colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    QPainterPath clip;
    clip.addRoundedRect(box, 10, 10);
    // From here on everything is cut to the rounded outline, so the side bar can be filled as a
    // plain rectangle and still gets round outer corners.
    p.setClipPath(clip);
    p.fillRect(box, c.background());
    // capsule() and statusPill() rely on this; with a pen every shape would get an outline.
    p.setPen(Qt::NoPen);

    // Side bar.
    p.fillRect(QRectF(0, 0, 44, box.height()), c.surface());
    p.fillRect(QRectF(43, 0, 1, box.height()), c.border());
    capsule(p, QRectF(8, 10, 12, 12), c.accent(), 6);
    capsule(p, QRectF(8, 32, 28, 8), c.soft(c.accent()));
    capsule(p, QRectF(8, 48, 22, 6), c.border());
    capsule(p, QRectF(8, 62, 22, 6), c.border());

    // Main area: title, subtitle and a card.
    const double left = 54;
    // The main area keeps 10 px free on both sides: it starts at 54, after the 44 px side bar, and
    // at a width of 200 it ends at 190.
    const double right = box.width() - 10;
    capsule(p, QRectF(left, 12, 70, 7), c.textPrimary());
    capsule(p, QRectF(left, 24, 46, 4), c.textMuted());
    // At the fixed height of 104 this is 104 − 38 − 10 = 56 high, from y 38 to 94.
    const QRectF card(left, 38, right - left, box.height() - 38 - 10);
    capsule(p, card, c.surface(), 6);
    capsule(p, QRectF(card.left() + 8, card.top() + 10, 40, 4), c.textSecondary());
    // The offset of 7 lines the pill up with the text bar beside it: 7 + 10 / 2 and 10 + 4 / 2
    // both put the middle 12 px below the card's top.
    statusPill(p, c, card.right() - 8 - 26, card.top() + 7, c.danger());
    // With the card ending at 94 this is 86. The pills then span 75 to 85 and the button 74 to 86,
    // so they share the middle line at 80.
    const double bottom = card.bottom() - 8;
    statusPill(p, c, card.left() + 8, bottom - 11, c.statusInProgress());
    // 40 is the 8 px margin, the 26 px of the first pill and a gap of 6.
    statusPill(p, c, card.left() + 40, bottom - 11, c.statusDone());
    capsule(p, QRectF(card.right() - 8 - 30, bottom - 12, 30, 12), c.accent(), 6);
}

// _selection runs from 0 (not selected) to 1 (selected) and drives both the colour and the width
// of the border. It starts at its end value, so a new card appears without an animation. onTap is
// called without a check and must not be empty.
ThemePreviewCard::ThemePreviewCard(const ThemePreset& preset, bool selected,
                                   std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), _preset(preset), _selected(selected), _onTap(std::move(onTap)),
      _animation(new QVariantAnimation(this)), _selection(selected ? 1.0 : 0.0) {
    setObjectName(QStringLiteral("themePreviewCard"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // The name is set by hand because a plain QWidget offers no text of its own to a screen
    // reader.
    setAccessibleName(QStringLiteral("Theme ") + preset.name);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 14);
    column->setSpacing(0);
    column->addWidget(new MiniWindow(preset.colors));
    column->addSpacing(12);

    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(6);
    auto* name = new AppText(preset.name, TextStyle::titleSmall);
    nameRow->addWidget(name, 1);
    struct Check : QWidget {
        Check() { setFixedSize(20, 20); }
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            paintIcon(p, rect(), icons::checkCircle, AppColors::current().accent(), 20);
        }
    };
    _check = new Check;
    // A hidden widget takes no room in the layout, so the name gets the whole row while the card
    // is not selected.
    _check->setVisible(selected);
    nameRow->addWidget(_check);
    column->addLayout(nameRow);
    column->addSpacing(4);

    auto* description = new AppText(preset.description, TextStyle::bodySmall);
    description->setColorRole(AppColorRole::textSecondary);
    description->setWordWrap(true);
    const int line = textLineHeight(TextStyle::bodySmall);
    // Limits the description to two lines plus 2 px of slack; a line height of 16 gives 34.
    description->setMaximumHeight(2 * line + 2);
    column->addWidget(description);
    if (preset.highContrast) {
        column->addSpacing(8);
        auto* badge =
            new AppBadge(QStringLiteral("Hoher Kontrast"), AppColorRole::info, icons::contrast);
        badge->setObjectName(QStringLiteral("highContrastBadge"));
        column->addWidget(badge, 0, Qt::AlignLeft);
    }
    // Takes up spare height, so the contents stay at the top when the card is taller than they
    // need.
    column->addStretch(1);

    _animation->setDuration(metrics::shortAnimationMs);
    // A step of the animation needs a repaint but no new layout, as the margins are fixed and
    // wider than the border at its thickest.
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _selection = v.toDouble();
        update();
    });
}

void ThemePreviewCard::setSelected(bool selected) {
    if (selected == _selected)
        return;
    _selected = selected;
    _check->setVisible(selected);
    _animation->stop();
    if (isVisible()) {
        _animation->setStartValue(_selection);
        _animation->setEndValue(selected ? 1.0 : 0.0);
        _animation->start();
    } else {
        _selection = selected ? 1.0 : 0.0;
    }
    QAccessibleEvent event(this, QAccessible::StateChanged);
    QAccessible::updateAccessibility(&event);
    update();
}

void ThemePreviewCard::paintEvent(QPaintEvent*) {
    const AppColors& c = AppColors::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double width = borderWidth();
    // A pen is centred on its path, so the box shrinks by half the pen's width to keep the border
    // inside the widget. Selected, that is 1 px for a border of 2; halfway through the animation
    // it is 0.75 px for 1.5.
    const QRectF box = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
    p.setBrush(c.surface());
    p.setPen(QPen(lerpColor(c.border(), c.accent(), _selection), width));
    p.drawRoundedRect(box, metrics::radiusLarge, metrics::radiusLarge);
    // _keyboardFocus is set when focus arrives and is not cleared when it leaves, so hasFocus()
    // has to be tested as well.
    if (hasFocus() && _keyboardFocus) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(c.accent(), 1, Qt::DashLine));
        // The radius shrinks by the same 3 px as the box, which keeps the ring parallel to the
        // border.
        p.drawRoundedRect(box.adjusted(3, 3, -3, -3), metrics::radiusLarge - 3,
                          metrics::radiusLarge - 3);
    }
}

void ThemePreviewCard::focusInEvent(QFocusEvent* event) {
    // Set before the base handler, which schedules the repaint that shows the ring.
    _keyboardFocus = isKeyboardFocus(event);
    QWidget::focusInEvent(event);
}

void ThemePreviewCard::mouseReleaseEvent(QMouseEvent* event) {
    // The release has to fall inside the card, so pressing and then dragging off it cancels the
    // tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        _onTap();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// Return is the main key, Enter the one on the keypad. Other keys go to the base class, which
// leaves them to the parent.
void ThemePreviewCard::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
        event->key() == Qt::Key_Space) {
        _onTap();
        return;
    }
    QWidget::keyPressEvent(event);
}

AppearanceSettings::AppearanceSettings(Scope& scope, QWidget* parent)
    : QWidget(parent), _scope(scope) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const auto controller = scope.read(themeControllerProvider);
    const std::vector<ThemePreset>& presets = scope.read(availableThemesProvider);
    // Builds the grid for one brightness and, as a side effect, adds its cards to _cards. As it
    // runs for the light themes first, the list holds light cards and then dark ones, each in the
    // order of the presets.
    const auto grid = [&](bool dark) {
        auto* tiles = new AdaptiveGrid(200, 16);
        for (const ThemePreset& preset : presets) {
            if (preset.isDark() != dark)
                continue;
            // The callback holds its own copy of the preset and so does not depend on the list. It
            // leaves the card unmarked; the mark follows when the controller reports the change.
            // _scope is a reference and has to outlive the cards.
            auto* card =
                new ThemePreviewCard(preset, preset.id == controller->state().id, [this, preset] {
                    _scope.read(themeControllerProvider)->select(preset);
                });
            _cards.append(card);
            tiles->addTile(card);
        }
        return tiles;
    };
    column->addWidget(new SettingsGroup(QStringLiteral("Helle Themes"), {grid(false)}));

    auto* dark = new QWidget;
    auto* darkColumn = new QVBoxLayout(dark);
    darkColumn->setContentsMargins(0, 0, 0, 0);
    darkColumn->setSpacing(8);
    darkColumn->addWidget(grid(true));
    auto* note = new AppText(QStringLiteral("Themes mit „Hoher Kontrast“ bleiben auch auf "
                                            "verschmutzten oder schwachen Werkstattmonitoren gut "
                                            "lesbar."),
                             TextStyle::bodySmall);
    note->setColorRole(AppColorRole::textSecondary);
    note->setWordWrap(true);
    darkColumn->addWidget(note);
    column->addWidget(new SettingsGroup(QStringLiteral("Dunkle Themes"), {dark}));

    column->addWidget(new SettingsGroup(
        std::nullopt,
        {new SettingsExpander(kPreview, QStringLiteral("Vorschau"),
                              QStringLiteral("So sehen typische Elemente im gewählten Theme aus"),
                              componentPreview(), false, true)}));

    // Passing this as the context ends the connection when the widget is destroyed.
    connect(controller.get(), &ThemeController::changed, this, [this] { follow(); });
}

// Compares ids, not whole presets. On a change from one theme to another just the old and the new
// card react, as setSelected() ignores a state that is already set.
void AppearanceSettings::follow() {
    const QString selected = _scope.read(themeControllerProvider)->state().id;
    for (ThemePreviewCard* card : _cards)
        card->setSelected(card->preset().id == selected);
}

ReminderSettings::ReminderSettings(Scope& scope, QWidget* parent)
    : QWidget(parent), _scope(scope), _days(new QComboBox) {
    // Each entry carries its days as item data, so the text is for display alone: the fourth entry
    // reads "5 Tage vorher" and stores 5.
    for (int days : {1, 2, 3, 5})
        _days->addItem(days == 1 ? QStringLiteral("1 Tag vorher")
                                 : QString::number(days) + QStringLiteral(" Tage vorher"),
                       days);
    _days->setAccessibleName(QStringLiteral("Tage vorher"));
    const auto show = [this] {
        // A value of 3 gives index 2. A number that is not on offer gives -1, and the box then
        // keeps its present entry.
        const int index = _days->findData(_scope.read(reminderLeadDaysProvider));
        if (index >= 0 && index != _days->currentIndex()) {
            QSignalBlocker block(_days);
            _days->setCurrentIndex(index);
        }
    };
    show();
    // activated is sent for a choice by the user and not for setCurrentIndex(), so show() cannot
    // write the value back.
    connect(_days, &QComboBox::activated, this,
            [this](int index) { ReminderLeadDays::set(_scope, _days->itemData(index).toInt()); });
    scope.listen(reminderLeadDaysProvider, this, show);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(
        new SettingsTile(kEvent, QStringLiteral("An Liefertermine erinnern"),
                         QStringLiteral("Hinweis oben im Programm und Zahl bei „Termine“"), _days));
}

} // namespace tervix
