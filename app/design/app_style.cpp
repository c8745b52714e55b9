/*
 * Draws widgets in the colours of the current palette on top of Qt's Fusion style, which handles
 * whatever is not answered here. Widgets steer their look through dynamic properties such as
 * variant, tone, glyph and error, which the methods read when they draw or measure. The sizes and
 * rectangles given out have to agree with what the draw methods paint, so some numbers occur in
 * both places. polish settles the transparency of pop-ups, and styleHint reads that decision to
 * choose a mask. An application-wide event filter records the last kind of input, which decides
 * whether buttons show a focus ring.
 */
#include "design/app_style.h"

#include "design/app_colors.h"
#include "design/icons.h"
#include "design/text_styles.h"
#include "design/theme_factory.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolButton>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <xcb/xcb.h>

namespace tervix {

namespace {

const AppColors& colors() {
    return AppColors::current();
}

// An invalid colour means "none": callers pass QColor() as fill for a bare outline, or as pen for
// a shape without one.
void roundedRect(QPainter* p, const QRectF& r, double radius, const QColor& fill, const QColor& pen,
                 double penWidth) {
    p->save();
    p->setRenderHint(QPainter::Antialiasing, true);
    // A pen is centred on its path, so the box shrinks by half the pen's width on each edge to
    // keep the stroke inside r: with a 2 pixel pen, a width of 100 becomes 98 and the stroke
    // covers the outermost 2 pixels.
    const double inset = pen.isValid() ? penWidth / 2.0 : 0.0;
    const QRectF box = r.adjusted(inset, inset, -inset, -inset);
    // Clamped to half the shorter side, so an oversized radius gives a pill or a circle: a bar 6
    // pixels wide gets at most 3.
    const double rr = std::min(radius, std::min(box.width(), box.height()) / 2.0);
    p->setBrush(fill.isValid() ? QBrush(fill) : QBrush(Qt::NoBrush));
    p->setPen(pen.isValid() ? QPen(pen, penWidth) : QPen(Qt::NoPen));
    p->drawRoundedRect(box, rr, rr);
    p->restore();
}

enum class Variant { filled, tonal, outlined, text, icon };

// The widget's "variant" property wins; an unset or unknown value falls through to the option,
// where a default button becomes filled. Size, bevel and label all ask here, so that they agree on
// the variant.
Variant variantOf(const QWidget* widget, const QStyleOption* option) {
    if (widget != nullptr) {
        const QByteArray v = widget->property("variant").toByteArray();
        if (v == "filled")
            return Variant::filled;
        if (v == "tonal")
            return Variant::tonal;
        if (v == "text")
            return Variant::text;
        if (v == "icon")
            return Variant::icon;
        if (v == "outlined")
            return Variant::outlined;
    }
    if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
        if (button->features & QStyleOptionButton::DefaultButton)
            return Variant::filled;
    }
    return Variant::outlined;
}

AppIcon glyphOf(const QWidget* widget) {
    if (widget == nullptr)
        return icons::none;
    const QVariant g = widget->property("glyph");
    if (!g.isValid())
        return icons::none;
    // The glyph property holds a code point as a number and is cut to 16 bits, so larger code
    // points cannot be used.
    return AppIcon{char16_t(g.toUInt()), widget->property("glyphOutlined").toBool()};
}

bool isDangerTone(const QWidget* widget) {
    return widget != nullptr && widget->property("tone").toString() == QStringLiteral("danger");
}

// A text or filled button's colour: the accent, or danger for a destructive action (tone
// "danger"; an outlined button of that tone has its text and border in danger).
QColor textButtonColor(const QWidget* widget) {
    return isDangerTone(widget) ? colors().danger() : colors().accent();
}

QColor buttonForeground(Variant variant, const QStyleOption* option, const QWidget* widget) {
    const AppColors& c = colors();
    const bool enabled = option->state & QStyle::State_Enabled;
    // The disabled state comes first, so a disabled button has muted text in every variant, with
    // the danger tone too.
    if (!enabled)
        return c.textMuted();
    switch (variant) {
    case Variant::filled:
        return c.onAccent();
    case Variant::tonal:
        return c.accent();
    case Variant::outlined:
        return isDangerTone(widget) ? c.danger() : c.textPrimary();
    case Variant::text:
        return textButtonColor(widget);
    case Variant::icon:
        return c.textSecondary();
    }
    return c.textPrimary();
}

// The check mark at the end of a checked menu entry that has an icon, and its room.
constexpr int kMenuCheckSize = 18;
constexpr int kMenuCheckPadding = 12;

// Only an entry that is checkable, checked now and has an icon qualifies; an entry without an icon
// keeps the base style's own check mark.
bool hasTrailingCheck(const QStyleOptionMenuItem& item) {
    return item.checked && item.checkType != QStyleOptionMenuItem::NotCheckable &&
           !item.icon.isNull();
}

// The line edit of a spin box or an editable combo box is a child of that control, which has a
// frame already; without this test the edit would get a second frame and second padding.
bool isFieldInsideControl(const QWidget* widget) {
    return widget != nullptr && widget->parentWidget() != nullptr &&
           (qobject_cast<const QAbstractSpinBox*>(widget->parentWidget()) != nullptr ||
            qobject_cast<const QComboBox*>(widget->parentWidget()) != nullptr);
}

void drawField(QPainter* p, const QRectF& rect, const QStyleOption* option, const QWidget* widget) {
    const AppColors& c = colors();
    const bool error = widget != nullptr && widget->property("error").toBool();
    const bool focused = option->state & QStyle::State_HasFocus;
    const bool enabled = option->state & QStyle::State_Enabled;
    // An error decides the colour even with focus, while focus alone decides the width: a focused
    // field with an error has a 2 pixel border in danger.
    QColor border = error ? c.danger() : (focused ? c.accent() : c.border());
    const double width = focused ? 2.0 : 1.0;
    roundedRect(p, rect, metrics::radiusMedium, enabled ? c.surfaceSunken() : c.background(),
                border, width);
}

} // namespace

