# Warnings for our own targets only; third-party code keeps its own flags.
function(tervix_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  if(TERVIX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()


# tervix_layer(<target> INCLUDE_AS <path> SOURCES <files…>)
# One layer of the application library (core, design, a feature, the root): an object library
# that becomes part of libapp.so. Its public include folder build/include/<target>/ holds one
# symbolic link, <path> → the layer's own source folder, so that the layer and whoever links it
# find its headers as "<path>/…". A target sees the headers of itself and of the layers it
# links, and no others.
function(tervix_layer target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "INCLUDE_AS" "SOURCES")
  add_library(${target} OBJECT ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  set(include_root "${CMAKE_BINARY_DIR}/include/${target}")
  set(link "${include_root}/${ARG_INCLUDE_AS}")
  get_filename_component(link_parent "${link}" DIRECTORY)
  file(MAKE_DIRECTORY "${link_parent}")
  file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${link}" SYMBOLIC)
  target_include_directories(${target} PUBLIC "${include_root}")
  tervix_warnings(${target})
  tervix_pch(${target})
endfunction()

# tervix_lazy_library(<target> <imported target> <library name> <macro>)
# The target calls the library's functions through TERVIX_LAZY (core/lazy_library.h) instead of
# linking it, so the library is loaded when one of them is first called, not at every start. The
# target gets the library's headers, and <macro> names the full path of the file that the loader
# would have taken (the development link's SONAME, in the link's folder).
function(tervix_lazy_library target imported name macro)
  find_library(${macro}_DEV NAMES ${name} NO_CACHE REQUIRED)
  execute_process(COMMAND "${CMAKE_OBJDUMP}" -p "${${macro}_DEV}" OUTPUT_VARIABLE dump
    RESULT_VARIABLE failed)
  string(REGEX MATCH "SONAME +([^ \n]+)" found "${dump}")
  if(failed OR NOT found)
    message(FATAL_ERROR "No SONAME in ${${macro}_DEV}")
  endif()
  get_filename_component(folder "${${macro}_DEV}" DIRECTORY)
  tervix_library_headers(${target} ${imported})
  target_compile_definitions(${target} PRIVATE ${macro}="${folder}/${CMAKE_MATCH_1}")
endfunction()

# tervix_library_headers(<target> <imported target>)
# Only the headers of a library, for a target that calls it through another target's loader.
function(tervix_library_headers target imported)
  target_include_directories(${target} SYSTEM PRIVATE
    $<TARGET_PROPERTY:${imported},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_options(${target} PRIVATE
    $<TARGET_PROPERTY:${imported},INTERFACE_COMPILE_OPTIONS>)
  target_compile_definitions(${target} PRIVATE
    $<TARGET_PROPERTY:${imported},INTERFACE_COMPILE_DEFINITIONS>)
  # Definitions such as GMime's -D_LARGEFILE64_SOURCE change what the system headers declare.
  get_target_property(options ${imported} INTERFACE_COMPILE_OPTIONS)
  get_target_property(definitions ${imported} INTERFACE_COMPILE_DEFINITIONS)
  list(FILTER options EXCLUDE REGEX "^-pthread$")
  if(options OR definitions)
    tervix_own_pch(${target})
  endif()
endfunction()

# tervix_use_app(<target> <layers…>)
# A program or library outside libapp.so (the host, tests, benchmarks, tools) links the library
# and may include the headers of the named layers and of the layers they build on.
function(tervix_use_app target)
  target_link_libraries(${target} PUBLIC tervix_app)
  tervix_pch(${target})
  foreach(layer IN LISTS ARGN)
    target_include_directories(${target} PUBLIC
      $<TARGET_PROPERTY:${layer},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PUBLIC
      $<TARGET_PROPERTY:${layer},INTERFACE_COMPILE_DEFINITIONS>)
  endforeach()
endfunction()
