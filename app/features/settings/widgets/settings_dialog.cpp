/*
 * Gives dialogs a common frame: a heading, a content column of fixed width and a row of answer
 * buttons, on the current theme's raised surface.
 */
#include "features/settings/widgets/settings_dialog.h"

#include "design/app_colors.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_text.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace tervix {

SettingsDialog::SettingsDialog(QWidget* parent, const QString& title, int contentWidth)
    : QDialog(parent ? parent->window() : nullptr) {
    setModal(true);
    setWindowTitle(title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(16);
    auto* heading = new AppText(title, TextStyle::titleLarge);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    heading->setWordWrap(true);
    column->addWidget(heading);
    auto* content = new QWidget;
    content->setFixedWidth(contentWidth);
    _content = new QVBoxLayout(content);
    _content->setContentsMargins(0, 0, 0, 0);
    _content->setSpacing(12);
    column->addWidget(content);
    _actions = new QHBoxLayout;
    _actions->setSpacing(8);
    // The stretch comes first, so answers added later line up at the right edge in the order of
    // their calls.
    _actions->addStretch(1);
    column->addLayout(_actions);
}

// A click closes the dialog, with accept() for yes and reject() otherwise. The button is returned
// so the caller can adjust it further.
AppButton* SettingsDialog::addAnswer(AppButton* button, bool yes) {
    _actions->addWidget(button);
    connect(button, &QPushButton::clicked, this, yes ? &QDialog::accept : &QDialog::reject);
    return button;
}

void SettingsDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), AppColors::current().surfaceRaised());
}

} // namespace tervix
