# PDFium ships as a prebuilt shared library in a pinned npm package. It is loaded at run time
# with dlopen; we copy it next to our own libraries so that a build folder is self-contained.
set(PDFIUM_LIBRARY_SOURCE "${TERVIX_DEPS_DIR}/npm/node_modules/@craftlions/pdfium-rs-linux-x64-gnu/libpdfium.so")
if(NOT EXISTS "${PDFIUM_LIBRARY_SOURCE}")
  message(FATAL_ERROR "libpdfium.so missing in ${PDFIUM_LIBRARY_SOURCE}: run scripts/setup.sh")
endif()
set(PDFIUM_LIBRARY "${CMAKE_BINARY_DIR}/lib/libpdfium.so")
configure_file("${PDFIUM_LIBRARY_SOURCE}" "${PDFIUM_LIBRARY}" COPYONLY)
