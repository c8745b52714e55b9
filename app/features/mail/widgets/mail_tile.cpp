/*
 * Paints and drives one inbox row by hand. setMail stores the mail, fixes the height through
 * heightFor and asks for a repaint; paintEvent then draws everything except the child button from
 * that stored copy. heightFor and paintEvent walk the same vertical constants under the same
 * conditions, so a change to one needs the matching change in the other. Input only sets the hover
 * and pressed flags or emits a signal with the mail's id; the mail's state is not changed here, so
 * a new look comes with the next setMail.
 */
#include "features/mail/widgets/mail_tile.h"

#include "core/formatting.h"
#include "design/text_styles.h"
#include "design/widgets/app_button.h"
#include "features/mail/widgets/mail_controls.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace tervix {

namespace {

constexpr int kPadX = 16;
constexpr int kPadY = 12;
constexpr int kDot = 8;
// The text column starts at 16 + 8 + 12 = 36, whether or not the dot is drawn, so open and done
// rows line up.
constexpr int kTextLeft = kPadX + kDot + 12;
constexpr int kButton = 36;
constexpr int kLine1 = 22;
constexpr int kLine2 = 20;
constexpr int kLine3 = 18;
constexpr int kChipsGap = 8;
constexpr int kChip = 26;
constexpr int kBadgeHeight = 20;

// The insets 23 and 8 around the label must match badgeWidth, which sizes the box; the label is
// not elided here.
void paintBadge(QPainter& p, const QRectF& box, const MailBadge& badge, const AppColors& c) {
    const QColor color = c[badge.color];
    QPainterPath path;
    path.addRoundedRect(box, box.height() / 2, box.height() / 2);
    p.fillPath(path, c.soft(color));
    paintIcon(p, QRectF(box.left() + 6, box.top() + (box.height() - 14) / 2, 14, 14), badge.icon,
              color, 13);
    p.setPen(color);
    p.setFont(textFont(TextStyle::labelSmall, 600));
    p.drawText(box.adjusted(23, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, badge.label);
}

// Has to measure with the font that paintBadge draws with. A label 50 wide gives 23 + 50 + 8 = 81.
int badgeWidth(const MailBadge& badge) {
    return 23 + QFontMetrics(textFont(TextStyle::labelSmall, 600)).horizontalAdvance(badge.label) +
           8;
}

} // namespace

// The order decides: an accepted mail shows that even if its analysis failed, and a recognition
// counts only once the analysis is done. Kinds other than order and inquiry get no badge.
std::optional<MailBadge> mailBadge(const InboxMail& mail) {
    if (mail.accepted())
        return MailBadge{QStringLiteral("Übernommen"), AppColorRole::success, icons::check};
    if (mail.analysisState == AnalysisState::failed)
        return MailBadge{QStringLiteral("Nicht ausgewertet"), AppColorRole::danger, icons::error};
    if (mail.analysisState == AnalysisState::done && mail.recognition) {
        if (mail.recognition->kind == MailKind::order)
            return MailBadge{mailKindLabel(MailKind::order), AppColorRole::accent,
                             mailicons::sparkle};
        if (mail.recognition->kind == MailKind::inquiry)
            return MailBadge{mailKindLabel(MailKind::inquiry), AppColorRole::info,
                             mailicons::sparkle};
    }
    return std::nullopt;
}

MailTile::MailTile(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    _state = new AppButton(QString(), ButtonVariant::icon, icons::check, this);
    _state->setFixedSize(kButton, kButton);
    // A child widget inherits its parent's cursor, so the button needs its own to lose the
    // pointing hand.
    _state->setCursor(Qt::ArrowCursor);
    // Reads _mail at the time of the click, so the tile can be given another mail without
    // reconnecting. The signal carries the wanted state, not the present one.
    connect(_state, &QPushButton::clicked, this, [this] {
        Q_EMIT stateToggled(_mail.id,
                            _mail.state == MailState::open ? MailState::done : MailState::open);
    });
}

// A bare mail needs 12 + 22 + 20 + 12 = 66; a preview makes it 84, and attachments on top of that
// 118.
int MailTile::heightFor(const InboxMail& mail) {
    int height = kPadY + kLine1 + kLine2;
    // The preview is empty exactly when the text is only white space.
    if (!mail.preview().isEmpty())
        height += kLine3;
    if (!mail.attachments.isEmpty())
        height += kChipsGap + kChip;
    return height + kPadY;
}

void MailTile::setMail(const InboxMail& mail, const QDateTime& now) {
    _mail = mail;
    // The text is worked out once against now and stays as it is until the next setMail.
    _time = formatTimestamp(mail.receivedAt, now);
    const bool open = mail.state == MailState::open;
    _state->setGlyph(open ? icons::check : icons::undo);
    _state->setToolTip(open ? QStringLiteral("Als erledigt markieren")
                            : QStringLiteral("Wieder öffnen"));
    // The button shows only a glyph, so the tooltip just set also serves as its name for screen
    // readers.
    _state->setAccessibleName(_state->toolTip());
    // subjectText reads _mail, which is why the mail is stored first.
    setAccessibleName(mail.sender() + QStringLiteral(", ") + subjectText());
    setFixedHeight(heightFor(mail));
    update();
}

QString MailTile::subjectText() const {
    return _mail.subject.isEmpty() ? QStringLiteral("(kein Betreff)") : _mail.subject;
}

void MailTile::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Ends 8 before the right edge and is centred on the first two lines: at width 400, x is 356
    // and y is 12 + (42 - 36) / 2 = 15.
    _state->move(width() - kPadX - kButton + 8, kPadY + (kLine1 + kLine2 - kButton) / 2);
}

