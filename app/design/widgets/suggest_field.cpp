/*
 * Puts a labelled line edit together with a floating list of suggestions for the text typed so
 * far. Each edit by the user emits changed and then calls refresh, which asks the suggestion
 * function, fills the list and places it under the edit. The focus stays in the edit: its event
 * filter steers the list by keyboard, while the list handles the mouse itself. Both ways of
 * choosing end in take, which writes the text, hides the list and emits selected.
 */
#include "design/widgets/suggest_field.h"

#include "design/app_colors.h"
#include "design/text_styles.h"
#include "design/theme_factory.h"
#include "design/widgets/app_text.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace tervix {

namespace {
constexpr int kRowPadH = 12;
constexpr int kRowPadV = 8;
constexpr int kListPadV = 4;
constexpr int kMaxListHeight = 280;
} // namespace

// The list of suggestions: a raised sheet drawn over the window, never taking the focus.
class SuggestionList : public QWidget {
public:
    // A child of the window rather than of the field, so it can lie over the field's neighbours
    // without being clipped. The field therefore has to delete it itself.
    SuggestionList(QWidget* window, SuggestField* field) : QWidget(window), _field(field) {
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_Hover);
        // Lets the highlight follow the pointer without a pressed button.
        setMouseTracking(true);
        setFont(textFont(TextStyle::bodyMedium));
        setObjectName(QStringLiteral("suggestionList"));
        // Raised at elevation 8 above the page: a soft shadow below the sheet.
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(16);
        shadow->setOffset(0, 4);
        shadow->setColor(QColor(0, 0, 0, 56));
        setGraphicsEffect(shadow);
    }

    void setItems(const QStringList& items) {
        _items = items;
        // The first row is highlighted from the start, so Enter takes it without an arrow key; -1
        // stands for no row.
        _highlight = items.isEmpty() ? -1 : 0;
        _scroll = 0;
        update();
    }
    const QStringList& items() const { return _items; }
    int highlight() const { return _highlight; }
    void move(int delta) {
        if (_items.isEmpty())
            return;
        // Stops at both ends instead of wrapping round: moving up from row 0 stays at 0.
        _highlight = std::clamp(_highlight + delta, 0, int(_items.size()) - 1);
        ensureVisible();
        update();
    }
    int rowHeight() const { return fontMetrics().height() + 2 * kRowPadV; }
    // With a font height of 20 a row is 36 px high, so three rows need 3 * 36 + 8 = 116 px.
    int naturalHeight() const { return int(_items.size()) * rowHeight() + 2 * kListPadV; }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppColors& c = AppColors::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(c.border(), 1));
        p.setBrush(c.surfaceRaised());
        p.drawRoundedRect(box, metrics::radiusMedium, metrics::radiusMedium);
        // Keeps partly scrolled rows off the border and the padding above and below.
        p.setClipRect(rect().adjusted(1, kListPadV, -1, -kListPadV));
        const int h = rowHeight();
        for (int i = 0; i < _items.size(); ++i) {
            const QRect row(1, kListPadV + i * h - _scroll, width() - 2, h);
            if (!row.intersects(rect()))
                continue;
            if (i == _highlight)
                p.fillRect(row, c.soft(c.accent()));
            p.setPen(c.textPrimary());
            p.drawText(
                row.adjusted(kRowPadH, 0, -kRowPadH, 0), Qt::AlignVCenter | Qt::AlignLeft,
                fontMetrics().elidedText(_items[i], Qt::ElideRight, row.width() - 2 * kRowPadH));
        }
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        const int row = rowAt(event->position().toPoint());
        if (row >= 0 && row != _highlight) {
            _highlight = row;
            update();
        }
    }
    // Accepted so that the press does not pass on to the widget behind, and so that the release
    // comes back to this list.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        const int row = rowAt(event->position().toPoint());
        if (row >= 0 && event->button() == Qt::LeftButton)
            _field->take(_items[row]);
    }
    void wheelEvent(QWheelEvent* event) override {
        // Zero when all rows fit. Ten rows of 36 px need 368 px, so a list 280 px high scrolls by
        // up to 88; a usual wheel notch of 120 units moves it 40 px.
        const int maxScroll = std::max(0, naturalHeight() - height());
        _scroll = std::clamp(_scroll - event->angleDelta().y() / 3, 0, maxScroll);
        update();
    }

private:
    int rowAt(const QPoint& pos) const {
        const int row = (pos.y() - kListPadV + _scroll) / rowHeight();
        // The test on y is needed besides the one on row: integer division rounds towards zero, so
        // y = 2 in an unscrolled list would give row 0 although it lies in the padding. Positions
        // below the last row give -1 as well.
        return (pos.y() >= kListPadV && row >= 0 && row < _items.size()) ? row : -1;
    }
    // Scrolls just far enough to show the whole highlighted row. In a list 280 px high, 272 px are
    // visible; row 8 at 36 px each ends at 324, so an unscrolled list moves to 52.
    void ensureVisible() {
        const int h = rowHeight();
        const int top = _highlight * h;
        const int visible = height() - 2 * kListPadV;
        if (top < _scroll)
            _scroll = top;
        else if (top + h > _scroll + visible)
            _scroll = top + h - visible;
    }

    SuggestField* _field;
    QStringList _items;
    int _highlight = -1;
    int _scroll = 0;
};

