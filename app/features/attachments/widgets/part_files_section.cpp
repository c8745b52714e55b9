/*
 * Shows the files of one part as a grid of cards above a drop zone and a message row, and runs
 * adding, removing, restoring and opening through the file vault. The services are fetched from
 * the scope once the section can find one, and until then the section is empty. Actions start
 * asynchronous vault calls and report through setMessage; they do not touch the cards. The cards
 * are rebuilt from the feed whenever it reports a change. The last removed file is remembered for
 * undo, and the message row reads that state, so it has to be updated before a message is set.
 */
#include "features/attachments/widgets/part_files_section.h"

#include "core/formatting.h"
#include "core/object_continuation.h"
#include "core/scope.h"
#include "design/app_colors.h"
#include "design/icons.h"
#include "design/text_styles.h"
#include "design/widgets/app_button.h"
#include "features/attachments/data/attachment_platform.h"
#include "features/attachments/data/file_system_error.h"
#include "features/attachments/data/file_vault.h"
#include "features/attachments/domain/format_file_size.h"

#include <QDragEnterEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <functional>

namespace tervix {

namespace {

// The preview, the text lines, the remove button and the column count in layoutTiles are all
// worked out from this width.
constexpr int tileWidth = 136;
constexpr int previewHeight = 84;
constexpr int tileSpacing = 8;

constexpr AppIcon uploadIcon{0xe2c6};   // file_upload
constexpr AppIcon attachIcon{0xe226};   // attach_file
constexpr AppIcon drawingIcon{0xea3b};  // architecture
constexpr AppIcon imageIcon{0xe3f4};    // image
constexpr AppIcon documentIcon{0xe873}; // description

AppIcon kindIcon(AttachmentKind kind) {
    switch (kind) {
    case AttachmentKind::drawing:
        return drawingIcon;
    case AttachmentKind::photo:
        return imageIcon;
    case AttachmentKind::other:
        break;
    }
    return documentIcon;
}

// HexRgb drops the alpha channel, so this suits opaque colours only; the translucent remove button
// writes its own rgba value.
QString css(const QColor& color) {
    return color.name(QColor::HexRgb);
}

// Rethrows the stored exception to find its type. The specific handlers stand before
// std::exception because the first matching one wins, and the general one would lose the path and
// the reason.
QString messageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const AttachmentException& e) {
        return e.message();
    } catch (const FileSystemException& e) {
        return QStringLiteral("„%1“ konnte nicht gelesen werden (%2).").arg(e.path(), e.reason());
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

} // namespace

// One file as a card: preview (decrypted photo or the kind's icon), remove button, name, kind
// and size. A click elsewhere on the card opens the file.
class FileTile : public QFrame {
public:
    FileTile(const Attachment& attachment, std::shared_ptr<FileVault> vault, QWidget* parent)
        : QFrame(parent), _attachment(attachment) {
        const AppColors& colors = AppColors::of(this);
        setObjectName(QStringLiteral("fileTile"));
        setFixedWidth(tileWidth);
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("%1 – öffnen").arg(attachment.fileName));
        setToolTipDuration(-1);
        // The selector by object name keeps the border and background on the card itself; a plain
        // rule would also reach the labels inside it.
        setStyleSheet(QStringLiteral("#fileTile { background: %1; border: 1px solid %2; "
                                     "border-radius: 10px; }")
                          .arg(css(colors.surface()), css(colors.border())));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 8);
        layout->setSpacing(4);

        _preview = new QLabel(this);
        // Two pixels narrower than the card, which leaves its 1 px border visible on both sides.
        _preview->setFixedSize(tileWidth - 2, previewHeight);
        _preview->setAlignment(Qt::AlignCenter);
        _preview->setStyleSheet(QStringLiteral("background: %1; border-top-left-radius: 10px; "
                                               "border-top-right-radius: 10px;")
                                    .arg(css(colors.surfaceSunken())));
        layout->addWidget(_preview, 0, Qt::AlignHCenter);

