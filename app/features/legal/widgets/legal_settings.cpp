/*
 * Shows the legal documents in the settings: a tile per table entry opens a dialog, whose text
 * area turns the parsed blocks into formatted paragraphs of a text document. The text area paints
 * no background, so the dialog's own colour shows through. Opening a dialog returns at once with a
 * future that completes when the dialog finishes.
 */
#include "features/legal/widgets/legal_settings.h"

#include "design/app_colors.h"
#include "design/text_styles.h"
#include "design/widgets/app_button.h"
#include "design/widgets/divider.h"
#include "design/widgets/settings_tiles.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPainter>
#include <QPromise>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

namespace tervix {

namespace {

// The dialog belongs to the top-level window of the given widget, not to the widget itself. It
// deletes itself on closing, so no pointer to it may be kept beyond that.
class LegalDialog : public QDialog {
public:
    explicit LegalDialog(QWidget* parent) : QDialog(parent ? parent->window() : nullptr) {
        setModal(true);
        setAttribute(Qt::WA_DeleteOnClose);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), AppColors::current().surfaceRaised());
    }
};

// Writes one block at the cursor. A new text document already holds an empty block, so the first
// call formats that one; inserting another would leave an empty line at the top.
void appendBlock(QTextCursor& cursor, bool first, const QString& text, TextStyle style,
                 const QColor& color, double top, double bottom, double left = 0,
                 double indent = 0) {
    QTextBlockFormat block;
    block.setTopMargin(top);
    block.setBottomMargin(bottom);
    block.setLeftMargin(left);
    block.setTextIndent(indent);
    // A list item passes left = 36, which puts the tab stop at 28, the width of its marker column.
    if (left > 0)
        block.setTabPositions({QTextOption::Tab(left - 8, QTextOption::LeftTab)});
    QTextCharFormat chars;
    chars.setFont(textFont(style));
    chars.setForeground(color);
    if (first) {
        cursor.setBlockFormat(block);
        cursor.setBlockCharFormat(chars);
    } else {
        cursor.insertBlock(block, chars);
    }
    cursor.insertText(text, chars);
}

} // namespace

LegalSettings::LegalSettings(Scope&, QWidget* parent) : QWidget(parent) {
    auto* group = new SettingsGroup(QStringLiteral("Rechtliches"), {});
    for (const LegalDocumentInfo& info : legalDocuments()) {
        // The callback copies the enum value, so it depends on neither the loop variable nor the
        // table entry when the tile is clicked later.
        auto* tile = new SettingsTile(
            info.icon, info.title, std::nullopt, nullptr,
            [this, document = info.document] { showLegalDocument(this, document); });
        tile->setObjectName(QStringLiteral("legalTile"));
        group->addChild(tile);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(group);
}

LegalText::LegalText(LegalDocument document, QWidget* parent)
    : LegalText(readLegalText(document), parent) {}

// Missing text gives the message, whereas text that is present but empty yields no blocks and
// leaves the area blank.
LegalText::LegalText(const std::optional<QString>& text, QWidget* parent) : QTextEdit(parent) {
    setObjectName(QStringLiteral("legalText"));
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    // Has to follow setReadOnly(), which sets interaction flags of its own.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    document()->setDocumentMargin(32);
    const AppColors& c = AppColors::current();
    QTextCursor cursor(document());
    if (!text) {
        appendBlock(cursor, true, QStringLiteral("Der Text ließ sich nicht laden."),
                    TextStyle::bodyMedium, c.textPrimary(), 0, 0);
        return;
    }
    bool first = true;
    for (const LegalBlock& block : legalBlocks(*text)) {
        switch (block.kind) {
        case LegalBlock::Kind::heading:
            appendBlock(cursor, first, block.text, TextStyle::headlineSmall, c.textPrimary(), 0, 4);
            break;
        case LegalBlock::Kind::subheading:
            appendBlock(cursor, first, block.text, TextStyle::titleMedium, c.textPrimary(), 16, 8);
            break;
        case LegalBlock::Kind::paragraph:
            appendBlock(cursor, first, block.text, TextStyle::bodyMedium, c.textPrimary(), 0, 12);
            break;
        // The margin of 36 and the indent of -28 start the first line at 8 and the wrapped lines
        // at 36.
        case LegalBlock::Kind::listItem:
            // A 28 px marker column, indented 8 px: the marker hangs left of the text.
            appendBlock(cursor, first, block.marker + QLatin1Char('\t') + block.text,
                        TextStyle::bodyMedium, c.textPrimary(), 0, 8, 8 + 28, -28);
            break;
        case LegalBlock::Kind::note:
            appendBlock(cursor, first, block.text, TextStyle::bodySmall, c.textSecondary(), 0, 12);
            break;
        }
        first = false;
    }
    // Brings the widget's own cursor back to the start, so that the document shows from its top.
    moveCursor(QTextCursor::Start);
}

// The caller gets the future while the dialog is still open; nothing here blocks.
QFuture<void> showLegalDocument(QWidget* parent, LegalDocument document) {
    auto* dialog = new LegalDialog(parent);
    dialog->setObjectName(QStringLiteral("legalDialog"));
    dialog->setWindowTitle(legalDocumentInfo(document).title);
    dialog->setMaximumSize(760, 720);
    // As large as allowed, but inside the window with room around it: at 720 pixels the dialog
    // of a window of that height covered it from edge to edge.
    QSize size(760, 720);
    // A window of 1000 x 700 leaves 920 x 652, so the dialog becomes 760 x 652. A window of 360 x
    // 200 would leave 280 x 152, which the lower bound raises to 320 x 240.
    if (parent)
        size = size.boundedTo(parent->window()->size() - QSize(80, 48)).expandedTo(QSize(320, 240));
    dialog->resize(size);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(0, 0, 0, 16);
    column->setSpacing(0);
    // The stretch gives the text all spare height, so long documents scroll while the button row
    // stays in view.
    column->addWidget(new LegalText(document), 1);
    column->addWidget(new Divider);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(24, 16, 24, 0);
    row->addStretch(1);
    auto* close = new AppButton(QStringLiteral("Schließen"), ButtonVariant::filled);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    row->addWidget(close);
    column->addLayout(row);

    // The connection below shares ownership of the promise and keeps it alive after this function
    // returns. Should the dialog be destroyed without emitting finished, the promise goes with it
    // and the future ends cancelled.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QObject::connect(dialog, &QDialog::finished, dialog, [promise] { promise->finish(); });
    dialog->open();
    close->setFocus();
    return promise->future();
}

} // namespace tervix
