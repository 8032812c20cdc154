// Every header of the engine, its internals included: the engine's tests
// check the parts as well as the whole.
#pragma once

#include "charmap.h"
#include "clean.h"
#include "clean_cache.h"
#include "db.h"
#include "decode.h"
#include "grams.h"
#include "library.h"
#include "quillora/engine.h"
#include "search.h"
#include "unicode.h"
