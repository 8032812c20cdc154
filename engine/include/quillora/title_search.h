// Finding books by a word of their title: the search of the tab "搜书" over
// the names of every book, through the variant map when one is loaded.
//
// Names are file names with their extension. With a map, the query loses
// every white-space character inside it and both sides are normalized (a
// title typed in simplified characters finds one stored in traditional or
// variant forms); names are normalized only, never stripped, and
// punctuation stays on both sides. Without a map the query, inner blanks
// included, is compared as typed. Letters are never folded to one case.
//
// The search reads every name and keeps nothing between calls: there is no
// index of names. Any thread may call it with its own connection.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "quillora/library.h"

namespace quillora {

class CharMap;
class Connection;

// The typed query without leading and trailing Unicode white space (the
// ideographic space U+3000 included); "" means nothing to search for.
std::string title_query(std::string_view typed);

// The books of `books` whose name holds the query (see above; cmap null:
// no map), sorted by name in code-point order, books of equal name in the
// order given. A name that is not well-formed UTF-8 is compared as bytes,
// without normalization.
std::vector<BookListing> match_titles(std::vector<BookListing> books, const CharMap* cmap, std::string_view query);

// match_titles over every book of the library, read in the database's own
// order. Database errors rise as Error.
std::vector<BookListing> search_titles(Connection& conn, const CharMap* cmap, std::string_view query);

}  // namespace quillora
