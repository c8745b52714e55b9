/*
 * Configures the main window once, in its constructor: title, icon, starting geometry, and taking
 * part in quit-on-close.
 */
#include "host_window.h"

#include "host_identity.h"
#include "root/app_main.h"

namespace tervix::host {

HostWindow::HostWindow(QWidget* parent) : QMainWindow(parent) {
    setAttribute(Qt::WA_QuitOnClose, true);
    setWindowTitle(QStringLiteral(TERVIX_PRODUCT_NAME));
    setWindowIcon(applicationIcon());
    setGeometry(kWindowX, kWindowY, kWindowWidth, kWindowHeight);
}

} // namespace tervix::host
