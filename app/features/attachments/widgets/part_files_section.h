#pragma once

// The files of one part (drawings, photos, other files) as tiles: add by drag and drop or the
// file dialog, open with a click (a decrypted copy in the view folder), remove with undo.
// The services come from the scope the section lives in (Scope::of).

#include "features/attachments/domain/attachment.h"

#include <QFrame>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QVariantAnimation;

namespace tervix {

class AttachmentFeed;
class AttachmentPlatform;
class FileVault;
class FileTile;

class PartFilesSection : public QFrame {
    Q_OBJECT
public:
    explicit PartFilesSection(QString partId, QWidget* parent = nullptr);
    ~PartFilesSection() override;

    // Adds the files in order and shows the result (what a drop or the file dialog does).
    void addFiles(const QStringList& paths);
    // Brings back the last removed file.
    void undo();
    void removeFile(const Attachment& attachment);
    void openFile(const Attachment& attachment);

    QString message() const { return _message; }
    bool messageIsError() const { return _messageIsError; }
    bool canUndo() const { return _lastRemoved.has_value(); }
    bool isBusy() const { return _busy; }
    // How far the drop zone shows its drag look: 0 normal, 1 while files are held over it.
    double dropZoneHighlight() const { return _dropHighlight; }
    QString dropZoneText() const;
    QList<Attachment> files() const { return _files; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool ensureServices();
    void refreshFiles();
    void layoutTiles();
    void setMessage(const QString& text, bool error);
    void setBusy(bool busy);
    void setHover(bool hover);
    void styleDropZone();
    void paintDropZone(double highlight);
    void pick();

    QString _partId;
    bool _busy = false;
    bool _hover = false;
    double _dropHighlight = 0.0; // 0 normal look, 1 highlighted; animated between
    QVariantAnimation* _dropFade = nullptr;
    QString _message;
    bool _messageIsError = false;
    std::optional<Attachment> _lastRemoved;
    QList<Attachment> _files;

    std::shared_ptr<FileVault> _vault;
    std::shared_ptr<AttachmentFeed> _feed;
    std::shared_ptr<AttachmentPlatform> _platform;
    QString _viewFolder;

    QLabel* _title = nullptr;
    QWidget* _tileArea = nullptr;
    QGridLayout* _grid = nullptr;
    QList<FileTile*> _tiles;
    QFrame* _dropZone = nullptr;
    QLabel* _dropIcon = nullptr;
    QLabel* _dropText = nullptr;
    QPushButton* _addButton = nullptr;
    QProgressBar* _progress = nullptr;
    QWidget* _messageRow = nullptr;
    QLabel* _messageLabel = nullptr;
    QPushButton* _undoButton = nullptr;
};

} // namespace tervix
