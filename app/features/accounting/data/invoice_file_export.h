#pragma once

// An invoice draft as text for the accounting programs without a web API: a CSV file to import
// (spreadsheets included) and plain text to paste into an invoice form. Pure functions; saving
// the file and filling the clipboard are the invoice dialog's part.

#include "features/accounting/domain/invoice_draft.h"

#include <QByteArray>
#include <QString>

namespace tervix {

class InvoiceFileExport {
public:
    // UTF-8 with byte order mark, ";" between cells, CR LF after every row; a header row and one
    // row per line. Text cells that a spreadsheet would take for a formula get a leading "'".
    static QByteArray csv(const InvoiceDraft& draft);
    // "Rechnung_<customer in A–Z, a–z, 0–9 and _>_<ISO invoice date>.csv"
    static QString fileName(const InvoiceDraft& draft);
    // Customer, delivery date, the numbered positions and the sums, each line ending with "\n".
    static QString clipboardText(const InvoiceDraft& draft);
};

} // namespace tervix
