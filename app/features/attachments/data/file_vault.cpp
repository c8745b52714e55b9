/*
 * Seals files one at a time under a key kept in the database, opens them again and writes
 * decrypted copies, while database rows say which files belong to what. Disk work and hashing run
 * on a worker, and the steps between are chained with then(this, ...) and flattened with unwrap().
 * Writes take their key from writerKey(), which may create it; reads go through withSealedFile()
 * and readerKey(), which does not. A sealed file is placed before its row is inserted, so an
 * interrupted add leaves at most a file without a row for removeOrphanSealedFiles() to collect.
 * Sealing by drafts runs in order: sealer(), begin(), add(), finish(), keepSealed().
 */
#include "features/attachments/data/file_vault.h"

#include "core/database/app_database.h"
#include "core/database/sql_connection.h"
#include "core/object_continuation.h"
#include "core/root_providers.h"
#include "core/view_folder.h"
#include "features/attachments/data/app_vault_database.h"
#include "features/attachments/data/durable_file.h"
#include "features/attachments/data/file_system_error.h"
#include "features/attachments/data/worker.h"
#include "features/attachments/domain/format_file_size.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tervix {

namespace {

// Wraps a value that is already known, so that a continuation can return a future on its short
// branch as well as on the one that still has work to do.
template <typename T> QFuture<T> readyFuture(T value) {
    return QtFuture::makeReadyFuture(std::move(value));
}

QString missingMessage(const QString& name) {
    return QStringLiteral("Die Datei „%1“ fehlt im Datenordner.").arg(name);
}

QString damagedMessage(const QString& name) {
    return QStringLiteral("Die Datei „%1“ ist beschädigt oder wurde verändert.").arg(name);
}

// lastIndexOf gives -1 when a separator is absent, so a plain name is kept whole from index 0.
// "a/b\c.pdf" gives "c.pdf", and "scan/" gives an empty name, which usableFileName refuses.
QString baseNameOf(const QString& fileName) {
    qsizetype cut =
        qMax(fileName.lastIndexOf(QLatin1Char('/')), fileName.lastIndexOf(QLatin1Char('\\')));
    return fileName.mid(cut + 1);
}

// A name that may become one path component: no empty name, ".", "..", separators or control
// characters.
bool usableFileName(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QLatin1Char('/') ||
            c == QLatin1Char('\\'))
            return false;
    }
    return true;
}

// True when the folder holds at least one sealed file.
bool holdsSealedFiles(const QString& folder) {
    const QDir dir(folder);
    // A folder that does not exist yet counts as empty, which lets the very first write create the
    // files key.
    if (!dir.exists())
        return false;
    // The pattern must match the whole name, so an unfinished "<id>.enc.partial" does not count.
    // Hidden and system entries are included so that no sealed file is overlooked before a new key
    // is made.
    return !dir.entryList({QStringLiteral("*.enc")}, QDir::Files | QDir::Hidden | QDir::System)
                .isEmpty();
}

