#pragma once

// One row of the inbox: a dot while the mail is open, the sender with the mail's badge and the
// time, the subject, a preview line, the attachments as file chips, and a button that marks the
// mail done or opens it again. Its height follows from the mail alone, so a list can place rows
// without making them.

#include "design/app_colors.h"
#include "design/icons.h"
#include "features/mail/domain/inbox_mail.h"

#include <QDateTime>
#include <QWidget>
#include <optional>

namespace tervix {

class AppButton;

// The badge of a mail: label, colour and icon; the first rule that applies.
struct MailBadge {
    QString label;
    AppColorRole color;
    AppIcon icon;
    bool operator==(const MailBadge&) const = default;
};
std::optional<MailBadge> mailBadge(const InboxMail& mail);

class MailTile : public QWidget {
    Q_OBJECT
public:
    static constexpr int kChipMaxWidth = 240;

    explicit MailTile(QWidget* parent = nullptr);

    void setMail(const InboxMail& mail, const QDateTime& now);
    const InboxMail& mail() const { return _mail; }
    AppButton* stateButton() const { return _state; }
    static int heightFor(const InboxMail& mail);

    // What the rows show, as painted (for tests and the list).
    QString subjectText() const;
    QString timeText() const { return _time; }

Q_SIGNALS:
    void activated(const QString& mailId);
    void stateToggled(const QString& mailId, MailState state);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    InboxMail _mail;
    QString _time;
    AppButton* _state;
    bool _hover = false;
    bool _pressed = false;
};

} // namespace tervix
