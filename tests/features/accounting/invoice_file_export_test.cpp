/*
 * Compares the exported invoice texts character by character: the CSV bytes, the file name and the
 * text for the clipboard. All of them are produced from an InvoiceDraft by static functions, so no
 * file is written and the tests share just the fixed day and the draft helper. The CSV uses
 * semicolons, decimal commas and CRLF and protects its text cells, while the clipboard text
 * carries the same data unescaped.
 */
#include "features/accounting/data/invoice_file_export.h"

#include <gtest/gtest.h>

using namespace tervix;

namespace {

// Serves as invoice date and delivery date. It shows up as 05.03.2025 in the texts and as
// 2025-03-05 in file names.
const QDate kDay(2025, 3, 5);

// The ids are made before the lines are moved into the draft, since the loop still needs their
// count.
InvoiceDraft draftFor(const QString& customer, QList<InvoiceLine> lines,
                      TaxMode mode = TaxMode::standard) {
    QStringList ids;
    for (qsizetype i = 0; i < lines.size(); ++i)
        ids.append(QStringLiteral("o%1").arg(i));
    return InvoiceDraft(customer, kDay, kDay, std::move(lines), mode, ids);
}

QByteArray utf8(const char* text) {
    return QByteArray(text);
}

} // namespace

TEST(InvoiceFileExportTest, CsvBytes) {
    // One line for each special case. The semicolon in the customer forces quotes in all rows, the
    // inch mark is doubled inside its quotes, the leading equals sign gets an apostrophe, and the
    // missing price leaves both price cells empty while quantity and tax rate are still written.
    const InvoiceDraft draft = draftFor(
        QStringLiteral("Meier; Söhne"),
        {{QStringLiteral("Flansch"), QStringLiteral("Zeichnung 4711 · Material S235"), 10, 1250},
         {QStringLiteral("Deckel"), QStringLiteral("Zeichnung 12\"A"), 1, 123456},
         {QStringLiteral("=SUMME(A1)"), QString(), 2, std::nullopt}});
    // The first three bytes are the UTF-8 byte order mark, by which spreadsheet programs such as
    // Excel recognise the encoding. 123456 cents appear as 1234,56, without a thousands separator.
    const QByteArray expected = utf8(
        "\xEF\xBB\xBF"
        "Kunde;Bezeichnung;Beschreibung;Menge;Einheit;Einzelpreis netto;Gesamt netto;USt "
        "%;Lieferdatum\r\n"
        "\"Meier; Söhne\";Flansch;Zeichnung 4711 · Material S235;10;Stück;12,50;125,00;19;"
        "05.03.2025\r\n"
        "\"Meier; Söhne\";Deckel;\"Zeichnung 12\"\"A\";1;Stück;1234,56;1234,56;19;05.03.2025\r\n"
        "\"Meier; Söhne\";'=SUMME(A1);;2;Stück;;;19;05.03.2025\r\n");
    EXPECT_EQ(InvoiceFileExport::csv(draft), expected);

    const QByteArray small = InvoiceFileExport::csv(draftFor(
        QStringLiteral("A"), {{QStringLiteral("B"), QString(), 1, -101}}, TaxMode::smallBusiness));
    // The negative amount starts with a minus sign yet gets no apostrophe, because that guard is
    // for text cells. The leading CRLF in the comparison makes sure the row really begins with the
    // unquoted A.
    EXPECT_TRUE(small.endsWith(utf8("\r\nA;B;;1;Stück;-1,01;-1,01;0;05.03.2025\r\n")));
}