namespace {

// Follows the kind of the user's last input, for every widget of the application.
class InputWatcher : public QObject {
public:
    using QObject::QObject;
    // Starts true, so a focus ring can show before any input has arrived.
    bool byKeyboard = true;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
        // Qt sends this before it tries a key as a shortcut, so keys that end up triggering one
        // and never arrive as KeyPress count as well.
        case QEvent::ShortcutOverride:
            byKeyboard = true;
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::TouchBegin:
        case QEvent::TabletPress:
            byKeyboard = false;
            break;
        // Moves and releases are no new decision by the user and leave the last kind as it is.
        default:
            break;
        }
        // The base class answers false, so the filter only observes and every event still reaches
        // its target.
        return QObject::eventFilter(watched, event);
    }
};

// The QPointer becomes null when the application deletes the watcher, so a call after that finds
// no dangling pointer, and a later application can get a watcher of its own.
QPointer<InputWatcher>& inputWatcher() {
    static QPointer<InputWatcher> watcher;
    return watcher;
}

void watchInput() {
    QCoreApplication* application = QCoreApplication::instance();
    // A second style finds the watcher in place, so one filter serves them all. Without an
    // application object there is nothing to install it on.
    if (inputWatcher() || application == nullptr)
        return;
    inputWatcher() = new InputWatcher(application); // goes with the application
    application->installEventFilter(inputWatcher());
}

} // namespace

bool lastInputByKeyboard() {
    // With no watcher the keyboard is assumed, so that focus stays visible.
    return !inputWatcher() || inputWatcher()->byKeyboard;
}

namespace {

// The X screen the program's display names ("host:display.screen"); 0 when it names none.
int x11ScreenNumber() {
    const QByteArray display = qgetenv("DISPLAY");
    // The last colon is taken and the dot is searched behind it, so dots in a host name do not
    // count: "my.host:0.1" gives 1, while ":0" has no dot and gives 0.
    const qsizetype colon = display.lastIndexOf(':');
    const qsizetype dot = display.indexOf('.', colon + 1);
    if (colon < 0 || dot < 0)
        return 0;
    bool ok = false;
    const int screen = display.mid(dot + 1).toInt(&ok);
    return ok ? screen : 0;
}

// A compositing manager owns the selection _NET_WM_CM_S<screen> while it runs.
bool x11CompositorRunning(xcb_connection_t* connection) {
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(x11ScreenNumber());
    // Both replies are waited for, which costs two round trips to the X server. xcb leaves it to
    // the caller to release a reply with free(); a failed request gives null, which free()
    // accepts.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.constData()),
        nullptr);
    if (atom == nullptr)
        return false;
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
    const bool running = owner != nullptr && owner->owner != XCB_NONE;
    std::free(owner);
    std::free(atom);
    return running;
}

