/*
 * Builds a modal dialog with fixed places for title, step line, content and buttons, and swaps the
 * content as a flow moves on. setContent() takes over the new widgets, rescues those registered
 * with keepAlive(), drops the rest and then lets the host's fixed height run from the old value to
 * the new one. reject() and closeEvent() both ask the same closable flag.
 */
#include "features/backup/widgets/backup_dialog_frame.h"

#include "design/app_colors.h"
#include "design/widgets/app_text.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tervix {

namespace {

class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent = nullptr) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), AppColors::of(this).border());
    }
};

constexpr int kPadding = 24;

} // namespace

BackupDialogFrame::BackupDialogFrame(QWidget* parent, const QString& title)
    : QDialog(parent ? parent->window() : nullptr),
      _title(new AppText(title, TextStyle::titleLarge)),
      _step(new AppText(QString(), TextStyle::bodySmall)), _host(new QWidget),
      _buttons(new QHBoxLayout), _grow(new QVariantAnimation(this)) {
    setModal(true);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    _title->setWordWrap(true);
    _step->setColorRole(AppColorRole::textSecondary);
    _step->hide();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, kPadding, 0, 16);
    column->setSpacing(0);
    auto* head = new QVBoxLayout;
    head->setContentsMargins(kPadding, 0, kPadding, 0);
    head->setSpacing(4);
    head->addWidget(_title);
    head->addWidget(_step);
    column->addLayout(head);
    column->addSpacing(16);
    auto* hostLayout = new QVBoxLayout(_host);
    hostLayout->setContentsMargins(kPadding, 0, kPadding, 0);
    hostLayout->setSpacing(0);
    column->addWidget(_host);
    column->addSpacing(20);
    column->addWidget(new Divider);
    column->addSpacing(16);
    _buttons->setContentsMargins(kPadding, 0, kPadding, 0);
    _buttons->setSpacing(8);
    column->addLayout(_buttons);

    // A parent window of 600 px leaves 600 - 48 = 552 px; one of 300 px is raised to 320, and
    // without a parent the maximum of 640 applies.
    const int available = parentWidget() ? parentWidget()->width() - 2 * kPadding : maximumWidth;
    setFixedWidth(qBound(320, available, maximumWidth));

    _grow->setDuration(200);
    _grow->setEasingCurve(QEasingCurve::OutCubic);
    connect(_grow, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        _host->setFixedHeight(value.toInt());
        adjustSize();
    });
}

void BackupDialogFrame::setTitle(const QString& title) {
    _title->setText(title);
    setWindowTitle(title);
}

void BackupDialogFrame::setStepLine(const std::optional<QString>& line) {
    _step->setText(line.value_or(QString()));
    _step->setVisible(line.has_value());
}

int BackupDialogFrame::contentHeight() const {
    if (!_content)
        return 0;
    // The host's side margins are taken off: in a dialog of 640 px the text wraps at 592.
    const int width = this->width() - 2 * kPadding;
    return _content->hasHeightForWidth() ? _content->heightForWidth(width)
                                         : _content->sizeHint().height();
}

void BackupDialogFrame::setContent(QWidget* content, const QList<QWidget*>& buttons) {
    const int before = _content ? _host->height() : -1;
    if (_content) {
        // A kept widget moves up to the dialog before its old content goes, since deleting a
        // QWidget deletes its children. It stays hidden until a new content shows it again.
        for (QWidget* kept : std::as_const(_kept)) {
            if (_content->isAncestorOf(kept)) {
                kept->hide();
                kept->setParent(this);
            }
        }
        _host->layout()->removeWidget(_content);
        _content->hide();
        _content->deleteLater();
    }
    // The row also holds the stretch, an item without a widget. Deleting an item does not delete
    // its widget, hence deleteLater, which also lets a click handler that led here return first.
    while (QLayoutItem* item = _buttons->takeAt(0)) {
        if (item->widget()) {
            item->widget()->hide();
            item->widget()->deleteLater();
        }
        delete item;
    }
    _content = content;
    _host->layout()->addWidget(content);
    content->show();
    _buttons->addStretch(1);
    for (QWidget* button : buttons) {
        _buttons->addWidget(button);
        button->show();
    }
    // Style and fonts have to be applied before the height is measured.
    content->ensurePolished();
    const int after = contentHeight();
    _grow->stop();
    // With no earlier content or an unseen dialog there is nothing to animate from, so the height
    // is set at once.
    if (before < 0 || !isVisible()) {
        _host->setFixedHeight(after);
        adjustSize();
        return;
    }
    _grow->setStartValue(before);
    _grow->setEndValue(after);
    _grow->start();
}

void BackupDialogFrame::present() {
    adjustSize();
    open();
}

// Esc arrives here directly; accept() does not ask the flag.
void BackupDialogFrame::reject() {
    if (_closable)
        QDialog::reject();
}

void BackupDialogFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), AppColors::of(this).surfaceRaised());
}

void BackupDialogFrame::closeEvent(QCloseEvent* event) {
    if (!_closable) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

QWidget* contentColumn(const QList<QWidget*>& children, int spacing) {
    auto* widget = new QWidget;
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* child : children) {
        if (child) {
            layout->addWidget(child);
            // Undoes an explicit hide, such as that of a kept widget, which would otherwise
            // outlast the showing of the parent.
            child->show();
        }
    }
    return widget;
}

AppText* contentParagraph(const QString& text) {
    auto* label = new AppText(text, TextStyle::bodyMedium);
    label->setWordWrap(true);
    return label;
}

} // namespace tervix
