// The engine's public face: everything the window and the command-line tool
// use, and nothing else. The engine is plain C++ over SQLite and libdeflate;
// it never touches a widget and never links Qt. Every string is UTF-8, file
// names too. Failures rise as quillora::Error carrying the text the user
// reads (error.h says how the engine treats them).
//
//   library.h     opening the library (one connection per thread), its size,
//                 the folders made by hand
//   conn_scope.h  a thread's connection closed on every way out of its work
//   import_job.h  the import and removal jobs: books in and out
//   charmap.h     the variant-character map
//   search.h      content search, phrase and proximity
//   title_search.h  finding books by a word of their title
//   stored_lines.h  reading stored lines back, one by one
//   export_format.h the text of the book and results exports
//   caches.h      the full mode's memory: cache limit, prewarm, records
//   grams.h       the light mode's bigram index (library_grams.db)
//   data_dir.h    where the library lives
//   paths.h       file names between UTF-8 strings and the file system
//   json_text.h   JSON string literals
//   utf8.h        UTF-8 helpers
//   error.h       the engine's errors and its error policy
//
// The engine's internals (engine/<part>/*.h) are private to it and to its
// tests.
#pragma once

#include "quillora/caches.h"
#include "quillora/charmap.h"
#include "quillora/conn_scope.h"
#include "quillora/data_dir.h"
#include "quillora/error.h"
#include "quillora/export_format.h"
#include "quillora/grams.h"
#include "quillora/import_job.h"
#include "quillora/json_text.h"
#include "quillora/library.h"
#include "quillora/paths.h"
#include "quillora/search.h"
#include "quillora/stored_lines.h"
#include "quillora/title_search.h"
#include "quillora/utf8.h"
