/*
 * Builds the application's simple pages as widgets under a given parent, which then owns them as
 * Qt children. Each page gets an object name by which it can be found. The welcome page and the
 * shell read the product name from the scope found through the parent, so that scope has to exist
 * before they are built.
 */
#include "core/app_pages.h"

#include "core/product_info.h"
#include "core/root_providers.h"
#include "core/scope.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace tervix {

namespace {

// Rethrows the stored exception to get at its message. The pointer must not be null, since
// rethrowing a null one is undefined. Something not derived from std::exception gives the fixed
// text.
QString failureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unbekannter Fehler.");
    }
}

// An indeterminate circular progress indicator: a 3 px arc turning in a 32 × 32 px square.
class BusyIndicator : public QWidget {
public:
    explicit BusyIndicator(QWidget* parent) : QWidget(parent) {
        setFixedSize(32, 32);
        auto* timer = new QTimer(this);
        timer->setInterval(16);
        // Each tick adds 6 degrees, so 60 ticks of 16 ms make a full turn in about 0.96 s; the
        // modulo takes 354 back to 0.
        connect(timer, &QTimer::timeout, this, [this] {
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
        // A pen is centred on its path, so the arc moves in by half of the 3 px; otherwise the
        // widget's edge would clip the stroke.
        const QRectF arc = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the minus sign
        // turns the arc clockwise. At 90 degrees the start is -1440; the span of 4320 is 270
        // degrees.
        painter.drawArc(arc, -_angle * 16, 270 * 16);
    }

private:
    int _angle = 0;
};

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // By default QLabel guesses whether its text is rich text, so a message or path containing
    // tags could be shown as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QFont titleFont(const QWidget* widget, int pixelSize, int weight) {
    QFont font = widget->font();
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Weight(weight));
    return font;
}

} // namespace

QWidget* createBusyPage(const std::optional<QString>& busyText, QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("busyPage"));
    if (!busyText)
        return page; // the first opening: nothing to show yet
    auto* layout = new QVBoxLayout(page);
    layout->addStretch();
    layout->addWidget(new BusyIndicator(page), 0, Qt::AlignHCenter);
    layout->addSpacing(20);
    auto* text = plainLabel(*busyText, page);
    text->setObjectName(QStringLiteral("busyText"));
    text->setFont(titleFont(page, 16, 500));
    layout->addWidget(text);
    layout->addStretch();
    return page;
}

QWidget* createStartupErrorPage(std::exception_ptr failure, const QString& databaseFile,
                                QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("startupErrorPage"));
    auto* layout = new QVBoxLayout(page);
    layout->addStretch();
    auto* title = plainLabel(QStringLiteral("Die Daten lassen sich nicht öffnen"), page);
    title->setFont(titleFont(page, 22, 600));
    layout->addWidget(title);
    layout->addSpacing(12);
    layout->addWidget(plainLabel(failureText(failure), page));
    layout->addSpacing(8);
    layout->addWidget(plainLabel(QStringLiteral("Datenbank: ") + databaseFile, page));
    layout->addStretch();
    return page;
}

QWidget* createWelcomePage(std::function<void()> onDone, QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("welcomePage"));
    auto* layout = new QVBoxLayout(page);
    layout->addStretch();
    QString name;
    if (Scope* scope = Scope::of(parent))
        name = scope->read(productInfoProvider).name;
    auto* title = plainLabel(QStringLiteral("Willkommen bei ") + name, page);
    title->setFont(titleFont(page, 22, 600));
    layout->addWidget(title);
    layout->addSpacing(16);
    auto* start = new QPushButton(QStringLiteral("Leer beginnen"), page);
    // The page is the context object, so the connection ends with it. onDone must hold a function:
    // calling an empty one throws.
    QObject::connect(start, &QPushButton::clicked, page, [onDone] { onDone(); });
    layout->addWidget(start, 0, Qt::AlignHCenter);
    layout->addStretch();
    return page;
}

QWidget* createAppShell(QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("appShell"));
    auto* layout = new QVBoxLayout(page);
    QString name;
    if (Scope* scope = Scope::of(parent))
        name = scope->read(productInfoProvider).name;
    layout->addWidget(plainLabel(name, page));
    return page;
}

void installAppTheme(QWidget*, Scope&) {}

} // namespace tervix
