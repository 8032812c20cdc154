# SQLite for Quillora: the target SQLite::SQLite3.
#
# By default SQLite is built here, as a static library, from the amalgamation
# whose sha256 sums cmake/sqlite3.sha256 records (SQLite 3.54.1);
# scripts/install_deps.sh fetches it into build/deps/sqlite-3.54.1. SQLite
# before 3.51.3 has a race in resetting the write-ahead log that can corrupt
# a database written while another connection checkpoints, so a system
# SQLite (QUILLORA_SYSTEM_SQLITE) must be at least that.

option(QUILLORA_SYSTEM_SQLITE "Link the system's SQLite (3.51.3 or newer) instead of building the pinned amalgamation" OFF)
set(QUILLORA_SQLITE_MIN_VERSION 3.51.3)

if(QUILLORA_SYSTEM_SQLITE)
  find_package(SQLite3 REQUIRED)
  if(SQLite3_VERSION VERSION_LESS QUILLORA_SQLITE_MIN_VERSION)
    message(FATAL_ERROR
      "The system SQLite is ${SQLite3_VERSION} (${SQLite3_INCLUDE_DIRS}); Quillora needs "
      "${QUILLORA_SQLITE_MIN_VERSION} or newer, as older ones can corrupt a database while "
      "resetting the write-ahead log. Install a newer SQLite, or configure with "
      "-DQUILLORA_SYSTEM_SQLITE=OFF to build the pinned one.")
  endif()
  message(STATUS "SQLite: system ${SQLite3_VERSION}")
  return()
endif()

set(QUILLORA_SQLITE_VERSION 3.54.1)
set(_quillora_sqlite_default_dir "${PROJECT_SOURCE_DIR}/build/deps/sqlite-${QUILLORA_SQLITE_VERSION}")
if(DEFINED ENV{QUILLORA_SQLITE_DIR})
  set(_quillora_sqlite_default_dir "$ENV{QUILLORA_SQLITE_DIR}")
endif()
set(QUILLORA_SQLITE_DIR "${_quillora_sqlite_default_dir}" CACHE PATH
  "Folder holding the pinned SQLite amalgamation (sqlite3.c, sqlite3.h); scripts/install_deps.sh fills it")

# Both files must be exactly the recorded ones.
include(QuilloraPinnedFiles)
quillora_check_pinned_files("${CMAKE_CURRENT_LIST_DIR}/sqlite3.sha256" "${QUILLORA_SQLITE_DIR}" "SQLite amalgamation"
  "Run scripts/install_deps.sh to fetch SQLite ${QUILLORA_SQLITE_VERSION} (delete the folder first if its files are wrong), or point -DQUILLORA_SQLITE_DIR at a folder holding the sqlite3.c and sqlite3.h that cmake/sqlite3.sha256 records."
  _quillora_sqlite_files)

add_library(quillora_sqlite3 STATIC "${QUILLORA_SQLITE_DIR}/sqlite3.c")
add_library(SQLite::SQLite3 ALIAS quillora_sqlite3)
target_include_directories(quillora_sqlite3 SYSTEM PUBLIC "${QUILLORA_SQLITE_DIR}")
target_compile_definitions(quillora_sqlite3
  PRIVATE
    # Multi-thread mode: every connection is used by one thread at a time and
    # never shared (db.cpp also asks for it with SQLITE_CONFIG_MULTITHREAD), so
    # the per-connection mutexes serialized mode would take are left out.
    SQLITE_THREADSAFE=2
    # Double-quoted text is an identifier only, never a string literal, so a
    # misspelt column name is an error instead of a silent string.
    SQLITE_DQS=0
    # No memory statistics, which take a global mutex around every allocation;
    # db.cpp turns them off too (SQLITE_CONFIG_MEMSTATUS), and nothing reads them.
    SQLITE_DEFAULT_MEMSTATUS=0
    # Leave out the deprecated interfaces; the project calls none of them.
    SQLITE_OMIT_DEPRECATED
    # LIKE and GLOB never match a BLOB, which spares them converting one to
    # text; the project's SQL uses neither, and never on a BLOB column.
    SQLITE_LIKE_DOESNT_MATCH_BLOBS
    # Shared-cache mode is never used; leaving it out removes its checks from
    # every b-tree access.
    SQLITE_OMIT_SHARED_CACHE
    # Short-lived scratch buffers on the stack rather than the heap.
    SQLITE_USE_ALLOCA
    # No run-time loadable extensions are used; this also drops the need for
    # dlopen and so for libdl.
    SQLITE_OMIT_LOAD_EXTENSION
)
if(WIN32)
  # Reads and writes seek, then call ReadFile/WriteFile without an OVERLAPPED
  # offset. A call with one also queues a completion for the handle, which
  # costs a round trip to the server under Wine on every page read or
  # written; the seek is an ordinary call on both systems. Each connection
  # has its own handles, so the shared file position is never raced.
  target_compile_definitions(quillora_sqlite3 PRIVATE SQLITE_WIN32_NO_OVERLAPPED)
endif()
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # fdatasync flushes the data (and the size when it changed) without the
  # file's times, as the distributions' own SQLite builds do on Linux.
  target_compile_definitions(quillora_sqlite3 PRIVATE HAVE_FDATASYNC=1)
endif()
# SQLite's source is not ours to tidy: the project-wide -Wall -Wextra stays
# off for this one file.
if(MSVC)
  target_compile_options(quillora_sqlite3 PRIVATE /w)
else()
  target_compile_options(quillora_sqlite3 PRIVATE -w)
endif()
# Threads for its mutexes. It needs no libdl (extensions are left out) and
# no libm (the SQL math functions are not enabled).
target_link_libraries(quillora_sqlite3 PUBLIC Threads::Threads)
message(STATUS "SQLite: ${QUILLORA_SQLITE_VERSION} built from ${QUILLORA_SQLITE_DIR}")
