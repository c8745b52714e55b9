/*
 * Builds the widget for each state the root can show and ties it to the dependency scope. The
 * factories for the error page, the welcome page and the shell look the scope up from the parent,
 * so the parent must already belong to one. The theme is set up separately, in a part done once
 * per process and a part done per scope.
 */
#include "root/app_pages.h"

#include "core/product_info.h"
#include "core/root_providers.h"
#include "core/scope.h"
#include "design/theme_runtime.h"
#include "design/widgets/app_text.h"
#include "features/shell/app_shell.h"
#include "features/startup/startup_error_page.h"
#include "features/startup/startup_hooks.h"
#include "features/startup/welcome_page.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace tervix {

namespace {

// An indeterminate circular progress indicator: a 3 px arc turning in a 32 × 32 px square.
class BusyIndicator : public QWidget {
public:
    explicit BusyIndicator(QWidget* parent) : QWidget(parent) {
        setFixedSize(32, 32);
        auto* timer = new QTimer(this);
        timer->setInterval(16);
        connect(timer, &QTimer::timeout, this, [this] {
            // 6 degrees every 16 ms make a full turn in 60 ticks, about one second; the modulo
            // keeps the angle below 360.
            _angle = (_angle + 6) % 360;
            update();
        });
        timer->start();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(palette().color(QPalette::Highlight), 3);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        // Inset by half the pen width, so the 3 px stroke is not clipped at the widget's edge.
        const QRectF arc = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        // Qt counts arcs in sixteenths of a degree, counter-clockwise: the negated start turns the
        // arc clockwise, and 270 * 16 = 4320 spans three quarters of the circle.
        painter.drawArc(arc, -_angle * 16, 270 * 16);
    }

private:
    int _angle = 0;
};

} // namespace

QWidget* createBusyPage(const std::optional<QString>& busyText, QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("busyPage"));
    if (!busyText)
        return page; // the first opening: nothing to show yet
    auto* layout = new QVBoxLayout(page);
    // This stretch and the one after the text share the spare height, which centres both
    // vertically.
    layout->addStretch();
    layout->addWidget(new BusyIndicator(page), 0, Qt::AlignHCenter);
    layout->addSpacing(20);
    auto* text = new AppText(*busyText, TextStyle::titleMedium, page);
    text->setObjectName(QStringLiteral("busyText"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
    layout->addStretch();
    return page;
}

QWidget* createStartupErrorPage(std::exception_ptr failure, const QString& databaseFile,
                                QWidget* parent) {
    Scope* scope = Scope::of(parent);
    return new StartupErrorPage(failure, databaseFile, scope->read(startupHooksProvider), parent);
}

QWidget* createWelcomePage(std::function<void()> onDone, QWidget* parent) {
    Scope* scope = Scope::of(parent);
    return new WelcomePage(*scope, std::move(onDone), parent);
}

QWidget* createAppShell(QWidget* parent) {
    Scope* scope = Scope::of(parent);
    return new AppShell(*scope, parent);
}

void installAppTheme(QWidget* app, Scope& scope) {
    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // The look belongs to the application, so later calls skip it; the theme binding below
        // runs on every call, for the scope and widget given.
        static bool lookInstalled = false;
        if (!lookInstalled) {
            installAppLook(*application);
            lookInstalled = true;
        }
    }
    bindThemeToScope(scope, app);
}

} // namespace tervix
