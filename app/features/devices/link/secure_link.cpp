#include "features/devices/link/secure_link.h"

#include "core/object_continuation.h"
#include "features/attachments/data/aead_stream.h"
#include "features/attachments/data/crypto_library.h"
#include "features/devices/link/link_exception.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <QtEndian>
#include <limits>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>

namespace tervix {

namespace {

constexpr int tagLength = 16;
// Byte arrays from this size on are sealed from where they are.
constexpr qint64 bulkFrom = 64 * 1024;
constexpr quint64 lastCounter = std::numeric_limits<quint64>::max();

using Key = std::array<unsigned char, 32>;

// A key copy for a worker thread, wiped when the last holder drops it.
struct KeyCopy {
    Key key;
    explicit KeyCopy(const Key& source) : key(source) {}
    ~KeyCopy() { sodium_memzero(key.data(), key.size()); }
};

void nonceOf(quint64 counter, unsigned char* nonce) {
    std::fill(nonce, nonce + 4, 0);
    qToBigEndian(counter, nonce + 4);
}

// Seals the first plainLength bytes of the buffer in place and writes the tag after them.
void seal(QByteArray& buffer, qint64 plainLength, const Key& key, quint64 counter) {
    unsigned char nonce[12];
    nonceOf(counter, nonce);
    auto* data = reinterpret_cast<unsigned char*>(buffer.data());
    AeadStream aead(AeadStream::Direction::seal, key.data(), nonce);
    aead.update(data, data, std::size_t(plainLength));
    aead.finishSeal(data + plainLength);
}

// Seals the encoded message in the buffer, whose byte arrays listed in `bulks` are still where
// they were (their place in the buffer unwritten), and writes the tag after it: the same bytes
// as seal() over the whole text in one piece, without copying the bulks in first.
void sealPieces(QByteArray& buffer, qint64 plainLength, const std::vector<ValueCodec::Bulk>& bulks,
                const Key& key, quint64 counter) {
    unsigned char nonce[12];
    nonceOf(counter, nonce);
    auto* out = reinterpret_cast<unsigned char*>(buffer.data());
    AeadStream aead(AeadStream::Direction::seal, key.data(), nonce);
    const auto add = [&aead, out](const unsigned char* from, qint64 at, qint64 length) {
        if (length > 0)
            aead.update(from, out + at, std::size_t(length));
    };
    qint64 at = 0;
    for (const ValueCodec::Bulk& bulk : bulks) {
        add(out + at, at, bulk.offset - at);
        add(reinterpret_cast<const unsigned char*>(bulk.data), bulk.offset, bulk.length);
        at = bulk.offset + bulk.length;
    }
    add(out + at, at, plainLength - at);
    aead.finishSeal(out + plainLength);
}

// Opens a sealed frame (in place) and decodes it; nothing when the tag, the plaintext or its
// decoding does not hold.
std::optional<LinkValue> open(QByteArray frame, const Key& key, quint64 counter) {
    if (frame.size() < tagLength)
        return std::nullopt;
    unsigned char nonce[12];
    nonceOf(counter, nonce);
    const qint64 length = frame.size() - tagLength;
    auto* data = reinterpret_cast<unsigned char*>(frame.data());
    AeadStream aead(AeadStream::Direction::open, key.data(), nonce, {}, data + length);
    aead.update(data, data, std::size_t(length));
    // A frame that does not open leaves no plaintext behind.
    if (!aead.finishOpen()) {
        sodium_memzero(data, std::size_t(length));
        return std::nullopt;
    }
    try {
        return ValueCodec::decode(QByteArrayView(frame.constData(), length),
                                  SecureLink::maxValuesPerMessage);
    } catch (const LinkFormatError&) {
        return std::nullopt;
    }
}

Key toKey(const QByteArray& bytes) {
    Key key{};
    std::copy_n(reinterpret_cast<const unsigned char*>(bytes.constData()),
                qMin<qsizetype>(bytes.size(), qsizetype(key.size())), key.begin());
    return key;
}

// Frees a value on a worker: a message of millions of values takes longer to free than a frame
// time. What a reader still holds stays alive with it.
void releaseOffUi(std::optional<LinkValue> value) {
    if (!value)
        return;
    auto box = std::make_shared<LinkValue>(std::move(*value));
    value.reset();
    // The task holds the box until it has run: the values are freed there, whoever lets go last.
    (void)QtConcurrent::run([box = std::move(box)] { *box = LinkValue(); });
}

template <typename T> QFuture<T> failed(const LinkException& error) {
    QPromise<T> promise;
    QFuture<T> future = promise.future();
    promise.start();
    promise.setException(std::make_exception_ptr(error));
    promise.finish();
    return future;
}

} // namespace

struct SecureLink::Outgoing {
    QByteArray buffer;
    bool sealed = false;
    QPromise<void> promise;
};

QByteArray linkKeyLabel(LinkMode mode, LinkDirection direction) {
    QByteArray label("quenlor1-");
    label += mode == LinkMode::pairing ? "pairing-" : "session-";
    label += direction == LinkDirection::phoneToPc ? "phone-to-pc" : "pc-to-phone";
    return label;
}

QByteArray hkdfSha256(const QByteArray& key, const QByteArray& salt, const QByteArray& info,
                      int length) {
    EVP_KDF* kdf = LIBCRYPTO(EVP_KDF_fetch)(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* context = kdf ? LIBCRYPTO(EVP_KDF_CTX_new)(kdf) : nullptr;
    LIBCRYPTO(EVP_KDF_free)(kdf);
    if (!context)
        throw std::runtime_error("HKDF ist nicht verfügbar.");
    char digest[] = "SHA256";
    QByteArray keyCopy = key;
    QByteArray saltCopy = salt;
    QByteArray infoCopy = info;
    const OSSL_PARAM params[] = {
        LIBCRYPTO(OSSL_PARAM_construct_utf8_string)(OSSL_KDF_PARAM_DIGEST, digest, 0),
        LIBCRYPTO(OSSL_PARAM_construct_octet_string)(OSSL_KDF_PARAM_KEY, keyCopy.data(),
                                                     std::size_t(keyCopy.size())),
        LIBCRYPTO(OSSL_PARAM_construct_octet_string)(OSSL_KDF_PARAM_SALT, saltCopy.data(),
                                                     std::size_t(saltCopy.size())),
        LIBCRYPTO(OSSL_PARAM_construct_octet_string)(OSSL_KDF_PARAM_INFO, infoCopy.data(),
                                                     std::size_t(infoCopy.size())),
        LIBCRYPTO(OSSL_PARAM_construct_end)(),
    };
    QByteArray out(length, Qt::Uninitialized);
    const int rc = LIBCRYPTO(EVP_KDF_derive)(context, reinterpret_cast<unsigned char*>(out.data()),
                                             std::size_t(length), params);
    LIBCRYPTO(EVP_KDF_CTX_free)(context);
    sodium_memzero(keyCopy.data(), std::size_t(keyCopy.size()));
    if (rc != 1)
        throw std::runtime_error("HKDF ist fehlgeschlagen.");
    return out;
}

QByteArray deriveLinkKey(const QByteArray& key, const QByteArray& phoneNonce,
                         const QByteArray& pcNonce, LinkMode mode, LinkDirection direction) {
    return hkdfSha256(key, phoneNonce + pcNonce, linkKeyLabel(mode, direction), 32);
}

QByteArray linkNonce(quint64 counter) {
    QByteArray nonce(12, Qt::Uninitialized);
    nonceOf(counter, reinterpret_cast<unsigned char*>(nonce.data()));
    return nonce;
}

std::shared_ptr<SecureLink> SecureLink::start(FrameSocket* socket, const QByteArray& pcNonce,
                                              const QByteArray& phoneNonce, LinkMode mode,
                                              const QByteArray& key, Timing timing) {
    QByteArray receiveKey = deriveLinkKey(key, phoneNonce, pcNonce, mode, LinkDirection::phoneToPc);
    QByteArray sendKey = deriveLinkKey(key, phoneNonce, pcNonce, mode, LinkDirection::pcToPhone);
    auto* link = new SecureLink(socket, sendKey, receiveKey, timing);
    sodium_memzero(receiveKey.data(), std::size_t(receiveKey.size()));
    sodium_memzero(sendKey.data(), std::size_t(sendKey.size()));
    std::shared_ptr<SecureLink> shared(link, [](SecureLink* l) { l->deleteLater(); });
    link->pump();
    return shared;
}

SecureLink::SecureLink(FrameSocket* socket, const QByteArray& sendKey, const QByteArray& receiveKey,
                       Timing timing)
    : _socket(socket), _timing(timing), _sendKey(toKey(sendKey)), _receiveKey(toKey(receiveKey)) {
    socket->setParent(this);
    _incoming.whenTaken([this](const LinkValue&) { taken(); });
    connect(socket, &FrameSocket::unsentDropped, this, &SecureLink::unsentDropped);
    _doneFuture = _donePromise.future();
    _donePromise.start();
}

SecureLink::~SecureLink() {
    _socket->queue().cancelWait();
    sodium_memzero(_sendKey.data(), _sendKey.size());
    sodium_memzero(_receiveKey.data(), _receiveKey.size());
    if (!_closed)
        _donePromise.finish();
    for (const auto& job : _outgoing)
        job->promise.finish();
    if (_closePromise)
        _closePromise->finish();
}

QHostAddress SecureLink::peerAddress() const {
    return _socket->peerAddress();
}

QFuture<void> SecureLink::send(const LinkValue& message) {
    if (_closed)
        return failed<void>(LinkException::closed());
    const qint64 length = ValueCodec::encodedSize(message);
    if (length + tagLength > qint64(FrameReader::maxFrameLength))
        throw LinkException::tooLarge();
    if (_sendCounter == lastCounter) {
        // The next nonce would repeat the first one.
        close();
        return failed<void>(LinkException::closed());
    }
    const quint64 counter = _sendCounter++;
    auto job = std::make_shared<Outgoing>();
    job->promise.start();
    QFuture<void> future = job->promise.future();
    _outgoing.push_back(job);
    if (length < workerThreshold) {
        job->buffer = QByteArray(qsizetype(length + tagLength), Qt::Uninitialized);
        ValueCodec::encodeInto(message, job->buffer.data());
        seal(job->buffer, length, _sendKey, counter);
        job->sealed = true;
        writeSealed();
        return future;
    }
    // Values are immutable and share their data, so the worker may encode from this one.
    auto key = std::make_shared<KeyCopy>(_sendKey);
    onUi(QtConcurrent::run([message, key, length, counter,
                            buffer = takeSpare(length + tagLength)]() mutable {
        buffer.resize(qsizetype(length + tagLength));
        // Large byte arrays (a file piece) are sealed from where they are, not copied in first.
        std::vector<ValueCodec::Bulk> bulks;
        ValueCodec::encodeInto(message, buffer.data(), bulkFrom, bulks);
        sealPieces(buffer, length, bulks, key->key, counter);
        return buffer;
    })).then(this, [this, job](QByteArray sealed) {
        job->buffer = std::move(sealed);
        job->sealed = true;
        writeSealed();
    });
    return future;
}

void SecureLink::writeSealed() {
    while (!_outgoing.empty() && _outgoing.front()->sealed) {
        std::shared_ptr<Outgoing> job = std::move(_outgoing.front());
        _outgoing.pop_front();
        // A message sealed after the link closed is dropped without error.
        if (!_closed)
            _socket->send(job->buffer);
        job->promise.finish();
        if (job->buffer.size() >= workerThreshold)
            keepSpare(std::move(job->buffer));
    }
    if (_closeWaitsForChain && _outgoing.empty()) {
        _closeWaitsForChain = false;
        finishClose();
    }
}

QByteArray SecureLink::takeSpare(qint64 size) {
    for (auto it = _spares.begin(); it != _spares.end(); ++it) {
        // The socket holds a sent buffer until it is written out; growing a smaller one would
        // copy its old bytes.
        if (it->isDetached() && it->capacity() >= size) {
            QByteArray spare = std::move(*it);
            _spares.erase(it);
            return spare;
        }
    }
    return QByteArray();
}

void SecureLink::keepSpare(QByteArray buffer) {
    _spares.push_back(std::move(buffer));
    qint64 bytes = 0;
    for (const QByteArray& spare : _spares)
        bytes += spare.capacity();
    while (_spares.size() > 1 && bytes > maxSpareBytes) {
        bytes -= _spares.front().capacity();
        _spares.pop_front();
    }
}

QFuture<LinkValue> SecureLink::next() {
    return _incoming.next(this, _timing.receiveTimeoutMs);
}

void SecureLink::pump() {
    const QPointer<SecureLink> self(this);
    while (self && _receiving && !_opening && !unreadFull()) {
        std::optional<AsyncQueue<QByteArray>::Event> event = _socket->queue().tryTake();
        if (!event) {
            _socket->queue().whenAvailable([self] {
                if (self)
                    self->pump();
            });
            return;
        }
        if (event->isEnd()) {
            stopReceiving(nullptr);
            return;
        }
        if (event->error) {
            stopReceiving(event->error);
            return;
        }
        if (_receiveCounter == lastCounter) {
            stopReceiving(std::make_exception_ptr(LinkException::tampered()));
            return;
        }
        const quint64 counter = _receiveCounter++;
        QByteArray frame = std::move(*event->value);
        const qint64 frameBytes = frame.size();
        if (frameBytes < workerThreshold) {
            std::optional<LinkValue> value = open(std::move(frame), _receiveKey, counter);
            if (!value) {
                stopReceiving(std::make_exception_ptr(LinkException::tampered()));
                return;
            }
            deliver(std::move(*value), frameBytes);
            continue;
        }
        _opening = true;
        auto key = std::make_shared<KeyCopy>(_receiveKey);
        // The message comes back in a box that the UI thread empties, so that no copy of it
        // stays behind in the futures' results.
        QFuture<Opened> opened =
            QtConcurrent::run([frame = std::move(frame), key, counter]() mutable {
                return std::make_shared<std::optional<LinkValue>>(
                    open(std::move(frame), key->key, counter));
            });
        onUi(opened).then(this, [this, frameBytes](Opened box) {
            std::optional<LinkValue> value = std::move(*box);
            box->reset();
            _opening = false;
            if (!_receiving) {
                releaseOffUi(std::move(value));
                return;
            }
            if (!value) {
                stopReceiving(std::make_exception_ptr(LinkException::tampered()));
                return;
            }
            const QPointer<SecureLink> self(this);
            deliver(*value, frameBytes);
            // The readers have taken what they keep; the rest of a large message is freed on a
            // worker, not here.
            releaseOffUi(std::move(value));
            if (self)
                pump();
        });
        return;
    }
}

void SecureLink::deliver(LinkValue value, qint64 frameBytes) {
    // Counted before it is added: a waiting reader takes it at once.
    _unread.push_back(frameBytes);
    _unreadBytes += frameBytes;
    _incoming.add(std::move(value));
}

bool SecureLink::unreadFull() const {
    return _unreadBytes >= FrameSocket::pauseAtBytes ||
           qsizetype(_unread.size()) >= FrameSocket::pauseAtFrames;
}

void SecureLink::taken() {
    const bool wasFull = unreadFull();
    _unreadBytes -= _unread.front();
    _unread.pop_front();
    if (!wasFull || unreadFull() || _pumpQueued)
        return;
    // Not here: the reader is in the middle of taking.
    _pumpQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            _pumpQueued = false;
            pump();
        },
        Qt::QueuedConnection);
}

