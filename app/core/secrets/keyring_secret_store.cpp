#include "core/secrets/keyring_secret_store.h"

#include "core/lazy_library.h"

#include <cstring>
#include <libsecret/secret.h>
#include <mutex>
#include <sodium.h>
#include <utility>

// Loaded by the first call, which the worker that connects to the keyring makes at the start
// (core/lazy_library.h).
namespace {
constinit tervix::LazyLibrary libsecret{TERVIX_SECRET_LIBRARY};
} // namespace
#define LIBSECRET(function) TERVIX_LAZY(libsecret, function)

namespace tervix {

namespace {

const QString kRead = QStringLiteral("Lesen");
const QString kWrite = QStringLiteral("Speichern");
const QString kDelete = QStringLiteral("Löschen");

const SecretSchema* schema() {
    static const SecretSchema s = {"de.quenlor.Tervix.Credential",
                                   SECRET_SCHEMA_NONE,
                                   {
                                       {"owner", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   },
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

// Error codes for failures that the service reports without a GError of its own.
constexpr int kLockedCode = SECRET_ERROR_IS_LOCKED;
constexpr int kNoSecretCode = SECRET_ERROR_PROTOCOL;

struct GErrorGuard {
    GError* error = nullptr;
    ~GErrorGuard() {
        if (error)
            g_error_free(error);
    }
};

// What the user can do about an error of the service. (The error domains are compared by their
// names: libsecret is loaded only when first used, and its quark function with it.)
SecretStoreFault faultOf(const GError* error) {
    static const GQuark secretDomain = g_quark_from_static_string("secret-error");
    static const GQuark dbusDomain = g_quark_from_static_string("g-dbus-error-quark");
    static const GQuark ioDomain = g_quark_from_static_string("g-io-error-quark");
    if (error->domain == secretDomain && error->code == SECRET_ERROR_IS_LOCKED)
        return SecretStoreFault::locked;
    if (error->domain == dbusDomain &&
        (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN ||
         error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER || error->code == G_DBUS_ERROR_NO_SERVER ||
         error->code == G_DBUS_ERROR_DISCONNECTED ||
         error->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED || error->code == G_DBUS_ERROR_SPAWN_FAILED))
        return SecretStoreFault::unavailable;
    if (error->domain == ioDomain && error->code == G_IO_ERROR_CLOSED)
        return SecretStoreFault::unavailable;
    return SecretStoreFault::failed;
}

[[noreturn]] void fail(const QString& operation, const QString& name, const GError* error) {
    throw SecretStoreException(operation, name, error->code, faultOf(error),
                               QString::fromUtf8(error->message));
}

[[noreturn]] void failLocked(const QString& operation, const QString& name) {
    throw SecretStoreException(operation, name, kLockedCode, SecretStoreFault::locked,
                               QStringLiteral("Der Schlüsselbund ist gesperrt."));
}

// The service proxy for one operation. Any failure to reach the service is an exception of
// the operation, never "absent".
class Service {
public:
    Service(const QString& operation, const QString& name) {
        GErrorGuard e;
        _service = connect(&e.error);
        if (_service == nullptr || e.error != nullptr) {
            // Whatever kept the service from answering, to the user it is not there.
            throw SecretStoreException(operation, name, e.error ? e.error->code : kNoSecretCode,
                                       SecretStoreFault::unavailable,
                                       e.error ? QString::fromUtf8(e.error->message) : QString());
        }
    }
    ~Service() {
        if (_service)
            g_object_unref(_service);
    }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;
    SecretService* get() const { return _service; }

    // libsecret keeps the service it made, with its session, for every later caller. One caller
    // makes it at a time: one that comes while another makes it (the start's early connection)
    // takes that one instead of making a second.
    static SecretService* connect(GError** error) {
        static std::mutex connecting;
        const std::lock_guard<std::mutex> lock(connecting);
        return LIBSECRET(secret_service_get_sync)(SECRET_SERVICE_OPEN_SESSION, nullptr, error);
    }

private:
    SecretService* _service = nullptr;
};

class Attributes {
public:
    Attributes(const QString& owner, const QString& name)
        : _owner(owner.toUtf8()), _name(name.toUtf8()),
          _table(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(_table, const_cast<char*>("owner"), _owner.data());
        g_hash_table_insert(_table, const_cast<char*>("name"), _name.data());
    }
    ~Attributes() { g_hash_table_unref(_table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    GHashTable* get() const { return _table; }

private:
    QByteArray _owner;
    QByteArray _name;
    GHashTable* _table;
};

// A plain copy of a secret for libsecret that is wiped when libsecret lets go of it. The
// length sits in front of the bytes, so the destroy function knows how much to clear.
char* wipeableCopy(const QByteArray& bytes) {
    const size_t length = size_t(bytes.size());
    auto* block = static_cast<char*>(g_malloc(sizeof(size_t) + length + 1));
    std::memcpy(block, &length, sizeof(size_t));
    char* data = block + sizeof(size_t);
    if (length > 0)
        std::memcpy(data, bytes.constData(), length);
    data[length] = '\0';
    return data;
}

void wipeAndFree(gpointer data) {
    char* block = static_cast<char*>(data) - sizeof(size_t);
    size_t length = 0;
    std::memcpy(&length, block, sizeof(size_t));
    sodium_memzero(block, sizeof(size_t) + length + 1);
    g_free(block);
}

// The bytes of a value the caller owns; the value is let go.
QByteArray takeBytes(SecretValue* value) {
    gsize length = 0;
    const gchar* data = LIBSECRET(secret_value_get)(value, &length);
    QByteArray bytes(data, qsizetype(length));
    LIBSECRET(secret_value_unref)(value);
    return bytes;
}

// The items of one value in every collection, unlocked where the service can (it may ask the
// user) unless the caller tried that already. The search names only the attributes: a locked
// keyring does not show an item's schema, and a search that named it would miss the item and take
// "locked" for "absent".
class ItemList {
public:
    ItemList(SecretService* service, const Attributes& attributes, const QString& operation,
             const QString& name, int extraFlags = 0, bool unlock = true) {
        const auto flags =
            SecretSearchFlags(SECRET_SEARCH_ALL | extraFlags | (unlock ? SECRET_SEARCH_UNLOCK : 0));
        GErrorGuard e;
        _items = LIBSECRET(secret_service_search_sync)(service, nullptr, attributes.get(), flags,
                                                       nullptr, &e.error);
        if (e.error != nullptr) {
            g_list_free_full(std::exchange(_items, nullptr), g_object_unref);
            fail(operation, name, e.error);
        }
    }
    ~ItemList() { g_list_free_full(_items, g_object_unref); }
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;

    bool empty() const { return _items == nullptr; }
    SecretItem* first() const { return static_cast<SecretItem*>(_items->data); }
    GList* items() const { return _items; }
    bool anyLocked() const {
        for (GList* it = _items; it != nullptr; it = it->next) {
            if (LIBSECRET(secret_item_get_locked)(static_cast<SecretItem*>(it->data)))
                return true;
        }
        return false;
    }

private:
    GList* _items = nullptr;
};

} // namespace

KeyringSecretStore::KeyringSecretStore(QString owner) : _owner(std::move(owner)) {}

std::optional<QByteArray> KeyringSecretStore::read(const QString& name) {
    Service service(kRead, name);
    Attributes attributes(_owner, name);
    {
        // The short way, which the start takes: one search and the secret by the item's path,
        // without an object for each item. The service unlocks what it can (it may ask the user).
        GErrorGuard e;
        SecretValue* value = LIBSECRET(secret_service_lookup_sync)(
            service.get(), nullptr, attributes.get(), nullptr, &e.error);
        if (e.error != nullptr) {
            if (value != nullptr)
                LIBSECRET(secret_value_unref)(value);
            fail(kRead, name, e.error);
        }
        if (value != nullptr)
            return takeBytes(value);
    }
    // Nothing came back: either there is no such item, or it stayed locked. Only a search tells
    // the two apart; it does not ask to unlock once more.
    ItemList items(service.get(), attributes, kRead, name, SECRET_SEARCH_LOAD_SECRETS, false);
    if (items.empty())
        return std::nullopt; // the service answered: no such item

    auto* item = items.first();
    if (LIBSECRET(secret_item_get_locked)(item))
        failLocked(kRead, name);
    SecretValue* value = LIBSECRET(secret_item_get_secret)(item);
    if (value == nullptr) {
        GErrorGuard loadError;
        if (LIBSECRET(secret_item_load_secret_sync)(item, nullptr, &loadError.error))
            value = LIBSECRET(secret_item_get_secret)(item);
        if (value == nullptr && loadError.error != nullptr)
            fail(kRead, name, loadError.error);
    }
    if (value == nullptr)
        throw SecretStoreException(kRead, name, kNoSecretCode);
    return takeBytes(value);
}

void KeyringSecretStore::write(const QString& name, const QByteArray& bytes) {
    Service service(kWrite, name);
    Attributes attributes(_owner, name);
    const QByteArray label = (_owner + QLatin1Char('/') + name).toUtf8();
    SecretValue* value = LIBSECRET(secret_value_new_full)(wipeableCopy(bytes), gssize(bytes.size()),
                                                          "application/octet-stream", wipeAndFree);
    GErrorGuard e;
    const gboolean stored = LIBSECRET(secret_service_store_sync)(
        service.get(), schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, label.constData(),
        value, nullptr, &e.error);
    LIBSECRET(secret_value_unref)(value);
    if (e.error != nullptr)
        fail(kWrite, name, e.error);
    if (!stored)
        throw SecretStoreException(kWrite, name, kNoSecretCode);
}

bool KeyringSecretStore::create(const QString& name, const QByteArray& bytes) {
    Service service(kWrite, name);
    Attributes attributes(_owner, name);
    {
        const ItemList existing(service.get(), attributes, kWrite, name);
        if (!existing.empty()) {
            if (existing.anyLocked())
                failLocked(kWrite, name);
            return false;
        }
    }

    GErrorGuard e;
    SecretCollection* collection = LIBSECRET(secret_collection_for_alias_sync)(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &e.error);
    if (e.error != nullptr)
        fail(kWrite, name, e.error);
    if (collection == nullptr) {
        // No default keyring yet: the service makes one with the first item (and found none).
        write(name, bytes);
        return true;
    }
    struct CollectionGuard {
        SecretCollection* collection;
        ~CollectionGuard() { g_object_unref(collection); }
    } guard{collection};

    if (LIBSECRET(secret_collection_get_locked)(collection)) {
        GList one{collection, nullptr, nullptr};
        LIBSECRET(secret_service_unlock_sync)(service.get(), &one, nullptr, nullptr, &e.error);
        if (e.error != nullptr)
            fail(kWrite, name, e.error);
        if (LIBSECRET(secret_collection_get_locked)(collection))
            failLocked(kWrite, name);
    }
    {
        // Unlocked, the keyring shows all of its items: look once more right before creating.
        const ItemList existing(service.get(), attributes, kWrite, name);
        if (!existing.empty())
            return false;
    }

    const QByteArray label = (_owner + QLatin1Char('/') + name).toUtf8();
    SecretValue* value = LIBSECRET(secret_value_new_full)(wipeableCopy(bytes), gssize(bytes.size()),
                                                          "application/octet-stream", wipeAndFree);
    SecretItem* item = LIBSECRET(secret_item_create_sync)(
        collection, schema(), attributes.get(), label.constData(), value, SECRET_ITEM_CREATE_NONE,
        nullptr, &e.error);
    LIBSECRET(secret_value_unref)(value);
    if (item != nullptr)
        g_object_unref(item);
    if (e.error != nullptr)
        fail(kWrite, name, e.error);
    if (item == nullptr)
        throw SecretStoreException(kWrite, name, kNoSecretCode);
    return true;
}

void KeyringSecretStore::remove(const QString& name) {
    Service service(kDelete, name);
    Attributes attributes(_owner, name);
    // Every item of the value, in every collection, unlocked where the service can (it may ask
    // the user). Only an empty answer means "nothing to delete": an item that stays locked cannot
    // be deleted, and the value must not count as gone while it is still there.
    const ItemList items(service.get(), attributes, kDelete, name);
    if (items.anyLocked())
        failLocked(kDelete, name);
    for (GList* it = items.items(); it != nullptr; it = it->next) {
        GErrorGuard e;
        const gboolean deleted = LIBSECRET(secret_item_delete_sync)(
            static_cast<SecretItem*>(it->data), nullptr, &e.error);
        if (e.error != nullptr)
            fail(kDelete, name, e.error);
        if (!deleted)
            throw SecretStoreException(kDelete, name, kNoSecretCode);
    }
}

void connectToKeyring() {
    try {
        GErrorGuard e;
        if (SecretService* service = Service::connect(&e.error))
            g_object_unref(service);
    } catch (const LazyLibraryError&) {
        // Only a head start: the key's read meets the same error and reports it.
    }
}

std::shared_ptr<SecretStore> platformSecretStore(const ProductInfo& info) {
    return std::make_shared<KeyringSecretStore>(info.executableName);
}

} // namespace tervix
