#pragma once

// A fetched message as GMime parsed it. The message is parsed in place over the bytes it was
// fetched as (no copy); the bytes live as long as the message.

#include <QByteArray>
#include <QByteArrayView>
#include <algorithm>
#include <functional>
#include <memory>

struct _GMimeMessage;

namespace tervix {

// What one mail may hold at most. GMime takes about 1.4 KiB for every part and 0.5 KiB for every
// header line, and checks every line against the boundaries of all enclosing multiparts: a few
// MB of empty parts, header lines or nested multiparts would cost hundreds of MiB or minutes. A
// mail beyond one of them is not parsed at all (it stays unreadable, with the bound it broke).
enum class MimeBound { none, parts, nesting, headerLines };
inline constexpr int kMaxMimeParts = 25'000;
inline constexpr int kMaxMimeNesting = 64;
inline constexpr int kMaxMimeHeaderLines = 100'000;

// A cheap pass over the raw bytes, before GMime reads them: the first bound the mail breaks, or
// none. It counts as GMime would, or more (never fewer): where a boundary cannot be read exactly,
// every line that starts with "--" counts as one.
MimeBound exceededBound(QByteArrayView raw);

class MimeMessage {
public:
    MimeMessage() = default;
    // Never throws: bytes that GMime cannot read as a message give an unreadable message that
    // still knows its size. announcedSize above the bytes' size means the bytes are only the
    // start of a larger message (the rest was not kept). released, when given, is called once
    // the last copy of the message is gone (on whichever thread lets it go).
    static MimeMessage parse(QByteArray raw, qint64 announcedSize = 0,
                             std::function<void()> released = {});

    bool isReadable() const { return _data && _data->message; }
    // The bound of the mail's shape that kept it from being read, or none.
    MimeBound exceeded() const { return _data ? _data->exceeded : MimeBound::none; }
    // The bytes held.
    qint64 rawSize() const { return _data ? _data->raw.size() : 0; }
    // The size of the whole message as the server gave it.
    qint64 size() const { return _data ? std::max(_data->announced, rawSize()) : 0; }
    // Only the start of the message is held; parts that run to the end of it are cut off.
    bool isCut() const { return size() > rawSize(); }
    _GMimeMessage* message() const { return _data ? _data->message : nullptr; }
    // The bytes held; GMime's stream positions count from their start.
    QByteArrayView bytes() const { return _data ? QByteArrayView(_data->raw) : QByteArrayView(); }

private:
    struct Data {
        Data() = default;
        Data(const Data&) = delete;
        Data& operator=(const Data&) = delete;
        ~Data();
        QByteArray raw;
        qint64 announced = 0;
        MimeBound exceeded = MimeBound::none;
        void* array = nullptr; // the GByteArray header that points into raw
        _GMimeMessage* message = nullptr;
        std::function<void()> released;
    };
    std::shared_ptr<const Data> _data;
};

// GMime's one-time set-up; every user of GMime calls it first.
void ensureGMime();

} // namespace tervix
