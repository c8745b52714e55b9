#include "core/lazy_library.h"

#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>

namespace tervix {
namespace {

// The full path of the C library this test runs with.
std::string libcPath() {
    Dl_info info{};
    EXPECT_NE(dladdr(reinterpret_cast<void*>(&std::strlen), &info), 0);
    return info.dli_fname;
}

TEST(LazyLibrary, CallsTheFunctionOfTheLibraryAtItsPath) {
    static const std::string path = libcPath();
    static LazyLibrary libc{path.c_str()};
    EXPECT_EQ(TERVIX_LAZY(libc, strlen)("Flansch"), 7u);
    // The second call at the same place takes the address it found.
    EXPECT_EQ(TERVIX_LAZY(libc, strlen)(""), 0u);
}

TEST(LazyLibrary, AMissingLibraryIsAGermanErrorThatNamesTheFileButNotItsFolder) {
    const LazyLibrary missing{"/opt/nirgends/libfehlt.so.1"};
    try {
        missing.symbol("irgendwas");
        FAIL() << "no error";
    } catch (const LazyLibraryError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("Die Programmbibliothek „libfehlt.so.1“ konnte nicht geladen"),
                  std::string::npos)
            << message;
        EXPECT_EQ(message.find("/opt/nirgends"), std::string::npos) << message;
    }
    // A later call tries again and fails the same way instead of using a null handle.
    EXPECT_THROW(missing.symbol("irgendwas"), LazyLibraryError);
}

TEST(LazyLibrary, AMissingFunctionIsAnErrorThatNamesIt) {
    const std::string path = libcPath();
    const LazyLibrary libc{path.c_str()};
    try {
        libc.symbol("tervix_gibt_es_nicht");
        FAIL() << "no error";
    } catch (const LazyLibraryError& error) {
        EXPECT_NE(std::string(error.what()).find("fehlt die Funktion „tervix_gibt_es_nicht“"),
                  std::string::npos)
            << error.what();
    }
}

} // namespace
} // namespace tervix
