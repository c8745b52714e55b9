/*
 * Builds two modal dialogs in code and turns the way each one ends into the result of a future.
 * Both use the same frame and button row, so confirming, cancelling and Escape all arrive as
 * QDialog::finished, whose code separates the confirming answer from the declining one. The
 * promise sits in a shared pointer held by the handler of that signal and so stays alive while the
 * dialog is up. Each function returns right after open(), without a nested event loop, and the
 * dialog deletes itself once it is closed.
 */
#include "features/orders/widgets/order_dialogs.h"

#include "design/app_colors.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_text.h"

#include <QCalendarWidget>
#include <QDialog>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QPromise>
#include <QVBoxLayout>
#include <memory>

namespace tervix {

namespace {

// A dialog on the raised surface with rounded corners, as every dialog of the program.
class OrderDialog : public QDialog {
public:
    // The top-level window is taken as the parent, so the dialog belongs to the whole window and
    // not to the small widget that asked. A null parent gives a dialog without an owner.
    explicit OrderDialog(QWidget* parent) : QDialog(parent ? parent->window() : nullptr) {
        setModal(true);
        setAttribute(Qt::WA_DeleteOnClose);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), AppColors::current().surfaceRaised());
    }
};

// With keepByDefault the cancel button is the default one (Enter), for questions whose confirm
// throws input away.
QHBoxLayout* buttonRow(QDialog* dialog, const QString& cancelLabel, const QString& confirmLabel,
                       AppButton** confirm, AppButton** cancelButton = nullptr,
                       bool keepByDefault = false) {
    // The row and its buttons have no parent here; the dialog takes them over when the caller adds
    // the row to the dialog's layout.
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    auto* cancel = new AppButton(cancelLabel, ButtonVariant::text);
    auto* ok = new AppButton(confirmLabel, ButtonVariant::filled);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    row->addWidget(cancel);
    row->addWidget(ok);
    // In a dialog an auto-default button becomes the default one as soon as it has the focus. With
    // that switched off for both, Enter stays with the button chosen below, wherever Tab has
    // moved.
    ok->setAutoDefault(false);
    cancel->setAutoDefault(false);
    (keepByDefault ? cancel : ok)->setDefault(true);
    *confirm = ok;
    if (cancelButton)
        *cancelButton = cancel;
    return row;
}

} // namespace

UiFuture<bool> askQuestion(QWidget* parent, const QString& title, const QString& text,
                           const QString& cancelLabel, const QString& confirmLabel) {
    auto* dialog = new OrderDialog(parent);
    dialog->setWindowTitle(title);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(16);
    auto* heading = new AppText(title, TextStyle::titleLarge);
    auto* body = new AppText(text, TextStyle::bodyMedium);
    body->setWordWrap(true);
    column->addWidget(heading);
    column->addWidget(body);
    AppButton* confirm = nullptr;
    AppButton* keep = nullptr;
    // Every question here confirms throwing input away: Enter keeps it.
    column->addLayout(buttonRow(dialog, cancelLabel, confirmLabel, &confirm, &keep, true));
    dialog->setMinimumWidth(400);
    dialog->setMaximumWidth(560);

    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QObject::connect(dialog, &QDialog::finished, dialog, [promise](int code) {
        promise->addResult(code == QDialog::Accepted);
        promise->finish();
    });
    dialog->open();
    // The space bar presses the focused button whatever the default is, so the focus goes to the
    // keeping button as well.
    keep->setFocus();
    return UiFuture<bool>(promise->future(), true);
}

// Start always ends up within first and last, and at most one end moves. A current date 400 days
// back gives first = start = today − 400, with last still at today + 1095; without a current date
// start is today and both ends stay.
DueDateRange DueDateRange::of(const QDate& today, const std::optional<QDate>& current) {
    DueDateRange range;
    range.first = today.addDays(-365);
    range.last = today.addDays(1095);
    range.start = current.value_or(today);
    if (range.start < range.first)
        range.first = range.start;
    if (range.start > range.last)
        range.last = range.start;
    return range;
}

QFuture<std::optional<QDate>> pickDueDate(QWidget* parent, const QDate& today,
                                          const std::optional<QDate>& current) {
    const DueDateRange range = DueDateRange::of(today, current);
    auto* dialog = new OrderDialog(parent);
    dialog->setObjectName(QStringLiteral("dueDatePicker"));
    dialog->setWindowTitle(QStringLiteral("Liefertermin wählen"));
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(16);
    column->addWidget(new AppText(QStringLiteral("Liefertermin wählen"), TextStyle::titleLarge));
    auto* calendar = new QCalendarWidget;
    calendar->setLocale(QLocale(QLocale::German, QLocale::Germany));
    calendar->setFirstDayOfWeek(Qt::Monday);
    calendar->setGridVisible(false);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar->setDateRange(range.first, range.last);
    calendar->setSelectedDate(range.start);
    column->addWidget(calendar);
    AppButton* confirm = nullptr;
    column->addLayout(
        buttonRow(dialog, QStringLiteral("Abbrechen"), QStringLiteral("OK"), &confirm));
    // A double-click or Enter on a day answers with that day at once; a single click only selects
    // it.
    QObject::connect(calendar, &QCalendarWidget::activated, dialog, &QDialog::accept);

    auto promise = std::make_shared<QPromise<std::optional<QDate>>>();
    promise->start();
    // The calendar can still be read here: delete-on-close is deferred, so the dialog and its
    // children outlive this signal.
    QObject::connect(dialog, &QDialog::finished, dialog, [promise, calendar](int code) {
        promise->addResult(code == QDialog::Accepted
                               ? std::optional<QDate>(calendar->selectedDate())
                               : std::nullopt);
        promise->finish();
    });
    dialog->open();
    calendar->setFocus();
    return promise->future();
}

} // namespace tervix
