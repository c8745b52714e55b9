#pragma once

// Rules of the layout that hold on every screen, checked on a shown widget tree:
//   - a notice never touches the border of the frame it sits in (a card, an expander, a tile, a
//     dialog): it keeps an inset on every side;
//   - the buttons of one row are all of one height.
// Each finding is a line for a failure text.

#include "design/widgets/card.h"
#include "design/widgets/notice.h"
#include "design/widgets/settings_tiles.h"

#include <QBoxLayout>
#include <QDialog>
#include <QPushButton>
#include <QStringList>
#include <QWidget>
#include <algorithm>

namespace tervix::testing {

// The frame whose border the user sees around widget: the nearest card that is not flat,
// settings tile or expander, or the dialog it lies in; none when it lies on a page.
inline const QWidget* visibleFrameOf(const QWidget* widget, const QWidget* root) {
    for (const QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
        if (const auto* card = qobject_cast<const Card*>(up); card && !card->isFlat())
            return up;
        if (qobject_cast<const SettingsExpander*>(up) || qobject_cast<const SettingsTile*>(up) ||
            qobject_cast<const QDialog*>(up))
            return up;
        if (up == root)
            break;
    }
    return nullptr;
}

// The visible notices under root that come closer than minInset to a side of their frame.
inline QStringList noticesTouchingTheirFrame(const QWidget* root, int minInset = 8) {
    QStringList touching;
    for (const Notice* notice : root->findChildren<Notice*>()) {
        if (!notice->isVisibleTo(root) || notice->width() <= 0)
            continue;
        const QWidget* frame = visibleFrameOf(notice, root);
        if (frame == nullptr || !frame->isVisibleTo(root))
            continue;
        const QRect r(notice->mapTo(frame, QPoint(0, 0)), notice->size());
        const int left = r.left();
        const int top = r.top();
        const int right = frame->width() - (r.left() + r.width());
        const int bottom = frame->height() - (r.top() + r.height());
        if (std::min({left, top, right, bottom}) < minInset)
            touching.append(QStringLiteral("notice \"%1…\" in %2 '%3': inset left %4, top %5, "
                                           "right %6, bottom %7")
                                .arg(notice->text().left(40),
                                     QString::fromLatin1(frame->metaObject()->className()),
                                     frame->objectName())
                                .arg(left)
                                .arg(top)
                                .arg(right)
                                .arg(bottom));
    }
    return touching;
}

// Rows (horizontal box layouts) under root whose visible buttons are not all of one height.
inline QStringList buttonRowsOfMixedHeights(const QWidget* root) {
    QStringList mixed;
    for (const QBoxLayout* row : root->findChildren<QBoxLayout*>()) {
        if (row->direction() != QBoxLayout::LeftToRight &&
            row->direction() != QBoxLayout::RightToLeft)
            continue;
        QStringList buttons;
        int lowest = 0;
        int highest = 0;
        for (int i = 0; i < row->count(); ++i) {
            const auto* button = qobject_cast<const QPushButton*>(row->itemAt(i)->widget());
            if (button == nullptr || !button->isVisibleTo(root))
                continue;
            const int h = button->height();
            lowest = buttons.isEmpty() ? h : std::min(lowest, h);
            highest = buttons.isEmpty() ? h : std::max(highest, h);
            buttons.append(QStringLiteral("\"%1\" %2 px").arg(button->text()).arg(h));
        }
        if (buttons.size() > 1 && lowest != highest)
            mixed.append(buttons.join(QStringLiteral(", ")));
    }
    return mixed;
}

} // namespace tervix::testing
