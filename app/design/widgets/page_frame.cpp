/*
 * Arranges a page's title, subtitle and action widgets above its content and rearranges them when
 * the page changes between compact and wide. PageHeader keeps the same title block and action
 * widgets throughout; relayout(), reached from resize and show events, builds only the container
 * around them anew. PageFrame puts that header at the top of a scrolling column and inserts
 * further children between it and a closing stretch.
 */
#include "design/widgets/page_frame.h"

#include "design/layout.h"
#include "design/widgets/app_text.h"
#include "design/widgets/flow_layout.h"

#include <QHBoxLayout>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tervix {

PageHeader::PageHeader(const QString& title, const std::optional<QString>& subtitle,
                       const QList<QWidget*>& actions, QWidget* parent)
    : QWidget(parent), _title(new AppText(title, TextStyle::displaySmall)),
      _subtitle(new AppText(subtitle.value_or(QString()), TextStyle::bodyMedium)),
      _titleBlock(new QWidget), _actions(actions), _root(new QVBoxLayout(this)) {
    _root->setContentsMargins(0, 0, 0, 0);
    _root->setSpacing(0);
    _title->setWordWrap(true);
    _subtitle->setWordWrap(true);
    _subtitle->setColorRole(AppColorRole::textSecondary);
    _subtitle->setVisible(subtitle.has_value());
    auto* block = new QVBoxLayout(_titleBlock);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(4);
    block->addWidget(_title);
    block->addWidget(_subtitle);
    relayout(true);
}

void PageHeader::setSubtitle(const std::optional<QString>& subtitle) {
    _subtitle->setText(subtitle.value_or(QString()));
    _subtitle->setVisible(subtitle.has_value());
}

void PageHeader::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void PageHeader::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    relayout();
}

// Rebuilds only when the layout class has changed, because resizeEvent() calls it on each resize;
// force skips that test for the constructor's first build.
void PageHeader::relayout(bool force) {
    const bool compact = isCompact(this);
    if (!force && _laidOut && compact == _compact)
        return;
    _compact = compact;
    _laidOut = true;
    _title->setTextStyle(compact ? TextStyle::headlineSmall : TextStyle::displaySmall);

    // Take the pieces out of the old arrangement and build the one for this layout class.
    _root->removeWidget(_titleBlock);
    // The actions, and in the wide arrangement the title block too, are children of _actionArea.
    // They must get another parent before it is deleted, or they would be destroyed with it.
    _titleBlock->setParent(this);
    for (QWidget* action : _actions)
        action->setParent(this);
    if (_actionArea != nullptr) {
        _root->removeWidget(_actionArea);
        delete _actionArea;
        _actionArea = nullptr;
    }
    // What is left are bare layout items such as the 12 spacing of the compact arrangement;
    // takeAt() gives up ownership, so they are deleted here.
    while (QLayoutItem* item = _root->takeAt(0))
        delete item;

    if (compact) {
        _root->addWidget(_titleBlock);
        if (!_actions.isEmpty()) {
            _root->addSpacing(12);
            _actionArea = new QWidget;
            auto* flow = new FlowLayout(_actionArea, 8, 8, Qt::AlignLeft);
            flow->setFillExpanding(true); // a search field spans a compact window
            for (QWidget* action : _actions)
                flow->addWidget(action);
            _root->addWidget(_actionArea);
        }
    } else {
        _actionArea = new QWidget;
        auto* row = new QHBoxLayout(_actionArea);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->addWidget(_titleBlock, 1, Qt::AlignBottom);
        for (QWidget* action : _actions) {
            row->addSpacing(8);
            row->addWidget(action, 0, Qt::AlignBottom);
        }
        _root->addWidget(_actionArea);
    }
    // setParent() hides a widget, so the moved pieces have to be shown again explicitly.
    _titleBlock->show();
    for (QWidget* action : _actions)
        action->show();
}

PageFrame::PageFrame(const QString& title, const std::optional<QString>& subtitle,
                     const QList<QWidget*>& actions, QWidget* parent)
    : QScrollArea(parent), _header(new PageHeader(title, subtitle, actions)) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    _column = new QVBoxLayout(content);
    _column->setContentsMargins(pagePaddingFor(ScreenSize::expanded));
    _column->setSpacing(16);
    _column->addWidget(_header);
    // The column's own spacing already puts 16 between the header and the first child; these 8
    // more make the gap 24.
    _column->addSpacing(24 - 16);
    setWidget(content);
    viewport()->setAutoFillBackground(false);
    content->setAttribute(Qt::WA_TranslucentBackground, false);
    _column->addStretch(1);
}

void PageFrame::addChild(QWidget* child) {
    // The last item is the constructor's stretch. Inserting before it keeps the children in call
    // order and the spare height at the bottom.
    _column->insertWidget(_column->count() - 1, child);
}

void PageFrame::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    const QMargins padding = pagePadding(this);
    if (_column->contentsMargins() != padding)
        _column->setContentsMargins(padding);
}

} // namespace tervix
