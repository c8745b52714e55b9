#pragma once

// The small questions of the order screens: a modal dialog with a title, a text and two
// buttons, answered through a future (true for the confirming button); and the German date
// picker of the due date.

#include "core/object_continuation.h"

#include <QDate>
#include <QFuture>
#include <QString>
#include <optional>

class QWidget;

namespace tervix {

// Shows the question over the window of parent. Any other way of dismissing it answers false.
// The cancel button is the default and focused one: confirming must be chosen on purpose. The
// answer is given on the UI thread, so its steps run as it is given: the asking side is ready for
// the next question at once (a close asked right after the answer is not refused as still
// asking).
UiFuture<bool> askQuestion(QWidget* parent, const QString& title, const QString& text,
                           const QString& cancelLabel, const QString& confirmLabel);

// The offered range of the due-date picker: today − 365 days to today + 1095 days, widened to
// take in a set date that lies outside, so the picker always opens on it.
struct DueDateRange {
    QDate first;
    QDate last;
    QDate start;
    static DueDateRange of(const QDate& today, const std::optional<QDate>& current);
};

// Opens the date picker (German month and weekday names, weeks from Monday). Completes with
// the chosen date, or none when cancelled.
QFuture<std::optional<QDate>> pickDueDate(QWidget* parent, const QDate& today,
                                          const std::optional<QDate>& current);

} // namespace tervix
