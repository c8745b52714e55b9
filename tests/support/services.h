#pragma once

// The real services some tests need, started by scripts/test-session.sh: the Secret Service
// (gnome-keyring-daemon) and the private CUPS daemon (scripts/services/cups.start). A test that
// needs one and does not find it fails in CI (CI set, as .ci/run does) and is skipped only
// outside CI, where it may run without the test session.

#include <QtGlobal>
#include <gtest/gtest.h>

namespace tervix::testing {

// True when the test session started the Secret Service.
inline bool secretServiceAvailable() {
    return qEnvironmentVariable("TERVIX_TEST_SECRET_SERVICE") == QLatin1String("1");
}

// True when the test session started the CUPS daemon.
inline bool cupsAvailable() {
    return !qEnvironmentVariableIsEmpty("TERVIX_TEST_CUPS_OUT");
}

inline bool inContinuousIntegration() {
    return !qEnvironmentVariableIsEmpty("CI");
}

} // namespace tervix::testing

// Use at the start of a test (or in SetUp): without the service the test fails in CI and is
// skipped elsewhere.
#define TERVIX_REQUIRE_SERVICE(available, name)                                                    \
    do {                                                                                           \
        if (!(available)) {                                                                        \
            if (::tervix::testing::inContinuousIntegration())                                      \
                FAIL() << name << " fehlt (scripts/test.sh startet den Dienst)";                   \
            GTEST_SKIP() << name << " fehlt (scripts/test.sh startet den Dienst)";                 \
        }                                                                                          \
    } while (false)
