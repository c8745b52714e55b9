#pragma once

#include <QPointer>
#include <QWidget>

namespace tervix {

// The shell's page area: the current destination's page, built anew on every switch; the old
// page's picture fades out over the new one.
class ShellPageHost : public QWidget {
public:
    using QWidget::QWidget;

    QWidget* page() const { return _page; }
    // Shows the page in place of the current one (which is deleted), fading when asked.
    void show(QWidget* page, bool fade);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* _page = nullptr;
    QPointer<QWidget> _fade;
};

} // namespace tervix
