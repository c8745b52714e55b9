#pragma once

// Stand-ins for the NC tests: the library's tables in memory, the vault's meta table in memory
// (the vault itself is the real one, sealing real files), timers moved by hand, and files with a
// chosen modification time.

#include "features/attachments/data/vault_database.h"
#include "features/nc/data/nc_store.h"
#include "features/nc/data/nc_timers.h"
#include "support/event_loop_wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <fcntl.h>
#include <functional>
#include <map>
#include <stdexcept>
#include <sys/stat.h>
#include <utime.h>
#include <vector>

namespace tervix::testing {

class MemoryNcStore : public NcStore {
public:
    struct Program {
        NcProgramRecord record;
        QDateTime createdAt;
        QDateTime updatedAt;
    };

    std::vector<Program> programs;
    QList<NcVersionRecord> versions;
    QList<MatchablePart> parts;
    QHash<QString, QString> meta;
    // Calls of write() with their writes, for looking at the batches.
    QList<QList<NcWrite>> writeCalls;
    // Runs inside findVersions (between hashing and storing a batch).
    std::function<void()> onFindVersions;

    Program* program(const QString& id) {
        for (Program& p : programs) {
            if (p.record.id == id)
                return &p;
        }
        return nullptr;
    }
    const Program* programAt(const QString& path) const {
        for (const Program& p : programs) {
            if (p.record.path == path)
                return &p;
        }
        return nullptr;
    }
    QList<NcVersionRecord> versionsOf(const QString& programId) const {
        QList<NcVersionRecord> result;
        for (const NcVersionRecord& v : versions) {
            if (v.programId == programId)
                result.append(v);
        }
        return result;
    }
    QList<NcProgram> list() const {
        QList<NcProgramRecord> records;
        for (const Program& p : programs)
            records.append(p.record);
        QList<NcVersionRecord> newest = versions;
        std::stable_sort(newest.begin(), newest.end(),
                         [](const NcVersionRecord& a, const NcVersionRecord& b) {
                             if (a.createdAt != b.createdAt)
                                 return a.createdAt > b.createdAt;
                             return a.id > b.id;
                         });
        return assembleNcPrograms(records, newest);
    }

    QFuture<QList<NcProgramRecord>> livePrograms() override {
        QList<NcProgramRecord> records;
        for (const Program& p : programs)
            records.append(p.record);
        return QtFuture::makeReadyFuture(records);
    }
    QFuture<QHash<QString, QString>> currentHashes() override {
        QHash<QString, QString> hashes;
        for (const Program& p : programs) {
            if (!p.record.currentVersionId)
                continue;
            for (const NcVersionRecord& v : versions) {
                if (v.id == *p.record.currentVersionId)
                    hashes.insert(p.record.id, v.contentHash);
            }
        }
        return QtFuture::makeReadyFuture(hashes);
    }
    QFuture<QList<MatchablePart>> matchableParts() override {
        return QtFuture::makeReadyFuture(parts);
    }
    QFuture<QHash<int, QString>> findVersions(const QList<NcVersionQuery>& queries) override {
        if (onFindVersions)
            onFindVersions();
        QHash<int, QString> found;
        for (int i = 0; i < queries.size(); ++i) {
            for (const NcVersionRecord& v : versions) {
                if (v.programId == queries.at(i).programId &&
                    v.contentHash == queries.at(i).contentHash)
                    found.insert(i, v.id);
            }
        }
        return QtFuture::makeReadyFuture(found);
    }
    QFuture<void> setAutomaticParts(const QList<std::pair<QString, QString>>& assigned) override {
        for (const auto& [programId, partId] : assigned)
            program(programId)->record.partId = partId;
        changed();
        return QtFuture::makeReadyFuture();
    }
    QFuture<void> write(const QList<NcWrite>& writes) override {
        writeCalls.append(writes);
        // All or nothing, like the transaction.
        std::vector<Program> nextPrograms = programs;
        QList<NcVersionRecord> nextVersions = versions;
        for (const NcWrite& write : writes) {
            if (const auto* insert = std::get_if<NcProgramInsert>(&write)) {
                Program p;
                p.record = {insert->id,   insert->path,     insert->partId,         false,
                            std::nullopt, insert->fileSize, insert->fileModifiedAt, false};
                p.createdAt = p.updatedAt = insert->now;
                nextPrograms.push_back(p);
            } else if (const auto* version = std::get_if<NcVersionInsert>(&write)) {
                nextVersions.append({version->id, version->programId, version->contentHash,
                                     version->size, version->fileModifiedAt, version->now});
            } else {
                const auto& update = std::get<NcProgramUpdate>(write);
                Program* target = nullptr;
                for (Program& p : nextPrograms) {
                    if (p.record.id == update.id)
                        target = &p;
                }
                if (!target)
                    throw std::runtime_error("no such program");
                if (update.path)
                    target->record.path = *update.path;
                if (update.currentVersionId)
                    target->record.currentVersionId = update.currentVersionId;
                target->record.fileSize = update.fileSize;
                target->record.fileModifiedAt = update.fileModifiedAt;
                target->record.missing = false;
                target->updatedAt = update.now;
            }
        }
        programs = std::move(nextPrograms);
        versions = std::move(nextVersions);
        changed();
        return QtFuture::makeReadyFuture();
    }
    QFuture<void> markMissing(const QStringList& ids, const QDateTime& now) override {
        for (const QString& id : ids) {
            program(id)->record.missing = true;
            program(id)->updatedAt = now;
        }
        changed();
        return QtFuture::makeReadyFuture();
    }
    QFuture<void> assign(const QString& programId, const std::optional<QString>& partId,
                         const QDateTime& now) override {
        Program* p = program(programId);
        p->record.partId = partId;
        p->record.assignedManually = true;
        p->updatedAt = now;
        changed();
        return QtFuture::makeReadyFuture();
    }
    QFuture<std::optional<QString>> getMeta(const QString& key) override {
        return QtFuture::makeReadyFuture(
            meta.contains(key) ? std::optional<QString>(meta.value(key)) : std::nullopt);
    }
    QFuture<void> setMeta(const QString& key, const QString& value) override {
        meta.insert(key, value);
        return QtFuture::makeReadyFuture();
    }
    std::shared_ptr<NcProgramFeed> watchPrograms() override {
        auto feed = std::make_shared<NcProgramFeed>();
        feed->setValue(AsyncValue<QList<NcProgram>>::data(list()));
        _feeds.push_back(feed);
        return feed;
    }

private:
    void changed() {
        for (const std::weak_ptr<NcProgramFeed>& weak : _feeds) {
            if (auto feed = weak.lock())
                feed->setValue(AsyncValue<QList<NcProgram>>::data(list()));
        }
    }
    std::vector<std::weak_ptr<NcProgramFeed>> _feeds;
};

// The vault's meta table in memory; the vault's attachment rows are not used by these tests.
class MemoryVaultDatabase : public VaultDatabase {
public:
    QHash<QString, QString> meta;

