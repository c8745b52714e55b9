#pragma once

// What the file vault needs of the database: the files key in the meta table and the rows of
// the table attachments. Kept narrow so the vault does not depend on the query layer's details.

#include "core/scope.h"
#include "features/attachments/domain/attachment.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace tervix {

// A change stream of the live files of all parts, newest first: the current value plus a signal
// after every change.
class AttachmentFeed : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    const AsyncValue<QList<Attachment>>& value() const { return _value; }
    void setValue(AsyncValue<QList<Attachment>> value) {
        _value = std::move(value);
        Q_EMIT changed();
    }
    // Keeps the source of the stream (a watched query) alive as long as the feed.
    void keep(std::shared_ptr<QObject> source) { _source = std::move(source); }

Q_SIGNALS:
    void changed();

private:
    AsyncValue<QList<Attachment>> _value;
    std::shared_ptr<QObject> _source;
};

class VaultDatabase {
public:
    virtual ~VaultDatabase() = default;

    // The value of a meta key, or nothing when it is unset.
    virtual QFuture<std::optional<QString>> getMeta(const QString& key) = 0;
    // Stores the value unless the key already has one, in one atomic step; completes with the
    // value the key holds afterwards. This is how a key is made once, whoever asks first.
    virtual QFuture<QString> setMetaIfAbsent(const QString& key, const QString& value) = 0;

    // A live row of the part with this content hash, if any.
    virtual QFuture<std::optional<Attachment>> findLiveAttachment(const QString& partId,
                                                                  const QString& contentHash) = 0;
    // Inserts the row; created_at and updated_at are now.
    virtual QFuture<void> insertAttachment(const Attachment& attachment, const QString& contentHash,
                                           const QDateTime& now) = 0;
    // Sets deleted_at (nothing: live again) and updated_at = now on the row with the id; an id
    // without a row changes nothing.
    virtual QFuture<void> setAttachmentDeleted(const QString& id,
                                               const std::optional<QDateTime>& deletedAt,
                                               const QDateTime& now) = 0;
    // The live rows, newest first, as a stream that emits again after each write to the table.
    virtual std::shared_ptr<AttachmentFeed> watchAttachments() = 0;
};

} // namespace tervix
