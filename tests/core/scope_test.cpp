/*
 * Checks a container that creates values on demand from provider objects. A Scope keeps what it
 * created, so a provider's function runs once per scope until something it watches changes;
 * overrides given at construction replace a provider's value. Functions reach other providers
 * through the Ref they receive, and they also register their clean-up hooks there. The tests count
 * calls and log the hooks to pin down the order of creation, rebuilding and disposal.
 */
#include "core/scope.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace tervix {
namespace {

// Has no value of its own: a scope must override it, or reading it throws.
const Provider<QString> rootName = Provider<QString>::root(QStringLiteral("rootNameProvider"));

TEST(Scope, RootProviderWithoutOverrideThrowsItsName) {
    Scope scope;
    try {
        scope.read(rootName);
        FAIL() << "no exception";
    } catch (const NotOverriddenError& e) {
        EXPECT_STREQ(e.what(), "rootNameProvider must be overridden");
    }
}

TEST(Scope, OverrideGivesTheValueAndCreatesLazilyOncePerScope) {
    int created = 0;
    Provider<std::string> greeting(QStringLiteral("greetingProvider"), [&](Ref& ref) {
        ++created;
        return "Hallo " + ref.read(rootName).toStdString();
    });
    Scope scope({Override::value(rootName, QStringLiteral("Werkstatt"))});
    // Constructing the scope must not run the function; the first read does.
    EXPECT_EQ(created, 0);
    EXPECT_EQ(scope.read(greeting), "Hallo Werkstatt");
    EXPECT_EQ(scope.read(greeting), "Hallo Werkstatt");
    EXPECT_EQ(created, 1);
    // A second scope shares the provider but not the value, so the function runs again with this
    // scope's name.
    Scope other({Override::value(rootName, QStringLiteral("Büro"))});
    EXPECT_EQ(other.read(greeting), "Hallo Büro");
    EXPECT_EQ(created, 2);
}

TEST(Scope, DisposesDependentsBeforeDependencies) {
    std::vector<std::string> log;
    Provider<int> base(QStringLiteral("base"), [&](Ref& ref) {
        ref.onDispose([&] { log.push_back("base"); });
        return 1;
    });
    Provider<int> middle(QStringLiteral("middle"), [&](Ref& ref) {
        // The hook is registered before base is watched, so the hooks go in as top, middle, base.
        // The expected disposal has that same order, dependents first.
        ref.onDispose([&] { log.push_back("middle"); });
        return ref.watch(base) + 1;
    });
    Provider<int> top(QStringLiteral("top"), [&](Ref& ref) {
        ref.onDispose([&] { log.push_back("top"); });
        return ref.watch(middle) + 1;
    });
    {
        // The inner block ends the scope, and with it the values, before the log is checked. The
        // sum is 1 + 1 + 1.
        Scope scope;
        EXPECT_EQ(scope.read(top), 3);
    }
    EXPECT_EQ(log, (std::vector<std::string>{"top", "middle", "base"}));
}

TEST(Scope, SetRebuildsWatchersAndTellsListeners) {
    Provider<int> leadDays(QStringLiteral("leadDays"), [](Ref&) { return 2; });
    int built = 0;
    Provider<QString> text(QStringLiteral("text"), [&](Ref& ref) {
        ++built;
        return QString::number(ref.watch(leadDays));
    });
    Scope scope;
    QObject context;
    QStringList seen;
    // The listener reads the text anew, so it must see the rebuilt value and not the old one.
    scope.listen(text, &context, [&] { seen << scope.read(text); });
    EXPECT_EQ(scope.read(text), QStringLiteral("2"));
    scope.set(leadDays, 5);
    EXPECT_EQ(seen, QStringList{QStringLiteral("5")});
    // One build gave "2" and one gave "5"; listening and repeated reading add none.
    EXPECT_EQ(built, 2);
}

TEST(Scope, FailedCreationRunsItsHooksAndCanBeRetried) {
    int attempts = 0;
    int disposed = 0;
    Provider<int> flaky(QStringLiteral("flaky"), [&](Ref& ref) {
        // Registered before the throw, so the failed first attempt already has a hook to run.
        ref.onDispose([&] { ++disposed; });
        if (++attempts == 1)
            throw std::runtime_error("kaputt");
        return 7;
    });
    Scope scope;
    EXPECT_THROW(scope.read(flaky), std::runtime_error);
    EXPECT_EQ(disposed, 1);
    EXPECT_EQ(scope.read(flaky), 7);
}

TEST(Scope, FamilyMakesOneProviderPerArgument) {
    ProviderFamily<int, int> doubled(QStringLiteral("doubled"),
                                     [](Ref&, const int& n) { return n * 2; });
    Scope scope;
    EXPECT_EQ(scope.read(doubled(3)), 6);
    EXPECT_EQ(scope.read(doubled(4)), 8);
    // The same argument gives the very same provider object; a new one per call would not find the
    // value stored under the first.
    EXPECT_EQ(&doubled(3), &doubled(3));
}

TEST(Scope, CircularDependencyIsAnErrorNotARecursion) {
    // Filled in once the provider exists. The function captures the pointer by reference and
    // follows it when it is read.
    const Provider<int>* self = nullptr;
    Provider<int> loop(QStringLiteral("loop"), [&](Ref& ref) { return ref.read(*self); });
    self = &loop;
    Scope scope;
    EXPECT_THROW(scope.read(loop), std::logic_error);
}

} // namespace
} // namespace tervix
