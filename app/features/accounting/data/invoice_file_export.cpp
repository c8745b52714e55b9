/*
 * Writes an invoice draft out for programs without a direct connection: as a semicolon-separated
 * CSV file with a matching file name, or as readable text for the clipboard. The CSV path sends
 * free text through a formula guard and then through quoting, while the clipboard text is left as
 * it is. All functions only read the draft, and a missing price shows up as an empty cell or a
 * note instead of a zero.
 */
#include "features/accounting/data/invoice_file_export.h"

#include "core/formatting.h"

#include <QStringList>

namespace tervix {

namespace {

// A text cell that begins like a formula ("=", "+", "-", "@", a tab or a carriage return)
// would be run by a spreadsheet on import; a leading "'" keeps it text.
QString guardedText(const QString& text) {
    if (!text.isEmpty()) {
        const QChar first = text.front();
        if (first == u'=' || first == u'+' || first == u'-' || first == u'@' || first == u'\t' ||
            first == u'\r')
            return QStringLiteral("'") + text;
    }
    return text;
}

QString cell(const QString& text) {
    // Quotes are added only where a separator, quote or line feed would break the row. Inner
    // quotes are doubled: Rohr; 2" lang becomes "Rohr; 2"" lang".
    if (!text.contains(u';') && !text.contains(u'"') && !text.contains(u'\n'))
        return text;
    QString quoted = text;
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return QStringLiteral("\"") + quoted + QStringLiteral("\"");
}

QString textCell(const QString& text) {
    // The guard has to run first: =A1;B1 becomes "'=A1;B1". After quoting, the text would begin
    // with a quote and the guard would no longer see the "=".
    return cell(guardedText(text));
}

} // namespace

QByteArray InvoiceFileExport::csv(const InvoiceDraft& draft) {
    const QString crlf = QStringLiteral("\r\n");
    QStringList rows;
    rows.append(QStringList{
        QStringLiteral("Kunde"), QStringLiteral("Bezeichnung"), QStringLiteral("Beschreibung"),
        QStringLiteral("Menge"), QStringLiteral("Einheit"), QStringLiteral("Einzelpreis netto"),
        QStringLiteral("Gesamt netto"), QStringLiteral("USt %"), QStringLiteral("Lieferdatum")}
                    .join(u';'));
    const QString percent = QString::number(taxModePercent(draft.taxMode()));
    const QString delivery = formatFullDate(draft.deliveryDate());
    // The cells must keep the order and number of the header's nine columns. Numbers and dates
    // skip the formula guard, because an apostrophe before a negative number would turn it into
    // text. A draft without lines gives the header row alone.
    for (const InvoiceLine& line : draft.lines()) {
        const std::optional<qint64> total = line.totalCents();
        rows.append(QStringList{
            textCell(draft.customer()), textCell(line.name), textCell(line.description),
            cell(QString::number(line.quantity)), cell(QStringLiteral("Stück")),
            cell(line.unitPriceCents ? euroInputText(*line.unitPriceCents) : QString()),
            cell(total ? euroInputText(*total) : QString()), cell(percent), cell(delivery)}
                        .join(u';'));
    }
    // The byte order mark lets spreadsheets recognise UTF-8, without which umlauts may be garbled.
    return QByteArray("\xEF\xBB\xBF") + (rows.join(crlf) + crlf).toUtf8();
}

QString InvoiceFileExport::fileName(const InvoiceDraft& draft) {
    QString name = draft.customer();
    const std::pair<const char16_t*, const char16_t*> umlauts[] = {
        {u"ä", u"ae"}, {u"ö", u"oe"}, {u"ü", u"ue"}, {u"Ä", u"Ae"},
        {u"Ö", u"Oe"}, {u"Ü", u"Ue"}, {u"ß", u"ss"}};
    // Has to run before the filter below, which keeps only ASCII letters and digits and would turn
    // every umlaut into "_".
    for (const auto& [from, to] : umlauts)
        name.replace(QString::fromUtf16(from), QString::fromUtf16(to));

    QString clean;
    clean.reserve(name.size());
    bool inRun = false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool kept =
            (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9');
        if (kept) {
            clean.append(c);
            inRun = false;
        } else if (!inRun) {
            // A run of other characters becomes a single "_": "Müller & Söhne" is "Mueller &
            // Soehne" by now and ends as "Mueller_Soehne". Letters missing from the table, such as
            // "é", are replaced as well.
            clean.append(u'_');
            inRun = true;
        }
    }
    // Runs are already collapsed, so there is at most one "_" at each end to remove. A name
    // without any kept character ends up empty here.
    if (clean.startsWith(u'_'))
        clean.remove(0, 1);
    if (clean.endsWith(u'_'))
        clean.chop(1);
    return QStringLiteral("Rechnung_") + clean + QStringLiteral("_") +
           isoDate(draft.invoiceDate()) + QStringLiteral(".csv");
}

QString InvoiceFileExport::clipboardText(const InvoiceDraft& draft) {
    const QString dot = QStringLiteral(" \u00B7 ");
    QString text;
    const auto line = [&text](const QString& content) { text += content + u'\n'; };
    line(QStringLiteral("Kunde: ") + draft.customer());
    line(QStringLiteral("Lieferdatum: ") + formatFullDate(draft.deliveryDate()));
    line(QString());
    int number = 0;
    for (const InvoiceLine& position : draft.lines()) {
        line(QStringLiteral("Pos. ") + QString::number(++number) + QStringLiteral(": ") +
             position.name);
        if (!position.description.isEmpty())
            line(position.description);
        QStringList amounts{QString::number(position.quantity) + QStringLiteral(" Stück")};
        // The unit price is read without a check of its own, so this relies on totalCents() giving
        // a value only when unitPriceCents is set.
        if (const std::optional<qint64> total = position.totalCents()) {
            amounts.append(QStringLiteral("je ") + formatEuro(*position.unitPriceCents) +
                           QStringLiteral(" netto"));
            amounts.append(QStringLiteral("gesamt ") + formatEuro(*total) +
                           QStringLiteral(" netto"));
        } else {
            amounts.append(QStringLiteral("Preis fehlt"));
        }
        line(amounts.join(dot));
        line(QString());
    }
    const qint64 net = draft.netCents();
    line(QStringLiteral("Summe netto: ") + formatEuro(net));
    // The small business case shows the legal note in place of tax and gross lines. Otherwise
    // gross is net plus tax in whole cents, so a net of 10 000 and a tax of 1 900 give 11 900
    // without rounding.
    if (draft.taxMode() == TaxMode::smallBusiness) {
        line(QStringLiteral("Gemäß § 19 UStG wird keine Umsatzsteuer berechnet."));
    } else {
        const qint64 tax = draft.taxCents();
        line(QStringLiteral("zzgl. ") + QString::number(taxModePercent(draft.taxMode())) +
             QStringLiteral(" % USt: ") + formatEuro(tax));
        line(QStringLiteral("Summe brutto: ") + formatEuro(net + tax));
    }
    return text;
}

} // namespace tervix
