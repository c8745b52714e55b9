# Gathers the licence list for one package that is not there; the run must stop with the
# message naming the missing file. cmake -DKIND=DEBIAN|NPM -DPACKAGE=<name> -DWORK=<dir> -P …
set(CMAKE_BINARY_DIR "${WORK}")
set(CMAKE_SOURCE_DIR "${WORK}")
set(TERVIX_DEPS_DIR "${WORK}/deps")
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/licenses.cmake")
tervix_license_resource(qrc ${KIND} ${PACKAGE})
message(FATAL_ERROR "no error for the missing ${PACKAGE}")
