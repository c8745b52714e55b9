#pragma once

// The dependency scope: providers are global definitions whose values are created lazily, once
// per scope, on first read. A scope is built with fixed overrides; destroying it runs every
// dispose hook, dependents before their dependencies. Everything here runs on the UI thread.

#include <QObject>
#include <QPointer>
#include <QString>
#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <variant>
#include <vector>

namespace tervix {

class Scope;
class Ref;

// Thrown when a root provider is read in a scope that does not override it.
class NotOverriddenError : public std::logic_error {
public:
    explicit NotOverriddenError(const QString& providerName);
};

class ProviderBase {
public:
    explicit ProviderBase(QString name) : _name(std::move(name)) {}
    virtual ~ProviderBase() = default;
    ProviderBase(const ProviderBase&) = delete;
    ProviderBase& operator=(const ProviderBase&) = delete;

    const QString& name() const { return _name; }

protected:
    friend class Scope;
    virtual std::any create(Ref& ref) const = 0;

private:
    QString _name;
};

// A provider of a value of type T. Services are usually held as std::shared_ptr<Service>;
// a service that changes over time is a QObject with signals.
template <typename T> class Provider : public ProviderBase {
public:
    using Create = std::function<T(Ref&)>;
    Provider(QString name, Create create)
        : ProviderBase(std::move(name)), _create(std::move(create)) {}

    // A root provider: only a scope's override gives it a value; reading it anywhere else throws
    // "<name> must be overridden".
    static Provider root(QString name) {
        const QString copy = name;
        return Provider(std::move(name), [copy](Ref&) -> T { throw NotOverriddenError(copy); });
    }

protected:
    std::any create(Ref& ref) const override { return std::any(_create(ref)); }

private:
    Create _create;
};

// A family: one provider per argument, created on first use and kept for the process.
template <typename T, typename Arg> class ProviderFamily {
public:
    using Create = std::function<T(Ref&, const Arg&)>;
    ProviderFamily(QString name, Create create)
        : _name(std::move(name)), _create(std::move(create)) {}

    const Provider<T>& operator()(const Arg& arg) const {
        auto it = _members.find(arg);
        if (it == _members.end()) {
            Create create = _create;
            auto provider = std::make_unique<Provider<T>>(
                _name, [create, arg](Ref& ref) { return create(ref, arg); });
            it = _members.emplace(arg, std::move(provider)).first;
        }
        return *it->second;
    }

private:
    QString _name;
    Create _create;
    mutable std::map<Arg, std::unique_ptr<Provider<T>>> _members;
};

// The value of an asynchronous provider: loading, data or an error with its German message.
template <typename T> class AsyncValue {
public:
    struct Loading {};
    struct Error {
        QString message;
    };

    AsyncValue() : _state(Loading{}) {}
    static AsyncValue loading() { return AsyncValue(); }
    static AsyncValue data(T value) { return AsyncValue(std::move(value)); }
    static AsyncValue error(QString message) { return AsyncValue(Error{std::move(message)}); }

    bool isLoading() const { return std::holds_alternative<Loading>(_state); }
    bool hasData() const { return std::holds_alternative<T>(_state); }
    bool hasError() const { return std::holds_alternative<Error>(_state); }
    const T& value() const { return std::get<T>(_state); }
    const T* valueOrNull() const { return std::get_if<T>(&_state); }
    QString errorMessage() const {
        return hasError() ? std::get<Error>(_state).message : QString();
    }

private:
    explicit AsyncValue(T value) : _state(std::move(value)) {}
    explicit AsyncValue(Error error) : _state(std::move(error)) {}
    std::variant<Loading, T, Error> _state;
};

// A fixed value for a provider in one scope.
class Override {
public:
    template <typename T> static Override value(const Provider<T>& provider, T value) {
        return Override(&provider, std::any(std::move(value)));
    }
    const ProviderBase* provider() const { return _provider; }
    const std::any& value() const { return _value; }

private:
    Override(const ProviderBase* provider, std::any value)
        : _provider(provider), _value(std::move(value)) {}
    const ProviderBase* _provider;
    std::any _value;
};

// Handed to a provider's body while it creates its value.
class Ref {
public:
    // Reads a dependency once.
    template <typename T> const T& read(const Provider<T>& provider);
    // Reads a dependency and rebuilds this provider when the dependency is rebuilt or set anew.
    template <typename T> const T& watch(const Provider<T>& provider);
    // Runs when the value is disposed: when the scope ends or the value is rebuilt.
    void onDispose(std::function<void()> hook);
    // Keeps this value's own hooks in creation order (later hooks run first).
    Scope& scope() { return _scope; }

private:
    friend class Scope;
    Ref(Scope& scope, const ProviderBase* self) : _scope(scope), _self(self) {}
    Scope& _scope;
    const ProviderBase* _self;
};

class Scope : public QObject {
    Q_OBJECT
public:
    explicit Scope(std::vector<Override> overrides = {}, QObject* parent = nullptr);
    ~Scope() override;

    // The value of the provider in this scope, created on first read.
    template <typename T> const T& read(const Provider<T>& provider) {
        return *std::any_cast<T>(&entryFor(&provider).value);
    }

    // Replaces the value of a provider in this scope and rebuilds its dependents. Used by
    // controllers that hold changing state (the selected theme, the lead days).
    template <typename T> void set(const Provider<T>& provider, T value) {
        setAny(&provider, std::any(std::move(value)));
    }

    // Calls back after the provider's value was rebuilt or set anew, while context lives.
    // The callback gets no value; it reads the provider again.
    void listen(const ProviderBase& provider, QObject* context, std::function<void()> callback);

    // Disposes the provider's value (running its hooks and those of its dependents); the next
    // read creates it anew. Listeners of a provider are told after it was created again.
    void invalidate(const ProviderBase& provider);

    // True when the provider's value exists in this scope.
    bool contains(const ProviderBase& provider) const;

    // The scope of a widget: the nearest ancestor (or the widget itself) that carries one.
    static Scope* of(const QObject* object);
    // Makes this scope the one that Scope::of finds for the widget and its children.
    void attachTo(QObject* object);

private:
    friend class Ref;
    struct Entry {
        std::any value;
        std::vector<std::function<void()>> disposeHooks;
        std::vector<const ProviderBase*> dependents;
        bool overridden = false;
    };
    struct Listener {
        QPointer<QObject> context;
        std::function<void()> callback;
    };

    Entry& entryFor(const ProviderBase* provider);
    void setAny(const ProviderBase* provider, std::any value);
    void disposeEntry(const ProviderBase* provider, std::vector<const ProviderBase*>& rebuilt);
    void notify(const std::vector<const ProviderBase*>& providers);
    void addDependent(const ProviderBase* dependency, const ProviderBase* dependent);

    std::unordered_map<const ProviderBase*, std::any> _overrides;
    std::unordered_map<const ProviderBase*, Entry> _entries;
    std::vector<const ProviderBase*> _order; // creation order: dependencies before dependents
    std::vector<const ProviderBase*> _creating;
    std::unordered_map<const ProviderBase*, std::vector<Listener>> _listeners;
    bool _disposing = false;
};

template <typename T> const T& Ref::read(const Provider<T>& provider) {
    return _scope.read(provider);
}

template <typename T> const T& Ref::watch(const Provider<T>& provider) {
    const T& value = _scope.read(provider);
    _scope.addDependent(&provider, _self);
    return value;
}

} // namespace tervix
