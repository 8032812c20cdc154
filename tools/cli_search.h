// quillora-cli's content-search commands.
//
//   search [--mode phrase|unordered] [--any-order] [--span N] [--scope FOLDER]
//          [--speed auto|full|light] [--max N] [--] QUERY
//     One search; prints {"total": T, "returned": R, "ms": X}, then one line
//     per hit in result order:
//       {"fid": 1, "name": "x.txt", "line": 3, "text": "…",
//        "spans": [[3, 0, 2], [4, 0, 1]], "folder": "a/b"}
//     Keys, their order and the separators are fixed: other tools read these
//     lines. Lines and positions are 0-based, positions in code points.
//
//   bench-search --queries FILE [--speed auto|full|light] [--repeat K]
//     Prewarms as the window does at start-up, runs every query of FILE K
//     times and prints one line per query
//       {"q": .., "mode": .., "total": .., "median_ms": .., "min_ms": ..}
//     and the summary line
//       {"median_ms": .., "prewarm_ms": .., "chars_ms": .., "peak_rss_mb": ..,
//        "search_mem_mb": .., "cleaned_chars": .., "phrase_median_ms": ..,
//        "proximity_median_ms": .., "phrase_max_ms": ..}
//     The medians are over the queries' own medians (of their K runs);
//     phrase_max_ms is the largest median of a phrase query. prewarm_ms and
//     chars_ms run from the start of the prewarm to its return and to its
//     character sets being ready. Memory in MiB: the peak resident size and
//     search_memory_bytes(); cleaned_chars sums the cleaned texts' lengths.
//     A figure without queries to measure is null.
//     FILE holds one JSON object per line:
//       {"q": "…", "mode": "phrase"|"unordered", "ordered": true|false,
//        "span": N, "scope": "folder or empty"}
//     where only "q" is required. Blank lines are skipped.
//
// --speed auto, the default of search, is light when the bigram index is
// ready for the library and full otherwise; both give the same results.
// bench-search measures full mode unless told otherwise.
//
// Bad arguments throw cli::UsageError (the tool exits 2); every other failure
// rises as Error (exit 1).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "quillora/error.h"
#include "quillora/search.h"

namespace quillora::cli {

struct UsageError : Error {
  using Error::Error;
};

// A search as the options of `search` give it: the query, the options of
// the engine, and the speed mode asked for ("auto", "full" or "light").
struct SearchRequest {
  std::string query;
  SearchOptions options;
  std::string speed = "auto";
};

// Reads the options of `search` from args; the words that are not options
// go to positional (everything after "--" too). command names the command
// in the messages.
SearchRequest parse_search_args(const std::string& command, const std::vector<std::string>& args,
                                std::vector<std::string>& positional);

// Sets the engine's speed mode for `speed`, auto resolved against the
// library of conn; the mode set ("full" or "light").
std::string apply_speed(Connection& conn, const std::string& speed);

int cmd_search(const std::string& db_path, const std::vector<std::string>& args);
int cmd_bench_search(const std::string& db_path, const std::vector<std::string>& args);

}  // namespace quillora::cli
