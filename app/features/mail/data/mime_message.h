#pragma once

// A fetched message as GMime parsed it. The message is parsed in place over the bytes it was
// fetched as (no copy); the bytes live as long as the message.

#include <QByteArray>
#include <memory>

struct _GMimeMessage;

namespace tervix {

class MimeMessage {
public:
    MimeMessage() = default;
    // Never throws: bytes that GMime cannot read as a message give an unreadable message that
    // still knows its size.
    static MimeMessage parse(QByteArray raw);

    bool isReadable() const { return _data && _data->message; }
    qint64 rawSize() const { return _data ? _data->raw.size() : 0; }
    _GMimeMessage* message() const { return _data ? _data->message : nullptr; }

private:
    struct Data {
        Data() = default;
        Data(const Data&) = delete;
        Data& operator=(const Data&) = delete;
        ~Data();
        QByteArray raw;
        void* array = nullptr; // the GByteArray header that points into raw
        _GMimeMessage* message = nullptr;
    };
    std::shared_ptr<const Data> _data;
};

// GMime's one-time set-up; every user of GMime calls it first.
void ensureGMime();

} // namespace tervix
