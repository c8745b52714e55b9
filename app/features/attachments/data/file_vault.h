#pragma once

// The file vault: every stored file is sealed on its own (see sealed_file.h) under the files key
// kept in the database's meta table, and lies in the blob store of the files folder. The vault
// also owns the rows of the table attachments (the files of a part).
//
// The files key is made only by an operation that writes (storeBlob, storeFiles, add, addBytes),
// in one atomic insert-if-absent on the meta table, and never while sealed files already lie in
// the files folder: a new key would make every one of them unreadable. Reading never makes a key.

#include "core/clock.h"
#include "core/scope.h"
#include "features/attachments/data/durable_file.h"
#include "features/attachments/data/local_blob_store.h"
#include "features/attachments/data/sealed_file.h"
#include "features/attachments/data/vault_database.h"
#include "features/attachments/domain/attachment.h"

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace tervix {

class AppDatabase;

// Seals source files for a caller that reads each of them once anyway (the NC scan hashes what it
// seals in the same pass). Blocking: use it on workers. Copies share the files key.
class VaultSealer {
public:
    // One sealed file on its way into the vault: its sealed bytes go into "<id>.enc.partial" and
    // become the stored file of the id only through FileVault::keepSealed. Removes its partial
    // file when it goes away unfinished.
    class Draft {
    public:
        ~Draft();
        Draft(const Draft&) = delete;
        Draft& operator=(const Draft&) = delete;
        void add(QByteArrayView plain);
        // Seals the rest and flushes the partial file to disk.
        void finish();

    private:
        friend class VaultSealer;
        Draft(const QString& partial, const FilesKey& key, const QString& id);
        QString _partial;
        durable::Descriptor _file;
        std::unique_ptr<SealWriter> _writer;
        bool _finished = false;
    };

    // Starts the draft of the id; checks the id first.
    std::unique_ptr<Draft> begin(const QString& id) const;

private:
    friend class FileVault;
    VaultSealer(LocalBlobStore blobs, const FilesKey& key);
    LocalBlobStore _blobs;
    std::shared_ptr<const FilesKey> _key;
};

// A finished draft to put in place, with the check, run on the worker right before, that its
// source still is what was sealed.
struct SealedDraft {
    QString id;
    std::function<bool()> sourceUnchanged;
};

class FileVault : public QObject {
    Q_OBJECT
public:
    // The largest file that add takes: 200 MiB.
    static constexpr qint64 addLimit = 209'715'200;
    static inline const QString filesKeyName = QStringLiteral("files_key");

    FileVault(std::shared_ptr<VaultDatabase> database, QString filesFolder, Clock clock,
              QObject* parent = nullptr);

    const LocalBlobStore& blobStore() const { return _blobs; }

    // Adds a file on disk to a part: refuses it above addLimit, else addBytes with its base name.
    QFuture<AddResult> add(const QString& filePath, const QString& partId);
    // Adds bytes as a file of the part unless a live file of the part has the same content.
    QFuture<AddResult> addBytes(const QByteArray& bytes, const QString& fileName,
                                const QString& partId);
    // Seals the bytes under the id and writes them in place of a file of that id.
    QFuture<void> storeBlob(const QString& id, const QByteArray& bytes);
    // Seals a batch of files from disk in one worker; gives the ids stored. A source that cannot
    // be read or no longer has its hash is left out.
    QFuture<QSet<QString>> storeFiles(const QList<StoreItem>& items);
    // A sealer under the files key, which is made when absent as by storeFiles.
    QFuture<VaultSealer> sealer();
    // Puts each finished draft of keep whose source is unchanged in place as the stored file of
    // its id, and removes the partial files of the others and of drop; gives the ids put in
    // place. A draft that cannot be put in place fails the call after every partial file of the
    // call is gone.
    QFuture<QSet<QString>> keepSealed(const QList<SealedDraft>& keep, const QStringList& drop);
    // SHA-256 as lower-case hex, computed on a worker.
    static QFuture<QString> hashOf(const QByteArray& bytes);

    // The plaintext of the stored file; fileName is used in messages only.
    QFuture<QByteArray> readBlob(const QString& id, const QString& fileName);
    QFuture<QByteArray> read(const Attachment& attachment);
    // Writes a decrypted copy (mode 0600) to <folder>/<id>/<base name of fileName>; gives its path.
    QFuture<QString> exportBlob(const QString& id, const QString& fileName, const QString& folder);
    // Like exportBlob into the view folder, which is made (or checked) first.
    QFuture<QString> exportForViewing(const Attachment& attachment, const QString& folder);

    // Removes the file from its part (soft) and brings it back; the sealed file stays.
    QFuture<void> remove(const QString& id);
    QFuture<void> restore(const QString& id);

    // The live files of all parts, newest first.
    std::shared_ptr<AttachmentFeed> watchAll();

    // Empties the view folder on a worker (see core/view_folder.h).
    static QFuture<void> cleanViewFolder(const QString& folder);

private:
    QFuture<std::optional<FilesKey>> readerKey();
    QFuture<FilesKey> writerKey();
    // Runs open on a worker with the path of the id's sealed file and the files key; maps a
    // missing or damaged file to the vault's messages naming fileName.
    template <typename T>
    QFuture<T> withSealedFile(const QString& id, const QString& fileName,
                              std::function<T(const QString& path, const FilesKey& key)> open);
    QFuture<QString> exportTo(const QString& id, const QString& fileName, const QString& folder,
                              bool viewFolder);

    std::shared_ptr<VaultDatabase> _database;
    LocalBlobStore _blobs;
    Clock _clock;
};

// Deletes the sealed files of the folder that no row of attachments, mail_attachments or
// nc_versions names and that were last written before `before` (a file written since may be
// waiting for its row). Nothing goes while the database has no files key (its files are not
// this database's). Partial files (`<id>.enc.partial`) from before `before` go as well: the
// program that wrote them is gone. Gives how many went. Runs on the database's worker.
QFuture<int> removeOrphanSealedFiles(std::shared_ptr<AppDatabase> database, QString folder,
                                     QDateTime before);

// A new blob id: a UUID of version 7 as text.
QString newBlobId();

// The files folder "dateien" beside the database file.
extern const Provider<QString> filesDirectoryProvider;
// viewFolderFor of the product configuration.
extern const Provider<QString> viewFolderProvider;
// The vault's view of the open database.
extern const Provider<std::shared_ptr<VaultDatabase>> vaultDatabaseProvider;
extern const Provider<std::shared_ptr<FileVault>> fileVaultProvider;
// watchAll() of the vault.
extern const Provider<std::shared_ptr<AttachmentFeed>> attachmentsProvider;

} // namespace tervix