// The apostrophe is added before quoting, so "-5;x" becomes '-5;x and is then wrapped in quotes as
// a whole. Just the first character counts: an equals sign later in the text changes nothing. A
// leading line feed leads to quotes but to no apostrophe.
TEST(InvoiceFileExportTest, TextCellsThatLookLikeFormulasAreKeptText) {
    const std::vector<std::pair<QString, QByteArray>> cases = {
        {QStringLiteral("=1+2"), "'=1+2"},
        {QStringLiteral("+49 123"), "'+49 123"},
        {QStringLiteral("-Rabatt"), "'-Rabatt"},
        {QStringLiteral("@SUMME"), "'@SUMME"},
        {QStringLiteral("\tTab"), "'\tTab"},
        {QStringLiteral("\rCR"), "'\rCR"},
        {QStringLiteral("-5;x"), "\"'-5;x\""},
        {QStringLiteral("\nLF"), "\"\nLF\""},
        {QStringLiteral("Gmbh=Firma"), "Gmbh=Firma"},
    };
    for (const auto& [text, cell] : cases) {
        // The same text as customer, name and description.
        const InvoiceDraft draft = draftFor(text, {{text, text, 1, std::nullopt}});
        // Element 0 is the header, element 1 the first invoice line. Splitting at the line feed
        // leaves the carriage return at the end of the row.
        const QByteArray row = InvoiceFileExport::csv(draft).split('\n').value(1);
        const QByteArray expected = cell + ';' + cell + ';' + cell + ";1;Stück;;;19;05.03.2025\r";
        // A cell with its own line feed is torn apart by the split, so that case looks for the
        // three cells in the whole output.
        if (!text.contains(u'\n'))
            EXPECT_EQ(row, expected) << text.toStdString();
        else
            EXPECT_TRUE(InvoiceFileExport::csv(draft).contains(cell + ';' + cell + ';' + cell));
    }
}

// Umlauts and ß become two letters, any other run of characters becomes one underscore, and
// underscores at the ends are dropped. In "Łódź Sp." the letters Ł, ó and ź have no replacement,
// which leaves d_Sp. A name with nothing usable leaves the middle empty, hence the double
// underscore.
TEST(InvoiceFileExportTest, FileNames) {
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("Müller & Söhne GmbH"),
         QStringLiteral("Rechnung_Mueller_Soehne_GmbH_2025-03-05.csv")},
        {QStringLiteral("Ölmühle"), QStringLiteral("Rechnung_Oelmuehle_2025-03-05.csv")},
        {QStringLiteral("ÄÜß"), QStringLiteral("Rechnung_AeUess_2025-03-05.csv")},
        {QStringLiteral("!!!"), QStringLiteral("Rechnung__2025-03-05.csv")},
        {QStringLiteral("  Straße 5 "), QStringLiteral("Rechnung_Strasse_5_2025-03-05.csv")},
        {QStringLiteral("../etc/passwd"), QStringLiteral("Rechnung_etc_passwd_2025-03-05.csv")},
        {QStringLiteral("Łódź Sp."), QStringLiteral("Rechnung_d_Sp_2025-03-05.csv")},
    };
    for (const auto& [customer, name] : cases)
        EXPECT_EQ(InvoiceFileExport::fileName(draftFor(customer, {{"T", {}, 1, 1}})), name)
            << customer.toStdString();
}

TEST(InvoiceFileExportTest, ClipboardText) {
    const InvoiceDraft draft = draftFor(
        QStringLiteral("Meier; Söhne"),
        {{QStringLiteral("Flansch"), QStringLiteral("Zeichnung 4711 · Material S235"), 10, 1250},
         {QStringLiteral("Welle"), QString(), 2, std::nullopt}});
    // The position without price counts as nothing in the sums: 12500 cents net, 2375 cents tax,
    // 14875 cents gross. An empty description takes its line with it instead of leaving a blank
    // one.
    EXPECT_EQ(InvoiceFileExport::clipboardText(draft),
              QStringLiteral("Kunde: Meier; Söhne\n"
                             "Lieferdatum: 05.03.2025\n"
                             "\n"
                             "Pos. 1: Flansch\n"
                             "Zeichnung 4711 · Material S235\n"
                             "10 Stück · je 12,50 € netto · gesamt 125,00 € netto\n"
                             "\n"
                             "Pos. 2: Welle\n"
                             "2 Stück · Preis fehlt\n"
                             "\n"
                             "Summe netto: 125,00 €\n"
                             "zzgl. 19 % USt: 23,75 €\n"
                             "Summe brutto: 148,75 €\n"));

    const InvoiceDraft small =
        draftFor(QStringLiteral("=Kunde"), {{QStringLiteral("Welle"), QString(), 2, std::nullopt}},
                 TaxMode::smallBusiness);
    // The leading equals sign stays as it is, since this text is not a CSV cell. Without VAT, the
    // legal note replaces both the tax line and the gross total.
    EXPECT_EQ(InvoiceFileExport::clipboardText(small),
              QStringLiteral("Kunde: =Kunde\n"
                             "Lieferdatum: 05.03.2025\n"
                             "\n"
                             "Pos. 1: Welle\n"
                             "2 Stück · Preis fehlt\n"
                             "\n"
                             "Summe netto: 0,00 €\n"
                             "Gemäß § 19 UStG wird keine Umsatzsteuer berechnet.\n"));
}