// Reads a whole file, at most limit + 1 bytes (so a file that grew past the limit after its size
// was checked is still caught); a negative limit reads everything.
QByteArray readSource(const QString& path, qint64 limit) {
    const durable::Descriptor file = durable::Descriptor::open(path, O_RDONLY);
    const int fd = file.get();
    const struct stat info = durable::status(fd, path);
    // Opening a folder with O_RDONLY succeeds, so it has to be turned away here, before the
    // reading starts.
    if (S_ISDIR(info.st_mode))
        throw FileSystemException(path, EISDIR);
    // The reported size is only the first guess for the buffer. With a limit it is capped at limit
    // + 1: one byte too many is enough for the caller to see that the file is too large, without
    // loading the rest.
    const qint64 cap = limit < 0 ? qint64(info.st_size) : qMin<qint64>(info.st_size, limit + 1);
    QByteArray bytes(cap, Qt::Uninitialized);
    qsizetype done = 0;
    while (true) {
        // A full buffer does not prove the end of the file; only a read that returns 0 does. A 10
        // byte file fills its 10 bytes, the buffer grows to 65536, the next read gives 0, and the
        // result is cut back to 10.
        if (done == bytes.size()) {
            // The file may be longer than it was when we looked: read on up to the cap.
            if (limit >= 0 && done > limit)
                break;
            // Doubling keeps the number of reallocations small for a growing file, and the 64 KiB
            // floor gives an empty file, whose buffer starts at 0 bytes, room for the read that
            // finds its end.
            bytes.resize(
                qMin<qint64>(qMax<qint64>(done * 2, 64 * 1024),
                             limit < 0 ? std::numeric_limits<qsizetype>::max() / 2 : limit + 1));
        }
        const std::size_t got =
            durable::readFull(fd, bytes.data() + done, std::size_t(bytes.size() - done), path);
        done += qsizetype(got);
        if (got == 0)
            break;
    }
    // Drops the part of the buffer that was never filled; it is uninitialised memory and must not
    // reach the caller.
    bytes.truncate(done);
    return bytes;
}

} // namespace

// Collects the ids that rows name first, then walks the folder and deletes what is left over, all
// within one job on the database. A new table whose rows name sealed files has to be added to the
// list here, or its files are deleted as orphans.
QFuture<int> removeOrphanSealedFiles(std::shared_ptr<AppDatabase> database, QString folder,
                                     QDateTime before) {
    return database->run([folder, before](SqlConnection& c) {
        // Without a files key this database never sealed a file: what lies in the folder belongs
        // to another one (one that a restore may bring back) and stays.
        if (c.select(QStringLiteral("SELECT 1 FROM app_meta WHERE key = ?"),
                     {FileVault::filesKeyName})
                .isEmpty())
            return 0;
        // The queries do not filter on deletion, so a softly removed attachment still protects its
        // file and FileVault::restore can bring it back.
        QSet<QString> named;
        // A table name cannot be bound as an SQL parameter, so it is put into the text; it comes
        // only from this fixed list.
        for (const char* table : {"attachments", "mail_attachments", "nc_versions"}) {
            for (const SqlRow& row :
                 c.select(QStringLiteral("SELECT id FROM %1").arg(QLatin1String(table))))
                named.insert(row.value(0).toString());
        }
        const QDir dir(folder);
        // A files folder that is itself a symbolic link is left alone, so nothing is deleted in
        // the place it points to.
        if (QFileInfo(folder).isSymLink())
            return 0;
        int removed = 0;
        // A `.partial` from before the start is a seal that a killed program never finished
        // (a scan's draft, a store cut short): no row can name it, nothing will complete it.
        for (const QFileInfo& file :
             dir.entryInfoList({QStringLiteral("*.enc"), QStringLiteral("*.enc.partial")},
                               QDir::Files | QDir::Hidden | QDir::System)) {
            // suffix() is the text after the last dot and section() the text before the first:
            // "ab.enc.partial" gives "partial" and "ab", while "ab.enc" gives "enc" and "ab".
            const bool partial = file.suffix() == QLatin1String("partial");
            const QString id = file.fileName().section(QLatin1Char('.'), 0, 0);
            // A partial file is not spared by a row with its id, because that row refers to the
            // finished "<id>.enc". A file modified exactly at the cutoff is kept.
            if (file.isSymLink() || (!partial && named.contains(id)) ||
                file.lastModified() >= before)
                continue;
            // A file that cannot be deleted is not counted and does not stop the others.
            if (QFile::remove(file.filePath()))
                ++removed;
        }
        return removed;
    });
}

