/*
 * Builds the rows of a settings page: tiles that run a callback, expanders that unfold a body, and
 * groups that stack them. TileRow does the shared layout of icon, texts and trailing widget and
 * paints nothing itself; SettingsTile and SettingsExpander draw the frame and hover fill behind
 * it. SettingsTile handles mouse and keys in its own event methods, while SettingsExpander watches
 * its TileRow through an event filter. There a click or key leads to toggle(), whose animation
 * feeds setProgress() until the finished handler settles the body.
 */
#include "design/widgets/settings_tiles.h"

#include "design/app_style.h"
#include "design/theme_factory.h"
#include "design/widgets/app_text.h"
#include "design/widgets/card.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tervix {

// Without a fill the surface colour is used. The painter's state is saved and restored, so callers
// can go on with their own pen and brush for the focus ring or hover fill.
void AppSettingsTile::paintDecoration(QPainter& p, const QRectF& rect, const AppColors& c,
                                      std::optional<QColor> fill) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(c.border(), 1));
    p.setBrush(fill.value_or(c.surface()));
    p.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), metrics::radiusSmall,
                      metrics::radiusSmall);
    p.restore();
}

namespace {
// A symbol in a colour role; optionally turned around its centre.
class Glyph : public QWidget {
public:
    Glyph(AppIcon icon, AppColorRole role, int size, QWidget* parent = nullptr)
        : QWidget(parent), _icon(icon), _role(role), _size(size) {
        setFixedSize(size, size);
        // Clicks on the symbol go to the widget beneath, so a chevron belongs to the clickable
        // area of its row.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setTurns(double turns) {
        _turns = turns;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Moves the origin to the centre, turns, and moves it back, so the symbol rotates in
        // place. Turns count full circles: 0.5 is 180 degrees.
        p.translate(width() / 2.0, height() / 2.0);
        p.rotate(_turns * 360.0);
        p.translate(-width() / 2.0, -height() / 2.0);
        paintIcon(p, rect(), _icon, AppColors::current()[_role], _size);
    }

private:
    AppIcon _icon;
    AppColorRole _role;
    int _size;
    double _turns = 0.0;
};
} // namespace

