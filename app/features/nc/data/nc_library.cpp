#include "features/nc/data/nc_library.h"

#include "core/object_continuation.h"
#include "core/uuid_v7.h"
#include "features/attachments/data/sealed_file.h"
#include "features/attachments/data/worker.h"
#include "features/nc/data/nc_file_error.h"
#include "features/nc/data/nc_folder_reader.h"
#include "features/nc/domain/nc_files.h"
#include "features/nc/domain/nc_matcher.h"

#include <QPromise>
#include <QThread>
#include <QTimeZone>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tervix {

namespace {

// Runs next(result) on the context's thread; a failure of the future or of next fails the run.
template <typename T, typename Fail, typename Next>
void after(QFuture<T> future, QObject* context, Fail fail, Next next) {
    onUi(future).then(context, [fail, next](QFuture<T> done) mutable {
        try {
            if constexpr (std::is_void_v<T>) {
                done.waitForFinished();
                next();
            } else {
                next(done.result());
            }
        } catch (...) {
            fail(std::current_exception());
        }
    });
}

template <typename T> QFuture<T> ready(T value) {
    return QtFuture::makeReadyFuture(std::move(value));
}

QFuture<void> readyVoid() {
    return QtFuture::makeReadyFuture();
}

// A file's time as a local time, which the database stores with its offset. A local offset with
// a seconds part (local mean time, before 1893 here) cannot be stored so; that time stays UTC.
QDateTime millisToTime(qint64 millis) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(millis, Qt::LocalTime);
    if (local.offsetFromUtc() % 60 != 0)
        return QDateTime::fromMSecsSinceEpoch(millis, Qt::UTC);
    return local;
}

// Bytes held in memory at once by the parallel sealing (each worker holds one whole file).
constexpr qint64 storeMemoryBudget = 512LL * 1024 * 1024;

