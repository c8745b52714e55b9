#pragma once

// A shared library that is loaded the first time one of its functions is called.
//
// Libraries that only some features need (parsing mail, backups, the phone link) are not linked
// to the application library: loading and relocating them at every start would cost as long as
// a good part of the window's own start. Their functions are called through TERVIX_LAZY, which
// looks each function up once, with the type its library's header declares:
//
//     constinit LazyLibrary gmime{TERVIX_GMIME_LIBRARY};
//     GMimeStream* stream = TERVIX_LAZY(gmime, g_mime_stream_mem_new)();
//
// The build gives the library's full path (tervix_lazy_library in cmake/tervix.cmake), so no
// search path decides which file is loaded.

#include <mutex>
#include <stdexcept>

namespace tervix {

// A library or one of its functions could not be found: the installation is incomplete. The
// message is German and names the library's file (not its folder).
class LazyLibraryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class LazyLibrary {
public:
    explicit constexpr LazyLibrary(const char* path) : _path(path) {}
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // The address of the function `name`, loading the library first if it is not yet loaded;
    // throws LazyLibraryError. The library stays loaded for the life of the process.
    void* symbol(const char* name) const;

private:
    const char* _path;
    mutable std::mutex _mutex;
    mutable void* _handle = nullptr;
};

} // namespace tervix

// `function` of `library`, looked up on its first call at this place and kept.
#define TERVIX_LAZY(library, function)                                                             \
    ([]() -> decltype(&function) {                                                                 \
        static decltype(&function) const resolved =                                                \
            reinterpret_cast<decltype(&function)>((library).symbol(#function));                    \
        return resolved;                                                                           \
    }())
