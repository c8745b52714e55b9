/*
 * Defines the provider with an empty factory, which the panel takes as no section.
 */
#include "features/mail/widgets/mail_panel_section.h"

namespace tervix {

const Provider<MailPanelSectionFactory>
    mailPanelSectionProvider(QStringLiteral("mailPanelSectionProvider"),
                             [](Ref&) { return MailPanelSectionFactory(); });

} // namespace tervix