// Fills all 16 bytes at random, then overwrites the first six with the time and fixes the version
// and variant bits. Ids made in different milliseconds therefore sort by their time as text, while
// those of the same millisecond differ by their random bits.
QString newBlobId() {
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    const quint64 millis = quint64(QDateTime::currentMSecsSinceEpoch());
    // Writes the low 48 bits of the time with the highest byte first: the shift is 40 for byte 0
    // and 0 for byte 5. The reverse order would lose the sorting by time.
    for (int i = 0; i < 6; ++i)
        bytes[i] = static_cast<unsigned char>(millis >> (8 * (5 - i)));
    // The high half of byte 6 becomes the version 7 and the low half stays random: 0xab becomes
    // 0x7b.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x70);
    // The top two bits of byte 8 become the variant 10: 0xff becomes 0xbf.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    const QString hex =
        QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), 16).toHex());
    // The 32 hex digits are split into groups of 8, 4, 4, 4 and 12.
    return hex.left(8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4) +
           QLatin1Char('-') + hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20);
}

FileVault::FileVault(std::shared_ptr<VaultDatabase> database, QString filesFolder, Clock clock,
                     QObject* parent)
    : QObject(parent), _database(std::move(database)), _blobs(std::move(filesFolder)),
      _clock(std::move(clock)) {}

QFuture<std::optional<FilesKey>> FileVault::readerKey() {
    return onUi(_database->getMeta(filesKeyName))
        .then(this, [](const std::optional<QString>& hex) -> std::optional<FilesKey> {
            // An absent or unusable key opens no file; it is never made here.
            if (!hex)
                return std::nullopt;
            // Text that is no valid key gives an empty optional too, so withSealedFile treats it
            // just like an absent key.
            return FilesKey::fromHex(*hex);
        });
}

// Tries the stored key first, then looks for sealed files, and offers a new random key only when
// both are missing. A stored key that cannot be parsed fails the call instead of being replaced,
// since files may already be sealed under it.
QFuture<FilesKey> FileVault::writerKey() {
    const auto parse = [](const QString& hex) {
        const std::optional<FilesKey> key = FilesKey::fromHex(hex);
        if (!key)
            throw AttachmentException(QStringLiteral(
                "Der Schlüssel der verschlüsselten Dateien in der Datenbank ist ungültig."));
        return *key;
    };
    return onUi(_database->getMeta(filesKeyName))
        .then(this,
              [this, parse](const std::optional<QString>& hex) -> QFuture<FilesKey> {
                  if (hex)
                      return readyFuture(parse(*hex));
                  const QString folder = _blobs.folder();
                  // Listing the folder blocks, so it runs on a worker. Another writer may store
                  // the key and seal a file in the meantime, which is why finding files leads to a
                  // second look at the meta table.
                  return onUi(runOnWorker([folder] { return holdsSealedFiles(folder); }))
                      .then(this,
                            [this, parse](bool sealedFilesExist) -> QFuture<FilesKey> {
                                if (sealedFilesExist) {
                                    // Sealed files are written only under a stored key: one
                                    // made meanwhile by an overlapping writer is used; with
                                    // none, the files are not ours to replace the key of.
                                    return onUi(_database->getMeta(filesKeyName))
                                        .then(this, [parse](const std::optional<QString>& hex) {
                                            if (!hex)
                                                throw AttachmentException(
                                                    QStringLiteral("Der Schlüssel der "
                                                                   "verschlüsselten Dateien "
                                                                   "fehlt in der Datenbank. "
                                                                   "Neue Dateien werden "
                                                                   "nicht gespeichert, damit "
                                                                   "die vorhandenen "
                                                                   "lesbar bleiben."));
                                            return parse(*hex);
                                        });
                                }
                                // Whoever asks first stores the key; everyone uses that
                                // one.
                                return onUi(_database->setMetaIfAbsent(filesKeyName,
                                                                       FilesKey::random().toHex()))
                                    .then(this, parse);
                            })
                      .unwrap();
              })
        .unwrap();
}

