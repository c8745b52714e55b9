#pragma once

#include "core/secrets/secret_store.h"

#include <QHash>

namespace tervix::testing {

// A credential store in memory for tests of code that only needs some store. It can be told to
// fail every access, the way a locked keyring does.
class InMemorySecretStore : public SecretStore {
public:
    std::optional<QByteArray> read(const QString& name) override {
        failIfAsked(QStringLiteral("Lesen"), name);
        const auto it = values.constFind(name);
        if (it == values.constEnd())
            return std::nullopt;
        return *it;
    }
    void write(const QString& name, const QByteArray& bytes) override {
        failIfAsked(QStringLiteral("Speichern"), name);
        if (failingWrites)
            throw SecretStoreException(QStringLiteral("Speichern"), name, 1, failure);
        values.insert(name, bytes);
    }
    void remove(const QString& name) override {
        failIfAsked(QStringLiteral("Löschen"), name);
        values.remove(name);
    }

    QHash<QString, QByteArray> values;
    bool failing = false;
    // Only writing fails: a locked keyring that holds none of our values yet.
    bool failingWrites = false;
    // What a failing access reports (a locked keyring, a missing service, anything else).
    SecretStoreFault failure = SecretStoreFault::failed;

private:
    void failIfAsked(const QString& operation, const QString& name) const {
        if (failing)
            throw SecretStoreException(operation, name, 1, failure);
    }
};

} // namespace tervix::testing
