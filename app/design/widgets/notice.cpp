#include "design/widgets/notice.h"

#include "design/theme_factory.h"
#include "design/widgets/app_text.h"
#include "design/widgets/flow_layout.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace tervix {

namespace {
constexpr int kPadH = 16;
constexpr int kPadV = 12;
constexpr int kWideContent = 760;

class NoticeIcon : public QWidget {
public:
    NoticeIcon(Notice* notice, AppIcon icon) : _notice(notice), _icon(icon) {
        setFixedSize(20, 20);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintIcon(p, rect(), _icon, _notice->color(), 20);
    }

private:
    Notice* _notice;
    AppIcon _icon;
};

void keepWrappedHeight(Notice* notice) {
    // A window's layout asks its children only for their minimum heights, never for their
    // heights at a width: in a dialog a notice that wraps would keep the height of one line.
    // So the height of the wrapped text at the present width is the least it takes. Only once
    // a layout has given it a width; before, the width is a default that says nothing.
    if (!notice->testAttribute(Qt::WA_Resized) || !notice->hasHeightForWidth())
        return;
    const int height = notice->heightForWidth(notice->width());
    if (height > 0 && height != notice->minimumHeight())
        notice->setMinimumHeight(height);
}

} // namespace

Notice::Notice(AppColorRole color, AppIcon icon, const QString& text,
               const QList<QWidget*>& actions, QWidget* parent)
    : QWidget(parent), _color(color), _icon(icon), _text(new AppText(text, TextStyle::bodyMedium)),
      _iconBox(nullptr), _actions(actions) {
    build();
}

Notice::Notice(const QColor& color, AppIcon icon, const QString& text,
               const QList<QWidget*>& actions, QWidget* parent)
    : QWidget(parent), _color(color), _icon(icon), _text(new AppText(text, TextStyle::bodyMedium)),
      _iconBox(nullptr), _actions(actions) {
    build();
}

void Notice::build() {
    _iconBox = new NoticeIcon(this, _icon);
    _text->setWordWrap(true);
    // Icon, text and the actions beside it share one centre line.
    _text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    _text->setColorRole(AppColorRole::textPrimary);
    QSizePolicy textPolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    textPolicy.setHeightForWidth(true); // the wrapped text's height follows the width it gets
    _text->setSizePolicy(textPolicy);
    _root = new QVBoxLayout(this);
    _root->setContentsMargins(kPadH, kPadV, kPadH, kPadV);
    _root->setSpacing(8);

    // The row of icon, text and (on wide boxes) the actions; below it the actions of narrow boxes.
    _row = new QWidget(this);
    auto* row = new QHBoxLayout(_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(_iconBox, 0, Qt::AlignVCenter);
    row->addSpacing(12);
    row->addWidget(_text, 1);
    _rowActions = new QHBoxLayout;
    _rowActions->setContentsMargins(0, 0, 0, 0);
    _rowActions->setSpacing(8);
    row->addLayout(_rowActions);
    _root->addWidget(_row);
    _actionArea = new QWidget(this);
    _belowActions = new FlowLayout(_actionArea, 8, 4, Qt::AlignRight);
    _root->addWidget(_actionArea);

    relayout(true);
}

void Notice::setText(const QString& text) {
    _text->setText(text);
    // The layouts keep the heights of the old text until their next pass; ask them now.
    _row->updateGeometry();
    _root->invalidate();
    keepWrappedHeight(this);
}
QString Notice::text() const {
    return _text->text();
}

QColor Notice::color() const {
    if (const auto* role = std::get_if<AppColorRole>(&_color))
        return AppColors::current()[*role];
    return std::get<QColor>(_color);
}

void Notice::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppColors::current().soft(color()));
    p.drawRoundedRect(rect(), metrics::radiusMedium, metrics::radiusMedium);
}

void Notice::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
    if (event->size().width() != event->oldSize().width())
        keepWrappedHeight(this);
}

void Notice::relayout(bool force) {
    const bool below = width() - 2 * kPadH < kWideContent;
    if (!force && _laidOut && below == _actionsBelow)
        return;
    _laidOut = true;
    _actionsBelow = below;
    for (QWidget* action : _actions) {
        _rowActions->removeWidget(action);
        _belowActions->removeWidget(action);
    }
    while (_rowActions->count() > 0) {
        QLayoutItem* item = _rowActions->takeAt(0);
        if (item->widget() == nullptr)
            delete item;
    }
    for (QWidget* action : _actions) {
        if (below) {
            _belowActions->addWidget(action);
        } else {
            _rowActions->addSpacing(8);
            _rowActions->addWidget(action, 0, Qt::AlignVCenter);
        }
        action->show();
    }
    _actionArea->setVisible(below && !_actions.isEmpty());
    _root->invalidate();
    updateGeometry();
}

} // namespace tervix