    QFuture<std::optional<QString>> getMeta(const QString& key) override {
        return QtFuture::makeReadyFuture(
            meta.contains(key) ? std::optional<QString>(meta.value(key)) : std::nullopt);
    }
    QFuture<QString> setMetaIfAbsent(const QString& key, const QString& value) override {
        if (!meta.contains(key))
            meta.insert(key, value);
        return QtFuture::makeReadyFuture(meta.value(key));
    }
    QFuture<std::optional<Attachment>> findLiveAttachment(const QString&, const QString&) override {
        throw std::logic_error("not used");
    }
    QFuture<void> insertAttachment(const Attachment&, const QString&, const QDateTime&) override {
        throw std::logic_error("not used");
    }
    QFuture<void> setAttachmentDeleted(const QString&, const std::optional<QDateTime>&,
                                       const QDateTime&) override {
        throw std::logic_error("not used");
    }
    std::shared_ptr<AttachmentFeed> watchAttachments() override {
        throw std::logic_error("not used");
    }
};

// Timers that fire only when the test moves the time on.
class ManualTimers : public NcTimers {
public:
    struct Entry {
        qint64 due;
        qint64 interval; // 0: one shot
        std::function<void()> callback;
        bool alive = true;
    };
    class Handle : public NcTimer {
    public:
        explicit Handle(std::shared_ptr<Entry> entry) : _entry(std::move(entry)) {}
        ~Handle() override { _entry->alive = false; }

    private:
        std::shared_ptr<Entry> _entry;
    };

    std::unique_ptr<NcTimer> start(std::chrono::milliseconds delay, bool repeating,
                                   std::function<void()> callback) override {
        auto entry = std::make_shared<Entry>(
            Entry{now + delay.count(), repeating ? qint64(delay.count()) : 0, std::move(callback)});
        _entries.push_back(entry);
        ++started;
        return std::make_unique<Handle>(entry);
    }

    // Moves the time on, firing every timer that comes due, in time order.
    void advance(qint64 milliseconds) {
        const qint64 target = now + milliseconds;
        while (true) {
            std::shared_ptr<Entry> next;
            for (const auto& entry : _entries) {
                if (entry->alive && entry->due <= target && (!next || entry->due < next->due))
                    next = entry;
            }
            if (!next)
                break;
            now = next->due;
            if (next->interval > 0)
                next->due += next->interval;
            else
                next->alive = false;
            const std::function<void()> callback = next->callback;
            callback();
        }
        now = target;
    }
    int pending() const {
        int n = 0;
        for (const auto& entry : _entries)
            n += entry->alive ? 1 : 0;
        return n;
    }

    qint64 now = 0;
    int started = 0;

private:
    std::vector<std::shared_ptr<Entry>> _entries;
};

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write test file");
    file.write(bytes);
}

// Sets the modification time (milliseconds since the epoch).
inline void setModified(const QString& path, qint64 millis) {
    struct timespec times[2];
    times[0].tv_sec = millis / 1000;
    times[0].tv_nsec = (millis % 1000) * 1'000'000;
    times[1] = times[0];
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

inline QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace tervix::testing
