/*
 * Creates, caches and tears down the values of providers. entryFor() serves the reads: it returns
 * the cached entry, else takes the override, else runs the provider's body with a Ref, through
 * which the body reads other providers and registers hooks. watch() records the reader in the
 * dependency's entry; invalidate() and setAny() follow these records to dispose dependents, then
 * notify() recreates values that have listeners and calls back. _order lists providers as their
 * values were completed, so the destructor can walk it backwards.
 */
#include "core/scope.h"

#include <QVariant>
#include <algorithm>
#include <cstdio>

namespace tervix {

namespace {
constexpr const char* kScopeProperty = "_tervixScope";

void runHook(const std::function<void()>& hook) {
    try {
        hook();
    } catch (const std::exception& e) {
        // A dispose hook must not stop the others; there is nobody left to tell.
        std::fprintf(stderr, "%s\n", e.what());
    } catch (...) {
    }
}
} // namespace

NotOverriddenError::NotOverriddenError(const QString& providerName)
    : std::logic_error((providerName + QStringLiteral(" must be overridden")).toStdString()) {}

// entryFor() puts an empty entry in place before it runs the body, so at() finds one even though
// the value does not exist yet.
void Ref::onDispose(std::function<void()> hook) {
    _scope._entries.at(_self).disposeHooks.push_back(std::move(hook));
}

Scope::Scope(std::vector<Override> overrides, QObject* parent) : QObject(parent) {
    for (Override& o : overrides)
        _overrides[o.provider()] = o.value();
}

Scope::~Scope() {
    // From here on hooks can still read existing values, but entryFor() refuses to create new
    // ones, which would change _order during the walk.
    _disposing = true;
    // Dependents were created after their dependencies, so the reverse order disposes them first.
    for (auto it = _order.rbegin(); it != _order.rend(); ++it) {
        auto found = _entries.find(*it);
        if (found == _entries.end())
            continue;
        auto& hooks = found->second.disposeHooks;
        for (auto hook = hooks.rbegin(); hook != hooks.rend(); ++hook)
            runHook(*hook);
        hooks.clear();
    }
    _entries.clear();
}

Scope::Entry& Scope::entryFor(const ProviderBase* provider) {
    // Must come before the lookup: a provider under creation already has an entry, still empty,
    // and read() would try to take a value from it.
    if (std::find(_creating.begin(), _creating.end(), provider) != _creating.end())
        throw std::logic_error(
            (provider->name() + QStringLiteral(" depends on itself")).toStdString());
    auto found = _entries.find(provider);
    if (found != _entries.end())
        return found->second;
    if (_disposing)
        throw std::logic_error(
            (provider->name() + QStringLiteral(" read while its scope is disposed")).toStdString());

    auto override = _overrides.find(provider);
    if (override != _overrides.end()) {
        Entry& entry = _entries[provider];
        entry.value = override->second;
        entry.overridden = true;
        _order.push_back(provider);
        return entry;
    }

    _creating.push_back(provider);
    _entries.emplace(provider, Entry{});
    try {
        Ref ref(*this, provider);
        std::any value = provider->create(ref);
        _creating.pop_back();
        Entry& entry = _entries.at(provider);
        entry.value = std::move(value);
        // Added only now, after the values its body read: if A reads B, B is finished first and
        // _order is B, A.
        _order.push_back(provider);
        return entry;
    } catch (...) {
        _creating.pop_back();
        auto failed = _entries.find(provider);
        if (failed != _entries.end()) {
            // A failed body leaves no entry, so the next read tries again. The hooks it had
            // registered still run, to release what it had set up so far.
            auto hooks = std::move(failed->second.disposeHooks);
            _entries.erase(failed);
            for (auto hook = hooks.rbegin(); hook != hooks.rend(); ++hook)
                runHook(*hook);
        }
        throw;
    }
}

void Scope::addDependent(const ProviderBase* dependency, const ProviderBase* dependent) {
    auto& dependents = _entries.at(dependency).dependents;
    if (std::find(dependents.begin(), dependents.end(), dependent) == dependents.end())
        dependents.push_back(dependent);
}

void Scope::disposeEntry(const ProviderBase* provider, std::vector<const ProviderBase*>& rebuilt) {
    auto found = _entries.find(provider);
    // A dependent reached by two paths may be gone already: with B and C watching A and C also
    // watching B, C is disposed on the way through B.
    if (found == _entries.end())
        return;
    // Dependents go first, so they never see a disposed dependency.
    const auto dependents = found->second.dependents;
    for (const ProviderBase* dependent : dependents)
        disposeEntry(dependent, rebuilt);
    found = _entries.find(provider);
    if (found == _entries.end())
        return;
    auto hooks = std::move(found->second.disposeHooks);
    _entries.erase(found);
    _order.erase(std::remove(_order.begin(), _order.end(), provider), _order.end());
    for (auto hook = hooks.rbegin(); hook != hooks.rend(); ++hook)
        runHook(*hook);
    rebuilt.push_back(provider);
}

void Scope::invalidate(const ProviderBase& provider) {
    if (_disposing)
        return;
    std::vector<const ProviderBase*> rebuilt;
    disposeEntry(&provider, rebuilt);
    notify(rebuilt);
}

// Replaces an existing value in place: dependents are disposed, but the provider's own hooks stay
// registered for a later disposal.
void Scope::setAny(const ProviderBase* provider, std::any value) {
    if (_disposing)
        return;
    std::vector<const ProviderBase*> rebuilt;
    auto found = _entries.find(provider);
    if (found != _entries.end()) {
        const auto dependents = found->second.dependents;
        for (const ProviderBase* dependent : dependents)
            disposeEntry(dependent, rebuilt);
    }
    found = _entries.find(provider);
    if (found == _entries.end()) {
        Entry& entry = _entries[provider];
        entry.value = std::move(value);
        entry.overridden = true;
        _order.push_back(provider);
    } else {
        found->second.value = std::move(value);
        found->second.dependents.clear();
    }
    // The provider's own listeners are told before those of its dependents: with C watching B and
    // B watching A, setting A gives A, C, B.
    rebuilt.insert(rebuilt.begin(), provider);
    notify(rebuilt);
}

void Scope::notify(const std::vector<const ProviderBase*>& providers) {
    for (const ProviderBase* provider : providers) {
        auto found = _listeners.find(provider);
        if (found == _listeners.end())
            continue;
        auto& listeners = found->second;
        listeners.erase(std::remove_if(listeners.begin(), listeners.end(),
                                       [](const Listener& l) { return l.context.isNull(); }),
                        listeners.end());
        if (listeners.empty())
            continue;
        try {
            entryFor(provider); // a watched value comes back at once
        } catch (...) {
            // The listener's own read reports the failure.
        }
        // A callback may call listen() for the same provider and grow the list, or delete another
        // listener's context; hence the copy and the second check.
        const auto copy = listeners;
        for (const Listener& listener : copy) {
            if (!listener.context.isNull())
                listener.callback();
        }
    }
}

void Scope::listen(const ProviderBase& provider, QObject* context, std::function<void()> callback) {
    // A null context counts as destroyed, so notify() drops the listener without calling it.
    _listeners[&provider].push_back(Listener{QPointer<QObject>(context), std::move(callback)});
}

bool Scope::contains(const ProviderBase& provider) const {
    return _entries.count(&provider) > 0;
}

Scope* Scope::of(const QObject* object) {
    // Walks the parents at call time, so children added after attachTo() are found too; a null
    // object gives null.
    for (const QObject* o = object; o != nullptr; o = o->parent()) {
        const QVariant v = o->property(kScopeProperty);
        if (v.isValid())
            return qobject_cast<Scope*>(v.value<QObject*>());
    }
    return nullptr;
}

void Scope::attachTo(QObject* object) {
    object->setProperty(kScopeProperty, QVariant::fromValue<QObject*>(this));
}

} // namespace tervix