        // A child of the preview but in no layout, so it floats over the picture. It takes its own
        // clicks, which is why removing a file does not also open it.
        _remove = new QToolButton(_preview);
        _remove->setToolTip(QStringLiteral("Entfernen"));
        _remove->setIcon(makeIcon(icons::close, colors.textSecondary(), 16));
        _remove->setFixedSize(24, 24);
        QColor back = colors.surface();
        back.setAlphaF(0.85);
        _remove->setStyleSheet(
            QStringLiteral("QToolButton { background: rgba(%1,%2,%3,%4); border: none; "
                           "border-radius: 12px; }")
                .arg(back.red())
                .arg(back.green())
                .arg(back.blue())
                .arg(back.alphaF()));
        // Gives x = 136 - 2 - 24 - 6 = 104, so the 24 px button ends 6 px before the right edge of
        // the 134 px preview.
        _remove->move(tileWidth - 2 - 24 - 6, 6);
        // The callback is looked up at click time because refreshFiles sets it only after the card
        // is constructed.
        connect(_remove, &QToolButton::clicked, this, [this] {
            if (onRemove)
                onRemove(_attachment);
        });

        // The font has to be set before the text is measured, since the elision uses the label's
        // own metrics. Text wider than 116 px ends in an ellipsis; the full file name remains in
        // the tooltip.
        auto textLine = [&](TextStyle style, const QColor& color, const QString& text) {
            auto* label = new QLabel(this);
            label->setTextFormat(Qt::PlainText);
            label->setFont(textFont(style));
            label->setStyleSheet(QStringLiteral("color: %1;").arg(css(color)));
            const int width = tileWidth - 20;
            label->setText(QFontMetrics(label->font()).elidedText(text, Qt::ElideRight, width));
            label->setFixedWidth(width);
            layout->addWidget(label, 0, Qt::AlignHCenter);
            return label;
        };
        textLine(TextStyle::bodyMedium, colors.textPrimary(), attachment.fileName);
        textLine(TextStyle::bodySmall, colors.textSecondary(),
                 attachment.kind.label() + QStringLiteral(" · ") + formatFileSize(attachment.size));

        if (attachment.kind == AttachmentKind::photo) {
            // Read while the tile is shown; an unreadable photo keeps the empty box.
            QPointer<FileTile> self(this);
            // The read can finish after refreshFiles has deleted this card, so the continuation
            // checks the guarded pointer before touching any member.
            onUi(vault->read(attachment)).then(this, [self](const QByteArray& bytes) {
                if (!self)
                    return;
                const QImage image = QImage::fromData(bytes);
                // Bytes that arrive but are no readable image get the kind's icon. A failed read
                // never gets here, because this continuation takes the plain value.
                if (image.isNull()) {
                    self->showKindIcon();
                    return;
                }
                // 272 is twice the card width. The second scaling then covers the preview box
                // completely: a 4000 x 3000 photo becomes 272 x 204, then about 134 x 100, of
                // which the centred label shows the middle 84 rows.
                const QImage scaled = image.scaledToWidth(272, Qt::SmoothTransformation);
                self->_preview->setPixmap(QPixmap::fromImage(scaled).scaled(
                    self->_preview->size(), Qt::KeepAspectRatioByExpanding,
                    Qt::SmoothTransformation));
            });
        } else {
            showKindIcon();
        }
    }

    // Both callbacks may be empty; a click then does nothing.
    std::function<void(const Attachment&)> onOpen;
    std::function<void(const Attachment&)> onRemove;

protected:
    // The position check lets the user cancel a click by dragging off the card before releasing
    // the button.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
            onOpen)
            onOpen(_attachment);
    }

private:
    void showKindIcon() {
        _preview->setPixmap(
            makeIcon(kindIcon(_attachment.kind), AppColors::of(this).textMuted(), 36).pixmap(36));
    }

    // An own copy, because refreshFiles clears the section's list before it deletes the cards.
    Attachment _attachment;
    QLabel* _preview;
    QToolButton* _remove;
};

