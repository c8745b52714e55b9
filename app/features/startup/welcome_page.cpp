/*
 * Lays out the welcome page with its three ways to begin: empty, with sample data, or from a
 * backup. Both start buttons lead to start, which disables the buttons, runs the start hook and
 * calls _onDone when its future succeeds; a failure shows a notice and enables them for another
 * try. The restore button calls a hook of its own with the page as context. Each resize goes
 * through placeCards, which sets the margins and decides whether cards and restore row lie side by
 * side or stacked.
 */
#include "features/startup/welcome_page.h"

#include "core/object_continuation.h"
#include "core/root_providers.h"
#include "core/scope.h"
#include "design/app_colors.h"
#include "design/theme_factory.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_text.h"
#include "design/widgets/notice.h"
#include "design/widgets/product_logo.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>

namespace tervix {

namespace {

// Draws its own frame and icon in paintEvent, while the texts and the button are child widgets.
// The page creates and connects the button; adding it to the card's layout makes the card its
// parent.
class ChoiceCard : public QWidget {
public:
    ChoiceCard(AppIcon icon, const QString& title, const QString& text, AppButton* button,
               bool highlighted)
        : _icon(icon), _highlighted(highlighted) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(0);
        // An empty widget that only reserves 24 by 24 in the layout; paintEvent draws the icon
        // over its geometry, which is already in the card's coordinates.
        auto* symbol = new QWidget;
        symbol->setFixedSize(24, 24);
        _symbol = symbol;
        column->addWidget(symbol);
        column->addSpacing(14);
        column->addWidget(new AppText(title, TextStyle::titleMedium));
        column->addSpacing(6);
        auto* body = new AppText(text, TextStyle::bodyMedium);
        body->setColorRole(AppColorRole::textSecondary);
        body->setWordWrap(true);
        body->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        column->addWidget(body);
        column->addStretch(1); // side by side, the text takes the free height: buttons line up
        column->addSpacing(20);
        column->addWidget(button, 0, Qt::AlignLeft);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppColors& c = AppColors::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double w = _highlighted ? 2.0 : 1.0;
        p.setPen(QPen(_highlighted ? c.accent() : c.border(), w));
        p.setBrush(c.surface());
        // A pen is drawn half on each side of the path. Shrinking the rectangle by w / 2, which is
        // 1 for the highlighted card and 0.5 for the other, keeps the border from being cut off at
        // the widget's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2),
                          metrics::radiusLarge, metrics::radiusLarge);
        paintIcon(p, QRectF(_symbol->geometry()), _icon, c.accent(), 24);
    }

private:
    AppIcon _icon;
    bool _highlighted;
    QWidget* _symbol;
};

} // namespace

WelcomePage::WelcomePage(Scope& scope, std::function<void()> onDone, QWidget* parent)
    : QWidget(parent), _scope(scope), _onDone(std::move(onDone)),
      _hooks(scope.read(startupHooksProvider)),
      _empty(new AppButton(QStringLiteral("Leer starten"), ButtonVariant::filled)),
      _sample(new AppButton(QStringLiteral("Mit Beispieldaten starten"), ButtonVariant::outlined)),
      _restore(new AppButton(QStringLiteral("Aus Sicherung wiederherstellen …"),
                             ButtonVariant::text, icons::restore)),
      _cards(new QWidget), _cardsLayout(nullptr), _column(new QWidget) {
    // If reading the product info throws a std::exception, the name stays empty and the page still
    // opens.
    QString productName;
    try {
        productName = scope.read(productInfoProvider).name;
    } catch (const std::exception&) {
    }

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* outer = new QWidget;
    auto* centre = new QHBoxLayout(outer);
    _margins = centre;
    centre->setContentsMargins(24, 32, 24, 32);
    centre->addStretch(1);
    // The large factor lets the column have almost the whole width up to its maximum of 760;
    // beyond that the two stretches share the rest and centre it.
    centre->addWidget(_column, 100);
    centre->addStretch(1);
    _column->setMaximumWidth(760);
    auto* wrap = new QVBoxLayout;
    wrap->addStretch(1);
    wrap->addWidget(outer);
    wrap->addStretch(1);
    auto* holder = new QWidget;
    holder->setLayout(wrap);
    wrap->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(holder);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(scroll);

    auto* column = new QVBoxLayout(_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new ProductLogo(48));
    column->addSpacing(20);
    auto* title =
        new AppText(QStringLiteral("Willkommen bei ") + productName, TextStyle::displaySmall);
    title->setWordWrap(true);
    column->addWidget(title);
    column->addSpacing(8);
    auto* question = new AppText(QStringLiteral("Wie möchtest du anfangen?"), TextStyle::bodyLarge);
    question->setColorRole(AppColorRole::textSecondary);
    column->addWidget(question);
    column->addSpacing(28);

    _cardsLayout = new QBoxLayout(QBoxLayout::LeftToRight, _cards);
    _cardsLayout->setContentsMargins(0, 0, 0, 0);
    _cardsLayout->setSpacing(16);
    _cardsLayout->addWidget(
        new ChoiceCard(icons::rocket, QStringLiteral("Gleich richtig loslegen"),
                       QStringLiteral("Startet leer – keine Aufträge, keine Kunden. Alles entsteht "
                                      "mit deinen ersten Aufträgen und Mails."),
                       _empty, true),
        1);
    _cardsLayout->addWidget(
        new ChoiceCard(
            icons::flask, QStringLiteral("Erst ausprobieren"),
            QStringLiteral(
                "Mit 14 erfundenen Aufträgen bei 6 Beispielkunden, um alles in Ruhe anzusehen. "
                "Später unter Einstellungen › Beispieldaten mit einem Klick entfernbar."),
            _sample, false),
        1);
    column->addWidget(_cards);
    column->addSpacing(16);

    _failure = new Notice(AppColorRole::danger, icons::error, QString());
    _failure->hide();
    column->addWidget(_failure);

    _restoreRow = new QBoxLayout(QBoxLayout::LeftToRight);
    _restoreRow->setContentsMargins(0, 8, 0, 0);
    _restoreRow->setSpacing(4);
    auto* hint = new AppText(QStringLiteral("Neuer Rechner und schon eine Datensicherung?"),
                             TextStyle::bodyMedium);
    hint->setColorRole(AppColorRole::textSecondary);
    _restoreRow->addWidget(hint, 0, Qt::AlignVCenter | Qt::AlignLeft);
    _restoreRow->addWidget(_restore, 0, Qt::AlignVCenter | Qt::AlignLeft);
    _restoreRow->addStretch(1);
    column->addLayout(_restoreRow);

    connect(_empty, &QPushButton::clicked, this, [this] { start(false); });
    connect(_sample, &QPushButton::clicked, this, [this] { start(true); });
    connect(_restore, &QPushButton::clicked, this, [this] {
        if (_hooks.restore && !_busy)
            _hooks.restore(this);
    });
}

