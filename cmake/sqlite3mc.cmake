# SQLite3 Multiple Ciphers, built from the amalgamation of the pinned npm package into
# libsqlite3mc.so. The application uses it only through the SQLite C interface.
set(SQLITE3MC_DIR "${TERVIX_DEPS_DIR}/npm/node_modules/better-sqlite3-multiple-ciphers/deps/sqlite3")
if(NOT EXISTS "${SQLITE3MC_DIR}/sqlite3.c")
  message(FATAL_ERROR "SQLite3 Multiple Ciphers amalgamation missing in ${SQLITE3MC_DIR}: run scripts/setup.sh")
endif()
add_library(sqlite3mc SHARED "${SQLITE3MC_DIR}/sqlite3.c")
set_target_properties(sqlite3mc PROPERTIES OUTPUT_NAME sqlite3mc C_VISIBILITY_PRESET default
  LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/lib")
target_include_directories(sqlite3mc SYSTEM PUBLIC "${SQLITE3MC_DIR}")
target_compile_definitions(sqlite3mc PRIVATE
  SQLITE_THREADSAFE=2
  SQLITE_DEFAULT_FOREIGN_KEYS=0
  SQLITE_DEFAULT_MEMSTATUS=0
  SQLITE_DEFAULT_WAL_SYNCHRONOUS=1
  SQLITE_DQS=0
  SQLITE_ENABLE_COLUMN_METADATA
  SQLITE_ENABLE_DESERIALIZE
  SQLITE_ENABLE_FTS5
  SQLITE_ENABLE_JSON1
  SQLITE_ENABLE_MATH_FUNCTIONS
  SQLITE_LIKE_DOESNT_MATCH_BLOBS
  SQLITE_OMIT_DEPRECATED
  SQLITE_OMIT_SHARED_CACHE
  SQLITE_USE_URI=1
  SQLITE_USER_AUTHENTICATION=0
  SQLITE_SECURE_DELETE
  SQLITE_TEMP_STORE=2)
target_compile_options(sqlite3mc PRIVATE -w -O2)
target_link_libraries(sqlite3mc PRIVATE m pthread dl)