SuggestField::SuggestField(const QString& label, Suggestions suggestions, QWidget* parent)
    : QWidget(parent), _suggestions(std::move(suggestions)),
      _label(new AppText(label, TextStyle::bodySmall)), _edit(new QLineEdit),
      _below(new AppText(QString(), TextStyle::bodySmall)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    _label->setColorRole(AppColorRole::textSecondary);
    column->addWidget(_label);
    column->addWidget(_edit);
    column->addWidget(_below);
    _below->setWordWrap(true);
    _below->hide();
    _edit->setAccessibleName(label);
    _edit->installEventFilter(this);
    // textEdited fires for the user's typing but not for setText(), so text set by the program
    // does not open the list.
    connect(_edit, &QLineEdit::textEdited, this, [this](const QString& text) {
        Q_EMIT changed(text);
        refresh();
    });
}

// The list belongs to the window and would otherwise outlive the field it points to.
SuggestField::~SuggestField() {
    if (_list)
        _list->deleteLater();
}

QString SuggestField::text() const {
    return _edit->text();
}

void SuggestField::setText(const QString& text) {
    _edit->setText(text);
    hideList();
}

void SuggestField::setErrorText(const std::optional<QString>& text) {
    _error = text;
    _edit->setProperty("error", text.has_value());
    _edit->update();
    // One line serves both texts, and an error takes precedence over the helper text, which
    // returns when the error is cleared.
    const std::optional<QString> shown = _error ? _error : _helper;
    _below->setText(shown.value_or(QString()));
    _below->setColorRole(_error ? std::optional<AppColorRole>(AppColorRole::danger) : std::nullopt);
    _below->setVisible(shown.has_value());
}

void SuggestField::setHelperText(const std::optional<QString>& text) {
    _helper = text;
    // Passes the unchanged error through again, only to work out anew which text is shown.
    setErrorText(_error);
}

void SuggestField::setAutofocus(bool autofocus) {
    _autofocus = autofocus;
}

void SuggestField::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Put off to the next turn of the event loop, after the show event is done. With the edit as
    // context object, the call is dropped if the edit is destroyed first.
    if (_autofocus)
        QTimer::singleShot(0, _edit, [edit = _edit] { edit->setFocus(Qt::OtherFocusReason); });
}

QStringList SuggestField::shownSuggestions() const {
    return isListShowing() ? _list->items() : QStringList();
}

int SuggestField::highlightedRow() const {
    return isListShowing() ? _list->highlight() : -1;
}

bool SuggestField::isListShowing() const {
    return _list && _list->isVisible();
}

void SuggestField::refresh() {
    if (_taking)
        return;
    const QString current = _edit->text();
    QStringList items;
    if (_suggestions) {
        for (const QString& s : _suggestions(current)) {
            // Offering what is already typed would be pointless; if nothing else remains, the list
            // closes.
            if (s != current)
                items << s;
        }
    }
    if (items.isEmpty()) {
        hideList();
        return;
    }
    // Made on first need, because window() gives the right parent only once the field sits in its
    // window.
    if (!_list)
        _list = new SuggestionList(window(), this);
    _list->setItems(items);
    // Has to follow setItems, since the height comes from the number of rows.
    placeList();
    _list->show();
    _list->raise();
}

void SuggestField::placeList() {
    if (!_list)
        return;
    QWidget* w = window();
    // The list is placed in window coordinates, 4 px below the edit.
    const QPoint topLeft = _edit->mapTo(w, QPoint(0, _edit->height() + 4));
    const int h = std::min(kMaxListHeight, _list->naturalHeight());
    _list->setGeometry(topLeft.x(), topLeft.y(), _edit->width(), h);
}

void SuggestField::hideList() {
    if (_list)
        _list->hide();
}

void SuggestField::take(const QString& suggestion) {
    // Makes refresh return early while the text is being replaced, so that the choice does not
    // open the list again. Listeners get selected for it, not changed.
    _taking = true;
    _edit->setText(suggestion);
    _edit->setCursorPosition(int(suggestion.size()));
    _taking = false;
    hideList();
    Q_EMIT selected(suggestion);
}

bool SuggestField::eventFilter(QObject* watched, QEvent* event) {
    if (watched != _edit)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::ShortcutOverride: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (isListShowing() && key->key() == Qt::Key_Escape) {
            // Claims Escape while the list is open, so that it arrives as a key press and closes
            // the list instead of triggering a shortcut on the same key.
            event->accept();
            return true;
        }
        break;
    }
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (!isListShowing())
            break;
        switch (key->key()) {
        case Qt::Key_Down:
            _list->move(1);
            return true;
        case Qt::Key_Up:
            _list->move(-1);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (_list->highlight() >= 0)
                take(_list->items()[_list->highlight()]);
            // Swallowed even without a highlighted row, so Enter does not reach the edit while the
            // list is open.
            return true;
        case Qt::Key_Escape:
            hideList();
            return true;
        default:
            break;
        }
        break;
    }
    // A click on the list does not lead here, since the list takes no focus; otherwise it would be
    // hidden before the release could choose a row.
    case QEvent::FocusOut:
        hideList();
        break;
    case QEvent::Resize:
    case QEvent::Move:
        // The list is no child of the edit and does not move along by itself.
        placeList();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tervix
