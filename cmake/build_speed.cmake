# How fast the project builds: the linker, precompiled headers, unity builds and the debug info.
# A developer's build keeps full debug info and compiles each file on its own, so a changed file
# recompiles only itself. CI (scripts/test.sh with CI=1) also merges each target's files into a
# few units and carries less debug info: its builds start from nothing every time.

# moc reads only a target's own sources and headers (no target generates a header for another),
# so a target's moc and compilation need not wait until every target it links is built: without
# this each layer waited for the whole layer below, and the build for its slowest chain.
set(CMAKE_AUTOGEN_ORIGIN_DEPENDS OFF)

# mold (then lld) links libapp.so and the ~50 programs that use it in a fraction of GNU ld's time;
# without either the compiler's default linker stays.
set(TERVIX_LINKER "auto" CACHE STRING "Linker: auto (mold, else lld, else the default), mold, lld or default")
include(CheckLinkerFlag)
set(tervix_linker "")
if(TERVIX_LINKER STREQUAL "auto")
  foreach(candidate IN ITEMS mold lld)
    string(TOUPPER "${candidate}" upper)
    check_linker_flag(CXX "-fuse-ld=${candidate}" TERVIX_LINKER_${upper}_WORKS)
    if(TERVIX_LINKER_${upper}_WORKS)
      set(tervix_linker "${candidate}")
      break()
    endif()
  endforeach()
elseif(TERVIX_LINKER MATCHES "^(mold|lld)$")
  set(tervix_linker "${TERVIX_LINKER}")
elseif(NOT TERVIX_LINKER STREQUAL "default")
  message(FATAL_ERROR "TERVIX_LINKER must be auto, mold, lld or default, not ${TERVIX_LINKER}")
endif()
if(tervix_linker)
  add_link_options("-fuse-ld=${tervix_linker}")
  message(STATUS "Linker: ${tervix_linker}")
endif()

# Debug info of the RelWithDebInfo build. "lines" (-g1) is what a sanitizer report needs (its
# functions and lines); "none" is for a build that is only tested and thrown away.
set(TERVIX_DEBUG_INFO "" CACHE STRING "Debug info: full, lines or none (empty: lines with TERVIX_SANITIZE, else full)")
set(tervix_debug_info "${TERVIX_DEBUG_INFO}")
if(NOT tervix_debug_info)
  if(TERVIX_SANITIZE)
    set(tervix_debug_info lines)
  else()
    set(tervix_debug_info full)
  endif()
endif()
if(tervix_debug_info STREQUAL "lines")
  set(tervix_g "-g1 ")
elseif(tervix_debug_info STREQUAL "none")
  set(tervix_g "-g0 ")
elseif(NOT tervix_debug_info STREQUAL "full")
  message(FATAL_ERROR "TERVIX_DEBUG_INFO must be full, lines or none, not ${TERVIX_DEBUG_INFO}")
endif()
if(tervix_g)
  foreach(lang C CXX)
    string(REPLACE "-g " "${tervix_g}" CMAKE_${lang}_FLAGS_RELWITHDEBINFO
      "${CMAKE_${lang}_FLAGS_RELWITHDEBINFO} ")
  endforeach()
endif()

