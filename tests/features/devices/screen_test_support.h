#pragma once

// Helpers for the phone link's screens in tests: the texts a widget shows, a dialog that opened
// on top, and a click on a button by its label.

#include "design/widgets/app_button.h"
#include "design/widgets/app_text.h"
#include "support/event_loop_wait.h"

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <gtest/gtest.h>

namespace tervix::testing {

// Every text shown inside the widget, in order.
inline QStringList shownTexts(QWidget* widget) {
    QStringList shown;
    for (AppText* text : widget->findChildren<AppText*>())
        if (text->isVisibleTo(widget) && !text->text().isEmpty())
            shown.append(text->text());
    return shown;
}

// The visible top-level dialog of that object name, once it is there.
template <typename T = QDialog> T* openDialogNamed(const char* name) {
    T* found = nullptr;
    waitUntil([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<T*>(top);
                dialog && dialog->objectName() == QLatin1String(name) && dialog->isVisible())
                found = dialog;
        return found != nullptr;
    });
    return found;
}

inline void clickButton(QWidget* window, const QString& label) {
    for (AppButton* button : window->findChildren<AppButton*>())
        if (button->text() == label && button->isVisible()) {
            QTest::mouseClick(button, Qt::LeftButton);
            return;
        }
    ADD_FAILURE() << "no button " << label.toStdString();
}

} // namespace tervix::testing