// The direction is LeftToRight from the constructor on, so before the first resize this is true
// whatever the width.
bool WelcomePage::cardsSideBySide() const {
    return _cardsLayout->direction() == QBoxLayout::LeftToRight;
}

// isVisibleTo(this) asks whether the notice would show once the page does, so the text is also
// found while the page itself is hidden.
QString WelcomePage::failureText() const {
    return _failure->isVisibleTo(this) ? _failure->text() : QString();
}

void WelcomePage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeCards();
}

// What counts is the width inside the margins. At 648 the margins take 48 and leave 600, enough
// for two cards; at 647 the cards are stacked. The restore row needs 640 and so becomes one line
// from 688 on. At 599 each margin drops to 16, which leaves 567.
void WelcomePage::placeCards() {
    const int side = width() < 600 ? 16 : 24;
    _margins->setContentsMargins(side, 32, side, 32);
    // The width left for the cards: the window less the page's side margins, at most 760.
    const int available = std::min(760, width() - 2 * side);
    const auto direction = available >= 600 ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (_cardsLayout->direction() != direction)
        _cardsLayout->setDirection(direction);
    // Hint and button share a line only where the line is long enough for both.
    const auto restoreDirection =
        available >= 640 ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (_restoreRow->direction() != restoreDirection)
        _restoreRow->setDirection(restoreDirection);
}

// _busy backs up the disabled buttons: start and the restore handler test it too, so neither
// begins while a start is running.
void WelcomePage::setBusy(bool busy) {
    _busy = busy;
    _empty->setEnabled(!busy);
    _sample->setEnabled(!busy);
    _restore->setEnabled(!busy);
}

// With a hook set, the outcome arrives later through its future. After success the buttons stay
// disabled; only the failure handlers call setBusy(false).
void WelcomePage::start(bool withSampleData) {
    if (_busy)
        return;
    if (!_hooks.start) {
        // Without the order book nothing can be stored: starting empty just goes on.
        if (!withSampleData && _onDone)
            _onDone();
        return;
    }
    setBusy(true);
    _failure->hide();
    // The work may finish after the page has been deleted, so the handlers go through this pointer
    // and do nothing once it is null.
    QPointer<WelcomePage> self(this);
    QFuture<void> running;
    // The hook may throw before it returns a future. Turning that into a failed future sends it
    // through the same onFailed handler as a later failure, so the message and the buttons are
    // handled in one place.
    try {
        running = _hooks.start(_scope, withSampleData);
    } catch (const std::exception& e) {
        running = QtFuture::makeExceptionalFuture(std::current_exception());
    }
    // With this as context the handlers run in the page's thread, where widgets may be touched. An
    // exception thrown by _onDone also ends in the onFailed handlers.
    onUi(running)
        .then(this,
              [self] {
                  if (self && self->_onDone)
                      self->_onDone();
              })
        .onFailed(this,
                  [self](const std::exception& e) {
                      if (!self)
                          return;
                      self->_failure->setText(QStringLiteral("Das hat nicht geklappt: ") +
                                              QString::fromUtf8(e.what()));
                      self->_failure->show();
                      self->setBusy(false);
                  })
        .onFailed(this, [self] {
            // Takes what is not a std::exception and so has no text to show.
            if (!self)
                return;
            self->_failure->setText(QStringLiteral("Das hat nicht geklappt."));
            self->_failure->show();
            self->setBusy(false);
        });
}

} // namespace tervix