PartFilesSection::PartFilesSection(QString partId, QWidget* parent)
    : QFrame(parent), _partId(std::move(partId)) {
    const AppColors& colors = AppColors::of(this);
    setAcceptDrops(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    _title = new QLabel(this);
    _title->setTextFormat(Qt::PlainText);
    _title->setFont(textFont(TextStyle::titleMedium));
    _title->setStyleSheet(QStringLiteral("color: %1;").arg(css(colors.textPrimary())));
    layout->addWidget(_title);

    _tileArea = new QWidget(this);
    _grid = new QGridLayout(_tileArea);
    _grid->setContentsMargins(0, 0, 0, 0);
    _grid->setHorizontalSpacing(tileSpacing);
    _grid->setVerticalSpacing(tileSpacing);
    _grid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(_tileArea);

    _dropZone = new QFrame(this);
    _dropZone->setObjectName(QStringLiteral("dropZone"));
    auto* zone = new QVBoxLayout(_dropZone);
    zone->setContentsMargins(16, 16, 16, 16);
    zone->setSpacing(8);
    _dropIcon = new QLabel(_dropZone);
    _dropIcon->setAlignment(Qt::AlignCenter);
    zone->addWidget(_dropIcon);
    _dropText = new QLabel(_dropZone);
    _dropText->setTextFormat(Qt::PlainText);
    _dropText->setAlignment(Qt::AlignCenter);
    _dropText->setWordWrap(true);
    _dropText->setFont(textFont(TextStyle::bodySmall));
    zone->addWidget(_dropText);
    // Drawn like every other outlined button: the clip in the text's colour, following the theme.
    _addButton = new AppButton(QStringLiteral("Dateien hinzufügen …"), ButtonVariant::outlined,
                               attachIcon, _dropZone);
    _addButton->setCursor(Qt::PointingHandCursor);
    zone->addWidget(_addButton, 0, Qt::AlignHCenter);
    _progress = new QProgressBar(_dropZone);
    // An empty range makes the bar a running busy indicator without a percentage.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedSize(120, 4);
    _progress->hide();
    zone->addWidget(_progress, 0, Qt::AlignHCenter);
    connect(_addButton, &QPushButton::clicked, this, &PartFilesSection::pick);
    layout->addWidget(_dropZone);

    _messageRow = new QWidget(this);
    auto* row = new QHBoxLayout(_messageRow);
    row->setContentsMargins(0, 0, 0, 0);
    _messageLabel = new QLabel(_messageRow);
    _messageLabel->setTextFormat(Qt::PlainText);
    _messageLabel->setWordWrap(true);
    _messageLabel->setFont(textFont(TextStyle::bodySmall));
    row->addWidget(_messageLabel, 1);
    _undoButton = new QPushButton(QStringLiteral("Rückgängig"), _messageRow);
    _undoButton->setFlat(true);
    _undoButton->setCursor(Qt::PointingHandCursor);
    connect(_undoButton, &QPushButton::clicked, this, &PartFilesSection::undo);
    row->addWidget(_undoButton);
    _messageRow->hide();
    layout->addWidget(_messageRow);
    layout->addStretch();

    // No scope has been asked yet, so these calls only set the starting look: the drop zone
    // painted without a fade, a title with count 0 and a hidden tile area.
    styleDropZone();
    refreshFiles();
}

PartFilesSection::~PartFilesSection() = default;

// Fetches the services once, with _vault serving as the mark that this has happened. Returns false
// while no scope is found, and callers then do nothing; the next show or action tries again.
bool PartFilesSection::ensureServices() {
    if (_vault)
        return true;
    Scope* scope = Scope::of(this);
    if (!scope)
        return false;
    _vault = scope->read(fileVaultProvider);
    _feed = scope->read(attachmentsProvider);
    _platform = scope->read(attachmentPlatformProvider);
    _viewFolder = scope->read(viewFolderProvider);
    // Reached a single time per section, so the feed is connected only once. The feed may already
    // hold a value, hence the refresh right after it.
    connect(_feed.get(), &AttachmentFeed::changed, this, &PartFilesSection::refreshFiles);
    refreshFiles();
    return true;
}

void PartFilesSection::showEvent(QShowEvent* event) {
    ensureServices();
    QFrame::showEvent(event);
}

// Rebuilds list, title and cards from scratch. Without a feed, or while it has no value, the part
// counts as having no files. Cards are therefore made only after ensureServices has also set the
// vault they read photos from.
void PartFilesSection::refreshFiles() {
    _files.clear();
    if (_feed) {
        if (const auto* all = _feed->value().valueOrNull()) {
            for (const Attachment& attachment : *all) {
                if (attachment.partId == _partId)
                    _files.append(attachment);
            }
        }
    }
    _title->setText(QStringLiteral("Zeichnungen & Fotos (%1)").arg(_files.size()));
    // Deleting a card also takes it out of the grid, so no stale cells remain before the new cards
    // are placed.
    qDeleteAll(_tiles);
    _tiles.clear();
    for (const Attachment& attachment : std::as_const(_files)) {
        auto* tile = new FileTile(attachment, _vault, _tileArea);
        tile->onOpen = [this](const Attachment& a) { openFile(a); };
        tile->onRemove = [this](const Attachment& a) { removeFile(a); };
        _tiles.append(tile);
    }
    layoutTiles();
}

// Runs on every resize as well as after a rebuild. Adding a card that is already in the grid moves
// it to its new cell.
void PartFilesSection::layoutTiles() {
    const int width = qMax(tileWidth, _tileArea->width() > 0 ? _tileArea->width() : this->width());
    // n cards need only n - 1 gaps, so one gap is added to the width before dividing: 424 px gives
    // 432 / 144 = 3 columns, while 423 px gives 2. A very narrow section still gets one column.
    const int columns = qMax(1, (width + tileSpacing) / (tileWidth + tileSpacing));
    for (int i = 0; i < _tiles.size(); ++i)
        _grid->addWidget(_tiles[i], i / columns, i % columns);
    _tileArea->setVisible(!_tiles.isEmpty());
}

void PartFilesSection::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    layoutTiles();
}

