#include "host_window.h"

#include "host_identity.h"

namespace tervix::host {

HostWindow::HostWindow(QWidget* parent) : QMainWindow(parent) {
    setAttribute(Qt::WA_QuitOnClose, true);
    setWindowTitle(QStringLiteral(TERVIX_PRODUCT_NAME));
    setGeometry(kWindowX, kWindowY, kWindowWidth, kWindowHeight);
}

} // namespace tervix::host
