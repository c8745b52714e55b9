#pragma once

#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QWidget>

namespace tervix::testing {

// The visible widgets inside page whose right edge lies beyond the page's: a row or card that
// is wider than the room it gets is cut off at the right (its text ends in "…", its border is
// gone). Each as "Class 'objectName' x..right" for a failure text. Only what the user can see
// counts: widgets hidden, clipped away by a scroll area that scrolls sideways, or inside the
// scroll bars are skipped.
inline QStringList widgetsBeyondRightEdge(const QWidget* page) {
    QStringList beyond;
    const int right = page->width();
    for (const QWidget* child : page->findChildren<QWidget*>()) {
        if (!child->isVisibleTo(page) || child->width() <= 0)
            continue;
        bool skip = false;
        for (const QWidget* up = child->parentWidget(); up && up != page; up = up->parentWidget()) {
            if (qobject_cast<const QScrollBar*>(up) || qobject_cast<const QScrollBar*>(child)) {
                skip = true;
                break;
            }
            // Sideways scrolling shows the rest on demand.
            if (const auto* area = qobject_cast<const QAbstractScrollArea*>(up);
                area && area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff) {
                skip = true;
                break;
            }
        }
        if (skip)
            continue;
        const int left = child->mapTo(page, QPoint(0, 0)).x();
        if (left + child->width() > right)
            beyond.append(
                QStringLiteral("%1 '%2' %3..%4")
                    .arg(QString::fromLatin1(child->metaObject()->className()), child->objectName())
                    .arg(left)
                    .arg(left + child->width()));
    }
    return beyond;
}

} // namespace tervix::testing
