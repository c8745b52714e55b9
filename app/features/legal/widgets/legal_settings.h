#pragma once

// The category "Rechtliches" of the settings page: one tile per legal document, each opening the
// document in a dialog.

#include "features/legal/legal_document.h"

#include <QFuture>
#include <QTextEdit>
#include <QWidget>

namespace tervix {

class Scope;

class LegalSettings : public QWidget {
    Q_OBJECT
public:
    explicit LegalSettings(Scope& scope, QWidget* parent = nullptr);
};

// The formatted text of a document as one selectable, read-only, scrolling area; "Der Text ließ
// sich nicht laden." when its resource cannot be read.
class LegalText : public QTextEdit {
    Q_OBJECT
public:
    explicit LegalText(LegalDocument document, QWidget* parent = nullptr);
    explicit LegalText(const std::optional<QString>& text, QWidget* parent = nullptr);
};

// Shows the document in a dialog; completes when the dialog is closed.
QFuture<void> showLegalDocument(QWidget* parent, LegalDocument document);

} // namespace tervix
