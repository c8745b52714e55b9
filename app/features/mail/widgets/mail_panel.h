#pragma once

// The side panel of one mail: its attachments, which open in the desktop's viewer, and its text;
// buttons to close and to mark it done (which closes the panel) or open it again. It follows the
// stored mail, so every change shows at once.

#include "features/mail/domain/inbox_mail.h"

#include <QFuture>
#include <QWidget>
#include <optional>

class QVBoxLayout;

namespace tervix {

class AppButton;
class MailPanelSection;
class Scope;
class SidePanelFrame;

class MailPanel : public QWidget {
    Q_OBJECT
public:
    MailPanel(Scope& scope, QString mailId, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    const QString& mailId() const { return _mailId; }
    // The frame as built for the mail now; none while the mail is not in the list.
    SidePanelFrame* frame() const { return _frame; }
    AppButton* stateButton() const { return _state; }
    QList<QWidget*> attachmentRows() const { return _rows; }
    const std::optional<QString>& error() const { return _error; }
    QString bodyText() const;
    // The section at the top that another feature gives (mailPanelSectionProvider), if any.
    MailPanelSection* section() const { return _section; }

    // Writes the attachment's decrypted copy to the view folder and opens it. A file that would
    // run code is not opened: the save dialog is offered instead, with a note.
    QFuture<void> open(const MailAttachment& attachment);

private:
    // The list names the mail (it is there and not deleted); its text and sent request come with
    // the whole mail, read by id whenever the list changes.
    void rebuild();
    void showMail(const std::optional<InboxMail>& found);
    void setError(const std::optional<QString>& error);

    Scope& _scope;
    QString _mailId;
    QVBoxLayout* _layout;
    SidePanelFrame* _frame = nullptr;
    AppButton* _state = nullptr;
    QWidget* _errorBox = nullptr;
    QList<QWidget*> _rows;
    std::optional<InboxMail> _mail;
    // Counts the reads of the whole mail: only the last one's answer is shown.
    quint64 _reads = 0;
    std::optional<QString> _error;
    // Made once for the mail; it moves into every new frame.
    MailPanelSection* _section = nullptr;
};

} // namespace tervix
