/*
 * Keeps a fixed table of the legal documents, reads their texts from the program's resources and
 * splits a text into blocks. A caller goes from the enum value to its table entry, from the path
 * there to the UTF-8 text, and passes that text to the line parser, which returns the blocks in
 * source order.
 */
#include "features/legal/legal_document.h"

#include <QFile>
#include <QRegularExpression>

namespace tervix {

const std::array<LegalDocumentInfo, 3>& legalDocuments() {
    static const std::array<LegalDocumentInfo, 3> all{{
        {LegalDocument::terms, QStringLiteral("AGB"), QStringLiteral("assets/legal/agb.md"),
         AppIcon{0xe873}}, // description
        {LegalDocument::privacy, QStringLiteral("Datenschutzerklärung"),
         QStringLiteral("assets/legal/datenschutz.md"), AppIcon{0xe8e8}}, // verified_user
        {LegalDocument::imprint, QStringLiteral("Impressum"),
         QStringLiteral("assets/legal/impressum.md"), AppIcon{0xe0af}}, // business
    }};
    return all;
}

const LegalDocumentInfo& legalDocumentInfo(LegalDocument document) {
    // The enum value serves as the index, so the table rows must stand in the order of the
    // enumerators.
    return legalDocuments()[std::size_t(document)];
}

std::optional<QString> readLegalText(LegalDocument document) {
    QFile file(QStringLiteral(":/") + legalDocumentInfo(document).resourcePath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

QList<LegalBlock> legalBlocks(const QString& text) {
    // A marker needs a space behind it: "2. Text" gives the marker "2." and the text "Text", while
    // "2.Text" is a plain line.
    static const QRegularExpression listItem(QStringLiteral("^([0-9]+\\.|-) "));
    QList<LegalBlock> blocks;
    // Plain lines gather here until a blank line, a marked line or the end of the text closes the
    // paragraph.
    QStringList pending;
    const auto flush = [&] {
        if (pending.isEmpty())
            return;
        blocks.append({LegalBlock::Kind::paragraph, pending.join(QLatin1Char('\n')), {}});
        pending.clear();
    };
    for (QString line : text.split(QLatin1Char('\n'))) {
        // Trailing white space goes, with it the carriage return of Windows line ends.
        qsizetype end = line.size();
        while (end > 0 && line.at(end - 1).isSpace())
            --end;
        line.truncate(end);

        if (line.isEmpty()) {
            flush();
        } else if (line.startsWith(QLatin1String("# "))) {
            flush();
            blocks.append({LegalBlock::Kind::heading, line.mid(2), {}});
        } else if (line.startsWith(QLatin1String("## "))) {
            flush();
            blocks.append({LegalBlock::Kind::subheading, line.mid(3), {}});
        } else if (const QRegularExpressionMatch m = listItem.match(line); m.hasMatch()) {
            flush();
            const QString marker = m.captured(1);
            blocks.append({LegalBlock::Kind::listItem, line.mid(m.capturedLength()),
                           marker == QLatin1String("-") ? QStringLiteral("•") : marker});
        } else if (blocks.size() == 1 && pending.isEmpty()) {
            // Blank lines after the first block do not matter, since they leave nothing pending. A
            // second plain line finds two blocks already and starts a paragraph.
            blocks.append({LegalBlock::Kind::note, line, {}});
        } else {
            pending.append(line);
        }
    }
    // The last paragraph may have no blank line after it and would be lost without this.
    flush();
    return blocks;
}

} // namespace tervix
