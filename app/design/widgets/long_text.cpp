#include "design/widgets/long_text.h"

#include "design/theme_runtime.h"
#include "design/widgets/app_text.h"

#include <QScrollBar>
#include <QWheelEvent>
#include <cmath>

namespace tervix {

namespace {
// The width asked for before a layout gives one.
constexpr int kHintWidth = 360;
} // namespace

LongText::LongText(const QString& text, TextStyle style, QWidget* parent)
    : QTextEdit(parent), _text(text), _style(style) {
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::ClickFocus);
    setTabChangesFocus(true);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    viewport()->setCursor(Qt::IBeamCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    const QFont font = textFont(style);
    setFont(font);
    document()->setDocumentMargin(0);
    setPlainText(text);
    _measure.setDocumentMargin(0);
    _measure.setDefaultFont(font);
    _measure.setDefaultTextOption(document()->defaultTextOption());
    _measure.setPlainText(text);
    applyColor();
    // While an animation gives it less than its height (unfolding), it would scroll its text by
    // a line or so; the lines always start at its top.
    for (QScrollBar* bar : {verticalScrollBar(), horizontalScrollBar()})
        connect(bar, &QScrollBar::valueChanged, this, [bar](int value) {
            if (value != 0)
                bar->setValue(0);
        });
    connect(&ThemeRuntime::instance(), &ThemeRuntime::colorsChanged, this, &LongText::applyColor);
}

void LongText::setColorRole(std::optional<AppColorRole> role) {
    _role = role;
    applyColor();
}

int LongText::heightForWidth(int width) const {
    for (const auto& [known, height] : _heights)
        if (known == width)
            return height;
    const QMargins margins = contentsMargins();
    _measure.setTextWidth(std::max(1, width - margins.left() - margins.right()));
    const int height = int(std::ceil(_measure.size().height())) + margins.top() + margins.bottom();
    if (_heights.size() == 4)
        _heights.erase(_heights.begin());
    _heights.emplace_back(width, height);
    return height;
}

QSize LongText::sizeHint() const {
    // Layouts take the height at the width they give (heightForWidth); the hint's height is only
    // an estimate, since laying out a long text at one more width costs as much as showing it.
    const QFontMetrics metrics = fontMetrics();
    const qsizetype lines =
        _text.count(QLatin1Char('\n')) + 1 + _text.size() * metrics.averageCharWidth() / kHintWidth;
    return {kHintWidth, int(std::min<qsizetype>(lines * metrics.lineSpacing(), QWIDGETSIZE_MAX))};
}

QSize LongText::minimumSizeHint() const {
    return {fontMetrics().averageCharWidth() * 8, fontMetrics().height()};
}

void LongText::wheelEvent(QWheelEvent* event) {
    // It never scrolls itself: the page around it does.
    event->ignore();
}

void LongText::applyColor() {
    applyTextColor(*this, AppColors::current()[_role.value_or(textStyleSpec(_style).color)]);
}

} // namespace tervix