# Unity builds: a clean build compiles the headers of a target's files once per batch instead of
# once per file, but a changed file recompiles its whole batch, so only CI turns them on. A file
# whose file-local names clash with another one's in the same target is kept out with
#   set_source_files_properties(<file> PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
option(TERVIX_UNITY "Compile each target's files in merged batches (faster clean builds, slower rebuilds)" OFF)
if(TERVIX_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
  # A batch includes the .cpp files, so GCC takes each for a header and warns of a class or a
  # lambda that holds a type of the file's anonymous namespace; in one unit that is harmless.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
endif()

# Files compiled on their own in a unity build, each with the folder of the CMakeLists.txt that
# lists it: their file-local names (anonymous namespaces, aliases) clash with those of another
# file of the same target or with a name of the layers they include, or GCC's flow analysis
# inlines differently in a batch and warns of a value it takes for maybe unset (mail_connection).
set(TERVIX_UNITY_EXCLUSIONS
  "app/core|database/database_worker.cpp"
  "app/design|widgets/notice.cpp"
  "app/features/accounting|data/sevdesk_connector.cpp"
  "app/features/accounting|widgets/invoice_dialog.cpp"
  "app/features/archive|widgets/part_panel.cpp"
  "app/features/devices|data/paired_devices.cpp"
  "app/features/devices|link/handshake.cpp"
  "app/features/mail|data/mail_connection.cpp"
  "app/features/mail|data/mail_controller.cpp"
  "app/features/mail|data/mail_inbox.cpp"
  "app/features/mail|data/mail_parser.cpp"
  "app/features/mail|data/mime_message.cpp"
  "app/features/nc|data/nc_library.cpp"
  "app/features/nc|data/nc_watcher.cpp"
  "app/features/nc|widgets/nc_program_panel.cpp"
  "app/features/orders|print/print_preview_page.cpp"
  "app/features/orders|widgets/order_card.cpp"
  "app/features/orders|widgets/order_editor.cpp"
  "app/features/orders|widgets/status_column.cpp"
  "app/features/recognition|widgets/suggestion_section.cpp"
  "app/features/settings|widgets/settings_category_content.cpp"
  "app/features/updates|widgets/update_settings_card.cpp"
  "tests|features/accounting/invoice_draft_test.cpp"
  "tests|features/backup/backup_widgets_test.cpp"
  "tests|features/backup/crash_test.cpp"
  "tests|features/backup/key_slot_test.cpp"
  "tests|features/backup/restore_service_test.cpp"
  "tests|features/devices/handshake_test.cpp"
  "tests|features/drawings/title_block_test.cpp"
  "tests|features/devices/phone_end_to_end_test.cpp"
  "tests|features/devices/phone_link_doc_test.cpp"
  "tests|features/devices/remote_database_test.cpp"
  "tests|features/devices/rpc_peer_test.cpp"
  "tests|features/devices/test_phone.cpp"
  "tests|features/mail/mail_controller_test.cpp"
  "tests|features/orders/print/order_sheet_test.cpp"
  "tests|features/recognition/mail_to_orders_test.cpp"
  "tests|features/recognition/suggestion_section_test.cpp"
  "tools/screens|archive_screens.cpp"
)

function(tervix_apply_unity_exclusions)
  if(NOT TERVIX_UNITY)
    return()
  endif()
  # The folders this configuration adds (the fuzz build adds only some).
  set(folders "${CMAKE_SOURCE_DIR}")
  set(pending "${CMAKE_SOURCE_DIR}")
  while(pending)
    list(POP_FRONT pending folder)
    get_property(subfolders DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
    list(APPEND pending ${subfolders})
  endwhile()
  foreach(entry IN LISTS TERVIX_UNITY_EXCLUSIONS)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 folder)
    list(GET parts 1 file)
    if(NOT "${CMAKE_SOURCE_DIR}/${folder}" IN_LIST folders)
      continue()
    endif()
    set_source_files_properties("${CMAKE_SOURCE_DIR}/${folder}/${file}"
      DIRECTORY "${CMAKE_SOURCE_DIR}/${folder}"
      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

# Precompiled headers: the Qt and standard headers nearly every file includes, compiled once for
# the application's layers and programs (tervix_pch_library) and once for the tests, which add
# GoogleTest (tervix_testing). Every other target reuses one of them; a target whose compile flags
# differ in a way the precompiled header depends on (a library's -D flags) gets one of its own,
# which the compiler's check (-Winvalid-pch, an error with TERVIX_WERROR) enforces. Off in a
# developer's build: ccache caches a file compiled with a precompiled header only with
# CCACHE_SLOPPINESS=pch_defines,time_macros, and a header the file forgot stays hidden.
option(TERVIX_PCH "Precompile the Qt and standard headers" OFF)
set(TERVIX_PCH_HEADERS
  <QApplication> <QByteArray> <QDateTime> <QDir> <QElapsedTimer> <QFile> <QFileInfo> <QFuture>
  <QHBoxLayout> <QHash> <QLineEdit> <QList> <QMap> <QObject> <QPainter> <QPointer> <QPromise>
  <QRegularExpression> <QSet> <QString> <QStringList> <QTimer> <QVBoxLayout> <QWidget>
  <algorithm> <array> <chrono> <cstdint> <cstring> <functional> <map> <memory> <optional>
  <stdexcept> <utility> <vector>)
set(TERVIX_PCH_TEST_HEADERS ${TERVIX_PCH_HEADERS} <gtest/gtest.h>)

if(TERVIX_PCH)
  # Libraries found with pkg-config hand -pthread to some targets; the header depends on the
  # macro it sets, so every file gets it (a Qt program is threaded anyway).
  add_compile_options(-pthread)
  # The donor of the shared header: compiled with the same flags as a layer (position independent
  # code, warnings, Qt's definitions) from an empty file.
  file(WRITE "${CMAKE_BINARY_DIR}/tervix_pch_library.cpp" "// The precompiled header's own unit.\n")
  add_library(tervix_pch_library OBJECT "${CMAKE_BINARY_DIR}/tervix_pch_library.cpp")
  set_target_properties(tervix_pch_library PROPERTIES POSITION_INDEPENDENT_CODE ON
    UNITY_BUILD OFF)
  # Only what every user of the header has: GCC refuses a precompiled header made with a -D
  # that the file being compiled lacks (QT_NETWORK_LIB, say).
  target_link_libraries(tervix_pch_library PRIVATE Qt6::Core Qt6::Widgets Qt6::Concurrent)
  # The same warnings as the layers: -Wpedantic changes the macros the header sees.
  tervix_warnings(tervix_pch_library)
  set_property(TARGET tervix_pch_library PROPERTY TERVIX_PCH_KIND own)
  set_property(GLOBAL APPEND PROPERTY TERVIX_PCH_TARGETS tervix_pch_library)
endif()

# tervix_pch(<target> [TESTS]): the target uses the shared precompiled header (TESTS: the tests').
# tervix_own_pch(<target> [TESTS]): the target compiles the headers itself, because its flags
# differ from the shared header's. Both only note the choice; tervix_apply_pch(), at the end of
# the top folder's CMakeLists.txt, applies it once every target has all its flags.
function(tervix_pch target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "TESTS" "" "")
  get_target_property(kind ${target} TERVIX_PCH_KIND)
  if(kind)
    return()
  endif()
  if(ARG_TESTS)
    set_property(TARGET ${target} PROPERTY TERVIX_PCH_KIND tests)
  else()
    set_property(TARGET ${target} PROPERTY TERVIX_PCH_KIND shared)
  endif()
  set_property(GLOBAL APPEND PROPERTY TERVIX_PCH_TARGETS ${target})
endfunction()

function(tervix_own_pch target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "TESTS" "" "")
  if(ARG_TESTS)
    set_property(TARGET ${target} PROPERTY TERVIX_PCH_KIND own-tests)
  else()
    set_property(TARGET ${target} PROPERTY TERVIX_PCH_KIND own)
  endif()
  set_property(GLOBAL APPEND PROPERTY TERVIX_PCH_TARGETS ${target})
endfunction()

function(tervix_apply_pch)
  if(NOT TERVIX_PCH)
    return()
  endif()
  # Every layer and program builds on core and sees its definitions (QT_NO_KEYWORDS and the
  # like), which change what the Qt headers declare.
  target_compile_definitions(tervix_pch_library PRIVATE
    $<TARGET_PROPERTY:tervix_core,INTERFACE_COMPILE_DEFINITIONS>)
  get_property(targets GLOBAL PROPERTY TERVIX_PCH_TARGETS)
  list(REMOVE_DUPLICATES targets)
  # The donors first: a target reuses only a header that exists.
  # A target that links a pkg-config library with flags of its own (GMime's
  # -D_LARGEFILE64_SOURCE) compiles its own header.
  foreach(target IN LISTS targets)
    get_target_property(kind ${target} TERVIX_PCH_KIND)
    get_target_property(links ${target} LINK_LIBRARIES)
    foreach(link IN LISTS links)
      if(NOT link MATCHES "^PkgConfig::" OR NOT TARGET ${link})
        continue()
      endif()
      get_target_property(options ${link} INTERFACE_COMPILE_OPTIONS)
      get_target_property(definitions ${link} INTERFACE_COMPILE_DEFINITIONS)
      list(FILTER options EXCLUDE REGEX "^-pthread$")
      if(options OR definitions)
        if(kind STREQUAL "shared")
          set_property(TARGET ${target} PROPERTY TERVIX_PCH_KIND own)
        elseif(kind STREQUAL "tests")
          set_property(TARGET ${target} PROPERTY TERVIX_PCH_KIND own-tests)
        endif()
      endif()
    endforeach()
  endforeach()
  foreach(target IN LISTS targets)
    get_target_property(kind ${target} TERVIX_PCH_KIND)
    if(kind STREQUAL "own")
      target_precompile_headers(${target} PRIVATE ${TERVIX_PCH_HEADERS})
    elseif(kind STREQUAL "own-tests")
      target_precompile_headers(${target} PRIVATE ${TERVIX_PCH_TEST_HEADERS})
    endif()
  endforeach()
  foreach(target IN LISTS targets)
    get_target_property(kind ${target} TERVIX_PCH_KIND)
    if(kind STREQUAL "shared")
      target_precompile_headers(${target} REUSE_FROM tervix_pch_library)
    elseif(kind STREQUAL "tests")
      target_precompile_headers(${target} REUSE_FROM tervix_testing)
    endif()
  endforeach()
endfunction()