QFuture<AddResult> FileVault::add(const QString& filePath, const QString& partId) {
    const QString baseName = QFileInfo(filePath).fileName();
    return onUi(runOnWorker([filePath, baseName] {
               // Reads at most addLimit + 1 bytes, so the check below also catches a file that
               // grows during the read. A file of exactly 209,715,200 bytes passes.
               QByteArray bytes = readSource(filePath, addLimit);
               if (bytes.size() > addLimit)
                   throw AttachmentException(QStringLiteral("„%1“ ist zu groß (höchstens %2).")
                                                 .arg(baseName, formatFileSize(addLimit)));
               return bytes;
           }))
        .then(this, [this, baseName,
                     partId](const QByteArray& bytes) { return addBytes(bytes, baseName, partId); })
        .unwrap();
}

// Hashes, looks for a live twin, seals, then inserts the row, each step waiting for the one
// before. If sealing fails there is no row; if the insert fails, the sealed file stays behind
// unnamed until removeOrphanSealedFiles takes it.
QFuture<AddResult> FileVault::addBytes(const QByteArray& bytes, const QString& fileName,
                                       const QString& partId) {
    return onUi(hashOf(bytes))
        .then(this,
              [this, bytes, fileName, partId](const QString& hash) {
                  return onUi(_database->findLiveAttachment(partId, hash))
                      .then(this,
                            [this, bytes, fileName, partId, hash](
                                const std::optional<Attachment>& existing) -> QFuture<AddResult> {
                                // The existing row is returned unchanged, so the file name of this
                                // call is dropped. The lookup includes the part: the same bytes in
                                // another part are sealed again under an id of their own.
                                if (existing)
                                    return readyFuture(AddResult{*existing, true});
                                // The name is stored as given, even with folders in it; exportTo
                                // cuts it down to its last component.
                                const Attachment attachment{newBlobId(), partId,
                                                            AttachmentKind::of(fileName), fileName,
                                                            bytes.size()};
                                // The sealed file is on disk before any row names it.
                                return onUi(storeBlob(attachment.id, bytes))
                                    .then(this,
                                          [this, attachment, hash] {
                                              return onUi(_database->insertAttachment(
                                                              attachment, hash, _clock()))
                                                  .then([attachment] {
                                                      return AddResult{attachment, false};
                                                  });
                                          })
                                    .unwrap();
                            })
                      .unwrap();
              })
        .unwrap();
}

QFuture<void> FileVault::storeBlob(const QString& id, const QByteArray& bytes) {
    QString path;
    // A refused id throws here, and the catch turns that into a failed future, so callers meet
    // this error in the same way as those of the worker.
    try {
        path = _blobs.file(id); // an id the store refuses never makes a key
    } catch (...) {
        return failedFuture<void>(std::current_exception());
    }
    return onUi(writerKey())
        .then(this,
              [this, id, bytes, path](const FilesKey& key) {
                  // The worker gets its own copies of the store, the bytes and the key and does
                  // not touch the vault object. The id is passed to the sealing as well as to the
                  // path; opening has to pass the same id.
                  return runOnWorker([blobs = _blobs, id, bytes, path, key] {
                      blobs.writeWith(id, [&](int fd) { sealToFile(fd, path, bytes, key, id); });
                  });
              })
        .unwrap();
}