TileRow::TileRow(AppIcon icon, const QString& title, const std::optional<QString>& subtitle,
                 QWidget* trailing, std::optional<AppColorRole> titleColor, QWidget* parent)
    : QWidget(parent), _icon(icon), _title(new AppText(title, TextStyle::bodyMedium)),
      _trailing(trailing) {
    setMinimumHeight(64);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(0);
    if (!icon.isNull()) {
        row->addWidget(new Glyph(icon, AppColorRole::textPrimary, 20), 0, Qt::AlignVCenter);
        row->addSpacing(16);
    }
    // Centred between two stretches rather than by an alignment: a layout aligned in its row gets
    // the height of its unwrapped texts at most, and a subtitle that wraps to more lines beside a
    // button was squeezed over the title.
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    texts->setContentsMargins(0, 0, 0, 0);
    _title->setWordWrap(true);
    if (titleColor)
        _title->setColorRole(titleColor);
    // The order stretch, title, optional subtitle, stretch is relied on elsewhere: setSubtitle()
    // inserts after the title, and placeTrailing() counts positions from the closing stretch.
    texts->addStretch(1);
    texts->addWidget(_title);
    texts->addStretch(1);
    // Has to be set before setSubtitle(), which inserts the new label into _texts.
    _texts = texts;
    if (subtitle)
        setSubtitle(*subtitle);
    row->addLayout(texts, 1);
    _row = row;
    if (trailing != nullptr) {
        _gap = new QSpacerItem(16, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
        row->addItem(_gap);
        row->addWidget(trailing, 0, Qt::AlignVCenter);
    }
}

// Tells whether the trailing widget would leave the texts less than half of the row. With an icon,
// a width of 400 and a trailing widget 200 wide, the texts get 400 - 16 - 16 - 36 - 16 - 200 =
// 116, less than 200, so it goes below. A trailing widget 100 wide leaves 216 and stays beside
// them.
bool TileRow::trailingBelowAt(int width) const {
    if (_trailing == nullptr)
        return false;
    const QMargins margins = _row->contentsMargins();
    const int lead = _icon.isNull() ? 0 : 20 + 16;
    const int textWidth =
        width - margins.left() - margins.right() - lead - 16 - _trailing->sizeHint().width();
    return textWidth < width / 2;
}

// Moves the trailing widget between the row and the text column, and only when the answer changes,
// since this runs on each resize.
void TileRow::placeTrailing() {
    const bool below = trailingBelowAt(width());
    if (below == _trailingBelow)
        return;
    _trailingBelow = below;
    if (below) {
        // Below the texts, at their start, 12 below the last line.
        _row->removeWidget(_trailing);
        // The gap item stays in the row at zero width, so that the way back only has to widen it
        // and append the widget after it.
        _gap->changeSize(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
        // Both insertions go just before the closing stretch. Stretch, title, subtitle, stretch
        // becomes stretch, title, subtitle, spacing, trailing, stretch.
        _texts->insertSpacing(_texts->count() - 1, 12);
        _texts->insertWidget(_texts->count() - 1, _trailing, 0, Qt::AlignLeft);
    } else {
        _texts->removeWidget(_trailing);
        // With the widget removed, the spacing is the last item but one, just before the closing
        // stretch. This holds even if a subtitle was added meanwhile, because that goes in
        // directly after the title.
        delete _texts->takeAt(_texts->count() - 2); // the spacing above it
        _gap->changeSize(16, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
        _row->addWidget(_trailing, 0, Qt::AlignVCenter);
    }
    // QSpacerItem::changeSize() does not tell the layout, which would otherwise go on using the
    // old gap width.
    _row->invalidate();
}

void TileRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeTrailing();
}

// The label is created at the first call and reused afterwards, so a row made without a subtitle
// can still get one later.
void TileRow::setSubtitle(const QString& subtitle) {
    if (_subtitle == nullptr) {
        _subtitle = new AppText(subtitle, TextStyle::bodySmall);
        _subtitle->setColorRole(AppColorRole::textSecondary);
        _subtitle->setWordWrap(true);
        _texts->insertWidget(_texts->indexOf(_title) + 1, _subtitle); // right below the title
        return;
    }
    _subtitle->setText(subtitle);
}

// Left empty so that the frame and the hover fill drawn by the parent stay visible behind the
// texts.
void TileRow::paintEvent(QPaintEvent*) {}

SettingsGroup::SettingsGroup(const std::optional<QString>& title, const QList<QWidget*>& children,
                             QWidget* parent)
    : QWidget(parent), _column(new QVBoxLayout(this)) {
    _column->setContentsMargins(0, 0, 0, 24);
    _column->setSpacing(0);
    if (title) {
        auto* label = new AppText(*title, TextStyle::titleSmall);
        label->setContentsMargins(2, 0, 0, 8);
        _column->addWidget(label);
    }
    for (QWidget* child : children)
        addChild(child);
}

// Counts the children separately from the layout items, because the title label is in the column
// as well. The first child gets no spacing above it; three children get two gaps of 3.
void SettingsGroup::addChild(QWidget* child) {
    if (_children > 0)
        _column->addSpacing(3);
    _column->addWidget(child);
    ++_children;
}

SettingsTile::SettingsTile(AppIcon icon, const QString& title,
                           const std::optional<QString>& subtitle, QWidget* trailing,
                           std::function<void()> onTap, std::optional<AppColorRole> titleColor,
                           QWidget* parent)
    : QWidget(parent), _onTap(std::move(onTap)) {
    // A chevron stands in only when the tile can be tapped and has no trailing widget of its own.
    // The test uses the member, as the onTap parameter has already been moved from.
    if (trailing == nullptr && _onTap)
        trailing = _chevron = new Glyph(icons::chevronRight, AppColorRole::textSecondary, 20);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new TileRow(icon, title, subtitle, trailing, titleColor));
    if (_onTap) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_Hover);
    }
    setAccessibleName(title);
}

void SettingsTile::paintEvent(QPaintEvent*) {
    const AppColors& c = AppColors::current();
    QPainter p(this);
    // Only a tile with a callback reacts to the pointer; the others keep the default fill.
    AppSettingsTile::paintDecoration(
        p, rect(), c, _hover && _onTap ? std::optional<QColor>(c.surfaceSunken()) : std::nullopt);
    if (hasFocus() && _keyboardFocus && _onTap) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(c.accent(), 2));
        // Without this the rounded rectangle would be filled as well and cover the tile. The inset
        // of 1 keeps the line, 2 wide, inside the widget.
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), metrics::radiusSmall,
                          metrics::radiusSmall);
    }
}

void SettingsTile::focusInEvent(QFocusEvent* event) {
    // Kept for paintEvent(), which runs later and no longer has the event; the focus ring is drawn
    // only while this is true.
    _keyboardFocus = isKeyboardFocus(event);
    QWidget::focusInEvent(event);
}

