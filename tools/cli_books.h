// quillora-cli's commands over whole books and exports, with the window's
// rules and file formats (quillora/title_search.h, quillora/export_format.h).
//
//   titles QUERY
//     The title search of the tab "搜书": prints {"total": N}, then one line
//     per book in the window's order (names in code-point order):
//       {"fid": 1, "name": "x.txt", "folder": "a/b", "encoding": "gb18030", "size": 1234}
//     Through the variant map when the library has one. A query of blanks
//     only is bad usage.
//
//   export-book ID FILE
//     The book as the window exports it: UTF-8 with the byte-order mark,
//     every line followed by CR LF. Prints {"name": .., "lines": N}.
//
//   export-results [search options] QUERY FILE
//     Searches as `search` does and writes every hit held (up to the
//     engine's 100,000) as the window's tab-separated results export. Prints
//     {"total": T, "hits": H, "lines": L}. A search without hits writes no
//     file and fails.
//
// FILE is replaced only once it is written whole: the lines go to a
// temporary file beside it, renamed over it at the end. A failure leaves it
// as it was. Bad arguments throw cli::UsageError (exit 2); every other
// failure rises as Error (exit 1).
#pragma once

#include <string>
#include <vector>

namespace quillora::cli {

int cmd_titles(const std::string& db_path, const std::vector<std::string>& args);
int cmd_export_book(const std::string& db_path, const std::vector<std::string>& args);
int cmd_export_results(const std::string& db_path, const std::vector<std::string>& args);

}  // namespace quillora::cli