QFuture<QSet<QString>> FileVault::storeFiles(const QList<StoreItem>& items) {
    // Returns before writerKey, so an empty batch never creates a key.
    if (items.isEmpty())
        return readyFuture(QSet<QString>());
    try {
        // All ids are checked before anything else: one refused id fails the whole batch with no
        // file written and no key made.
        for (const StoreItem& item : items)
            checkBlobId(item.id);
    } catch (...) {
        return failedFuture<QSet<QString>>(std::current_exception());
    }
    return onUi(writerKey())
        .then(this,
              [this, items](const FilesKey& key) {
                  return runOnWorker([blobs = _blobs, items, key] {
                      durable::makeFolder(blobs.folder());
                      QSet<QString> stored;
                      for (const StoreItem& item : items) {
                          QByteArray bytes;
                          try {
                              // The limit of -1 means none; addLimit binds only add(), so a source
                              // here is loaded whole whatever its size.
                              bytes = readSource(item.path, -1);
                          } catch (const FileSystemException&) {
                              continue; // unreadable source: left out
                          }
                          // Changed since the caller hashed it: left out.
                          if (Sha256::hex(bytes) != item.hash)
                              continue;
                          const QString path = blobs.file(item.id);
                          // The bytes sealed are the very ones just hashed, not a second read. An
                          // error here lies outside the try above and fails the whole call, while
                          // files stored earlier in the loop stay on disk.
                          blobs.writeWith(
                              item.id, [&](int fd) { sealToFile(fd, path, bytes, key, item.id); });
                          stored.insert(item.id);
                      }
                      return stored;
                  });
              })
        .unwrap();
}

VaultSealer::VaultSealer(LocalBlobStore blobs, const FilesKey& key)
    : _blobs(std::move(blobs)), _key(std::make_shared<const FilesKey>(key)) {}

// Uses new because the constructor of Draft is private: VaultSealer is its friend,
// std::make_unique is not.
std::unique_ptr<VaultSealer::Draft> VaultSealer::begin(const QString& id) const {
    return std::unique_ptr<Draft>(
        new Draft(_blobs.file(id) + QStringLiteral(".partial"), *_key, id));
}

// The descriptor is opened from _partial, which is safe to use here because it is declared, and so
// initialised, before _file.
VaultSealer::Draft::Draft(const QString& partial, const FilesKey& key, const QString& id)
    : _partial(partial), _file(durable::openPartial(_partial, 0600)) {
    // The destructor does not run for an object whose constructor throws, so the partial file has
    // to be removed here.
    try {
        _writer = std::make_unique<SealWriter>(_file.get(), _partial, key, id);
    } catch (...) {
        ::unlink(QFile::encodeName(_partial).constData());
        throw;
    }
}

// Also covers a finish() that failed halfway, since the flag is set only at its very end.
VaultSealer::Draft::~Draft() {
    if (!_finished)
        ::unlink(QFile::encodeName(_partial).constData());
}

void VaultSealer::Draft::add(QByteArrayView plain) {
    _writer->add(plain);
}

// The order matters: the writer puts out its last bytes, these are flushed to disk, and the close
// reports late write errors. Only then does the draft count as finished, and it keeps its partial
// name until keepSealed renames it.
void VaultSealer::Draft::finish() {
    _writer->finish();
    durable::syncFile(_file.get(), _partial);
    _file.close(_partial);
    _finished = true;
}

QFuture<VaultSealer> FileVault::sealer() {
    return onUi(writerKey())
        .then(this,
              [blobs = _blobs](const FilesKey& key) {
                  return runOnWorker([blobs, key] {
                      // The folder must exist before begin(), which opens partial files directly
                      // in it.
                      durable::makeFolder(blobs.folder());
                      return VaultSealer(blobs, key);
                  });
              })
        .unwrap();
}

