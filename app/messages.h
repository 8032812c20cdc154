// Messages from worker threads to the window, the queue that carries them,
// and the table of the window's reactions to them.
//
// Workers never touch a widget. They post plain values: one struct per kind
// of message, whose named fields say what happened, carried in the variant
// Message. Each struct names its kind in `kind` (e.g. "import_all_done"),
// the text logs and tests know it by. The UI thread takes the messages one
// at a time in posting order and hands each to the reaction to its type in
// a Reactions table (installed by ReaderApp::_install_reactions). The
// compiler checks both ends: a poster can only build a message its struct
// describes, a reaction only reads fields its struct has, and the table
// takes exactly one reaction for every kind. A message owns its values; the
// poster hands them over and keeps no reference.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "quillora/charmap.h"
#include "quillora/search.h"

namespace quillora::app {

// A book as the title search finds it.
struct BookRow {
  int64_t id = 0;
  std::string name;
  std::string folder;
  std::string encoding;
  int64_t size = 0;
  bool operator==(const BookRow&) const = default;
};

// (file base name, error text) of a file that failed to import.
using Failure = std::pair<std::string, std::string>;

// ---- The import job (and the rebuild, which is an import) ----

// A step of the job the status bar names. Texts are UTF-8.
struct ImportPhase {
  static constexpr std::string_view kind = "import_phase";
  std::string text;
};

// A file has been imported.
struct ImportProgress {
  static constexpr std::string_view kind = "import_progress";
  int64_t done = 0;
  int64_t total = 0;
  std::string name;  // the file's base name
};

// The job has started bringing the bigram index up to date.
struct GramSyncStart {
  static constexpr std::string_view kind = "gram_sync_start";
};

// Books brought into the bigram index by the job.
struct GramSyncProgress {
  static constexpr std::string_view kind = "gram_sync_progress";
  int64_t done = 0;
  int64_t total = 0;
};

// The job has ended, whether or not it got far: its report.
struct ImportAllDone {
  static constexpr std::string_view kind = "import_all_done";
  int64_t imported = 0;
  int64_t failed = 0;
  int64_t skipped = 0;
  bool grams_ready = false;
  std::vector<Failure> failures;
  std::vector<Failure> notices;  // (path, what the reader should know), see ImportFlow::notices_of
  std::string grams_error;       // why the bigram index was not built; "" when unknown
};

// A rebuild has emptied the library and is about to import again.
struct RebuildCleared {
  static constexpr std::string_view kind = "rebuild_cleared";
};

// A rebuild failed before it changed anything.
struct RebuildError {
  static constexpr std::string_view kind = "rebuild_error";
  std::string text;
};

// ---- The variant map ----

// The map has been stored.
struct NormDone {
  static constexpr std::string_view kind = "norm_done";
  int64_t groups = 0;
};

// Making or storing the map failed.
struct NormError {
  static constexpr std::string_view kind = "norm_error";
  std::string text;
};

// A map is in use already: the user is asked before `table` replaces it.
struct NormConfirm {
  static constexpr std::string_view kind = "norm_confirm";
  int64_t before = 0;  // groups of the map in use
  int64_t after = 0;   // groups of the table
  NormTable table;
};

// ---- Start-up tasks ----

// The prewarm of cleaned texts has finished.
struct PrewarmDone {
  static constexpr std::string_view kind = "prewarm_done";
};

// The completion of cleaned-text records begins.
struct CleanCacheStart {
  static constexpr std::string_view kind = "clean_cache_start";
  int64_t records = 0;
  int64_t books = 0;
};

struct CleanCacheProgress {
  static constexpr std::string_view kind = "clean_cache_progress";
  int64_t done = 0;
  int64_t total = 0;
};

struct CleanCacheDone {
  static constexpr std::string_view kind = "clean_cache_done";
  int64_t added = 0;  // books that got their records
};

struct CleanCacheError {
  static constexpr std::string_view kind = "clean_cache_error";
  std::string text;
};

// Books indexed by a build of the bigram index, or by a removal's rebuild
// of it.
struct GramProgress {
  static constexpr std::string_view kind = "gram_progress";
  int64_t done = 0;
  int64_t total = 0;
};

// The bigram index has been built and is ready.
struct GramDone {
  static constexpr std::string_view kind = "gram_done";
};

// The bigram index is not ready after its build.
struct GramError {
  static constexpr std::string_view kind = "gram_error";
  std::string why;  // "" when the build gave no reason
};

// The library's integrity check has run.
struct LibraryChecked {
  static constexpr std::string_view kind = "library_checked";
  std::string report;  // "" when no damage was found
};

// ---- The removal job ----

struct RemoveProgress {
  static constexpr std::string_view kind = "remove_progress";
  int64_t done = 0;
  int64_t total = 0;
};

struct RemovePhase {
  static constexpr std::string_view kind = "remove_phase";
  std::string text;
};

// Books removed and the database compacted.
struct RemoveDone {
  static constexpr std::string_view kind = "remove_done";
  std::vector<int64_t> ids;
  int64_t size_before = 0;  // the file before and after compaction
  int64_t size_after = 0;
  bool grams_ready = false;
};

// Books removed without compaction.
struct RemoveDoneLight {
  static constexpr std::string_view kind = "remove_done_light";
  std::vector<int64_t> ids;
};

struct RemoveError {
  static constexpr std::string_view kind = "remove_error";
  std::string text;
  int64_t removed = 0;       // books removed before the failure
  bool all_removed = false;  // every book asked for was removed (the compaction failed)
};

// ---- Searches ----

struct SearchBookDone {
  static constexpr std::string_view kind = "search_book_done";
  std::string query;
  std::vector<BookRow> rows;
};

struct SearchDone {
  static constexpr std::string_view kind = "search_done";
  std::string query;
  std::vector<SearchHit> hits;
  int64_t total = 0;
  double elapsed = 0.0;  // seconds
};

struct SearchError {
  static constexpr std::string_view kind = "search_error";
  std::string text;
  bool from_titles = false;  // of a title search, which runs beside a content search
};

// Every kind of message. A reactions table holds one reaction for each, in
// this order.
using Message =
    std::variant<ImportPhase, ImportProgress, GramSyncStart, GramSyncProgress, ImportAllDone, PrewarmDone, NormDone,
                 NormError, NormConfirm, CleanCacheStart, CleanCacheProgress, CleanCacheDone, CleanCacheError,
                 GramProgress, GramDone, GramError, LibraryChecked, RemoveProgress, RemovePhase, RemoveDone,
                 RemoveDoneLight, RemoveError, RebuildCleared, RebuildError, SearchBookDone, SearchDone, SearchError>;

namespace detail {

template <class V>
struct KindsOf;
template <class... Ms>
struct KindsOf<std::variant<Ms...>> {
  static constexpr std::array<std::string_view, sizeof...(Ms)> names{Ms::kind...};
};

constexpr bool all_distinct(const auto& names) {
  for (size_t i = 0; i < names.size(); ++i) {
    for (size_t j = i + 1; j < names.size(); ++j) {
      if (names[i] == names[j]) return false;
    }
  }
  return true;
}

}  // namespace detail

// The kind names of Message's alternatives, in their order.
inline constexpr auto MESSAGE_KINDS = detail::KindsOf<Message>::names;
static_assert(detail::all_distinct(MESSAGE_KINDS), "two kinds of message share a name");

// The kind name of the message m holds.
inline std::string_view kind_of(const Message& m) {
  return std::visit([](const auto& msg) { return std::decay_t<decltype(msg)>::kind; }, m);
}

// One reaction for every alternative of the variant V, each found by the
// type of the message it takes.
template <class V>
class ReactionTable;

template <class... Ms>
class ReactionTable<std::variant<Ms...>> {
 public:
  template <class M>
  using For = std::function<void(const M&)>;

  ReactionTable() = default;
  // All reactions at once, in the order of the variant's alternatives: a
  // missing, extra or misplaced one does not compile.
  explicit ReactionTable(For<Ms>... reactions) : reactions_(std::move(reactions)...) {}

  // Replaces the reaction to messages of type M.
  template <class M>
  void set(For<M> react) {
    std::get<For<M>>(reactions_) = std::move(react);
  }

  // Runs the reaction to m's type; what it throws goes to the caller.
  void dispatch(const std::variant<Ms...>& m) const {
    std::visit([this](const auto& msg) { std::get<For<std::decay_t<decltype(msg)>>>(reactions_)(msg); }, m);
  }

 private:
  std::tuple<For<Ms>...> reactions_;
};

using Reactions = ReactionTable<Message>;

// An unbounded first-in-first-out queue of messages. Any thread may post;
// posting never waits for the window (the lock is held only to link the
// message in). Only the UI thread takes.
class MsgQueue {
 public:
  void post(Message m);

  // The oldest message, or nothing when the queue is empty. Never waits.
  std::optional<Message> try_take();

  size_t size() const;

 private:
  mutable std::mutex mu_;
  std::deque<Message> items_;
};

}  // namespace quillora::app
