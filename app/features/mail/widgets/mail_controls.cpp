/*
 * Draws or assembles the small widgets that the mail screens share. The chip and the ring paint
 * themselves from the current theme colours and their own state, while the field and the icon
 * label are put together from ready-made text and input widgets. The ring's timer runs only
 * between its show and hide events, so a hidden ring causes no repaints.
 */
#include "features/mail/widgets/mail_controls.h"

#include "design/text_styles.h"
#include "design/widgets/app_text.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace tervix {

namespace {

constexpr int kChipHeight = 32;
constexpr int kChipPad = 14;
constexpr int kTickWidth = 22;

} // namespace

ChoiceChip::ChoiceChip(const QString& label, QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setText(label);
    setAccessibleName(label);
    setFont(textFont(TextStyle::labelMedium));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
}

// The tick needs room of its own: a label 50 px wide asks for 14 + 50 + 14 = 78 px unchecked and
// for 100 px checked.
QSize ChoiceChip::sizeHint() const {
    return QSize(kChipPad * 2 + fontMetrics().horizontalAdvance(text()) +
                     (isChecked() ? kTickWidth : 0),
                 kChipHeight);
}

void ChoiceChip::paintEvent(QPaintEvent*) {
    const AppColors& c = AppColors::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres a one-pixel outline on whole pixels, which keeps it sharp and
    // inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = 8;
    QColor fill = c.surface();
    QColor outline = c.borderStrong();
    QColor textColor = c.textPrimary();
    if (isChecked()) {
        fill = c.soft(c.accent());
        outline = c.accent();
        textColor = c.accent();
    } else if (underMouse()) {
        fill = c.surfaceSunken();
    }
    p.setPen(QPen(hasFocus() ? c.accent() : outline, hasFocus() ? 2 : 1));
    p.setBrush(fill);
    p.drawRoundedRect(box, radius, radius);
    int x = kChipPad;
    if (isChecked()) {
        paintIcon(p, QRectF(x - 4, (height() - 18) / 2.0, 18, 18), icons::check, textColor, 16);
        // The tick's box runs from 10 to 28, so the text starts at 14 + 18 = 32, four pixels after
        // it.
        x += kTickWidth - 4;
    }
    p.setPen(textColor);
    p.setFont(font());
    p.drawText(QRect(x, 0, width() - x - kChipPad + 2, height()), Qt::AlignVCenter | Qt::AlignLeft,
               text());
}

ProgressRing::ProgressRing(int size, QWidget* parent) : QWidget(parent) {
    setFixedSize(size, size);
    _timer = new QTimer(this);
    // A step of 8 degrees every 16 ms makes 45 steps, or about 0.72 s, for a full turn.
    _timer->setInterval(16);
    connect(_timer, &QTimer::timeout, this, [this] {
        _angle = (_angle + 8) % 360;
        update();
    });
}

void ProgressRing::setColor(const QColor& color) {
    _color = color;
    update();
}

void ProgressRing::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double pen = std::max(2.0, width() / 8.0);
    QPen stroke(_color.value_or(AppColors::of(this).textSecondary()), pen);
    stroke.setCapStyle(Qt::RoundCap);
    p.setPen(stroke);
    const QRectF box = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    // Qt counts arc angles in sixteenths of a degree and counter-clockwise, so the negative start
    // turns the ring clockwise. The span of 270 degrees leaves a quarter open, without which no
    // movement would show.
    p.drawArc(box, -_angle * 16, 270 * 16);
}

void ProgressRing::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _timer->start();
}

void ProgressRing::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    _timer->stop();
}

MailField::MailField(const QString& label, const std::optional<QString>& help, QWidget* parent)
    : QWidget(parent), _edit(new QLineEdit) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* title = new AppText(label, TextStyle::bodySmall);
    title->setColorRole(AppColorRole::textSecondary);
    column->addWidget(title);
    column->addWidget(_edit);
    // The visible label is a separate widget, so the input needs the name itself for screen
    // readers.
    _edit->setAccessibleName(label);
    if (help) {
        auto* below = new AppText(*help, TextStyle::bodySmall);
        below->setColorRole(AppColorRole::textMuted);
        below->setWordWrap(true);
        column->addWidget(below);
    }
}

// The icon is a single character of the Material Icons font, and QChar holds one 16-bit unit, so
// codes above 0xFFFF cannot be shown this way.
AppText* iconLabel(AppIcon icon, int size, AppColorRole color, QWidget* parent) {
    auto* label = new AppText(QString(QChar(icon.code)), TextStyle::bodyMedium, parent);
    QFont font(QStringLiteral("Material Icons"));
    font.setPixelSize(size);
    label->setFont(font);
    label->setColorRole(color);
    label->setFixedSize(size, size);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace tervix
