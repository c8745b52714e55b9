/*
 * Fills the host's window with one centred label and returns no exit code, so the event loop runs.
 */
#include "app_main.h"

#include <QLabel>

namespace tervix {

std::optional<int> appMain(HostContext& host) {
    auto* label = new QLabel(QStringLiteral("Quenlor Tervix"));
    label->setAlignment(Qt::AlignCenter);
    host.window->setCentralWidget(label);
    return std::nullopt;
}

} // namespace tervix
