/*
 * Builds two ready-made controls, a search field and a busy indicator, and hands each back without
 * a parent, so the caller's layout or parent widget has to take ownership.
 */
#include "design/widgets/page_controls.h"

#include "design/app_colors.h"
#include "design/icons.h"

#include <QLineEdit>
#include <QProgressBar>
#include <QVBoxLayout>

namespace tervix {

QLineEdit* makeSearchField(const QString& hint) {
    auto* edit = new QLineEdit;
    edit->setPlaceholderText(hint);
    edit->setClearButtonEnabled(true);
    edit->setAccessibleName(QStringLiteral("Suche"));
    edit->addAction(makeIcon(icons::search, AppColors::current().textSecondary(), 20),
                    QLineEdit::LeadingPosition);
    return edit;
}

QWidget* makeProgress() {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    auto* bar = new QProgressBar;
    // A range from 0 to 0 makes Qt show a running bar instead of a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(160, 4);
    layout->addWidget(bar, 0, Qt::AlignCenter);
    return box;
}

} // namespace tervix
