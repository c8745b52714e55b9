/*
 * Turns an NC program into a tile in two steps: ncTileLook gathers the finished texts and flags,
 * and paintNcTile draws them into any rectangle without needing the program or a widget.
 * NcProgramTile joins both in a widget of its own, adds the hover state and opens the program's
 * panel on a click.
 */
#include "features/nc/widgets/nc_program_tile.h"

#include "core/clock.h"
#include "core/formatting.h"
#include "design/app_colors.h"
#include "design/icons.h"
#include "design/text_styles.h"
#include "features/nc/widgets/nc_program_panel.h"

#include <QMouseEvent>
#include <QPainter>

namespace tervix {

// Prepares the texts of a tile. In the folder "Drehen" with the part label "Welle", the second
// line reads "Drehen · Welle"; without a known part it reads "Drehen · nicht zugeordnet" and is
// marked as a warning. With showPart false the part is left out, and the line is empty for a
// program directly in the watched folder.
NcTileLook ncTileLook(const NcProgram& program, const QHash<QString, QString>& labels,
                      bool showPart, const QDateTime& now) {
    NcTileLook look{program.id, program.fileName(), {}, false, program.missing, {}, {}};
    QStringList second;
    if (!program.folder().isEmpty())
        second.append(program.folder());
    if (showPart) {
        // cend() stands for both a program without a part and a part id without a label, so one
        // comparison covers the two.
        const auto label = program.partId ? labels.constFind(*program.partId) : labels.cend();
        if (label != labels.cend()) {
            second.append(*label);
        } else {
            second.append(QStringLiteral("nicht zugeordnet"));
            look.secondIsWarning = true;
        }
    }
    look.second = second.join(QStringLiteral(" · "));
    look.versions =
        count(program.versions.size(), QStringLiteral("Version"), QStringLiteral("Versionen"));
    // Without a current version the text stays empty, and paintNcTile then centres the right
    // column on a single line.
    if (const NcVersion* current = program.current())
        look.changed = QStringLiteral("geändert ") + formatTimestamp(current->fileModifiedAt, now);
    return look;
}

QHash<QString, QString> partLabels(const QList<PartChoice>& choices) {
    QHash<QString, QString> labels;
    labels.reserve(choices.size());
    for (const PartChoice& choice : choices)
        labels.insert(choice.partId, choice.label);
    return labels;
}

// Draws the tile within r and leaves the painter as it found it through save and restore. The
// rectangle may start anywhere, since the positions derive from its edges.
void paintNcTile(QPainter& p, const QRect& r, const NcTileLook& look, bool hover) {
    const AppColors& c = AppColors::current();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (hover)
        p.fillRect(r, c.surfaceSunken());
    paintIcon(p, QRectF(r.left() + 16, r.center().y() - 12, 24, 24), icons::code, c.textSecondary(),
              24);

    // The right column first, so the texts at the left know their room.
    const QFont small = textFont(TextStyle::bodySmall);
    const QFontMetrics smallMetrics(small);
    int right = r.right() - 16;
    int rightWidth = 0;
    if (look.missing) {
        const QString label = QStringLiteral("Datei fehlt");
        const QFont font = textFont(TextStyle::labelMedium, 600);
        const int w = QFontMetrics(font).horizontalAdvance(label) + 20;
        // The width includes 10 pixels on each side of the text. The pill sits at the top when the
        // change time needs the space below it, otherwise in the middle.
        const QRectF pill(right - w, look.changed.isEmpty() ? r.center().y() - 12 : r.top() + 10, w,
                          24);
        p.setPen(Qt::NoPen);
        p.setBrush(c.soft(c.warning()));
        p.drawRoundedRect(pill, 12, 12);
        p.setFont(font);
        p.setPen(c.warning());
        p.drawText(pill, Qt::AlignCenter, label);
        rightWidth = w;
    } else {
        p.setFont(small);
        p.setPen(c.textSecondary());
        const int w = smallMetrics.horizontalAdvance(look.versions);
        const int y =
            look.changed.isEmpty() ? r.center().y() - smallMetrics.height() / 2 : r.top() + 12;
        p.drawText(QRect(right - w, y, w + 1, smallMetrics.height()),
                   Qt::AlignRight | Qt::AlignVCenter, look.versions);
        rightWidth = w;
    }
    if (!look.changed.isEmpty()) {
        p.setFont(small);
        p.setPen(c.textMuted());
        const int w = smallMetrics.horizontalAdvance(look.changed);
        p.drawText(
            QRect(right - w, r.bottom() - 10 - smallMetrics.height(), w + 1, smallMetrics.height()),
            Qt::AlignRight | Qt::AlignVCenter, look.changed);
        // The two lines stand one above the other, so the wider one decides how much room the
        // column takes.
        rightWidth = std::max(rightWidth, w);
    }
    // For a tile 320 wide starting at 0, right begins at 303. A column of 100 plus the gap of 16
    // moves it to 187, which leaves 131 pixels for the texts starting at 56.
    right -= rightWidth + 16;

    const int left = r.left() + 56;
    // In a very narrow tile the right column can reach past the left edge of the texts; the width
    // must not become negative then.
    const int width = std::max(0, right - left);
    const QFont nameFont = textFont(TextStyle::bodyMedium, 600);
    const QFontMetrics nameMetrics(nameFont);
    const bool twoLines = !look.second.isEmpty();
    const int nameTop = twoLines ? r.top() + 12 : r.center().y() - nameMetrics.height() / 2;
    p.setFont(nameFont);
    p.setPen(c.textPrimary());
    // Shortened in the middle, so the start of the name and its extension stay readable.
    p.drawText(QRect(left, nameTop, width, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               nameMetrics.elidedText(look.fileName, Qt::ElideMiddle, width));
    if (twoLines) {
        p.setFont(small);
        p.setPen(look.secondIsWarning ? c.warning() : c.textSecondary());
        p.drawText(QRect(left, nameTop + nameMetrics.height() + 2, width, smallMetrics.height()),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   smallMetrics.elidedText(look.second, Qt::ElideRight, width));
    }
    p.restore();
}

// Takes the labels and the time once, at creation, and subscribes to nothing here, so the texts
// are those of that moment.
NcProgramTile::NcProgramTile(Scope& scope, const NcProgram& program, bool showPart, QWidget* parent)
    : QWidget(parent), _scope(scope),
      _look(ncTileLook(program, partLabels(scope.read(partChoicesProvider)), showPart,
                       scope.read(clockProvider)())) {
    setObjectName(QStringLiteral("ncProgramTile"));
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(kNcTileHeight);
    setAccessibleName(_look.fileName);
}

QSize NcProgramTile::sizeHint() const {
    return QSize(320, kNcTileHeight);
}

void NcProgramTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintNcTile(p, rect(), _look, _hover);
}

void NcProgramTile::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    // A press that is dragged off the tile before release does not count as a click. The future of
    // show is not needed here.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        NcProgramPanel::show(this, _scope, _look.programId);
}

void NcProgramTile::enterEvent(QEnterEvent* event) {
    _hover = true;
    update();
    QWidget::enterEvent(event);
}

void NcProgramTile::leaveEvent(QEvent* event) {
    _hover = false;
    update();
    QWidget::leaveEvent(event);
}

} // namespace tervix
