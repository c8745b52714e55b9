#pragma once

#include "core/product_info.h"
#include "core/secrets/secret_store.h"

#include <QString>
#include <memory>

namespace tervix {

// The credential store over the Secret Service (libsecret): every value is one item of the
// default collection with the attributes owner = the executable name and name = the value's
// name, its secret the value's bytes unchanged ("application/octet-stream"). "Absent" is only
// the service's own answer that no such item exists; a missing service, a locked keyring or a
// refused prompt raise SecretStoreException. There is no fallback to a plain file.
class KeyringSecretStore : public SecretStore {
public:
    explicit KeyringSecretStore(QString owner);

    std::optional<QByteArray> read(const QString& name) override;
    void write(const QString& name, const QByteArray& bytes) override;
    bool create(const QString& name, const QByteArray& bytes) override;
    void remove(const QString& name) override;

    const QString& owner() const { return _owner; }

private:
    QString _owner;
};

// The store of the running program, owned by the product's executable name.
std::shared_ptr<SecretStore> platformSecretStore(const ProductInfo& info);

// Opens the connection and the session with the Secret Service, which the first read of a value
// finds open then (the bus connection and the session's key exchange are most of its time). Reads
// and writes nothing; a failure is left to the operation that follows. Blocks: call it on a
// worker.
void connectToKeyring();

} // namespace tervix
