#pragma once

// A section that another feature puts at the top of the mail panel (the order recognition's
// suggested orders). The panel makes it once for its mail and then tells it every change of the
// stored mail, so what the section holds (ticks, a running acceptance) outlives the changes.

#include "core/scope.h"
#include "features/mail/domain/inbox_mail.h"

#include <QWidget>
#include <functional>

namespace tervix {

class MailPanelSection : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void setMail(const InboxMail& mail) = 0;
};

using MailPanelSectionFactory =
    std::function<MailPanelSection*(Scope& scope, const InboxMail& mail)>;

// None unless the composition root gives one.
extern const Provider<MailPanelSectionFactory> mailPanelSectionProvider;

} // namespace tervix
