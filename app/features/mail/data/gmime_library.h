#pragma once

// GMime, loaded with the first mail that is read or written instead of at every start
// (core/lazy_library.h). This header brings GMime's own; call its functions as
// LIBGMIME(g_mime_…)(…).

#include "core/lazy_library.h"

#include <gmime/gmime.h>

namespace tervix {

const LazyLibrary& gmimeLibrary();

} // namespace tervix

#define LIBGMIME(function) TERVIX_LAZY(::tervix::gmimeLibrary(), function)

// The headers' type checks and casts call the type functions by name; they go through the
// library too.
#undef GMIME_TYPE_OBJECT
#define GMIME_TYPE_OBJECT (LIBGMIME(g_mime_object_get_type)())
#undef GMIME_TYPE_PART
#define GMIME_TYPE_PART (LIBGMIME(g_mime_part_get_type)())
#undef GMIME_TYPE_TEXT_PART
#define GMIME_TYPE_TEXT_PART (LIBGMIME(g_mime_text_part_get_type)())
#undef GMIME_TYPE_MULTIPART
#define GMIME_TYPE_MULTIPART (LIBGMIME(g_mime_multipart_get_type)())
#undef GMIME_TYPE_MESSAGE_PART
#define GMIME_TYPE_MESSAGE_PART (LIBGMIME(g_mime_message_part_get_type)())
#undef GMIME_TYPE_STREAM_MEM
#define GMIME_TYPE_STREAM_MEM (LIBGMIME(g_mime_stream_mem_get_type)())
#undef INTERNET_ADDRESS_TYPE
#define INTERNET_ADDRESS_TYPE (LIBGMIME(internet_address_get_type)())
#undef INTERNET_ADDRESS
#define INTERNET_ADDRESS(obj)                                                                      \
    (G_TYPE_CHECK_INSTANCE_CAST((obj), INTERNET_ADDRESS_TYPE, InternetAddress))
#undef INTERNET_ADDRESS_TYPE_GROUP
#define INTERNET_ADDRESS_TYPE_GROUP (LIBGMIME(internet_address_group_get_type)())
#undef INTERNET_ADDRESS_TYPE_MAILBOX
#define INTERNET_ADDRESS_TYPE_MAILBOX (LIBGMIME(internet_address_mailbox_get_type)())
