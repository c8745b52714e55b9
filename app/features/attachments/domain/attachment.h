#pragma once

#include "features/attachments/domain/attachment_kind.h"

#include <QByteArray>
#include <QString>
#include <exception>

namespace tervix {

// One file of a part. Its id is also its blob id in the vault.
struct Attachment {
    QString id;
    QString partId;
    AttachmentKind kind = AttachmentKind::other;
    QString fileName;
    qint64 size = 0; // bytes of the plaintext
};

// The result of adding a file: with duplicate set, attachment is the file that was already there.
struct AddResult {
    Attachment attachment;
    bool duplicate = false;
};

// One file of a batch to seal: the content hash the caller computed, the id to store it under
// and the path of the source file.
struct StoreItem {
    QString hash;
    QString id;
    QString path;
};

// A failure of the file vault with a German message for the user.
class AttachmentException : public std::exception {
public:
    explicit AttachmentException(QString message)
        : _message(std::move(message)), _utf8(_message.toUtf8()) {}
    const QString& message() const { return _message; }
    const char* what() const noexcept override { return _utf8.constData(); }

private:
    QString _message;
    QByteArray _utf8;
};

} // namespace tervix
