/*
 * Shows a row of checkable buttons, one checked at a time, and reports the user's choice by its
 * index. A click goes from the Segment through its clicked signal to a lambda that updates
 * _selected and emits chosen(). The same index serves as label position, button id and place in
 * _buttons. The row sits in a sideways scrolling area, and resizeEvent() adapts the control's
 * fixed height to whether a scroll bar is needed.
 */
#include "design/widgets/segmented_choice.h"

#include "design/app_colors.h"
#include "design/text_styles.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tervix {

namespace {

constexpr int kSegmentHeight = 36;
constexpr int kSegmentPad = 16;

// One segment: painted by the control around it (the outline), it paints its own fill.
class Segment : public QAbstractButton {
public:
    Segment(const QString& label, bool first, bool last, QWidget* parent)
        : QAbstractButton(parent), _first(first), _last(last) {
        setCheckable(true);
        setText(label);
        setAccessibleName(label);
        setFont(textFont(TextStyle::labelLarge));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        return QSize(kSegmentPad * 2 + fontMetrics().horizontalAdvance(text()), kSegmentHeight);
    }
    // Equal to the size hint, so the layout cannot squeeze a segment below its text; the row then
    // becomes wider than the viewport and scrolls.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppColors& c = AppColors::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const double r = box.height() / 2;
        QPainterPath path;
        // Rounded only at the outer ends of the row.
        path.moveTo(box.left() + (_first ? r : 0), box.top());
        path.lineTo(box.right() - (_last ? r : 0), box.top());
        // The path runs clockwise: this arc starts at the top (90 degrees) and sweeps 180 down to
        // the bottom edge. The left one below starts at 270 and sweeps back up to the top. A
        // single segment is both first and last and gets both arcs.
        if (_last)
            path.arcTo(QRectF(box.right() - 2 * r, box.top(), 2 * r, 2 * r), 90, -180);
        else
            path.lineTo(box.right(), box.bottom());
        path.lineTo(box.left() + (_first ? r : 0), box.bottom());
        if (_first)
            path.arcTo(QRectF(box.left(), box.top(), 2 * r, 2 * r), 270, -180);
        else
            path.lineTo(box.left(), box.top());
        path.closeSubpath();
        QColor fill = c.surface();
        QColor textColor = c.textSecondary();
        // Checked wins over hovered, so the chosen segment does not change under the pointer.
        if (isChecked()) {
            fill = c.soft(c.accent());
            textColor = c.accent();
        } else if (underMouse() && isEnabled()) {
            fill = c.surfaceSunken();
            textColor = c.textPrimary();
        }
        p.fillPath(path, fill);
        // Each segment strokes its own path, after the fill so that the fill does not cover the
        // line.
        p.setPen(QPen(hasFocus() ? c.accent() : c.borderStrong(), hasFocus() ? 2 : 1));
        p.drawPath(path);
        p.setPen(isEnabled() ? textColor : c.textMuted());
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    bool _first;
    bool _last;
};

} // namespace

SegmentedChoice::SegmentedChoice(const QStringList& labels, int selected, QWidget* parent)
    : QWidget(parent), _selected(selected) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _scroll = new QScrollArea(this);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setWidgetResizable(true);
    // Whatever the segments stand on shows through (a card, the page).
    QPalette clear = _scroll->palette();
    clear.setColor(QPalette::Window, Qt::transparent);
    clear.setColor(QPalette::Base, Qt::transparent);
    _scroll->setPalette(clear);
    _scroll->viewport()->setPalette(clear);
    _scroll->viewport()->setAutoFillBackground(false);
    _row = new QWidget;
    // QScrollArea::setWidget() turns background filling on for the widget it takes, so the row
    // needs the clear palette itself to stay see-through.
    _row->setPalette(clear);
    _row->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // A button group is exclusive by default: checking one segment unchecks the one before.
    auto* group = new QButtonGroup(this);
    for (int i = 0; i < labels.size(); ++i) {
        auto* segment = new Segment(labels[i], i == 0, i == labels.size() - 1, _row);
        segment->setChecked(i == selected);
        group->addButton(segment, i);
        row->addWidget(segment);
        _buttons.append(segment);
        // clicked also arrives for the segment that is already checked; comparing with _selected
        // keeps chosen() to real changes.
        connect(segment, &QAbstractButton::clicked, this, [this, i] {
            if (i == _selected)
                return;
            _selected = i;
            Q_EMIT chosen(i);
        });
    }
    // Takes the spare width, so the segments keep their hinted widths at the start of the row.
    row->addStretch(1);
    _scroll->setWidget(_row);
    layout->addWidget(_scroll);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kSegmentHeight);
}

// Does not emit chosen(): setChecked() raises toggled, not the clicked signal the lambda listens
// to.
void SegmentedChoice::setSelected(int index) {
    _selected = index;
    if (index >= 0 && index < _buttons.size())
        _buttons[index]->setChecked(true);
}

void SegmentedChoice::setLabel(int index, const QString& label) {
    if (index < 0 || index >= _buttons.size() || _buttons[index]->text() == label)
        return;
    _buttons[index]->setText(label);
    _buttons[index]->setAccessibleName(label);
    _buttons[index]->updateGeometry();
}

QAbstractButton* SegmentedChoice::segment(int index) const {
    // QList::value() gives a null pointer for an index outside the row.
    return _buttons.value(index);
}

void SegmentedChoice::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A scroll bar appears only when the segments do not fit; the row grows by its height then.
    const bool narrow = _row->sizeHint().width() > width();
    // The test looks at widths only, so the extra height set here does not change its own outcome.
    setFixedHeight(kSegmentHeight +
                   (narrow ? _scroll->horizontalScrollBar()->sizeHint().height() : 0));
}

} // namespace tervix