void SettingsTile::mouseReleaseEvent(QMouseEvent* event) {
    // The release decides: if the pointer has left the tile before the button is let go, the
    // callback does not run and the event goes to the base class.
    if (_onTap && event->button() == Qt::LeftButton &&
        rect().contains(event->position().toPoint())) {
        _onTap();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void SettingsTile::keyPressEvent(QKeyEvent* event) {
    if (_onTap && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
                   event->key() == Qt::Key_Space)) {
        _onTap();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SettingsTile::enterEvent(QEnterEvent* event) {
    _hover = true;
    update();
    QWidget::enterEvent(event);
}

void SettingsTile::leaveEvent(QEvent* event) {
    _hover = false;
    update();
    QWidget::leaveEvent(event);
}

namespace {
class ExpanderBody : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        const AppColors& c = AppColors::current();
        QPainter p(this);
        p.fillRect(rect(), c.background());
        p.fillRect(QRect(0, 0, width(), 1), c.border());
    }
};
} // namespace

SettingsExpander::SettingsExpander(AppIcon icon, const QString& title,
                                   const std::optional<QString>& subtitle, QWidget* child,
                                   bool initiallyOpen, bool cardChild, QWidget* parent)
    : QWidget(parent), _open(initiallyOpen), _turns(initiallyOpen ? 0.5 : 0.0),
      _animation(new QVariantAnimation(this)) {
    auto* chevron = new Glyph(icons::expandMore, AppColorRole::textSecondary, 20);
    _chevron = chevron;
    chevron->setTurns(_turns);
    _row = new TileRow(icon, title, subtitle, chevron);
    _row->setCursor(Qt::PointingHandCursor);
    _row->setAttribute(Qt::WA_Hover);
    // TileRow has no click or key handling of its own; eventFilter() provides it for this row.
    _row->installEventFilter(this);
    _row->setFocusPolicy(Qt::StrongFocus);
    _row->setAccessibleName(title);

    _body = new ExpanderBody;
    auto* bodyLayout = new QVBoxLayout(_body);
    // 52 is the row's left margin 16, the icon 20 and the space 16, which lines the child up with
    // the title of a row with an icon. The top margin is at least 1 in both cases, so the child
    // does not cover the body's dividing line.
    if (cardChild)
        bodyLayout->setContentsMargins(28, 1, 0, 0);
    else
        bodyLayout->setContentsMargins(52, 13, 16, 16);
    bodyLayout->addWidget(new FlatCards(child));

    auto* layout = new QVBoxLayout(this);
    // Keeps the row and the body off the border, 1 wide, that paintEvent() draws around the whole
    // expander.
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    layout->addWidget(_row);
    layout->addWidget(_body);
    _body->setVisible(_open);

    _animation->setDuration(metrics::shortAnimationMs);
    _animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { setProgress(v.toDouble()); });
    // Runs when the motion has reached its end, not when toggle() stops it halfway. Lifting the
    // height limit lets an open body grow with its content; a closed one is hidden, so it takes no
    // room and no keyboard focus.
    connect(_animation, &QVariantAnimation::finished, this, [this] {
        _body->setMaximumHeight(QWIDGETSIZE_MAX);
        _body->setVisible(_open);
    });
}

void SettingsExpander::setSubtitle(const QString& subtitle) {
    // The cast holds because the constructor always stores a TileRow in _row.
    static_cast<TileRow*>(_row)->setSubtitle(subtitle);
}

QString SettingsExpander::subtitle() const {
    const AppText* label = static_cast<TileRow*>(_row)->subtitleLabel();
    return label != nullptr ? label->text() : QString();
}

// Reverses a running motion from where it is: closed again at 0.4, the body shrinks from 0.4 to 0
// instead of jumping to 1 first. At rest it starts from the opposite end. The current value must
// be read before stop(), since the choice depends on the running state.
void SettingsExpander::toggle() {
    _open = !_open;
    const double from = _animation->state() == QAbstractAnimation::Running
                            ? _animation->currentValue().toDouble()
                            : (_open ? 0.0 : 1.0);
    _animation->stop();
    _animation->setStartValue(from);
    _animation->setEndValue(_open ? 1.0 : 0.0);
    // Needed in both directions: an opening body must show at once, and a closing one stays
    // visible until the finished handler hides it.
    _body->setVisible(true);
    _animation->start();
}

// Turns one progress value into both the chevron's angle and the body's height limit. For a body
// 200 high, a progress of 0.25 gives a limit of 50 and 0.125 turns, which is 45 degrees.
void SettingsExpander::setProgress(double progress) {
    _turns = 0.5 * progress;
    static_cast<Glyph*>(_chevron)->setTurns(_turns);
    // The height depends on how the texts wrap, so it is worked out anew for the current width at
    // each step. While the body has no width, the expander's own is used.
    const int full =
        _body->layout()->totalHeightForWidth(_body->width() > 0 ? _body->width() : width());
    _body->setMaximumHeight(int(full * progress));
}

void SettingsExpander::paintEvent(QPaintEvent*) {
    const AppColors& c = AppColors::current();
    QPainter p(this);
    AppSettingsTile::paintDecoration(p, rect(), c);
    if (_rowHover) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(c.surfaceSunken());
        const QRectF r = QRectF(_row->geometry());
        // The row lies 1 inside the frame, so its corner radius is 1 smaller to follow the frame's
        // inner edge.
        p.drawRoundedRect(r, metrics::radiusSmall - 1, metrics::radiusSmall - 1);
    }
}

bool SettingsExpander::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _row) {
        switch (event->type()) {
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton &&
                _row->rect().contains(mouse->position().toPoint()))
                toggle();
            // Releases of any button over the row end here, though only the left one inside the
            // row toggles.
            return true;
        }
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
                key->key() == Qt::Key_Space) {
                toggle();
                return true;
            }
            // Other keys go on to the row, so Tab and the like keep working.
            break;
        }
        case QEvent::Enter:
        case QEvent::HoverEnter:
            // Enter and hover events may both arrive for one movement; setting the same flag twice
            // changes nothing, and the row still receives them.
            _rowHover = true;
            update();
            break;
        case QEvent::Leave:
        case QEvent::HoverLeave:
            _rowHover = false;
            update();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tervix
