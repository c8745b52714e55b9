// The part of the start-up that no window work can hide: reading the database key from the
// system keyring and deriving the key of the database's pages from it. The program shows its
// shell only once the database is open, so every start pays at least this much before the shell
// can be painted. This helper does only that work, in a process of its own that loads neither Qt
// nor the application library: it connects to the Secret Service with an encrypted session (as
// the program does, libsecret linked here rather than loaded on the first call), looks the key up,
// reads the salt from the database file and derives the page key with the program's derivation.
// Arguments: the keyring owner, the database file, the monotonic start time in nanoseconds. It
// prints the nanoseconds from that time to the derived key, then ends; 1 when a step failed.

#include "bench_support.h"
#include "core/database/page_key.h"

#include <QByteArray>
#include <cstdio>
#include <cstdlib>
#include <libsecret/secret.h>
#include <sodium.h>

namespace {

int fail(const char* what) {
    std::fprintf(stderr, "startup_key_alone: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4)
        return fail("usage: startup_key_alone OWNER DATABASE START_NS");
    const long long startedAt = std::atoll(argv[3]);

    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (service == nullptr)
        return fail("no Secret Service");
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    // The program's attributes; like the program, the lookup names no schema.
    g_hash_table_insert(attributes, const_cast<char*>("owner"), argv[1]);
    g_hash_table_insert(attributes, const_cast<char*>("name"), const_cast<char*>("database-key"));
    SecretValue* value = secret_service_lookup_sync(service, nullptr, attributes, nullptr, &error);
    g_hash_table_unref(attributes);
    if (value == nullptr)
        return fail("no database key in the keyring");
    gsize size = 0;
    const gchar* hex = secret_value_get(value, &size);
    QByteArray key = QByteArray::fromHex(QByteArray(hex, qsizetype(size)));
    secret_value_unref(value);

    FILE* file = std::fopen(argv[2], "rb");
    if (file == nullptr)
        return fail("the database file cannot be read");
    char salt[16];
    const size_t read = std::fread(salt, 1, sizeof salt, file);
    std::fclose(file);
    if (read != sizeof salt)
        return fail("the database file has no salt");

    std::optional<QByteArray> pageKey = tervix::derivePageKey(key, QByteArray(salt, sizeof salt));
    sodium_memzero(key.data(), size_t(key.size()));
    if (!pageKey)
        return fail("no page key (the processor lacks the SHA instructions)");
    const long long elapsed = tervix::bench::monotonicNs() - startedAt;
    sodium_memzero(pageKey->data(), size_t(pageKey->size()));
    std::printf("%lld\n", elapsed);
    std::fflush(stdout);
    g_object_unref(service);
    return 0;
}