// An empty text hides the whole row, including the undo button. The button follows _lastRemoved
// and not the text, so it also stays on offer beside an error message.
void PartFilesSection::setMessage(const QString& text, bool error) {
    _message = text;
    _messageIsError = error;
    const AppColors& colors = AppColors::of(this);
    _messageLabel->setText(text);
    _messageLabel->setStyleSheet(
        QStringLiteral("color: %1;").arg(css(error ? colors.danger() : colors.textSecondary())));
    _undoButton->setVisible(_lastRemoved.has_value());
    _messageRow->setVisible(!text.isEmpty());
}

void PartFilesSection::setBusy(bool busy) {
    _busy = busy;
    _addButton->setVisible(!busy);
    _progress->setVisible(busy);
}

void PartFilesSection::setHover(bool hover) {
    _hover = hover;
    styleDropZone();
}

void PartFilesSection::styleDropZone() {
    // The text changes at once; the colours and the outline fade over 120 ms.
    _dropText->setText(_hover ? QStringLiteral("Loslassen zum Hinzufügen")
                              : QStringLiteral("Dateien hierher ziehen – sie werden "
                                               "verschlüsselt gespeichert."));
    _dropText->setStyleSheet(
        QStringLiteral("color: %1;").arg(css(AppColors::of(this).textSecondary())));
    // Created on the first call and reused, so valueChanged is connected once.
    if (_dropFade == nullptr) {
        _dropFade = new QVariantAnimation(this);
        _dropFade->setDuration(120);
        connect(_dropFade, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& value) { paintDropZone(value.toDouble()); });
    }
    const double target = _hover ? 1.0 : 0.0;
    _dropFade->stop();
    // A hidden section jumps straight to the target, as does one already there; no fade would be
    // seen.
    if (!isVisible() || _dropHighlight == target) {
        paintDropZone(target);
        return;
    }
    // Starts from the current look, so a drag that leaves at 0.6 fades from 0.6 back to 0 without
    // a jump.
    _dropFade->setStartValue(_dropHighlight);
    _dropFade->setEndValue(target);
    _dropFade->start();
}

QString PartFilesSection::dropZoneText() const {
    return _dropText->text();
}

void PartFilesSection::paintDropZone(double highlight) {
    // Remembered as the starting point of the next fade, including one that interrupts this one.
    _dropHighlight = highlight;
    const AppColors& colors = AppColors::of(this);
    const QColor line = lerpColor(colors.border(), colors.accent(), highlight);
    const QColor back =
        lerpColor(colors.surfaceSunken(), colors.soft(AppColorRole::accent), highlight);
    _dropZone->setStyleSheet(QStringLiteral("#dropZone { background: %1; border: %2px solid %3; "
                                            "border-radius: 10px; }")
                                 .arg(css(back))
                                 .arg(highlight >= 0.5 ? 2 : 1)
                                 .arg(css(line)));
    _dropIcon->setPixmap(
        makeIcon(uploadIcon, lerpColor(colors.textMuted(), colors.accent(), highlight), 28)
            .pixmap(28));
}

void PartFilesSection::dragEnterEvent(QDragEnterEvent* event) {
    // Qt delivers a drop only after the drag was accepted here. Any URL is enough at this point;
    // dropEvent sorts out those that are not local files.
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
        setHover(true);
    }
}

void PartFilesSection::dragLeaveEvent(QDragLeaveEvent* event) {
    setHover(false);
    QFrame::dragLeaveEvent(event);
}

void PartFilesSection::dropEvent(QDropEvent* event) {
    // A drop ends the drag without a leave event, so the highlight has to be taken back here.
    setHover(false);
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    }
    event->acceptProposedAction();
    addFiles(paths);
}

void PartFilesSection::pick() {
    if (!ensureServices())
        return;
    // The dialog's result arrives later; an empty list ends in addFiles without changing the
    // message.
    onUi(_platform->pickFiles(window())).then(this, [this](const QStringList& paths) {
        addFiles(paths);
    });
}

