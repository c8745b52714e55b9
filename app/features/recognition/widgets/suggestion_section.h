#pragma once

// The top of the mail panel for one stored mail: how far its evaluation got, the suggested
// orders with their tick boxes and the buttons to accept them, to edit them one by one in the
// order editor, to create an order by hand or to evaluate the mail again; below, exactly what
// was sent to the recognition service.

#include "features/mail/domain/inbox_mail.h"
#include "features/mail/widgets/mail_panel_section.h"
#include "features/orders/domain/order.h"
#include "features/recognition/domain/order_suggestion.h"

#include <QFuture>
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QVBoxLayout;

namespace tervix {

class AppButton;
class MailAnalyzer;
class RecognitionController;
struct RecognitionStatus;

class SuggestionSection : public MailPanelSection {
    Q_OBJECT
public:
    // Opens the order editor with the input and completes when it closes: with the order it
    // created, or with nothing.
    using EditOrder = std::function<QFuture<std::optional<Order>>(const OrderInput&)>;

    SuggestionSection(const InboxMail& mail, std::shared_ptr<RecognitionController> controller,
                      std::shared_ptr<MailAnalyzer> analyzer, EditOrder edit,
                      QWidget* parent = nullptr);
    ~SuggestionSection() override;

    // The mail as the inbox holds it now; the ticks stay.
    void setMail(const InboxMail& mail) override;
    const InboxMail& mail() const { return _mail; }

    // The suggestions shown now (none without a recognition) and the mail's customer.
    const QList<SuggestedOrder>& suggestions() const { return _suggestions; }
    QString customer() const;
    bool isTicked(qsizetype position) const { return !_unticked.contains(position); }
    void setTicked(qsizetype position, bool ticked);

    // The buttons' actions. Their futures fail with the error of the acceptance or of the
    // editing walk; the section also shows its message.
    QFuture<void> accept();
    QFuture<void> edit();
    QFuture<void> createManually();
    void analyzeAgain();

    // The widgets, for tests (null when the current case shows none).
    AppButton* acceptButton() const { return _accept; }
    AppButton* editButton() const { return _edit; }
    AppButton* manualButton() const { return _manual; }
    AppButton* againButton() const { return _again; }
    const QList<QCheckBox*>& tickBoxes() const { return _ticks; }
    // The texts shown, top to bottom (notices, card lines, the sent text).
    QStringList shownTexts() const;

private:
    void rebuild();
    QWidget* buildCard(const Recognition& recognition);
    QWidget* buildSentText(const OutgoingMail& sent);
    QWidget* buttonRow(const QList<QWidget*>& buttons);
    // Opens the editor for each ticked suggestion in turn; then files and closes the mail.
    QFuture<void> walk(const QList<SuggestedOrder>& suggestions, const QSet<qsizetype>& unticked);
    void showFailure(std::exception_ptr failure);

    InboxMail _mail;
    std::shared_ptr<RecognitionController> _controller;
    std::shared_ptr<MailAnalyzer> _analyzer;
    EditOrder _editOrder;
    CustomerAddresses _addresses;
    QStringList _knownCustomers;
    QList<SuggestedOrder> _suggestions;
    QSet<qsizetype> _unticked;
    bool _busy = false;
    std::optional<QString> _failure;

    QVBoxLayout* _column = nullptr;
    QWidget* _content = nullptr;
    AppButton* _accept = nullptr;
    AppButton* _edit = nullptr;
    AppButton* _manual = nullptr;
    AppButton* _again = nullptr;
    QList<QCheckBox*> _ticks;
};

} // namespace tervix
