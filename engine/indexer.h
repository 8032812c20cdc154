// The engine's public face: everything the window and the command-line tool
// use. The engine is plain C++ over SQLite and libdeflate; it never touches a
// widget and never links Qt. Errors rise as quillora::Error (see error.h)
// carrying the text the user reads.
//
//   db.h          library.db: schema, per-thread connections, maintenance
//   decode.h      reading TXT files: encoding detection and line splitting
//   charmap.h     the variant-character map and punctuation stripping
//   clean.h       cleaned-text records (stored form of what search scans)
//   clean_cache.h the process-wide caches of cleaned texts and character
//                 sets, and the prewarm; it includes their parts
//                 (char_codes.h, clean_entry.h, pair_filter.h,
//                 chars_map.h, prewarm.h)
//   library.h     importing, moving and removing books; folders
//   grams.h       the bigram index of the light mode (library_grams.db)
//   search.h      content search
//   import_job.h  the import and removal jobs shared by the window and the tool
#pragma once

#include "charmap.h"
#include "clean.h"
#include "clean_cache.h"
#include "db.h"
#include "decode.h"
#include "error.h"
#include "grams.h"
#include "import_job.h"
#include "library.h"
#include "search.h"
#include "unicode.h"
#include "utf8.h"