// The pop-ups this style draws with round corners (polish decides their transparency).
bool isRoundedPopUp(const QWidget* widget) {
    return widget != nullptr &&
           (qobject_cast<const QMenu*>(widget) != nullptr || widget->inherits("QTipLabel"));
}

// The rounded shape of a pop-up as a region of whole pixels.
QRegion roundedRegion(const QRect& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect), radius, radius);
    // A region knows no partial coverage, so the curve is flattened to a polygon and rounded to
    // whole pixels; the corners come out stepped rather than smoothed.
    return QRegion(path.toFillPolygon().toPolygon());
}

} // namespace

bool translucentWindowsShown() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return true; // Wayland composes every window; other platforms draw alpha themselves
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // Without a connection the server cannot be asked, and transparency is assumed.
    if (x11 == nullptr || x11->connection() == nullptr)
        return true;
    return x11CompositorRunning(x11->connection());
}

// QProxyStyle takes ownership of the Fusion style. translucentWindows is called whenever a menu or
// tooltip is polished, so it has to be callable: an empty std::function would throw there.
AppStyle::AppStyle(std::function<bool()> translucentWindows)
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))),
      _translucentWindows(std::move(translucentWindows)) {
    watchInput();
}

void AppStyle::polish(QPalette& palette) {
    QProxyStyle::polish(palette);
}

void AppStyle::polish(QWidget* widget) {
    // The base style goes first, so that the attributes and fonts set below have the last word.
    QProxyStyle::polish(widget);
    if (qobject_cast<QPushButton*>(widget) != nullptr ||
        qobject_cast<QToolButton*>(widget) != nullptr) {
        widget->setAttribute(Qt::WA_Hover, true);
        widget->setFont(textFont(TextStyle::labelLarge));
    } else if (qobject_cast<QMenu*>(widget) != nullptr) {
        // The answer is taken when the menu is polished and kept in the attribute. styleHint reads
        // the attribute back instead of asking again, so mask and transparency cannot disagree if
        // the compositor starts or stops later.
        widget->setAttribute(Qt::WA_TranslucentBackground, _translucentWindows());
    } else if (widget->inherits("QTipLabel")) {
        // QTipLabel is a private class of Qt, hence the test by class name instead of a cast.
        widget->setAttribute(Qt::WA_TranslucentBackground, _translucentWindows());
        widget->setFont(textFont(TextStyle::bodySmall));
    } else if (qobject_cast<QDialog*>(widget) != nullptr) {
        // Dialogs stand on the raised surface (palette role Light carries surfaceRaised).
        widget->setBackgroundRole(QPalette::Light);
        widget->setAutoFillBackground(true);
    } else if (qobject_cast<QLineEdit*>(widget) != nullptr ||
               qobject_cast<QComboBox*>(widget) != nullptr) {
        widget->setAttribute(Qt::WA_Hover, true);
    }
}

void AppStyle::unpolish(QWidget* widget) {
    QProxyStyle::unpolish(widget);
}

void AppStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                             QPainter* painter, const QWidget* widget) const {
    const AppColors& c = colors();
    switch (element) {
    case PE_FrameFocusRect:
        return; // focus is shown by the controls themselves
    case PE_PanelLineEdit:
        if (isFieldInsideControl(widget))
            return;
        drawField(painter, option->rect, option, widget);
        return;
    // PE_PanelLineEdit has drawn the border together with the fill, so a frame here would double
    // it.
    case PE_FrameLineEdit:
        return;
    case PE_PanelTipLabel:
        roundedRect(painter, option->rect, metrics::radiusSmall, c.textPrimary(), QColor(), 0);
        return;
    case PE_PanelMenu:
    case PE_FrameMenu:
        roundedRect(painter, option->rect, metrics::radiusMedium, c.surfaceRaised(), c.border(),
                    1.0);
        return;
    case PE_IndicatorRadioButton:
    case PE_IndicatorCheckBox: {
        // The chosen state in the accent, the empty one outlined in the secondary text colour
        // (the platform's grey circles and boxes all but vanish on the dark themes).
        const bool enabled = option->state & State_Enabled;
        // The undecided state of a tri-state box counts as on: it gets the filled box too, with a
        // dash in place of the tick.
        const bool on = option->state & (State_On | State_NoChange);
        QColor ink = on ? c.accent() : c.textSecondary();
        if (!enabled)
            ink = c.textMuted();
        // Takes the largest centred square, so the indicator keeps its shape in an oblong
        // rectangle: 20 by 16 gives a side of 16, moved 2 pixels to the right.
        const double side = std::min(option->rect.width(), option->rect.height());
        const QRectF box(option->rect.x() + (option->rect.width() - side) / 2.0,
                         option->rect.y() + (option->rect.height() - side) / 2.0, side, side);
        if (element == PE_IndicatorRadioButton) {
            roundedRect(painter, box, side / 2.0, QColor(), ink, 2.0);
            if (on) {
                // With a side of 16, dot is 8 and the box shrinks by 4 on each edge, which leaves
                // a disc 8 pixels across in the middle of the ring.
                const double dot = side / 2.0;
                roundedRect(painter, box.adjusted(dot / 2, dot / 2, -dot / 2, -dot / 2), dot / 2,
                            ink, QColor(), 0);
            }
            return;
        }
        if (!on) {
            roundedRect(painter, box, 3, QColor(), ink, 2.0);
            return;
        }
        roundedRect(painter, box, 3, ink, QColor(), 0);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        // The stroke grows with the box: a side of 16 gives 2 pixels, and below 12 it stays at
        // 1.5. The points that follow are fractions of the side, so the marks scale along.
        painter->setPen(QPen(c.onAccent(), std::max(1.5, side / 8.0), Qt::SolidLine, Qt::RoundCap,
                             Qt::RoundJoin));
        if (option->state & State_NoChange) {
            painter->drawLine(QPointF(box.left() + side * 0.25, box.center().y()),
                              QPointF(box.right() - side * 0.25, box.center().y()));
        } else {
            const QPointF tick[] = {{box.left() + side * 0.22, box.top() + side * 0.52},
                                    {box.left() + side * 0.42, box.top() + side * 0.72},
                                    {box.left() + side * 0.78, box.top() + side * 0.30}};
            painter->drawPolyline(tick, 3);
        }
        painter->restore();
        return;
    }
    case PE_IndicatorArrowDown:
    case PE_IndicatorArrowUp: {
        AppIcon icon{char16_t(element == PE_IndicatorArrowDown ? 0xe5cf : 0xe5ce)};
        // The icon may exceed the rectangle's shorter side by 4 pixels but never 20 in all: a side
        // of 10 gives 14, a side of 18 gives 20.
        paintIcon(*painter, option->rect, icon,
                  (option->state & State_Enabled) ? c.textSecondary() : c.textMuted(),
                  std::min(20, std::min(option->rect.width(), option->rect.height()) + 4));
        return;
    }
    default:
        break;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void AppStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                           const QWidget* widget) const {
    const AppColors& c = colors();
    switch (element) {
    case CE_PushButtonBevel: {
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        // An option of another type cannot be read as a button and goes to the base style after
        // the switch.
        if (button == nullptr)
            break;
        const Variant variant = variantOf(widget, option);
        const bool enabled = option->state & State_Enabled;
        // Hover and press count only while enabled, so a disabled outlined, text or icon button
        // ends up without a fill. State_On keeps a checked toggle button looking pressed.
        const bool hover = enabled && (option->state & State_MouseOver);
        const bool pressed = enabled && (option->state & (State_Sunken | State_On));
        QColor fill;
        QColor pen;
        switch (variant) {
        case Variant::filled:
            // The shade moves from the button's colour towards its text colour: a channel of 0.2
            // with a text channel of 1.0 becomes 0.28 under the pointer and 0.344 when pressed.
            fill = !enabled  ? c.border()
                   : pressed ? lerpColor(textButtonColor(widget), c.onAccent(), 0.18)
                   : hover   ? lerpColor(textButtonColor(widget), c.onAccent(), 0.10)
                             : textButtonColor(widget);
            break;
        case Variant::tonal:
            // The accent's soft tint, a little stronger under the pointer.
            fill = !enabled  ? c.border()
                   : pressed ? lerpColor(c.soft(c.accent()), c.accent(), 0.22)
                   : hover   ? lerpColor(c.soft(c.accent()), c.accent(), 0.12)
                             : c.soft(c.accent());
            break;
        case Variant::outlined:
            pen = !enabled ? c.border() : isDangerTone(widget) ? c.danger() : c.borderStrong();
            fill = pressed ? c.border() : hover ? c.surfaceSunken() : QColor();
            break;
        case Variant::text:
            fill = pressed
                       ? lerpColor(c.soft(textButtonColor(widget)), textButtonColor(widget), 0.08)
                   : hover ? c.soft(textButtonColor(widget))
                           : QColor();
            break;
        case Variant::icon:
            fill = pressed ? c.border() : hover ? c.surfaceSunken() : QColor();
            break;
        }
        roundedRect(painter, QRectF(option->rect), metrics::radiusMedium, fill, pen, 1.0);
        // The ring needs focus, the option's keyboard flag and a last input from the keyboard, so
        // after a mouse click the next repaint leaves it out even if the flag is still set.
        if ((option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange) &&
            lastInputByKeyboard()) {
            // On a filled button an accent ring would vanish into the fill: there it is drawn
            // inside, in the colour of the button's text.
            if (variant == Variant::filled && enabled)
                roundedRect(painter, QRectF(option->rect).adjusted(3, 3, -3, -3),
                            metrics::radiusMedium - 3, QColor(), c.onAccent(), 2.0);
            else
                roundedRect(painter, QRectF(option->rect), metrics::radiusMedium, QColor(),
                            c.accent(), 2.0);
        }
        return;
    }
    case CE_PushButtonLabel: {
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        if (button == nullptr)
            break;
        const Variant variant = variantOf(widget, option);
        const QColor fg = buttonForeground(variant, option, widget);
        const AppIcon glyph = glyphOf(widget);
        const QFontMetrics fm(painter->font());
        const int iconSize = variant == Variant::icon ? 20 : 18;
        const int textWidth = button->text.isEmpty() ? 0 : fm.horizontalAdvance(button->text);
        const int gap = (!glyph.isNull() && textWidth > 0) ? 8 : 0;
        const int total = (glyph.isNull() ? 0 : iconSize) + gap + textWidth;
        const QRect r = option->rect;
        // Icon, gap and text are centred as one block. QRect::center() rounds down for an even
        // width, which the + 1 makes up for: in a button 200 wide that starts at 0 the centre is
        // 99, a block of 86 starts at 57 and leaves 57 on its right as well.
        int x = r.center().x() - total / 2 + 1;
        painter->save();
        if (!glyph.isNull()) {
            paintIcon(*painter,
                      QRectF(x, r.center().y() - iconSize / 2.0 + 0.5, iconSize, iconSize), glyph,
                      fg, iconSize);
            x += iconSize + gap;
        } else if (!button->icon.isNull()) {
            // The saved painter state has to be given back before this early return. A button with
            // a QIcon but no glyph is then drawn wholly by the base style.
            painter->restore();
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        if (textWidth > 0) {
            painter->setPen(fg);
            // The 2 spare pixels are the ones that sizeFromContents adds to the text's width.
            // TextShowMnemonic turns "&S" into an underlined S.
            painter->drawText(QRect(x, r.top(), textWidth + 2, r.height()),
                              Qt::AlignVCenter | Qt::AlignLeft | Qt::TextShowMnemonic,
                              button->text);
        }
        painter->restore();
        return;
    }
    case CE_MenuItem: {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (item == nullptr)
            break;
        // The caller's option is const, so palette and check state are changed on a copy. The base
        // style takes its highlight and background from these palette roles, which is how the
        // entry gets the program's colours without being drawn by hand.
        QStyleOptionMenuItem copy(*item);
        copy.palette.setColor(QPalette::Highlight, c.soft(c.accent()));
        copy.palette.setColor(QPalette::HighlightedText, c.textPrimary());
        copy.palette.setColor(QPalette::Window, c.surfaceRaised());
        copy.palette.setColor(QPalette::Button, c.surfaceRaised());
        // A checked entry with an icon of its own would only get a sunken frame around that
        // icon; it shows a check mark at its end instead.
        const bool checkMark = hasTrailingCheck(*item);
        if (checkMark) {
            // To the base style the entry now looks uncheckable, so it draws no check decoration
            // that would compete with the mark below.
            copy.checked = false;
            copy.checkType = QStyleOptionMenuItem::NotCheckable;
        }
        QProxyStyle::drawControl(element, &copy, painter, widget);
        if (checkMark) {
            const QRect r = item->rect;
            // The mark stands 12 pixels before the right edge, within the 30 pixels that
            // sizeFromContents adds for such entries. In a row 32 high it starts 7 below the top.
            paintIcon(*painter,
                      QRectF(r.right() - kMenuCheckPadding - kMenuCheckSize,
                             r.top() + (r.height() - kMenuCheckSize) / 2.0, kMenuCheckSize,
                             kMenuCheckSize),
                      icons::check, c.textMuted(), kMenuCheckSize);
        }
        return;
    }
    case CE_ShapedFrame:
        // A frame whose "field" property is true is painted like a text field, with the same error
        // and focus border; other frames go on to the base style.
        if (widget != nullptr && widget->property("field").toBool()) {
            drawField(painter, option->rect, option, widget);
            return;
        }
        break;
    default:
        break;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void AppStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                  QPainter* painter, const QWidget* widget) const {
    const AppColors& c = colors();
    if (control == CC_ScrollBar) {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (bar == nullptr)
            return;
        // Taken from the same method that hit testing uses, so the slider is painted where it can
        // be grabbed.
        QRect slider = subControlRect(control, option, SC_ScrollBarSlider, widget);
        // With nothing to scroll the bar stays empty. No groove is painted in the other case
        // either, so the background shows beside the slider.
        if (!slider.isValid() || bar->maximum == bar->minimum)
            return;
        // Slimmer only across the bar: the rectangle that subControlRect reports keeps the full
        // thickness, so the slider can be grabbed 2 pixels beside its painted edge.
        slider = bar->orientation == Qt::Horizontal ? slider.adjusted(0, 2, 0, -2)
                                                    : slider.adjusted(2, 0, -2, 0);
        const bool active =
            (option->activeSubControls & SC_ScrollBarSlider) && (option->state & State_MouseOver);
        roundedRect(painter, QRectF(slider), metrics::radiusPill,
                    active ? c.textMuted() : c.borderStrong(), QColor(), 0);
        return;
    }
    if (control == CC_ComboBox) {
        const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
        if (combo != nullptr) {
            // Only field and arrow are painted here; QComboBox draws its current text in a
            // separate step, as CE_ComboBoxLabel.
            drawField(painter, option->rect, option, widget);
            const QRect arrow = subControlRect(control, option, SC_ComboBoxArrow, widget);
            paintIcon(*painter, arrow, icons::expandMore,
                      (option->state & State_Enabled) ? c.textSecondary() : c.textMuted(), 20);
            return;
        }
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

QRect AppStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                               SubControl sub, const QWidget* widget) const {
    if (control == CC_ScrollBar) {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (bar == nullptr)
            return QRect();
        const QRect r = option->rect;
        const bool horizontal = bar->orientation == Qt::Horizontal;
        const int length = horizontal ? r.width() : r.height();
        const int range = bar->maximum - bar->minimum;
        const int minLength = pixelMetric(PM_ScrollBarSliderMin, option, widget);
        // Stays at the full length when there is no range to scroll.
        int sliderLength = length;
        if (range > 0) {
            const qint64 page = std::max(1, bar->pageStep);
            // The slider is to the track as one page is to the whole content: a track of 400 with
            // a range of 600 and a page of 200 gives 400 * 200 / 800 = 100. The product is formed
            // in 64 bits because a long range would overflow an int.
            sliderLength = int(std::max<qint64>(minLength, qint64(length) * page / (range + page)));
            // The minimum length can exceed a very short track: on 20 pixels the 32 are cut back
            // to 20, which keeps the free length below from turning negative.
            sliderLength = std::min(sliderLength, length);
        }
        // Only the length that the slider leaves free is shared out: in the example above, value
        // 300 of 600 lands at 150 of 300. upsideDown counts from the other end.
        const int position =
            sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition,
                                    length - sliderLength, bar->upsideDown);
        // Turns a stretch along the bar into a rectangle of full thickness, so the cases below
        // need not tell the orientations apart.
        auto span = [&](int from, int len) {
            return horizontal ? QRect(r.left() + from, r.top(), len, r.height())
                              : QRect(r.left(), r.top() + from, r.width(), len);
        };
        switch (sub) {
        // The bar has no arrow buttons; their empty rectangles leave the whole length to the
        // groove.
        case SC_ScrollBarSubLine:
        case SC_ScrollBarAddLine:
            return QRect();
        case SC_ScrollBarGroove:
            return r;
        case SC_ScrollBarSlider:
            return span(position, sliderLength);
        case SC_ScrollBarSubPage:
            return span(0, position);
        case SC_ScrollBarAddPage:
            // The two page areas and the slider cover the track without gap or overlap: 150
            // before, 100 for the slider and 150 after make 400.
            return span(position + sliderLength, length - position - sliderLength);
        default:
            return QRect();
        }
    }
    if (control == CC_ComboBox) {
        const QRect r = option->rect;
        switch (sub) {
        case SC_ComboBoxArrow:
            // In a box spanning pixels 0 to 199 the arrow takes 167 to 194 and the edit field ends
            // at 163, so long text stops short of the arrow. Both cases have to change together.
            return QRect(r.right() - 32, r.top(), 28, r.height());
        case SC_ComboBoxEditField:
            return QRect(r.left() + metrics::fieldPadding, r.top() + 2,
                         r.width() - metrics::fieldPadding - 36, r.height() - 4);
        case SC_ComboBoxFrame:
            return r;
        default:
            break;
        }
    }
    return QProxyStyle::subControlRect(control, option, sub, widget);
}

QRect AppStyle::subElementRect(SubElement element, const QStyleOption* option,
                               const QWidget* widget) const {
    // QLineEdit adds 2 pixels of its own at the left and right, so a margin of fieldPadding - 2
    // places the text at fieldPadding.
    if (element == SE_LineEditContents && !isFieldInsideControl(widget))
        return option->rect.adjusted(metrics::fieldPadding - 2, 2, -(metrics::fieldPadding - 2),
                                     -2);
    // CE_PushButtonLabel centres its content itself and therefore gets the whole button, without
    // the margins of the base style.
    if (element == SE_PushButtonContents)
        return option->rect;
    return QProxyStyle::subElementRect(element, option, widget);
}

QSize AppStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                 const QWidget* widget) const {
    switch (type) {
    case CT_PushButton: {
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        const Variant variant = variantOf(widget, option);
        // An icon button is square and takes no account of a text.
        if (variant == Variant::icon)
            return QSize(metrics::buttonHeight, metrics::buttonHeight);
        int width = 2 * metrics::buttonPaddingH;
        if (button != nullptr && !button->text.isEmpty())
            width += option->fontMetrics.horizontalAdvance(button->text) + 2;
        // The 18 and the 8 repeat icon size and gap of CE_PushButtonLabel: a glyph with a text 60
        // wide needs 18 + 8 + 62 = 88 plus the padding on both sides. If only one place changes,
        // the content no longer fits its button.
        if (!glyphOf(widget).isNull())
            width += 18 + (button != nullptr && !button->text.isEmpty() ? 8 : 0);
        else if (button != nullptr && !button->icon.isNull())
            width += button->iconSize.width() + 8;
        return QSize(std::max(width, 64), metrics::buttonHeight);
    }
    case CT_LineEdit:
        if (!isFieldInsideControl(widget))
            return QSize(size.width() + 2 * metrics::fieldPadding,
                         std::max(size.height(), metrics::buttonHeight));
        break;
    case CT_ComboBox: {
        const QSize base = QProxyStyle::sizeFromContents(type, option, size, widget);
        // The base style does not know the wider arrow area of subControlRect, so 24 pixels are
        // added to its width.
        return QSize(base.width() + 24, std::max(base.height(), metrics::buttonHeight));
    }
    case CT_MenuItem: {
        const QSize base = QProxyStyle::sizeFromContents(type, option, size, widget);
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        // Room is kept for a checkable entry with an icon whether it is checked or not, so the
        // menu does not change its width when the check moves.
        if (item != nullptr && item->checkType != QStyleOptionMenuItem::NotCheckable &&
            !item->icon.isNull())
            return QSize(base.width() + kMenuCheckSize + kMenuCheckPadding, base.height());
        return base;
    }
    default:
        break;
    }
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}

int AppStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                          const QWidget* widget) const {
    switch (metric) {
    case PM_ScrollBarExtent:
        return metrics::scrollbarExtent;
    case PM_ScrollBarSliderMin:
        // The lower limit that subControlRect applies, so that the slider of a very long page can
        // still be grabbed.
        return 32;
    case PM_ToolTipLabelFrameWidth:
        return 7;
    case PM_MenuPanelWidth:
        return 1;
    case PM_MenuHMargin:
    case PM_MenuVMargin:
        return 4;
    case PM_ButtonShiftHorizontal:
    case PM_ButtonShiftVertical:
        // The label stays in place while the button is pressed; the fill alone shows the press.
        return 0;
    case PM_DefaultFrameWidth:
        // drawField paints the border inside the line edit's own rectangle, so no frame is
        // reserved around it; other widgets keep the base style's width.
        if (qobject_cast<const QLineEdit*>(widget) != nullptr)
            return 0;
        break;
    default:
        break;
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
}

int AppStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                        QStyleHintReturn* returnData) const {
    switch (hint) {
    case SH_ToolTip_WakeUpDelay:
        return metrics::tooltipDelayMs;
    case SH_DialogButtonBox_ButtonsHaveIcons:
        return 0;
    case SH_EtchDisabledText:
        return 0;
    case SH_ScrollBar_Transient:
        // Scroll bars keep their place in the layout instead of fading in over the content.
        return 0;
    case SH_LineEdit_PasswordCharacter:
        return 0x2022; // "•", the bullet that masked fields show
    case SH_Menu_Mask:
    case SH_ToolTip_Mask:
        // A pop-up on a window whose transparent corners would show black (see polish) is cut
        // to its rounded shape; the menu and the tooltip apply this mask at every resize.
        if (auto* mask = qstyleoption_cast<QStyleHintReturnMask*>(returnData);
            mask != nullptr && option != nullptr && isRoundedPopUp(widget) &&
            !widget->testAttribute(Qt::WA_TranslucentBackground)) {
            mask->region = roundedRegion(option->rect, hint == SH_Menu_Mask ? metrics::radiusMedium
                                                                            : metrics::radiusSmall);
            return 1;
        }
        // 0 means that no mask was filled in, so a transparent pop-up keeps the smooth corners
        // that it is painted with.
        return 0;
    default:
        break;
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

QIcon AppStyle::standardIcon(StandardPixmap icon, const QStyleOption* option,
                             const QWidget* widget) const {
    // The clear button of a line edit shows the close symbol of the program's icon font, in the
    // size and colour of the search symbol beside it (whose glyphs are then already rendered at
    // that size). Fusion's own is a picture file, whose loading was the slowest part of building
    // a page with a search field.
    if (icon == SP_LineEditClearButton)
        return makeIcon(icons::close, AppColors::current().textSecondary(), 20);
    return QProxyStyle::standardIcon(icon, option, widget);
}

} // namespace tervix
