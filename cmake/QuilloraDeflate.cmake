# libdeflate for Quillora: the target Quillora::Deflate.
#
# On Linux it is the system's library, found through pkg-config. A cross
# build (Windows) has no system copy, so the library's own C sources are
# compiled here from Debian's source package of the same version
# (scripts/windows/build.sh fetches and checks it): QUILLORA_LIBDEFLATE_SOURCE
# names that folder. Either way the streams written are RFC 1950 zlib streams.

set(QUILLORA_LIBDEFLATE_SOURCE "" CACHE PATH
  "Folder of libdeflate's sources to build it from (cross builds); empty: the system's, through pkg-config")

if(QUILLORA_LIBDEFLATE_SOURCE)
  if(NOT EXISTS "${QUILLORA_LIBDEFLATE_SOURCE}/libdeflate.h")
    message(FATAL_ERROR "QUILLORA_LIBDEFLATE_SOURCE=${QUILLORA_LIBDEFLATE_SOURCE} holds no libdeflate.h")
  endif()
  file(GLOB _quillora_deflate_sources
    "${QUILLORA_LIBDEFLATE_SOURCE}/lib/*.c"
    "${QUILLORA_LIBDEFLATE_SOURCE}/lib/x86/*.c")
  add_library(quillora_libdeflate STATIC ${_quillora_deflate_sources})
  target_include_directories(quillora_libdeflate PUBLIC "${QUILLORA_LIBDEFLATE_SOURCE}")
  # A library of someone else's code: its own warnings are not ours to mend.
  target_compile_options(quillora_libdeflate PRIVATE -w)
  set_target_properties(quillora_libdeflate PROPERTIES C_STANDARD 99)
  add_library(Quillora::Deflate ALIAS quillora_libdeflate)
  message(STATUS "libdeflate: built from ${QUILLORA_LIBDEFLATE_SOURCE}")
  return()
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
add_library(Quillora::Deflate ALIAS PkgConfig::LIBDEFLATE)
