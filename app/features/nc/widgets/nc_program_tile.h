#pragma once

// One NC program as a row: the code symbol, the file name with its folder and (on the NC page)
// its part, and at the right "Datei fehlt" or the number of versions with the time of the last
// change. The NC page paints many of them in a list; the part panel shows a few as widgets.

#include "core/scope.h"
#include "features/nc/domain/nc_program.h"
#include "features/nc/nc_providers.h"

#include <QDateTime>
#include <QHash>
#include <QWidget>

class QPainter;

namespace tervix {

inline constexpr int kNcTileHeight = 64;

// What a tile shows.
struct NcTileLook {
    QString programId;
    QString fileName;
    QString second;       // folder and part, joined by " · "
    bool secondIsWarning; // the part is not found
    bool missing;         // "Datei fehlt"
    QString versions;     // "<n> Versionen"
    QString changed;      // "geändert <time>", empty when unknown
};

NcTileLook ncTileLook(const NcProgram& program, const QHash<QString, QString>& partLabels,
                      bool showPart, const QDateTime& now);
// The labels of the part choices by part id.
QHash<QString, QString> partLabels(const QList<PartChoice>& choices);
void paintNcTile(QPainter& painter, const QRect& rect, const NcTileLook& look, bool hover);

class NcProgramTile : public QWidget {
    Q_OBJECT
public:
    NcProgramTile(Scope& scope, const NcProgram& program, bool showPart, QWidget* parent = nullptr);
    const NcTileLook& look() const { return _look; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Scope& _scope;
    NcTileLook _look;
    bool _hover = false;
};

} // namespace tervix
