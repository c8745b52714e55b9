#pragma once

#include <QMainWindow>

namespace tervix::host {

// The top-level window. Closing it ends the event loop, and so the process, with code 0.
class HostWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit HostWindow(QWidget* parent = nullptr);
};

} // namespace tervix::host
