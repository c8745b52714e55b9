#pragma once

// The printable sheet of a recovery code: one A4 page with the code in a framed box and three
// short rules for keeping it. It is painted, never written to a temporary file: it goes to the
// printer through the host's channel or into a PDF file the user chooses.

#include <QByteArray>
#include <QDate>
#include <QSizeF>
#include <QString>

class QPainter;

namespace tervix {

struct RasterImage;

struct RecoveryCodeSheet {
    QString code;    // display form
    QString product; // the product's display name
    QDate date;      // the day it was made

    QString title() const;     // "Wiederherstellungscode – <product>"
    QString heading() const;   // "Wiederherstellungscode für die Datensicherung"
    QString subLine() const;   // "<product> · erstellt am 05.03.2026"
    QStringList rules() const; // the three list items

    // Paints the page; lengths are CSS pixels (96 per inch) on an A4 page of pageSize pixels.
    void paint(QPainter& painter, const QSizeF& pageSize) const;
    // The page as RGBA pixels for the printer channel.
    RasterImage render(double dpi) const;
    // The page as a PDF document.
    QByteArray pdf() const;
};

} // namespace tervix
