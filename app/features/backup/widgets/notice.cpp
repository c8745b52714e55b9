/*
 * Shows a message with an icon and optional action widgets on a softly tinted rounded background.
 * The constructors take either a colour role or a fixed colour and share one build step, which
 * creates the parts once. Each resize then checks whether the actions belong beside the text or
 * below it, and the containers are rebuilt only when that answer changes. The icon and the
 * background both take their colour from the notice while painting.
 */
#include "features/backup/widgets/notice.h"

#include "design/theme_factory.h"
#include "design/widgets/app_text.h"
#include "design/widgets/flow_layout.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace tervix {

namespace {
constexpr int kPadH = 16;
constexpr int kPadV = 12;
constexpr int kWideContent = 760;

class NoticeIcon : public QWidget {
public:
    NoticeIcon(Notice* notice, AppIcon icon) : _notice(notice), _icon(icon) { setFixedSize(20, 20); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintIcon(p, rect(), _icon, _notice->color(), 20);
    }

private:
    Notice* _notice;
    AppIcon _icon;
};
} // namespace

Notice::Notice(AppColorRole color, AppIcon icon, const QString& text, const QList<QWidget*>& actions,
               QWidget* parent)
    : QWidget(parent), _color(color), _icon(icon), _text(new AppText(text, TextStyle::bodyMedium)),
      _iconBox(nullptr), _actions(actions) {
    build();
}

Notice::Notice(const QColor& color, AppIcon icon, const QString& text, const QList<QWidget*>& actions,
               QWidget* parent)
    : QWidget(parent), _color(color), _icon(icon), _text(new AppText(text, TextStyle::bodyMedium)),
      _iconBox(nullptr), _actions(actions) {
    build();
}

void Notice::build() {
    _iconBox = new NoticeIcon(this, _icon);
    _text->setWordWrap(true);
    _text->setColorRole(AppColorRole::textPrimary);
    _text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    _root = new QVBoxLayout(this);
    _root->setContentsMargins(kPadH, kPadV, kPadH, kPadV);
    _root->setSpacing(0);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    relayout(true);
}

void Notice::setText(const QString& text) { _text->setText(text); }
QString Notice::text() const { return _text->text(); }

// A role is looked up in the current palette at each call, so the next repaint picks up a changed
// theme; a fixed QColor stays as it is.
QColor Notice::color() const {
    if (const auto* role = std::get_if<AppColorRole>(&_color))
        return AppColors::current()[*role];
    return std::get<QColor>(_color);
}

bool Notice::hasHeightForWidth() const { return true; }

// The text wraps, so the height depends on the width; the layout works it out for the arrangement
// that is in place now.
int Notice::heightForWidth(int width) const { return _root->totalHeightForWidth(width); }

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
}

void Notice::relayout(bool force) {
    // The actions go below from a width of 791 px down: 791 - 32 = 759 is under 760, while 792
    // leaves exactly 760 and keeps them in the row.
    const bool below = width() - 2 * kPadH < kWideContent;
    if (!force && _laidOut && below == _actionsBelow)
        return;
    _laidOut = true;
    _actionsBelow = below;

    // Icon, text and actions sit inside the old containers, and deleting a container deletes its
    // children. They must move to the notice first, or the code below would use dead widgets.
    _iconBox->setParent(this);
    _text->setParent(this);
    for (QWidget* action : _actions)
        action->setParent(this);
    delete _row;
    _row = nullptr;
    delete _actionArea;
    _actionArea = nullptr;
    // Clears what is left in the root layout, such as the spacer above the actions, so that gaps
    // do not add up over several rebuilds.
    while (QLayoutItem* item = _root->takeAt(0))
        delete item;

    _row = new QWidget(this);
    auto* row = new QHBoxLayout(_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(_iconBox, 0, Qt::AlignTop);
    row->addSpacing(12);
    row->addWidget(_text, 1);
    _root->addWidget(_row);
    if (!_actions.isEmpty()) {
        if (below) {
            _root->addSpacing(8);
            _actionArea = new QWidget(this);
            auto* flow = new FlowLayout(_actionArea, 8, 4, Qt::AlignRight);
            for (QWidget* action : _actions)
                flow->addWidget(action);
            _root->addWidget(_actionArea);
        } else {
            for (QWidget* action : _actions) {
                row->addSpacing(8);
                row->addWidget(action, 0, Qt::AlignVCenter);
            }
        }
    }
    // Changing the parent hides a widget in Qt, so each reused part has to be shown again.
    _iconBox->show();
    _text->show();
    for (QWidget* action : _actions)
        action->show();
    _row->show();
    if (_actionArea != nullptr)
        _actionArea->show();
    _root->invalidate();
    updateGeometry();
}

} // namespace tervix
