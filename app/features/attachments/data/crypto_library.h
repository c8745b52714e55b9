#pragma once

// OpenSSL's libcrypto, loaded with the first digest or key derivation instead of at every start
// (core/lazy_library.h); the vault, the backups and the phone link share it. Call its functions as
// LIBCRYPTO(EVP_…)(…).

#include "core/lazy_library.h"

namespace tervix {

const LazyLibrary& cryptoLibrary();

} // namespace tervix

#define LIBCRYPTO(function) TERVIX_LAZY(::tervix::cryptoLibrary(), function)
