#pragma once

// The three legal documents the program carries as resources (terms of business, privacy
// statement, imprint), and how their small Markdown subset turns into formatted blocks.

#include "design/icons.h"

#include <QList>
#include <QString>
#include <array>
#include <optional>

namespace tervix {

enum class LegalDocument { terms, privacy, imprint };

struct LegalDocumentInfo {
    LegalDocument document;
    QString title;
    QString resourcePath; // inside the resources, without the leading ":/"
    AppIcon icon;
};

// The three documents in their order.
const std::array<LegalDocumentInfo, 3>& legalDocuments();
const LegalDocumentInfo& legalDocumentInfo(LegalDocument document);

// The document's full text (UTF-8), or none when its resource cannot be read.
std::optional<QString> readLegalText(LegalDocument document);

// One formatted block of a document.
struct LegalBlock {
    enum class Kind {
        heading,    // "# " line: the small headline style
        subheading, // "## " line: the medium title style
        paragraph,  // lines joined by "\n": the body style
        listItem,   // "1. " or "- " line: marker ("1." or "•") and text in the body style
        note,       // the plain line right under the first block (a date): small, secondary
    };
    Kind kind;
    QString text;
    QString marker; // list items only
    bool operator==(const LegalBlock&) const = default;
};

// The blocks of a document's text; Windows line ends read like bare line feeds.
QList<LegalBlock> legalBlocks(const QString& text);

} // namespace tervix