void SecureLink::stopReceiving(std::exception_ptr failure) {
    if (!_receiving)
        return;
    _receiving = false;
    _socket->queue().cancelWait();
    if (failure) {
        // Only the link's own errors are told as they are; a socket failure, a wrong tag or
        // undecodable plaintext all read "tampered".
        try {
            std::rethrow_exception(failure);
        } catch (const LinkException&) {
            _incoming.addError(failure);
        } catch (...) {
            _incoming.addError(std::make_exception_ptr(LinkException::tampered()));
        }
    }
    close();
}

QFuture<void> SecureLink::close() {
    if (_closed)
        return _closeFuture;
    _closed = true;
    _closePromise = std::make_shared<QPromise<void>>();
    _closeFuture = _closePromise->future();
    _closePromise->start();
    _donePromise.finish();
    // Sealed messages not yet written are dropped now; one still on a worker is awaited.
    writeSealed();
    if (_outgoing.empty())
        finishClose();
    else
        _closeWaitsForChain = true;
    return _closeFuture;
}

void SecureLink::finishClose() {
    onUi(_socket->close()).then(this, [this] {
        _receiving = false;
        _socket->queue().cancelWait();
        _incoming.end();
        if (_closePromise) {
            std::shared_ptr<QPromise<void>> promise = std::move(_closePromise);
            _closePromise.reset();
            promise->finish();
        }
    });
}

} // namespace tervix
