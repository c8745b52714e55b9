# The licence list of the program: the licence texts of every library it links or ships, taken
# at configure time from the files their packages install and compiled into a Qt resource
# (prefix /licenses: index.txt with one "<file>\t<name>\t<detail>" line per entry, then the
# texts).
#   - Debian packages (the ones scripts/setup.sh installs for the linked libraries): their
#     /usr/share/doc/<package>/copyright, followed by every text under /usr/share/common-licenses
#     that one of these files points to.
#   - npm packages under ${TERVIX_DEPS_DIR}/npm: the package's own licence file. A package that
#     ships none takes third_party/licenses/<package>/LICENSE, the upstream file kept beside the
#     lock file.
# Each package is given as "<project>=<package>": the list names the library by its project (Qt,
# libzip) and gives the package the text came from as its detail. A bare package name is named
# by the Upstream-Name of its copyright file, or by the package itself.
# A missing file stops the configuration with a message naming it.
# "<project>=<package>" into its two parts; a bare "<package>" gives an empty project.
function(tervix_license_split item project_var package_var)
  if(item MATCHES "^([^=]+)=(.+)$")
    set(${project_var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
    set(${package_var} "${CMAKE_MATCH_2}" PARENT_SCOPE)
  else()
    set(${project_var} "" PARENT_SCOPE)
    set(${package_var} "${item}" PARENT_SCOPE)
  endif()
endfunction()

function(tervix_license_resource out_var)
  cmake_parse_arguments(ARG "" "" "DEBIAN;NPM" ${ARGN})
  set(dir "${CMAKE_BINARY_DIR}/licenses")
  file(MAKE_DIRECTORY "${dir}")
  set(index "")
  set(entries "")
  set(inputs "")
  set(common "")
  set(n 0)

  foreach(item IN LISTS ARG_DEBIAN)
    tervix_license_split("${item}" project package)
    set(path "/usr/share/doc/${package}/copyright")
    if(NOT EXISTS "${path}")
      message(FATAL_ERROR "Lizenztext fehlt: ${path} (Debian-Paket ${package} ist nicht "
                          "installiert; scripts/setup.sh installiert es)")
    endif()
    file(REAL_PATH "${path}" real)
    file(READ "${real}" text)
    set(name "${project}")
    if(name STREQUAL "" AND text MATCHES "Upstream-Name:[ \t]*([^\n]+)")
      string(STRIP "${CMAKE_MATCH_1}" name)
    elseif(name STREQUAL "")
      set(name "${package}")
    endif()
    string(REGEX MATCHALL "/usr/share/common-licenses/[A-Za-z0-9_+.-]*[A-Za-z0-9_+-]" refs
           "${text}")
    list(APPEND common ${refs})
    math(EXPR n "${n} + 1")
    string(APPEND index "${n}.txt\t${name}\tDebian-Paket ${package}\n")
    list(APPEND entries "${n}.txt=${real}")
    list(APPEND inputs "${real}")
  endforeach()

  foreach(item IN LISTS ARG_NPM)
    tervix_license_split("${item}" project package)
    if(project STREQUAL "")
      set(project "${package}")
    endif()
    set(found "")
    foreach(candidate LICENSE LICENSE.md LICENSE.txt LICENCE COPYING)
      set(path "${TERVIX_DEPS_DIR}/npm/node_modules/${package}/${candidate}")
      if(EXISTS "${path}")
        set(found "${path}")
        break()
      endif()
    endforeach()
    if(NOT found)
      set(path "${CMAKE_SOURCE_DIR}/third_party/licenses/${package}/LICENSE")
      if(EXISTS "${path}")
        set(found "${path}")
      endif()
    endif()
    if(NOT found)
      message(FATAL_ERROR "Lizenztext fehlt: das npm-Paket ${package} in "
                          "${TERVIX_DEPS_DIR}/npm/node_modules bringt keine Lizenzdatei mit "
                          "(scripts/setup.sh installiert es)")
    endif()
    math(EXPR n "${n} + 1")
    string(APPEND index "${n}.txt\t${project}\tnpm-Paket ${package}\n")
    list(APPEND entries "${n}.txt=${found}")
    list(APPEND inputs "${found}")
  endforeach()

  # "GPL" and "GPL-3" are the same file: each text once.
  set(texts "")
  foreach(path IN LISTS common)
    if(NOT EXISTS "${path}")
      message(FATAL_ERROR "Lizenztext fehlt: ${path}, auf den eine copyright-Datei verweist")
    endif()
    file(REAL_PATH "${path}" real)
    list(APPEND texts "${real}")
  endforeach()
  list(REMOVE_DUPLICATES texts)
  list(SORT texts)
  foreach(real IN LISTS texts)
    get_filename_component(short "${real}" NAME)
    math(EXPR n "${n} + 1")
    string(APPEND index "${n}.txt\tLizenztext ${short}\n")
    list(APPEND entries "${n}.txt=${real}")
    list(APPEND inputs "${real}")
  endforeach()

  file(WRITE "${dir}/index.txt.new" "${index}")
  configure_file("${dir}/index.txt.new" "${dir}/index.txt" COPYONLY)
  set(qrc "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n  <qresource prefix=\"/licenses\">\n")
  string(APPEND qrc "    <file alias=\"index.txt\">${dir}/index.txt</file>\n")
  foreach(entry IN LISTS entries)
    string(REGEX MATCH "^([^=]+)=(.*)$" _ "${entry}")
    string(APPEND qrc "    <file alias=\"${CMAKE_MATCH_1}\">${CMAKE_MATCH_2}</file>\n")
  endforeach()
  string(APPEND qrc "  </qresource>\n</RCC>\n")
  file(WRITE "${dir}/licenses.qrc.new" "${qrc}")
  configure_file("${dir}/licenses.qrc.new" "${dir}/licenses.qrc" COPYONLY)
  # A changed or removed licence file configures anew.
  set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${inputs})
  set(${out_var} "${dir}/licenses.qrc" PARENT_SCOPE)
endfunction()
