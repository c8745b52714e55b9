/*
 * Measures and paints a one-line label behind a dot or an icon. The size hints, shownText and
 * paintEvent rest on the same paddings and lead widths, so a badge at its hinted width shows its
 * label uncut. The colour is resolved on each call of color().
 */
#include "design/widgets/app_badge.h"

#include "design/text_styles.h"

#include <QPainter>

namespace tervix {

namespace {
constexpr int kPadH = 12;
constexpr int kPadV = 4;
} // namespace

AppBadge::AppBadge(const QString& label, AppColorRole color, AppIcon icon, QWidget* parent)
    : QWidget(parent), _label(label), _color(color), _icon(icon) {
    setFont(textFont(TextStyle::labelMedium, 600));
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setAccessibleName(label);
}

AppBadge::AppBadge(const QString& label, const QColor& color, AppIcon icon, QWidget* parent)
    : QWidget(parent), _label(label), _color(color), _icon(icon) {
    setFont(textFont(TextStyle::labelMedium, 600));
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setAccessibleName(label);
}

void AppBadge::setLabel(const QString& label) {
    _label = label;
    setAccessibleName(label);
    updateGeometry();
    update();
}

QColor AppBadge::color() const {
    // A role is looked up in the current palette each time, so the next paint picks up a theme
    // change; a fixed colour stays as given.
    if (const auto* role = std::get_if<AppColorRole>(&_color))
        return AppColors::current()[*role];
    return std::get<QColor>(_color);
}

int AppBadge::leadWidth() const {
    // Symbol plus gap: 16 for the dot, 20 for the icon. paintEvent advances x by the same numbers,
    // so change both together.
    return _icon.isNull() ? 8 + 8 : 16 + 4;
}

QString AppBadge::shownText() const {
    // At width 100 with an icon, 100 - 24 - 20 = 56 pixels remain for the text. A very narrow
    // badge would give a negative number, hence the clamp to 0.
    const int available = width() - 2 * kPadH - leadWidth();
    return fontMetrics().elidedText(_label, Qt::ElideRight, std::max(0, available));
}

QSize AppBadge::sizeHint() const {
    const QFontMetrics fm = fontMetrics();
    const int h = std::max(fm.height(), _icon.isNull() ? 8 : 16) + 2 * kPadV;
    return QSize(2 * kPadH + leadWidth() + fm.horizontalAdvance(_label) + 1, h);
}

QSize AppBadge::minimumSizeHint() const {
    const QSize hint = sizeHint();
    // Leaves room for the ellipsis alone, unless the whole label is narrower than that.
    return QSize(std::min(hint.width(), 2 * kPadH + leadWidth() +
                                            fontMetrics().horizontalAdvance(QStringLiteral("…")) +
                                            1),
                 hint.height());
}

void AppBadge::paintEvent(QPaintEvent*) {
    const AppColors& c = AppColors::current();
    const QColor color = this->color();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(c.soft(color));
    const QRectF r = rect();
    // A radius of half the height turns the ends into semicircles.
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    double x = kPadH;
    if (_icon.isNull()) {
        p.setBrush(color);
        p.drawEllipse(QRectF(x, r.center().y() - 4, 8, 8));
        x += 8 + 8;
    } else {
        paintIcon(p, QRectF(x, r.center().y() - 8, 16, 16), _icon, color, 16);
        x += 16 + 4;
    }
    p.setPen(color);
    p.drawText(QRectF(x, 0, r.width() - x - kPadH + 1, r.height()),
               Qt::AlignVCenter | Qt::AlignLeft, shownText());
}

} // namespace tervix