QFuture<QSet<QString>> FileVault::keepSealed(const QList<SealedDraft>& keep,
                                             const QStringList& drop) {
    if (keep.isEmpty() && drop.isEmpty())
        return readyFuture(QSet<QString>());
    try {
        // Ids of both lists are checked before the first rename or removal, so a refused one
        // changes nothing on disk.
        for (const SealedDraft& draft : keep)
            checkBlobId(draft.id);
        for (const QString& id : drop)
            checkBlobId(id);
    } catch (...) {
        return failedFuture<QSet<QString>>(std::current_exception());
    }
    return runOnWorker([blobs = _blobs, keep, drop] {
        QSet<QString> kept;
        std::exception_ptr error;
        // After the first failed rename no further draft is put in place. With drafts A, B and C,
        // where B fails, A keeps its new name, the partials of B and C are removed, and the call
        // fails without reporting A.
        for (const SealedDraft& draft : keep) {
            const QByteArray path = QFile::encodeName(blobs.file(draft.id));
            const QByteArray partial = path + QByteArrayLiteral(".partial");
            if (!error && draft.sourceUnchanged()) {
                // Both names lie in the same folder, so the rename swaps the finished file in as
                // one step and replaces an older file of that id.
                if (::rename(partial.constData(), path.constData()) == 0) {
                    kept.insert(draft.id);
                    continue;
                }
                error = std::make_exception_ptr(FileSystemException(blobs.file(draft.id), errno));
            }
            ::unlink(partial.constData());
        }
        for (const QString& id : drop)
            ::unlink(QFile::encodeName(blobs.file(id) + QStringLiteral(".partial")).constData());
        // The new names survive a power loss before any row names them.
        if (!kept.isEmpty() && !error) {
            try {
                // One sync after the loop covers all its renames; the content itself was already
                // flushed by Draft::finish.
                durable::syncFolder(blobs.folder());
            } catch (...) {
                error = std::current_exception();
            }
        }
        if (error)
            std::rethrow_exception(error);
        return kept;
    });
}

QFuture<QString> FileVault::hashOf(const QByteArray& bytes) {
    return runOnWorker([bytes] { return Sha256::hex(bytes); });
}

// Resolves the path, fetches the reader's key, then runs open inside a try on a worker. Errors of
// the sealed file become messages for the user there, so callers need only supply the opening
// itself.
template <typename T>
QFuture<T>
FileVault::withSealedFile(const QString& id, const QString& fileName,
                          std::function<T(const QString& path, const FilesKey& key)> open) {
    QString path;
    try {
        path = _blobs.file(id);
    } catch (...) {
        return failedFuture<T>(std::current_exception());
    }
    return onUi(readerKey())
        .then(this,
              [path, fileName, open](const std::optional<FilesKey>& key) {
                  return runOnWorker([path, fileName, open, key] {
                      try {
                          if (!key) {
                              // Without a key nothing opens; a file that is there is
                              // reported as damaged, one that is not as missing.
                              if (!QFileInfo::exists(path))
                                  throw FileSystemException(path, ENOENT);
                              // Caught just below and turned into the message for a damaged file.
                              throw SealedFileError();
                          }
                          return open(path, *key);
                      } catch (const SealedFileError&) {
                          throw AttachmentException(damagedMessage(fileName));
                      } catch (const FileSystemException& error) {
                          // The path is compared because open may touch other files: an ENOENT
                          // from the copy that exportTo writes must not be reported as a missing
                          // sealed file, and passes on unchanged.
                          if (error.errorCode() == ENOENT && error.path() == path)
                              throw AttachmentException(missingMessage(fileName));
                          throw;
                      }
                  });
              })
        .unwrap();
}

QFuture<QByteArray> FileVault::readBlob(const QString& id, const QString& fileName) {
    return withSealedFile<QByteArray>(id, fileName, [id](const QString& path, const FilesKey& key) {
        return openFile(path, key, id);
    });
}

QFuture<QByteArray> FileVault::read(const Attachment& attachment) {
    return readBlob(attachment.id, attachment.fileName);
}

QFuture<QString> FileVault::exportBlob(const QString& id, const QString& fileName,
                                       const QString& folder) {
    return exportTo(id, fileName, folder, false);
}

QFuture<QString> FileVault::exportForViewing(const Attachment& attachment, const QString& folder) {
    return exportTo(attachment.id, attachment.fileName, folder, true);
}