void MailTile::paintEvent(QPaintEvent*) {
    const AppColors& c = AppColors::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), (_hover || _pressed) ? c.surfaceSunken() : c.surface());
    if (hasFocus()) {
        p.setPen(QPen(c.accent(), 2));
        // The pen is 2 wide and centred on its path, so an inset of 1 keeps the whole ring inside
        // the widget.
        p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
    const bool open = _mail.state == MailState::open;
    if (open) {
        p.setPen(Qt::NoPen);
        p.setBrush(c.accent());
        p.drawEllipse(QRectF(kPadX, kPadY + (kLine1 - kDot) / 2.0, kDot, kDot));
    }
    const int right = width() - kPadX - kButton;
    int y = kPadY;

    // Sender, badge and time on the first line.
    const QFont timeFont = textFont(TextStyle::bodySmall);
    const int timeWidth = QFontMetrics(timeFont).horizontalAdvance(_time);
    p.setFont(timeFont);
    p.setPen(c.textMuted());
    p.drawText(QRect(right - timeWidth - 4, y, timeWidth, kLine1),
               Qt::AlignVCenter | Qt::AlignRight, _time);
    const std::optional<MailBadge> badge = mailBadge(_mail);
    const int badgeSpace = badge ? badgeWidth(*badge) + 8 : 0;
    const QFont senderFont = textFont(TextStyle::bodyMedium, open ? 600 : 400);
    // At width 400, right is 348; a time 40 wide and a badge 80 wide leave 348 - 40 - 16 - 36 - 88
    // = 168. Narrow tiles would go negative, hence the floor of 0.
    const int senderMax = std::max(0, right - timeWidth - 16 - kTextLeft - badgeSpace);
    const QFontMetrics senderMetrics(senderFont);
    const QString sender = senderMetrics.elidedText(_mail.sender(), Qt::ElideRight, senderMax);
    p.setFont(senderFont);
    p.setPen(open ? c.textPrimary() : c.textSecondary());
    p.drawText(QRect(kTextLeft, y, senderMax, kLine1), Qt::AlignVCenter | Qt::AlignLeft, sender);
    if (badge) {
        // Measured from the elided text, so the badge follows a short name closely; senderMax has
        // already kept room for it beside a long one.
        const int x = kTextLeft + senderMetrics.horizontalAdvance(sender) + 8;
        paintBadge(p,
                   QRectF(x, y + (kLine1 - kBadgeHeight) / 2.0, badgeWidth(*badge), kBadgeHeight),
                   *badge, c);
    }
    y += kLine1;

    const QFont subjectFont = textFont(TextStyle::bodyMedium);
    p.setFont(subjectFont);
    p.setPen(_mail.subject.isEmpty() ? c.textMuted() : c.textPrimary());
    const int textWidth = std::max(0, right - kTextLeft - 8);
    p.drawText(QRect(kTextLeft, y, textWidth, kLine2), Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(subjectFont).elidedText(subjectText(), Qt::ElideRight, textWidth));
    y += kLine2;

    const QString preview = _mail.preview();
    if (!preview.isEmpty()) {
        const QFont previewFont = textFont(TextStyle::bodySmall);
        p.setFont(previewFont);
        p.setPen(c.textSecondary());
        p.drawText(QRect(kTextLeft, y, textWidth, kLine3), Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetrics(previewFont).elidedText(preview, Qt::ElideRight, textWidth));
        y += kLine3;
    }

    if (!_mail.attachments.isEmpty()) {
        y += kChipsGap;
        const QFont chipFont = textFont(TextStyle::labelSmall);
        const QFontMetrics chipMetrics(chipFont);
        int x = kTextLeft;
        // Chips lie below the button, so they may run to the full right padding instead of
        // stopping at right.
        const int chipsRight = width() - kPadX;
        p.setFont(chipFont);
        for (const MailAttachment& attachment : _mail.attachments) {
            const int wanted = 8 + 16 + 4 + chipMetrics.horizontalAdvance(attachment.fileName) + 10;
            const int chipWidth = std::min(wanted, kChipMaxWidth);
            // A chip needs at least 60 left, else it and the rest are dropped. At width 400, chips
            // of 138 start at 36, 180 and 324; the third just fits and is cut to 60.
            if (x + 60 > chipsRight)
                break;
            const QRectF box(x, y, std::min(chipWidth, chipsRight - x), kChip);
            QPainterPath path;
            path.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
            p.fillPath(path, c.surfaceSunken());
            p.setPen(c.border());
            // The brush may still hold the accent colour of the dot, and drawPath would fill the
            // chip with it.
            p.setBrush(Qt::NoBrush);
            p.drawPath(path);
            paintIcon(p, QRectF(box.left() + 6, box.top() + 5, 16, 16), mailicons::attach,
                      c.textSecondary(), 15);
            p.setPen(c.textSecondary());
            const QRectF label = box.adjusted(26, 0, -8, 0);
            p.drawText(
                label, Qt::AlignVCenter | Qt::AlignLeft,
                chipMetrics.elidedText(attachment.fileName, Qt::ElideRight, int(label.width())));
            x += int(box.width()) + 6;
        }
    }
}

void MailTile::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        _pressed = true;
        update();
    }
    QWidget::mousePressEvent(event);
}

void MailTile::mouseReleaseEvent(QMouseEvent* event) {
    const bool wasPressed = _pressed;
    _pressed = false;
    update();
    // A click counts only if it began on this tile and ends inside it, so dragging out before
    // letting go cancels it.
    if (wasPressed && event->button() == Qt::LeftButton &&
        rect().contains(event->position().toPoint()))
        Q_EMIT activated(_mail.id);
    QWidget::mouseReleaseEvent(event);
}

void MailTile::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
        event->key() == Qt::Key_Space) {
        Q_EMIT activated(_mail.id);
        // Returning without the base class keeps the key from travelling on to the parent; other
        // keys do go there.
        return;
    }
    QWidget::keyPressEvent(event);
}

void MailTile::enterEvent(QEnterEvent* event) {
    _hover = true;
    update();
    QWidget::enterEvent(event);
}

// Moving onto the child button sends the tile no leave event, so the row stays highlighted there.
void MailTile::leaveEvent(QEvent* event) {
    _hover = false;
    update();
    QWidget::leaveEvent(event);
}

} // namespace tervix
