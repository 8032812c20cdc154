// The library's books and folders as stored, read for a caller (the
// listings and reads of quillora/library.h, defined in library_rows.cpp)
// and for a search's scope.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

#include "quillora/library.h"

namespace quillora {

class Connection;

// The ids of the books in folder and its subfolders: a search's scope.
std::unordered_set<int64_t> books_in_scope(Connection& conn, const std::string& folder);

}  // namespace quillora