// Checks the name before anything is opened, since it becomes a path component: "a/.." is cut to
// ".." and refused, which keeps the copy inside its own folder.
QFuture<QString> FileVault::exportTo(const QString& id, const QString& fileName,
                                     const QString& folder, bool viewFolder) {
    const QString baseName = baseNameOf(fileName);
    if (!usableFileName(baseName)) {
        return failedFuture<QString>(std::make_exception_ptr(AttachmentException(
            QStringLiteral("„%1“ ist kein zulässiger Dateiname.").arg(fileName))));
    }
    // Streams the plaintext into the partial file of the copy, one piece at a time; a file that
    // does not authenticate leaves no copy behind.
    return withSealedFile<QString>(
        id, fileName, [id, baseName, folder, viewFolder](const QString& path, const FilesKey& key) {
            if (viewFolder)
                ensureViewFolder(folder);
            // Checked before the target folder is made, so a missing sealed file leaves no empty
            // folder behind.
            if (!QFileInfo::exists(path))
                throw FileSystemException(path, ENOENT);
            // A folder for each id keeps equal names apart: two attachments called "plan.pdf" do
            // not overwrite each other's copy.
            const QString target = folder + QLatin1Char('/') + id;
            // Remembered before makeFolder, so that a failure removes only a folder this call
            // made.
            const bool targetExisted = QFileInfo(target).isDir();
            durable::makeFolder(target);
            const QString copy = target + QLatin1Char('/') + baseName;
            try {
                // A decrypted copy is for this user only and never executable.
                durable::writeFile(
                    copy, [&](int fd) { openFileTo(path, key, id, fd, copy); }, 0600);
            } catch (...) {
                if (!targetExisted)
                    QDir().rmdir(target); // only when still empty
                throw;
            }
            return copy;
        });
}

QFuture<void> FileVault::remove(const QString& id) {
    // The clock is read once, so the two times passed for the row are equal. The row itself stays,
    // and with it the sealed file's protection from the orphan cleanup.
    const QDateTime now = _clock();
    return _database->setAttachmentDeleted(id, now, now);
}

QFuture<void> FileVault::restore(const QString& id) {
    // An empty first time clears the deletion mark, while the second still records the moment of
    // the change.
    return _database->setAttachmentDeleted(id, std::nullopt, _clock());
}

std::shared_ptr<AttachmentFeed> FileVault::watchAll() {
    return _database->watchAttachments();
}

QFuture<void> FileVault::cleanViewFolder(const QString& folder) {
    // Needs the full qualification: inside the class the plain name would find this static method
    // and not the function of the namespace.
    return runOnWorker([folder] { ::tervix::cleanViewFolder(folder); });
}

const Provider<QString>
    filesDirectoryProvider(QStringLiteral("filesDirectoryProvider"), [](Ref& ref) {
        const QString& database = ref.watch(databaseFileProvider);
        // A database at "/x/app.db" gives "/x/dateien", so moving the database file also moves the
        // place where the sealed files are looked for.
        return QFileInfo(database).absolutePath() + QStringLiteral("/dateien");
    });

const Provider<QString> viewFolderProvider(QStringLiteral("viewFolderProvider"), [](Ref& ref) {
    return viewFolderFor(ref.watch(productInfoProvider));
});

const Provider<std::shared_ptr<VaultDatabase>> vaultDatabaseProvider(
    QStringLiteral("vaultDatabaseProvider"), [](Ref& ref) -> std::shared_ptr<VaultDatabase> {
        return std::make_shared<AppVaultDatabase>(ref.watch(databaseProvider));
    });

const Provider<std::shared_ptr<FileVault>>
    fileVaultProvider(QStringLiteral("fileVaultProvider"), [](Ref& ref) {
        return std::make_shared<FileVault>(ref.watch(vaultDatabaseProvider),
                                           ref.watch(filesDirectoryProvider),
                                           ref.watch(clockProvider));
    });

const Provider<std::shared_ptr<AttachmentFeed>>
    attachmentsProvider(QStringLiteral("attachmentsProvider"),
                        [](Ref& ref) { return ref.watch(fileVaultProvider)->watchAll(); });

} // namespace tervix
