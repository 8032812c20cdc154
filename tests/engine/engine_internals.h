// Every header of the engine, its internals included: the engine's tests
// check the parts as well as the whole.
#pragma once

#include "varmap/variant_map.h"
#include "cleaned/clean.h"
#include "cleaned/clean_cache.h"
#include "cleaned/clean_writes.h"
#include "store/db.h"
#include "store/library_rows.h"
#include "text/decode.h"
#include "grams/gram_index.h"
#include "grams/gram_reader.h"
#include "grams/gram_runs.h"
#include "grams/gram_store.h"
#include "ingest/book_files.h"
#include "quillora/engine.h"
#include "quillora/search.h"
#include "search/prewarm.h"
#include "text/unicode.h"
#include "util/tuning.h"