class Fd {
public:
    explicit Fd(int fd = -1) : _fd(fd) {}
    ~Fd() {
        if (_fd >= 0)
            ::close(_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return _fd; }
    void close(const QString& path) {
        const int fd = _fd;
        _fd = -1;
        if (::close(fd) != 0)
            throw NcFileError(path, QStringLiteral("lässt sich nicht schreiben"), errno);
    }

private:
    int _fd;
};

// The content in the folder at the key now, as restore sees it.
struct PresentFile {
    bool exists = false;
    QString hash;
    qint64 size = 0;
    qint64 modifiedMs = 0;
    mode_t mode = 0644;
};

PresentFile readPresentFile(const QString& folder, const QStringList& segments,
                            const QString& shownPath) {
    Fd root(openNcFolder(folder));
    if (root.get() < 0)
        throw NcFileError(folder, QStringLiteral("ist nicht erreichbar"), errno);
    Fd parent(openNcParent(root.get(), segments, false));
    if (parent.get() < 0) {
        if (errno == ENOENT)
            return {};
        throw NcFileError(shownPath, QStringLiteral("lässt sich nicht erreichen"), errno);
    }
    const QByteArray name = segments.last().toUtf8();
    Fd fd(::openat(parent.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return {};
        throw NcFileError(shownPath, QStringLiteral("lässt sich nicht lesen"), errno);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        throw NcFileError(shownPath, QStringLiteral("lässt sich nicht lesen"), errno);
    if (!S_ISREG(info.st_mode))
        throw NcFileError(QStringLiteral("„%1“ ist keine gewöhnliche Datei und wird nicht ersetzt.")
                              .arg(shownPath));
    if (info.st_size > ncMaxFileSize)
        throw NcFileError(QStringLiteral("„%1“ ist größer als 200 MB; ihr Inhalt lässt sich nicht "
                                         "sichern, deshalb wird sie nicht ersetzt.")
                              .arg(shownPath));
    PresentFile present;
    present.exists = true;
    present.mode = info.st_mode & 07777;
    Sha256 sha;
    QByteArray piece(128 * 1024, Qt::Uninitialized);
    qint64 total = 0;
    while (true) {
        const ssize_t got = ::read(fd.get(), piece.data(), std::size_t(piece.size()));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw NcFileError(shownPath, QStringLiteral("lässt sich nicht lesen"), errno);
        }
        if (got == 0)
            break;
        total += got;
        if (total > ncMaxFileSize)
            throw NcFileError(
                QStringLiteral("„%1“ ändert sich gerade. Bitte noch einmal versuchen.")
                    .arg(shownPath));
        sha.update(QByteArrayView(piece.constData(), got));
    }
    present.hash = sha.finishHex();
    present.size = total;
    present.modifiedMs = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
    return present;
}

// Writes the bytes to "<name>.wiederherstellung" beside the target, syncs it and renames it over
// the target in one step, then syncs the folder. On a failure the temporary file is removed and
// the target is untouched.
void writeBack(const QString& folder, const QStringList& segments, const QByteArray& bytes,
               mode_t mode, const QString& shownPath) {
    Fd root(openNcFolder(folder));
    if (root.get() < 0)
        throw NcFileError(folder, QStringLiteral("ist nicht erreichbar"), errno);
    Fd parent(openNcParent(root.get(), segments, true));
    if (parent.get() < 0)
        throw NcFileError(shownPath, QStringLiteral("lässt sich nicht anlegen"), errno);
    const QByteArray name = segments.last().toUtf8();
    const QByteArray temporary = name + QByteArrayLiteral(".wiederherstellung");
    Fd fd(::openat(parent.get(), temporary.constData(),
                   O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        throw NcFileError(shownPath, QStringLiteral("lässt sich nicht schreiben"), errno);
    try {
        const char* data = bytes.constData();
        qsizetype left = bytes.size();
        while (left > 0) {
            const ssize_t written = ::write(fd.get(), data, std::size_t(left));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                throw NcFileError(shownPath, QStringLiteral("lässt sich nicht schreiben"), errno);
            }
            data += written;
            left -= written;
        }
        if (::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0)
            throw NcFileError(shownPath, QStringLiteral("lässt sich nicht schreiben"), errno);
        fd.close(shownPath);
        if (::renameat(parent.get(), temporary.constData(), parent.get(), name.constData()) != 0)
            throw NcFileError(shownPath, QStringLiteral("lässt sich nicht ersetzen"), errno);
    } catch (...) {
        ::unlinkat(parent.get(), temporary.constData(), 0);
        throw;
    }
    if (::fsync(parent.get()) != 0)
        throw NcFileError(shownPath, QStringLiteral("lässt sich nicht schreiben"), errno);
}

} // namespace

// A changed file on its way to hashing, and whether its content is sealed in the same read.
struct NcPlannedFile {
    NcFoundFile file;
    bool sealAhead = false;
};

// What hashing found of one file: nothing when it could not be read unchanged; with draftId, its
// content lies sealed in the vault's draft of that id.
struct NcHashed {
    std::optional<NcFileHash> hash;
    NcFileStamp stamp;
    QString draftId;
    std::exception_ptr error;
};

// What one changed key of a batch leads to, decided before the batch's files are stored.
struct NcLibrary::Action {
    enum Kind { newProgram, move, touch, newVersion, setCurrent };
    Kind kind;
    QString programId;
    QString versionId;
    QString key;
    std::optional<QString> partId;
    QString hash;
    NcFoundFile file;
};

QString ncTimestampText(const QDateTime& time) {
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

std::optional<QDateTime> parseNcTimestamp(const QString& text) {
    const QDateTime parsed = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed.toLocalTime();
}

struct NcLibrary::ScanRun {
    QString folder;
    QPromise<NcScanResult> promise;
    QHash<QString, NcFoundFile> found;
    QList<NcProgramRecord> rows;
    QHash<QString, int> rowByPath;
    QHash<QString, QString> currentHash;
    QList<MatchablePart> parts;
    QStringList changed;
    // Rows that are missing or whose path was not found, in row order; a move takes one over.
    std::vector<bool> unclaimed;
    QHash<QString, QList<int>> unclaimedByHash;
    // Per changed key: its content is sealed while it is hashed (it is most likely new).
    std::vector<bool> sealAhead;
    std::optional<VaultSealer> sealer;
    qsizetype next = 0;
    // Hashing of the batches after the one at next, in order; the first starts at next.
    std::deque<QFuture<QList<NcHashed>>> hashing;
    qsizetype hashedUpTo = 0;
    // Drafts of the batch at hand that are neither kept nor dropped yet.
    QStringList openDrafts;

    QList<NcPlannedFile> batchFiles(qsizetype from) const {
        QList<NcPlannedFile> files;
        const qsizetype to = std::min(from + batchSize, changed.size());
        for (qsizetype i = from; i < to; ++i)
            files.append({found.value(changed.at(i)), sealAhead[std::size_t(i)]});
        return files;
    }

    // The changed keys (sorted) and the unclaimed programs, from the listing and the rows.
    void plan() {
        for (int i = 0; i < rows.size(); ++i)
            rowByPath.insert(rows.at(i).path, i);
        for (const NcFoundFile& file : std::as_const(found)) {
            const auto row = rowByPath.constFind(file.key);
            if (row != rowByPath.cend()) {
                const NcProgramRecord& r = rows.at(*row);
                // The stored time reads back to the millisecond, so an unchanged file is skipped.
                if (!r.missing && r.fileSize == file.size &&
                    r.fileModifiedAt.toMSecsSinceEpoch() == file.modifiedMs)
                    continue;
            }
            changed.append(file.key);
        }
        std::sort(changed.begin(), changed.end());
        unclaimed.assign(std::size_t(rows.size()), false);
        QSet<qint64> unclaimedSizes;
        for (int i = 0; i < rows.size(); ++i) {
            const NcProgramRecord& r = rows.at(i);
            unclaimed[std::size_t(i)] = r.missing || !found.contains(r.path);
            if (unclaimed[std::size_t(i)])
                unclaimedSizes.insert(r.fileSize);
        }
        // A content is sealed while it is hashed when it will most likely be stored: a file of a
        // size no unclaimed program has (so no move), or of a known program whose size changed
        // (so not merely touched). The others are hashed first, and read again only when stored.
        sealAhead.assign(std::size_t(changed.size()), false);
        for (qsizetype i = 0; i < changed.size(); ++i) {
            const NcFoundFile& file = found[changed.at(i)];
            const auto row = rowByPath.constFind(file.key);
            sealAhead[std::size_t(i)] = row == rowByPath.cend()
                                            ? !unclaimedSizes.contains(file.size)
                                            : rows.at(*row).fileSize != file.size;
        }
    }
    bool sealsAhead() const {
        return std::find(sealAhead.begin(), sealAhead.end(), true) != sealAhead.end();
    }
    // The unclaimed programs by the content of their current version, once currentHash is read.
    void indexUnclaimed() {
        for (int i = 0; i < rows.size(); ++i) {
            if (!unclaimed[std::size_t(i)])
                continue;
            const auto hash = currentHash.constFind(rows.at(i).id);
            if (hash != currentHash.cend())
                unclaimedByHash[*hash].append(i);
        }
    }

    // Takes over the first unclaimed program with this content; -1 when there is none.
    int claim(const QString& hash) {
        const auto candidates = unclaimedByHash.constFind(hash);
        if (candidates == unclaimedByHash.cend())
            return -1;
        for (int index : *candidates) {
            if (unclaimed[std::size_t(index)]) {
                unclaimed[std::size_t(index)] = false;
                return index;
            }
        }
        return -1;
    }
};

// One batch of changed files on its way from hashing to the database.
struct NcLibrary::Batch {
    QList<NcFoundFile> files;
    QList<NcHashed> hashes;
    QList<int> queryOf; // index into the version lookups, or -1
    QList<Action> actions;
    QList<std::pair<QString, QString>> automatic;
    QList<StoreItem> items;
    QList<qint64> sizes;
    // Contents sealed while hashed: kept when a new program or version takes them, else dropped.
    QList<SealedDraft> drafts;
    QStringList dropped;
};

NcLibrary::NcLibrary(std::shared_ptr<NcStore> store, std::shared_ptr<FileVault> vault, Clock clock,
                     QObject* parent)
    : QObject(parent), _store(std::move(store)), _vault(std::move(vault)),
      _clock(std::move(clock)) {}

QFuture<NcScanResult> NcLibrary::scan(const QString& folder) {
    auto run = std::make_shared<ScanRun>();
    run->folder = folder;
    run->promise.start();
    QFuture<NcScanResult> result = run->promise.future();
    const auto fail = failer(run);
    // The listing runs on a worker while the rows are read, before anything is written. The
    // current hashes and the parts matter only to changed files: a scan that finds none (the
    // periodic rescan of a quiet folder) does not read them.
    QFuture<QList<NcProgramRecord>> rows = _store->livePrograms();
    after(runOnWorker([folder] { return listNcProgramFiles(folder); }), this, fail,
          [this, run, fail, rows](QHash<QString, NcFoundFile> found) {
              run->found = std::move(found);
              after(rows, this, fail, [this, run, fail](QList<NcProgramRecord> rows) {
                  run->rows = std::move(rows);
                  run->plan();
                  if (run->changed.isEmpty()) {
                      runBatch(run);
                      return;
                  }
                  after(_store->currentHashes(), this, fail, [this, run, fail](auto hashes) {
                      run->currentHash = std::move(hashes);
                      run->indexUnclaimed();
                      after(_store->matchableParts(), this, fail, [this, run, fail](auto parts) {
                          run->parts = std::move(parts);
                          if (!run->sealsAhead()) {
                              runBatch(run);
                              return;
                          }
                          after(_vault->sealer(), this, fail, [this, run](VaultSealer sealer) {
                              run->sealer = std::move(sealer);
                              runBatch(run);
                          });
                      });
                  });
              });
          });
    return result;
}

// Hashes the files of one batch side by side on the worker pool, never on this thread; a file
// planned so is sealed into a draft of the vault in the same read.
static QFuture<QList<NcHashed>> hashBatch(const QString& folder, const QList<NcPlannedFile>& files,
                                          const std::optional<VaultSealer>& sealer,
                                          QObject* context) {
    return onUi(QtConcurrent::mapped(files,
                                     [folder, sealer](const NcPlannedFile& planned) {
                                         NcHashed out;
                                         try {
                                             if (!planned.sealAhead || !sealer) {
                                                 out.hash =
                                                     hashNcFile(folder, planned.file, &out.stamp);
                                                 return out;
                                             }
                                             const QString id = newUuidV7();
                                             const auto draft = sealer->begin(id);
                                             out.hash = hashNcFile(folder, planned.file, &out.stamp,
                                                                   [&draft](QByteArrayView bytes) {
                                                                       draft->add(bytes);
                                                                   });
                                             if (out.hash) {
                                                 draft->finish();
                                                 out.draftId = id;
                                             }
                                         } catch (...) {
                                             // The draft is gone already; the batch fails with
                                             // this.
                                             out.hash.reset();
                                             out.draftId.clear();
                                             out.error = std::current_exception();
                                         }
                                         return out;
                                     }))
        .then(context, [](QFuture<NcHashed> done) { return done.results(); });
}

static QStringList draftsOf(const QList<NcHashed>& hashes) {
    QStringList ids;
    for (const NcHashed& hashed : hashes) {
        if (!hashed.draftId.isEmpty())
            ids.append(hashed.draftId);
    }
    return ids;
}

// Keeps the hashing of the next two batches under way, so the workers never wait for a batch to
// be decided and written.
void NcLibrary::hashAhead(ScanRun& run) {
    while (run.hashing.size() < 2 && run.hashedUpTo < run.changed.size()) {
        run.hashing.push_back(
            hashBatch(run.folder, run.batchFiles(run.hashedUpTo), run.sealer, this));
        run.hashedUpTo += batchSize;
    }
}

std::function<void(std::exception_ptr)> NcLibrary::failer(const std::shared_ptr<ScanRun>& run) {
    return [this, run](std::exception_ptr error) {
        // No sealed draft of a failed scan stays behind.
        if (!run->openDrafts.isEmpty())
            _vault->keepSealed({}, run->openDrafts);
        run->openDrafts.clear();
        std::shared_ptr<FileVault> vault = _vault;
        for (QFuture<QList<NcHashed>>& pending : run->hashing) {
            onUi(pending).then(this, [vault](const QList<NcHashed>& hashes) {
                const QStringList drafts = draftsOf(hashes);
                if (!drafts.isEmpty())
                    vault->keepSealed({}, drafts);
            });
        }
        run->hashing.clear();
        run->promise.setException(error);
        run->promise.finish();
    };
}

void NcLibrary::runBatch(std::shared_ptr<ScanRun> run) {
    if (run->next >= run->changed.size()) {
        finishScan(run);
        return;
    }
    auto batch = std::make_shared<Batch>();
    for (const NcPlannedFile& planned : run->batchFiles(run->next))
        batch->files.append(planned.file);
    run->next += batch->files.size();
    // The files of the next batches are hashed while this one is decided, stored and written;
    // their decisions still wait for this batch's transaction.
    hashAhead(*run);
    QFuture<QList<NcHashed>> hashing = run->hashing.front();
    run->hashing.pop_front();
    const auto fail = failer(run);
    after(hashing, this, fail, [this, run, batch, fail](QList<NcHashed> hashes) {
        batch->hashes = std::move(hashes);
        run->openDrafts = draftsOf(batch->hashes);
        for (const NcHashed& hashed : std::as_const(batch->hashes)) {
            if (hashed.error)
                std::rethrow_exception(hashed.error);
        }
        hashAhead(*run);
        // Files of known programs whose content is not the current one: look for a version.
        QList<NcVersionQuery> queries;
        batch->queryOf = QList<int>(batch->files.size(), -1);
        for (int i = 0; i < batch->files.size(); ++i) {
            const auto row = run->rowByPath.constFind(batch->files.at(i).key);
            if (!batch->hashes.at(i).hash || row == run->rowByPath.cend())
                continue;
            const NcProgramRecord& record = run->rows.at(*row);
            if (run->currentHash.value(record.id) == batch->hashes.at(i).hash->hash)
                continue;
            batch->queryOf[i] = int(queries.size());
            queries.append({record.id, batch->hashes.at(i).hash->hash});
        }
        after(queries.isEmpty() ? ready(QHash<int, QString>()) : _store->findVersions(queries),
              this, fail, [this, run, batch](QHash<int, QString> versions) {
                  decideBatch(*run, *batch, versions);
                  storeBatch(run, batch);
              });
    });
}

void NcLibrary::decideBatch(ScanRun& run, Batch& batch, const QHash<int, QString>& versions) {
    const QString folder = run.folder;
    // The content to store under a new version id: the draft sealed while hashing, which is kept
    // only when the file is still the one read; else the vault reads the file again.
    const auto store = [&batch, &folder](const NcFoundFile& file, const NcHashed& hashed) {
        if (!hashed.draftId.isEmpty()) {
            batch.drafts.append({hashed.draftId, [folder, file, stamp = hashed.stamp] {
                                     return ncFileUnchanged(folder, file, stamp);
                                 }});
            return hashed.draftId;
        }
        const QString versionId = newUuidV7();
        batch.items.append({hashed.hash->hash, versionId, file.path});
        batch.sizes.append(file.size);
        return versionId;
    };
    for (int i = 0; i < batch.files.size(); ++i) {
        const NcHashed& hashed = batch.hashes.at(i);
        if (!hashed.hash)
            continue; // unreadable now: left alone for this scan
        const NcFoundFile& file = batch.files.at(i);
        const NcFileHash& hash = *hashed.hash;
        const auto row = run.rowByPath.constFind(file.key);
        if (row == run.rowByPath.cend()) {
            const int claimed = run.claim(hash.hash);
            if (claimed >= 0) {
                if (!hashed.draftId.isEmpty())
                    batch.dropped.append(hashed.draftId);
                batch.actions.append(
                    {Action::move, run.rows.at(claimed).id, {}, file.key, {}, hash.hash, file});
                continue;
            }
            const QString versionId = store(file, hashed);
            batch.actions.append({Action::newProgram, newUuidV7(), versionId, file.key,
                                  matchPart(hash.head, run.parts, file.key), hash.hash, file});
            continue;
        }
        const NcProgramRecord& record = run.rows.at(*row);
        if (batch.queryOf.at(i) < 0) {
            if (!hashed.draftId.isEmpty())
                batch.dropped.append(hashed.draftId);
            batch.actions.append({Action::touch, record.id, {}, file.key, {}, hash.hash, file});
            continue;
        }
        const auto existing = versions.constFind(batch.queryOf.at(i));
        if (existing == versions.cend()) {
            const QString versionId = store(file, hashed);
            batch.actions.append(
                {Action::newVersion, record.id, versionId, file.key, {}, hash.hash, file});
        } else {
            if (!hashed.draftId.isEmpty())
                batch.dropped.append(hashed.draftId);
            batch.actions.append(
                {Action::setCurrent, record.id, *existing, file.key, {}, hash.hash, file});
        }
        if (!record.partId && !record.assignedManually) {
            if (auto part = matchPart(hash.head, run.parts, file.key))
                batch.automatic.append({record.id, *part});
        }
    }
}

void NcLibrary::storeBatch(std::shared_ptr<ScanRun> run, std::shared_ptr<Batch> batch) {
    const auto fail = failer(run);
    QFuture<void> assigning =
        batch->automatic.isEmpty() ? readyVoid() : _store->setAutomaticParts(batch->automatic);
    after(assigning, this, fail, [this, run, batch, fail] {
        after(_vault->keepSealed(batch->drafts, batch->dropped), this, fail,
              [this, run, batch, fail](QSet<QString> kept) {
                  run->openDrafts.clear();
                  after(storeFiles(batch->items, batch->sizes), this, fail,
                        [this, run, batch, fail, kept](QSet<QString> stored) {
                            stored.unite(kept);
                            const QList<NcWrite> writes =
                                writesOf(batch->actions, stored, _clock());
                            after(writes.isEmpty() ? readyVoid() : _store->write(writes), this,
                                  fail, [this, run] { runBatch(run); });
                        });
              });
    });
}

// The writes of a batch once its files are stored: a new program or version whose content the
// vault did not store is left out, so no row names content that is not there.
QList<NcWrite> NcLibrary::writesOf(const QList<Action>& actions, const QSet<QString>& stored,
                                   const QDateTime& now) {
    QList<NcWrite> writes;
    for (const Action& a : actions) {
        const QDateTime modified = millisToTime(a.file.modifiedMs);
        switch (a.kind) {
        case Action::newProgram:
            if (!stored.contains(a.versionId))
                break;
            writes.append(
                NcProgramInsert{a.programId, a.key, a.partId, a.file.size, modified, now});
            writes.append(
                NcVersionInsert{a.versionId, a.programId, a.hash, a.file.size, modified, now});
            writes.append(NcProgramUpdate{a.programId, std::nullopt, a.versionId, a.file.size,
                                          modified, now});
            break;
        case Action::newVersion:
            if (!stored.contains(a.versionId))
                break;
            writes.append(
                NcVersionInsert{a.versionId, a.programId, a.hash, a.file.size, modified, now});
            writes.append(NcProgramUpdate{a.programId, std::nullopt, a.versionId, a.file.size,
                                          modified, now});
            break;
        case Action::move:
            writes.append(
                NcProgramUpdate{a.programId, a.key, std::nullopt, a.file.size, modified, now});
            break;
        case Action::touch:
            writes.append(NcProgramUpdate{a.programId, std::nullopt, std::nullopt, a.file.size,
                                          modified, now});
            break;
        case Action::setCurrent:
            writes.append(NcProgramUpdate{a.programId, std::nullopt, a.versionId, a.file.size,
                                          modified, now});
            break;
        }
    }
    return writes;
}

void NcLibrary::finishScan(std::shared_ptr<ScanRun> run) {
    const auto fail = failer(run);
    QStringList missing;
    for (int i = 0; i < run->rows.size(); ++i) {
        const NcProgramRecord& r = run->rows.at(i);
        if (!r.missing && !run->found.contains(r.path) && run->unclaimed[std::size_t(i)])
            missing.append(r.id);
    }
    const QDateTime now = _clock();
    after(missing.isEmpty() ? readyVoid() : _store->markMissing(missing, now), this, fail,
          [this, run, fail] {
              after(_store->setMeta(lastScanKey, ncTimestampText(_clock())), this, fail, [run] {
                  run->promise.addResult(NcScanResult{});
                  run->promise.finish();
              });
          });
}

QFuture<QSet<QString>> NcLibrary::storeFiles(const QList<StoreItem>& items,
                                             const QList<qint64>& sizes) {
    if (items.isEmpty())
        return ready(QSet<QString>());
    // Several workers seal at once; each holds one whole file in memory, so the number of
    // workers is bounded by the largest files.
    std::vector<int> order(std::size_t(items.size()));
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    std::stable_sort(order.begin(), order.end(),
                     [&sizes](int a, int b) { return sizes.at(a) > sizes.at(b); });
    const int cores = qMax(1, QThread::idealThreadCount());
    int chunks = 0;
    qint64 held = 0;
    while (chunks < cores && chunks < int(order.size())) {
        held += sizes.at(order[std::size_t(chunks)]);
        if (chunks > 0 && held > storeMemoryBudget)
            break;
        ++chunks;
    }
    std::vector<QList<StoreItem>> groups(static_cast<std::size_t>(chunks));
    std::vector<qint64> load(static_cast<std::size_t>(chunks), 0);
    for (int index : order) {
        const auto least = std::min_element(load.begin(), load.end()) - load.begin();
        groups[std::size_t(least)].append(items.at(index));
        load[std::size_t(least)] += sizes.at(index) + 4096;
    }
    QList<QFuture<QSet<QString>>> parts;
    for (const QList<StoreItem>& group : groups)
        parts.append(_vault->storeFiles(group));
    return onUi(QtFuture::whenAll(parts.begin(), parts.end()))
        .then(this, [](const QList<QFuture<QSet<QString>>>& done) {
            QSet<QString> stored;
            for (const QFuture<QSet<QString>>& part : done)
                stored.unite(part.result());
            return stored;
        });
}

std::shared_ptr<NcProgramFeed> NcLibrary::watchPrograms() {
    return _store->watchPrograms();
}

QFuture<void> NcLibrary::assign(const QString& programId, const std::optional<QString>& partId) {
    return _store->assign(programId, partId, _clock());
}

QFuture<void> NcLibrary::restoreVersion(const NcProgram& program, const NcVersion& version,
                                        const QString& folder) {
    const std::optional<QStringList> segments = ncKeySegments(program.path);
    if (!segments)
        return failedFuture<void>(
            std::make_exception_ptr(NcFileError(ncUnsafeKeyMessage(program.path))));
    const QString shown = program.path;
    const QString absolute = folder + QLatin1Char('/') + segments->join(QLatin1Char('/'));
    const QString programId = program.id;
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> result = promise->future();
    const auto fail = [promise](std::exception_ptr error) {
        promise->setException(error);
        promise->finish();
    };
    const auto write = [this, promise, fail, folder, segments, shown](const QByteArray& bytes,
                                                                      mode_t mode) {
        after(runOnWorker([folder, segments, bytes, mode, shown] {
                  writeBack(folder, *segments, bytes, mode, shown);
              }),
              this, fail, [promise] { promise->finish(); });
    };
    after(_vault->readBlob(version.id, program.fileName()), this, fail,
          [this, fail, write, folder, segments, shown, absolute, programId](QByteArray bytes) {
              after(runOnWorker([folder, segments, shown] {
                        return readPresentFile(folder, *segments, shown);
                    }),
                    this, fail,
                    [this, fail, write, bytes, absolute, programId, shown](PresentFile present) {
                        if (!present.exists) {
                            write(bytes, 0644);
                            return;
                        }
                        after(
                            _store->findVersions({{programId, present.hash}}), this, fail,
                            [this, fail, write, bytes, absolute, programId, shown,
                             present](QHash<int, QString> known) {
                                if (!known.isEmpty()) {
                                    write(bytes, present.mode);
                                    return;
                                }
                                // The file holds work that is not stored yet: keep it as a
                                // version before it is replaced.
                                const QString versionId = newUuidV7();
                                after(
                                    _vault->storeFiles({{present.hash, versionId, absolute}}), this,
                                    fail,
                                    [this, fail, write, bytes, programId, shown, present,
                                     versionId](QSet<QString> stored) {
                                        if (!stored.contains(versionId))
                                            throw NcFileError(
                                                QStringLiteral("„%1“ hat sich gerade geändert. "
                                                               "Bitte noch einmal versuchen.")
                                                    .arg(shown));
                                        const QDateTime now = _clock();
                                        const QDateTime modified = millisToTime(present.modifiedMs);
                                        after(
                                            _store->write(
                                                {NcVersionInsert{versionId, programId, present.hash,
                                                                 present.size, modified, now},
                                                 NcProgramUpdate{programId, std::nullopt, versionId,
                                                                 present.size, modified, now}}),
                                            this, fail, [write, bytes, present] {
                                                write(bytes, present.mode);
                                            });
                                    });
                            });
                    });
          });
    return result;
}

QFuture<QString> NcLibrary::exportVersion(const NcProgram& program, const NcVersion& version,
                                          const QString& directory) {
    if (!ncKeySegments(program.path))
        return failedFuture<QString>(
            std::make_exception_ptr(NcFileError(ncUnsafeKeyMessage(program.path))));
    return _vault->exportBlob(version.id, program.fileName(), directory);
}

QFuture<QString> NcLibrary::exportForViewing(const NcProgram& program, const NcVersion& version,
                                             const QString& viewFolder) {
    if (!ncKeySegments(program.path))
        return failedFuture<QString>(
            std::make_exception_ptr(NcFileError(ncUnsafeKeyMessage(program.path))));
    Attachment copy;
    copy.id = version.id;
    copy.fileName = program.fileName();
    copy.size = version.size;
    return _vault->exportForViewing(copy, viewFolder);
}

QFuture<std::optional<QString>> NcLibrary::folder() {
    return _store->getMeta(folderKey);
}

QFuture<std::optional<QDateTime>> NcLibrary::lastScan() {
    return onUi(_store->getMeta(lastScanKey))
        .then(this, [](const std::optional<QString>& text) -> std::optional<QDateTime> {
            if (!text)
                return std::nullopt;
            return parseNcTimestamp(*text);
        });
}

QFuture<void> NcLibrary::setFolder(const QString& folder) {
    return _store->setMeta(folderKey, folder);
}

} // namespace tervix