// Stores the files one after another: each finished file starts the next, and the summary appears
// after the last. An empty list returns before anything changes, so an undo offer survives it.
void PartFilesSection::addFiles(const QStringList& paths) {
    if (paths.isEmpty() || !ensureServices())
        return;
    // Has to come before setMessage, which derives the undo button from it. A new batch thus gives
    // up the chance to undo an earlier removal.
    _lastRemoved.reset();
    setMessage(QString(), false);
    setBusy(true);

    struct Outcome {
        int stored = 0;
        QStringList duplicates;
        QStringList errors;
    };
    // Shared between the steps, because they run after addFiles has returned.
    auto outcome = std::make_shared<Outcome>();
    auto next = std::make_shared<std::function<void(int)>>();
    QPointer<PartFilesSection> self(this);
    *next = [self, paths, outcome, next](int index) {
        // The section may be gone by the time a step runs; the batch then stops without a summary.
        if (!self)
            return;
        if (index >= paths.size()) {
            // The summary names stored files first, then duplicates, then errors. One failed file
            // is enough to show the whole text as an error, even when others were stored.
            QStringList parts;
            if (outcome->stored > 0)
                parts.append(
                    count(outcome->stored, QStringLiteral("Datei"), QStringLiteral("Dateien")) +
                    QStringLiteral(" verschlüsselt gespeichert."));
            if (!outcome->duplicates.isEmpty())
                parts.append(QStringLiteral("Schon vorhanden: ") +
                             outcome->duplicates.join(QStringLiteral(", ")) + QStringLiteral("."));
            parts.append(outcome->errors);
            self->setBusy(false);
            self->setMessage(parts.join(QLatin1Char(' ')), !outcome->errors.isEmpty());
            *next = nullptr; // ends the self-reference
            return;
        }
        // The continuation takes the future itself and not its value, so it also runs for a failed
        // file.
        onUi(self->_vault->add(paths[index], self->_partId))
            .then(self.data(), [outcome, next, index](QFuture<AddResult> done) {
                try {
                    // result() rethrows what the vault call threw.
                    const AddResult result = done.result();
                    if (result.duplicate)
                        outcome->duplicates.append(result.attachment.fileName);
                    else
                        ++outcome->stored;
                } catch (...) {
                    // A failure is only noted, so the remaining files are still stored.
                    outcome->errors.append(messageOf(std::current_exception()));
                }
                (*next)(index + 1);
            });
    };
    (*next)(0);
}

void PartFilesSection::removeFile(const Attachment& attachment) {
    if (!ensureServices())
        return;
    // The attachment is captured by copy, because the card that passed it may be deleted by a
    // refresh before the vault answers.
    onUi(_vault->remove(attachment.id)).then(this, [this, attachment](QFuture<void> done) {
        try {
            done.waitForFinished();
            // Remembered only once the removal has succeeded, and before setMessage so that the
            // undo button appears. There is one slot: a second removal replaces the first, which
            // can then no longer be undone here.
            _lastRemoved = attachment;
            setMessage(QStringLiteral("„%1“ entfernt.").arg(attachment.fileName), false);
        } catch (...) {
            setMessage(messageOf(std::current_exception()), true);
        }
    });
}

void PartFilesSection::undo() {
    if (!_lastRemoved || !ensureServices())
        return;
    const QString id = _lastRemoved->id;
    onUi(_vault->restore(id)).then(this, [this](QFuture<void> done) {
        try {
            // The future is already finished; the call is there to rethrow a stored failure. In
            // that case the file stays remembered and undo can be tried again.
            done.waitForFinished();
            _lastRemoved.reset();
            setMessage(QString(), false);
        } catch (...) {
            setMessage(messageOf(std::current_exception()), true);
        }
    });
}

void PartFilesSection::openFile(const Attachment& attachment) {
    if (!ensureServices())
        return;
    auto platform = _platform;
    // unwrap turns the future of a future into one, so a failure of the export or of the opening
    // arrives in the last step. If the export fails, the opening is skipped. Success leaves the
    // current message as it is.
    onUi(_vault->exportForViewing(attachment, _viewFolder))
        .then(this, [platform](const QString& path) { return platform->openFile(path); })
        .unwrap()
        .then(this, [this](QFuture<void> done) {
            try {
                done.waitForFinished();
            } catch (...) {
                // The remembered removed file stays remembered.
                setMessage(messageOf(std::current_exception()), true);
            }
        });
}

} // namespace tervix
