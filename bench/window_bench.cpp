// The window benchmark's program: drives a Release ReaderApp the way a user
// would (its commands and public members, dialogs answered through the
// DialogSeam) and watches it from outside its code paths, then prints what
// it measured as one JSON line on standard output. bench/window_bench.sh
// runs it and judges the figures.
//
//   window_bench import DATA SOURCE   the folder import of SOURCE into DATA
//   window_bench tree DATA [REPEAT]   REPEAT refreshes of the library tree
//   window_bench startup DATA         the start of the window over DATA
//   window_bench reading DATA [REPEAT] the reading pane over the books that
//                                     window_bench.sh generates into DATA
//   window_bench results DATA [REPEAT] REPEAT fillings of the results list
//                                     with 100,000 hits, 1,000 of them shown
//   window_bench titles DATA QUERY... [--repeat N]
//                                     title searches typed into the tab
//                                     "搜书", from Return to the table shown
//   window_bench export DATA OUT [REPEAT] exports of the 100,000 hits held
//                                     of the phrase 天地 to the file OUT
//   window_bench remove DATA MODE N    the removal of the tree's first N books
//                                     through "移除所选", MODE light or compact
//   window_bench exit DATA QUERY       a session (light mode, a search of
//                                     QUERY, full mode, a quick removal), then
//                                     the window closed: how long closing takes
//                                     and whether library.db is left alone
//   window_bench first-map DATA TABLE  a first start over the empty DATA, then
//                                     "使用内置字表" with TABLE as the shipped
//                                     table, until the map's result box
//
// The UI thread's freezes are measured with a precise timer that ticks every
// TICK_MS: the longest time between two ticks is the longest the event loop
// could not handle an event. Every event the application delivers passes
// through BenchApplication::notify, which times them and sees the moments
// that matter (a window exposed, the tree painted, a tree batch inserted).
// The start is timed from the driver's clock reading taken just before it
// started the process (QUILLORA_BENCH_T0_US, microseconds since the epoch).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>

#include "panels/book_search.h"
#include "dialog_seam.h"
#include "panels/first_start.h"
#include "flows/import_flow.h"
#include "panels/library_panel.h"
#include "quillora/charmap.h"
#include "quillora/json_text.h"
#include "quillora/library.h"
#include "quillora/search.h"
#include "quillora/title_search.h"
#include "widgets/read_only_text.h"
#include "reader_app.h"
#include "panels/reading_pane.h"
#include "flows/removal.h"
#include "panels/results_list.h"
#include "panels/search_panel.h"
#include "flows/startup_tasks.h"

namespace {

using quillora::app::AppPaths;
using quillora::app::DialogSeam;
using quillora::app::JobState;
using quillora::app::PrewarmDone;
using quillora::app::ReaderApp;
using quillora::app::RemovePhase;

constexpr int TICK_MS = 2;
// Top-level events that take this long are listed in the output.
constexpr double SLOW_EVENT_MS = 20.0;

// Milliseconds on the monotonic clock since the program began.
double now_ms() {
  static const auto origin = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - origin).count();
}

// Milliseconds since the driver started the process, or since main() when
// the driver gave no clock reading.
double since_process_start_ms() {
  static const double main_entry = now_ms();
  static const std::optional<int64_t> t0_us = []() -> std::optional<int64_t> {
    bool ok = false;
    const qint64 v = qEnvironmentVariable("QUILLORA_BENCH_T0_US").toLongLong(&ok);
    return ok ? std::optional<int64_t>(v) : std::nullopt;
  }();
  if (!t0_us) return now_ms() - main_entry;
  using std::chrono::microseconds;
  const auto epoch_us =
      std::chrono::duration_cast<microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return static_cast<double>(epoch_us - *t0_us) / 1000.0;
}

// CPU milliseconds (user and system) of the calling thread
// (CLOCK_THREAD_CPUTIME_ID, cheap enough to read per event) or of the
// process (CLOCK_PROCESS_CPUTIME_ID).
double cpu_ms(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::string json_text(const QString& s) { return quillora::json::quote(s.toStdString()); }

std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

struct SlowEvent {
  double at_ms;
  double took_ms;
  // Of the UI thread: less than took_ms when it waited (for a processor,
  // a lock, the display server).
  double cpu_ms;
  QString receiver;
  int type;
};

// Times every event it delivers. `after` runs once an event has been
// handled, at every nesting depth (depth 0: straight from the event loop);
// top-level events slower than SLOW_EVENT_MS are kept while `recording`.
class BenchApplication : public QApplication {
 public:
  using QApplication::QApplication;

  std::function<void(QObject*, QEvent::Type, int depth)> after;
  bool recording = false;
  std::vector<SlowEvent> slow;

  bool notify(QObject* receiver, QEvent* event) override {
    const QEvent::Type type = event->type();
    const double start = now_ms();
    const double cpu_start = depth_ == 0 ? cpu_ms(CLOCK_THREAD_CPUTIME_ID) : 0.0;
    ++depth_;
    bool handled = false;
    try {
      handled = QApplication::notify(receiver, event);
    } catch (...) {
      --depth_;
      throw;
    }
    --depth_;
    if (depth_ == 0 && recording) {
      const double took = now_ms() - start;
      if (took >= SLOW_EVENT_MS) {
        QString who = QString::fromLatin1(receiver->metaObject()->className());
        if (!receiver->objectName().isEmpty()) who += QLatin1Char('#') + receiver->objectName();
        slow.push_back({start, took, cpu_ms(CLOCK_THREAD_CPUTIME_ID) - cpu_start, who, static_cast<int>(type)});
      }
    }
    if (after) after(receiver, type, depth_);
    return handled;
  }

 private:
  int depth_ = 0;
};

// The ticks of the UI thread, kept from start to exit.
class Ticker {
 public:
  Ticker() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(TICK_MS);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      ticks_.push_back(now_ms());
      if (on_tick) on_tick();
    });
    ticks_.push_back(now_ms());
    timer_.start();
  }

  std::function<void()> on_tick;

  bool ticked_after(double t) const { return !ticks_.empty() && ticks_.back() > t; }

  // The longest time between two ticks where the second is after `from` and
  // the first before `to`: every freeze that overlaps [from, to], whole.
  // With `after_from`, only the freezes that begin after `from`. Also where
  // (the first tick of that gap) the longest began.
  std::pair<double, double> max_gap(double from, double to, bool after_from = false) const {
    double longest = 0;
    double at = from;
    for (size_t k = 1; k < ticks_.size(); ++k) {
      if (ticks_[k] <= from || ticks_[k - 1] >= to || (after_from && ticks_[k - 1] < from)) continue;
      const double gap = ticks_[k] - ticks_[k - 1];
      if (gap > longest) {
        longest = gap;
        at = ticks_[k - 1];
      }
    }
    return {longest, at};
  }

 private:
  QTimer timer_;
  std::vector<double> ticks_;
};

// Answers every directory dialog with one folder and every question with
// "是"; cancels the other dialogs. Records each box with the time it was
// shown.
class BenchDialogs final : public DialogSeam {
 public:
  struct Box {
    double at_ms;
    QString title;
    QString text;
  };

  explicit BenchDialogs(QString folder) : folder_(std::move(folder)) {}

  std::vector<Box> boxes;
  QString save_path;  // the answer of every save dialog
  std::function<void(const Box&)> on_box;

  void message(QWidget*, Level, const QString& title, const QString& text) override {
    boxes.push_back({now_ms(), title, text});
    if (on_box) on_box(boxes.back());
  }
  bool ask_yes_no(QWidget*, const QString&, const QString&) override { return true; }
  std::optional<QString> ask_text(QWidget*, const QString&, const QString&) override { return std::nullopt; }
  QStringList open_files(QWidget*, const QString&, const QString&) override { return {}; }
  QString open_file(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
  QString save_file(QWidget*, const QString&, const QString&, const QString&) override { return save_path; }
  QString choose_directory(QWidget*, const QString&) override { return folder_; }
  // Presses the button whose text is `button`; closes the dialog without one.
  QString button;
  int exec_dialog(QDialog& dialog) override {
    for (QPushButton* b : dialog.findChildren<QPushButton*>()) {
      if (b->text() == button) {
        b->click();
        return dialog.result();
      }
    }
    return QDialog::Rejected;
  }

 private:
  QString folder_;
};

// Runs the event loop until done() holds; false after timeout_ms. Each turn
// sleeps until an event comes (the ticker's at the latest), as exec() does;
// the overload of processEvents with a time limit would spin instead.
bool wait_until(const std::function<bool()>& done, double timeout_ms) {
  const double limit = now_ms() + timeout_ms;
  while (!done()) {
    if (now_ms() > limit) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

void settle(double ms) {
  const double until = now_ms() + ms;
  wait_until([until] { return now_ms() >= until; }, ms + 1000);
}

bool exposed(const ReaderApp& app) { return app.windowHandle() != nullptr && app.windowHandle()->isExposed(); }

// The window's background work has ended and the cache-wait notice is gone.
bool idle(ReaderApp& app) { return app.work().running() == 0 && app.tasks->cache_win() == nullptr; }

std::string slow_events_json(const std::vector<SlowEvent>& slow, double origin) {
  std::string out = "[";
  for (size_t k = 0; k < slow.size(); ++k) {
    if (k) out += ", ";
    out += "{\"at_ms\": " + num(slow[k].at_ms - origin) + ", \"ms\": " + num(slow[k].took_ms) +
           ", \"cpu_ms\": " + num(slow[k].cpu_ms) +
           ", \"receiver\": " + json_text(slow[k].receiver) + ", \"event\": " + std::to_string(slow[k].type) + "}";
  }
  return out + "]";
}

[[noreturn]] void fail(const char* what) {
  std::cerr << "window_bench: " << what << std::endl;
  std::fflush(nullptr);
  std::_Exit(1);
}

// Ends the process at once, as the program's main() does: background jobs
// (the prewarm) are abandoned where they are.
[[noreturn]] void finish(const std::string& json) {
  std::cout << json << std::endl;
  std::fflush(nullptr);
  std::_Exit(0);
}

// The window over the library in data; its start-up line on standard
// output, which would spoil the JSON, is dropped.
std::unique_ptr<ReaderApp> make_window(const QString& data, const std::shared_ptr<BenchDialogs>& dialogs) {
  struct Muted {
    std::streambuf* old = std::cout.rdbuf(nullptr);
    ~Muted() { std::cout.rdbuf(old); }
  } muted;
  return std::make_unique<ReaderApp>(AppPaths::in(data), dialogs);
}

// Opens the window, shows it and waits until it is on the screen and its
// start-up work has ended.
std::unique_ptr<ReaderApp> open_window(const QString& data, const std::shared_ptr<BenchDialogs>& dialogs,
                                       double idle_timeout_ms) {
  std::unique_ptr<ReaderApp> app = make_window(data, dialogs);
  app->show();
  if (!wait_until([&] { return exposed(*app); }, 20000)) fail("the window was not exposed");
  if (!wait_until([&] { return idle(*app) && !app->library_panel->filling(); }, idle_timeout_ms)) {
    fail("the window's start-up work did not end");
  }
  settle(300);
  return app;
}

// ---- The folder import through the window ----

[[noreturn]] void bench_import(BenchApplication& qapp, Ticker& ticker, const QString& data, const QString& source) {
  auto dialogs = std::make_shared<BenchDialogs>(source);
  std::unique_ptr<ReaderApp> app = open_window(data, dialogs, 60000);

  std::optional<BenchDialogs::Box> summary;
  dialogs->on_box = [&](const BenchDialogs::Box& box) {
    if (box.title == QStringLiteral("数据库全面建成")) summary = box;
  };
  dialogs->boxes.clear();
  qapp.recording = true;
  const double ui_cpu0 = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
  const double cpu0 = cpu_ms(CLOCK_PROCESS_CPUTIME_ID);
  const double t0 = now_ms();
  app->imports->on_import_folder();
  if (!wait_until([&] { return summary.has_value(); }, 30 * 60 * 1000)) fail("the import did not end");
  const double t1 = summary->at_ms;
  const double ui_cpu = cpu_ms(CLOCK_THREAD_CPUTIME_ID) - ui_cpu0;
  const double cpu = cpu_ms(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
  // The gap that spans the box takes in the rest of the reaction.
  wait_until([&] { return ticker.ticked_after(t1); }, 60000);
  qapp.recording = false;
  const auto [gap, gap_at] = ticker.max_gap(t0, t1);

  const QRegularExpressionMatch imported = QRegularExpression(QStringLiteral("新导入 (\\d+) 本")).match(summary->text);
  const QRegularExpressionMatch failed = QRegularExpression(QStringLiteral("失败 (\\d+) 本")).match(summary->text);
  const auto count_of = [](const QRegularExpressionMatch& m) {
    return m.hasMatch() ? m.captured(1).toStdString() : std::string("0");
  };
  QStringList other_boxes;
  for (const auto& box : dialogs->boxes) {
    if (box.title != summary->title) other_boxes << box.title + QStringLiteral("：") + box.text;
  }
  finish("{\"mode\": \"import\", \"platform\": " + json_text(QGuiApplication::platformName()) +
         ", \"import_ms\": " + num(t1 - t0) + ", \"max_gap_ms\": " + num(gap) +
         ", \"gap_at_ms\": " + num(gap_at - t0) + ", \"ui_cpu_ms\": " + num(ui_cpu) +
         ", \"cpu_ms\": " + num(cpu) + ", \"imported\": " + count_of(imported) + ", \"failed\": " + count_of(failed) +
         ", \"other_boxes\": " + json_text(other_boxes.join(QStringLiteral(" | "))) +
         ", \"slow_events\": " + slow_events_json(qapp.slow, t0) + "}");
}

// ---- The library tree ----

[[noreturn]] void bench_tree(BenchApplication& qapp, Ticker& ticker, const QString& data, int repeat) {
  auto dialogs = std::make_shared<BenchDialogs>(QString());
  // The full mode's prewarm of a large library takes a while; the tree is
  // timed once it has ended, alone on the machine.
  std::unique_ptr<ReaderApp> app = open_window(data, dialogs, 10 * 60 * 1000);
  quillora::app::LibraryPanel& panel = *app->library_panel;
  const QWidget* viewport = panel.tree()->viewport();
  const size_t books = panel._collect_book_ids(QString()).size();

  std::string runs = "[";
  for (int r = 0; r < repeat; ++r) {
    std::optional<double> painted;
    std::optional<double> filled;
    qapp.after = [&](QObject* receiver, QEvent::Type type, int depth) {
      if (!painted && receiver == viewport && type == QEvent::Paint) painted = now_ms();
      if (!filled && depth == 0 && !panel.filling()) filled = now_ms();
    };
    qapp.slow.clear();
    qapp.recording = true;
    const double t0 = now_ms();
    panel.refresh_books();
    const double returned = now_ms();
    if (!panel.filling()) filled = returned;
    if (!wait_until([&] { return painted && filled; }, 60000)) fail("the tree was not painted or not filled");
    wait_until([&] { return ticker.ticked_after(*filled); }, 60000);
    qapp.recording = false;
    qapp.after = nullptr;
    const auto [gap, gap_at] = ticker.max_gap(t0, *filled);
    if (r) runs += ", ";
    runs += "{\"call_ms\": " + num(returned - t0) + ", \"first_paint_ms\": " + num(*painted - t0) +
            ", \"last_batch_ms\": " + num(*filled - t0) + ", \"max_gap_ms\": " + num(gap) +
            ", \"gap_at_ms\": " + num(gap_at - t0) + ", \"slow_events\": " + slow_events_json(qapp.slow, t0) + "}";
    settle(500);
  }
  finish("{\"mode\": \"tree\", \"platform\": " + json_text(QGuiApplication::platformName()) +
         ", \"books\": " + std::to_string(books) + ", \"runs\": " + runs + "]}");
}

// ---- The start ----

[[noreturn]] void bench_startup(BenchApplication& qapp, Ticker& ticker, const QString& data, double app_made) {
  auto dialogs = std::make_shared<BenchDialogs>(QString());
  std::optional<double> shown;
  std::optional<double> prewarmed;
  std::optional<double> notice_closed;
  std::optional<double> tree_filled;

  const double before_ctor = now_ms();
  const double before_ctor_process = since_process_start_ms();
  std::unique_ptr<ReaderApp> app = make_window(data, dialogs);
  const double after_ctor = now_ms();
  // The reaction itself, then the moment it has been handled.
  ReaderApp* window = app.get();
  app->TEST_set_reaction<PrewarmDone>([window, &prewarmed](const PrewarmDone& m) {
    window->tasks->react_prewarm_done(m);
    prewarmed = now_ms();
  });
  qapp.after = [&](QObject* receiver, QEvent::Type type, int) {
    if (!shown && type == QEvent::Expose && receiver == window->windowHandle() && exposed(*window)) {
      shown = now_ms();
    }
  };
  ticker.on_tick = [&] {
    if (!tree_filled && !window->library_panel->filling()) tree_filled = now_ms();
    if (prewarmed && !notice_closed && window->tasks->cache_win() == nullptr) notice_closed = now_ms();
  };
  qapp.recording = true;
  app->show();
  if (!wait_until([&] { return shown.has_value(); }, 20000)) fail("the window was not exposed");
  if (!wait_until([&] { return prewarmed && notice_closed && tree_filled; }, 10 * 60 * 1000)) {
    fail("the cache-wait notice did not close");
  }
  qapp.recording = false;
  // The first paint is part of showing the window; what comes after it is
  // what the user waits on.
  const auto [gap, gap_at] = ticker.max_gap(*shown, *notice_closed, true);
  // Milliseconds since the process started of a moment on the monotonic clock.
  const double offset = before_ctor_process - before_ctor;
  finish("{\"mode\": \"startup\", \"platform\": " + json_text(QGuiApplication::platformName()) +
         ", \"qapp_ms\": " + num(app_made + offset) + ", \"ctor_start_ms\": " + num(before_ctor_process) +
         ", \"ctor_ms\": " + num(after_ctor - before_ctor) + ", \"shown_ms\": " + num(*shown + offset) +
         ", \"shown_from_ctor_ms\": " + num(*shown - before_ctor) +
         ", \"tree_filled_ms\": " + num(*tree_filled + offset) + ", \"prewarm_done_ms\": " + num(*prewarmed + offset) +
         ", \"notice_closed_ms\": " + num(*notice_closed + offset) + ", \"max_gap_after_shown_ms\": " + num(gap) +
         ", \"gap_at_ms\": " + num(gap_at + offset) + ", \"slow_events\": " + slow_events_json(qapp.slow, -offset) +
         "}");
}

// ---- The reading pane ----

// The phrase that window_bench.sh puts twice into the large book, far down.
constexpr const char* READING_PHRASE = "鼠鼢鼣鼤鼥鼦";

// Whether the first mark of the pane sits in the middle of the view, within
// one line's height.
bool first_mark_centred(const quillora::app::ReadingPane& pane) {
  const std::vector<quillora::app::ReadingPane::Mark> marks = pane.marks();
  if (marks.empty()) return false;
  quillora::app::ReadOnlyTextView* view = pane.text();
  QTextCursor c(view->document());
  c.setPosition(view->document()->findBlockByNumber(marks.front().row).position() + marks.front().start);
  const QRect r = view->cursorRect(c);
  return r.height() > 0 && std::abs(r.center().y() - view->viewport()->height() / 2) <= r.height();
}

[[noreturn]] void bench_reading(BenchApplication& qapp, const QString& data, int repeat) {
  auto dialogs = std::make_shared<BenchDialogs>(QString());
  std::unique_ptr<ReaderApp> app = open_window(data, dialogs, 10 * 60 * 1000);
  quillora::app::ReadingPane& pane = *app->reading;
  quillora::Connection& conn = quillora::get_conn(app->db_path());
  int64_t big = 0;
  int64_t one_line = 0;
  for (const quillora::BookListing& b : quillora::list_books(conn)) {
    if (b.name == "big.txt") big = b.id;
    if (b.name == "oneline.txt") one_line = b.id;
  }
  if (big == 0 || one_line == 0) fail("the library lacks big.txt or oneline.txt");
  const quillora::SearchResult found = quillora::search(conn, quillora::load_charmap(conn), READING_PHRASE);
  app->results->TEST_rows().clear();
  for (const quillora::SearchHit& h : found.hits) {
    if (h.fid == big) app->results->TEST_rows()[static_cast<int>(app->results->rows().size())] = {h.fid, h.line, h.spans, h.name};
  }
  if (app->results->rows().size() < 2) fail("the phrase is not twice in big.txt");
  app->results->TEST_held().hits = found.hits;
  app->results->TEST_held().total = found.total;
  const QWidget* viewport = pane.text()->viewport();

  // Milliseconds from the action to the first paint of the reading view
  // after which done() holds, and how long the call itself took.
  const auto measure = [&](const std::function<void()>& action, const std::function<bool()>& done) {
    std::optional<double> painted;
    qapp.after = [&](QObject* receiver, QEvent::Type type, int) {
      if (!painted && receiver == viewport && type == QEvent::Paint && done()) painted = now_ms();
    };
    const double t0 = now_ms();
    action();
    const double returned = now_ms();
    if (!wait_until([&] { return painted.has_value(); }, 20000)) fail("the reading view never showed the target");
    qapp.after = nullptr;
    return std::make_pair(*painted - t0, returned - t0);
  };

  int big_lines = 0;
  std::string runs = "[";
  for (int r = 0; r < repeat; ++r) {
    pane.clear();
    settle(300);
    const auto open = measure([&] { app->results->show_in_pane(app->results->rows().at(0).line, 0); },
                              [&] { return app->reading->current_fid() == big && first_mark_centred(pane); });
    big_lines = pane.text()->document()->blockCount();
    settle(500);
    app->results->TEST_set_cursor(0);
    const int revision = pane.text()->document()->revision();
    const auto step = measure([&] { app->reading->btn_next->click(); },
                              [&] { return app->results->cursor() == 1 && first_mark_centred(pane); });
    if (pane.text()->document()->revision() != revision) fail("the step loaded the book again");
    pane.clear();
    settle(300);
    const auto one = measure([&] { app->reading->open_selected_book(one_line); }, [&] { return app->reading->current_fid() == one_line; });
    settle(300);
    if (r) runs += ", ";
    runs += "{\"open_hit_ms\": " + num(open.first) + ", \"open_hit_call_ms\": " + num(open.second) +
            ", \"step_ms\": " + num(step.first) + ", \"step_call_ms\": " + num(step.second) +
            ", \"one_line_ms\": " + num(one.first) + ", \"one_line_call_ms\": " + num(one.second) + "}";
  }
  finish("{\"mode\": \"reading\", \"platform\": " + json_text(QGuiApplication::platformName()) +
         ", \"lines\": " + std::to_string(big_lines) + ", \"runs\": " + runs + "]}");
}

// ---- The results list ----

// n hits as a content search returns them: lines of 40 to 400 characters
// from a pool of common characters, a match of 2 to 6 characters somewhere
// in each, every fifth running on into the next line, in 3,000 books.
std::vector<quillora::SearchHit> synthetic_hits(size_t n) {
  static const std::u32string pool = U"天地玄黃宇宙洪荒日月盈昃辰宿列張寒來暑往秋收冬藏閏餘成歲律呂調陽雲騰致雨露結為霜"
                                     U"金生麗水玉出崑岡劍號巨闕珠稱夜光果珍李柰菜重芥薑，。、；：？！「」";
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&seed](uint64_t bound) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (seed >> 33) % bound;
  };
  auto utf8 = [](const std::u32string& s) { return QString::fromStdU32String(s).toStdString(); };
  std::vector<quillora::SearchHit> hits;
  hits.reserve(n);
  for (size_t k = 0; k < n; ++k) {
    std::u32string line;
    const auto len = static_cast<int64_t>(40 + next(361));
    for (int64_t c = 0; c < len; ++c) line += pool[next(pool.size())];
    const auto m = static_cast<int64_t>(2 + next(5));
    const auto start = static_cast<int64_t>(next(static_cast<uint64_t>(len - m + 1)));
    const auto line_no = static_cast<int64_t>(k % 5000);
    std::vector<quillora::Span> spans{{line_no, start, start + m}};
    if (k % 5 == 0) spans.push_back({line_no + 1, 0, 3});
    const int64_t fid = static_cast<int64_t>(k / 34) + 1;
    hits.push_back({fid, "卷" + std::to_string(fid) + "之書名稍長一些", line_no, utf8(line), std::move(spans),
                    "經部/春秋類/" + std::to_string(fid % 40)});
  }
  return hits;
}

// The hits as the search worker hands them over: copied on a thread of
// their own, as a search makes them, before the clock starts.
std::vector<quillora::SearchHit> handed_over(const std::vector<quillora::SearchHit>& hits) {
  std::vector<quillora::SearchHit> copy;
  std::thread([&copy, &hits] { copy = hits; }).join();
  return copy;
}

[[noreturn]] void bench_results(BenchApplication& qapp, Ticker& ticker, const QString& data, int repeat) {
  auto dialogs = std::make_shared<BenchDialogs>(QString());
  std::unique_ptr<ReaderApp> app = open_window(data, dialogs, 10 * 60 * 1000);
  quillora::app::ResultsList& list = *app->results;
  const QWidget* viewport = list.view()->viewport();
  const std::vector<quillora::SearchHit> hits = synthetic_hits(100000);

  std::string runs = "[";
  for (int r = 0; r < repeat; ++r) {
    std::vector<quillora::SearchHit> copy = handed_over(hits);
    settle(200);
    std::optional<double> painted;
    qapp.after = [&](QObject* receiver, QEvent::Type type, int) {
      if (!painted && receiver == viewport && type == QEvent::Paint) painted = now_ms();
    };
    qapp.slow.clear();
    qapp.recording = true;
    const double t0 = now_ms();
    app->results->_show_content_results(QStringLiteral("天地"), std::move(copy), 250000, 1.5, QStringLiteral("phrase"));
    const double returned = now_ms();
    if (!wait_until([&] { return painted.has_value(); }, 60000)) fail("the results list was not painted");
    const double fill_painted = *painted;

    // The cursor moved half-way down the list and scrolled to.
    painted.reset();
    const double c0 = now_ms();
    app->results->_set_res_cursor(500);
    app->results->_res_see(500);
    if (!wait_until([&] { return painted.has_value(); }, 60000)) fail("the cursor row was not painted");
    const double cursor_painted = *painted;
    wait_until([&] { return ticker.ticked_after(cursor_painted); }, 60000);
    qapp.recording = false;
    qapp.after = nullptr;
    const auto [gap, gap_at] = ticker.max_gap(t0, fill_painted);
    if (r) runs += ", ";
    runs += "{\"call_ms\": " + num(returned - t0) + ", \"painted_ms\": " + num(fill_painted - t0) +
            ", \"cursor_painted_ms\": " + num(cursor_painted - c0) + ", \"max_gap_ms\": " + num(gap) +
            ", \"rows\": " + std::to_string(app->results->rows().size()) +
            ", \"slow_events\": " + slow_events_json(qapp.slow, t0) + "}";
    settle(300);
  }
  finish("{\"mode\": \"results\", \"platform\": " + json_text(QGuiApplication::platformName()) +
         ", \"held\": " + std::to_string(hits.size()) + ", \"runs\": " + runs + "]}");
}

// ---- The title search ----

// Runs the title search of `query` as a user does, Return in the entry of
// the tab "搜书"; milliseconds from the key to the reaction that filled the
// table, and to the first paint of the table after it.
std::pair<double, double> type_title_search(BenchApplication& qapp, ReaderApp& app, const QString& query) {
  quillora::app::BookSearchTab& tab = *app.book_search;
  const QWidget* viewport = tab.book_res_tree->viewport();
  tab.ent_book_query->setText(query);
  std::optional<double> handled;
  std::optional<double> painted;
  qapp.after = [&](QObject* receiver, QEvent::Type type, int) {
    if (!handled && app.status->text().startsWith(QStringLiteral("搜书「"))) handled = now_ms();
    if (handled && !painted && receiver == viewport && type == QEvent::Paint) painted = now_ms();
  };
  app.set_status(QString());
  const double t0 = now_ms();
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(tab.ent_book_query, &press);
  QApplication::sendEvent(tab.ent_book_query, &release);
  if (!wait_until([&] { return painted.has_value(); }, 60000)) fail("the title table was not shown");
  qapp.after = nullptr;
  return {*handled - t0, *painted - t0};
}

[[noreturn]] void bench_titles(BenchApplication& qapp, const QString& data, const QStringList& queries, int repeat) {
  auto dialogs = std::make_shared<BenchDialogs>(QString());
  std::unique_ptr<ReaderApp> app = open_window(data, dialogs, 10 * 60 * 1000);
  app->left_notebook->setCurrentIndex(1);
  settle(300);
  quillora::Connection& conn = quillora::get_conn(app->db_path());
  const size_t books = quillora::list_books(conn).size();

  std::string runs = "[";
  for (const QString& query : queries) {
    for (int r = 0; r < repeat; ++r) {
      settle(200);
      const auto [handled, shown] = type_title_search(qapp, *app, query);
      // The worker's own share: the same search on this thread.
      const double e0 = now_ms();
      const size_t found = quillora::search_titles(conn, app->cmap.get(), query.toStdString()).size();
      const double engine = now_ms() - e0;
      if (runs.size() > 1) runs += ", ";
      runs += "{\"query\": " + json_text(query) + ", \"rows\": " + std::to_string(found) +
              ", \"handled_ms\": " + num(handled) + ", \"shown_ms\": " + num(shown) +
              ", \"search_ms\": " + num(engine) + "}";
    }
  }
  finish("{\"mode\": \"titles\", \"platform\": " + json_text(QGuiApplication::platformName()) +
         ", \"books\": " + std::to_string(books) + ", \"runs\": " + runs + "]}");
}

// ---- The export of the held hits ----

// The phrase that window_bench.sh puts into every line of its export books.
constexpr const char* EXPORT_PHRASE = "天地";

// A figure of /proc/self/status in bytes (VmRSS, VmHWM, RssAnon, ...).
int64_t proc_status_bytes(const char* key) {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QByteArray prefix = QByteArray(key) + ':';
  for (const QByteArray& line : f.readAll().split('\n')) {
    if (line.startsWith(prefix)) return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong() * 1024;
  }
  return -1;
}

// Starts the count of the peak resident size (VmHWM) afresh.
void reset_peak_rss() {
  QFile f(QStringLiteral("/proc/self/clear_refs"));
  if (f.open(QIODevice::WriteOnly)) f.write("5");
}

[[noreturn]] void bench_export(const QString& data, const QString& out, int repeat) {
  auto dialogs = std::make_shared<BenchDialogs>(QString());
  dialogs->save_path = out;
  std::unique_ptr<ReaderApp> app = open_window(data, dialogs, 10 * 60 * 1000);
  quillora::Connection& conn = quillora::get_conn(app->db_path());
  quillora::SearchResult found = quillora::search(conn, quillora::load_charmap(conn), EXPORT_PHRASE);
  if (found.hits.size() < 100000) fail("the export library yields fewer than 100,000 hits");
  const size_t held = found.hits.size();
  app->results->_show_content_results(QString::fromUtf8(EXPORT_PHRASE), std::move(found.hits), found.total, 0.1,
                             QStringLiteral("phrase"));
  settle(500);

  std::string runs = "[";
  for (int r = 0; r < repeat; ++r) {
    QFile::remove(out);
    dialogs->boxes.clear();
    settle(300);
    // The anonymous memory (the heap) is sampled while the export runs:
    // the peak resident size also counts the pages of the library's file
    // that the reads map in, which the system may drop at any time.
    std::atomic<bool> stop{false};
    std::atomic<int64_t> anon_peak{proc_status_bytes("RssAnon")};
    const int64_t anon0 = anon_peak.load();
    std::thread sampler([&] {
      while (!stop.load()) {
        const int64_t a = proc_status_bytes("RssAnon");
        if (a > anon_peak.load()) anon_peak = a;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    reset_peak_rss();
    const int64_t rss0 = proc_status_bytes("VmRSS");
    const double t0 = now_ms();
    app->on_export_results();
    const double took = now_ms() - t0;
    const int64_t rss_peak = proc_status_bytes("VmHWM");
    stop = true;
    sampler.join();
    if (dialogs->boxes.empty() || dialogs->boxes.back().title != QStringLiteral("导出成功")) {
      fail("the export did not succeed");
    }
    if (r) runs += ", ";
    runs += "{\"export_ms\": " + num(took) + ", \"file_bytes\": " + std::to_string(QFileInfo(out).size()) +
            ", \"rss_before_bytes\": " + std::to_string(rss0) + ", \"rss_growth_bytes\": " + std::to_string(rss_peak - rss0) +
            ", \"anon_growth_bytes\": " + std::to_string(anon_peak.load() - anon0) +
            ", \"box\": " + json_text(dialogs->boxes.back().text) + "}";
  }
  finish("{\"mode\": \"export\", \"platform\": " + json_text(QGuiApplication::platformName()) +
         ", \"held\": " + std::to_string(held) + ", \"total\": " + std::to_string(app->results->held().total) +
         ", \"runs\": " + runs + "]}");
}

// ---- A book of one very long line ----

// The phrase long_line_bench.sh puts into its one-line book, near its
// start, in its middle and near its end.
constexpr const char* LONG_LINE_PHRASE = "鼠鼢鼣鼤鼥鼦";
// How long after the opening the event gaps are watched.
constexpr double WATCH_AFTER_MS = 2000;

[[noreturn]] void bench_long_line(BenchApplication& qapp, Ticker& ticker, const QString& data, int repeat) {
  auto dialogs = std::make_shared<BenchDialogs>(QString());
  std::unique_ptr<ReaderApp> app = open_window(data, dialogs, 10 * 60 * 1000);
  quillora::app::ReadingPane& pane = *app->reading;
  quillora::Connection& conn = quillora::get_conn(app->db_path());
  int64_t book = 0;
  int64_t size = 0;
  for (const quillora::BookListing& b : quillora::list_books(conn)) {
    if (b.size > size) {
      book = b.id;
      size = b.size;
    }
  }
  if (book == 0) fail("the library holds no book");
  quillora::SearchResult found = quillora::search(conn, quillora::load_charmap(conn), LONG_LINE_PHRASE);
  if (found.hits.empty()) fail("the phrase is not in the book");
  const size_t hits = found.hits.size();
  app->results->_show_content_results(QString::fromUtf8(LONG_LINE_PHRASE), std::move(found.hits), found.total, 0.1,
                             QStringLiteral("phrase"));
  const QWidget* viewport = pane.text()->viewport();
  reset_peak_rss();
  const int64_t rss0 = proc_status_bytes("VmRSS");

  std::string runs = "[";
  for (int r = 0; r < repeat; ++r) {
    pane.clear();
    settle(300);
    // Opened from the tree, at its top: until the text is painted.
    std::optional<double> painted;
    qapp.after = [&](QObject* receiver, QEvent::Type type, int) {
      if (!painted && receiver == viewport && type == QEvent::Paint && app->reading->current_fid() == book) painted = now_ms();
    };
    qapp.slow.clear();
    qapp.recording = true;
    const double cpu0 = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
    const double t0 = now_ms();
    app->reading->open_selected_book(book);
    const double returned = now_ms();
    // The UI thread's own processor time: the opening's cost on a machine
    // that runs nothing else.
    const double open_cpu = cpu_ms(CLOCK_THREAD_CPUTIME_ID) - cpu0;
    if (!wait_until([&] { return painted.has_value(); }, 60000)) fail("the book was not shown");
    qapp.after = nullptr;
    const double shown = *painted;
    settle(WATCH_AFTER_MS);
    const auto [gap_after, gap_at] = ticker.max_gap(shown, shown + WATCH_AFTER_MS, true);

    // Tab clicks while the book is open: the library pane changes its
    // width, and with it the reading pane's.
    double tab_gap = 0;
    for (int k = 0; k < 4; ++k) {
      const double c0 = now_ms();
      app->left_notebook->setCurrentIndex(k % 2 == 0 ? 1 : 0);
      settle(300);
      tab_gap = std::max(tab_gap, ticker.max_gap(c0, now_ms()).first);
    }

    // Every hit in turn, from the buttons: marked and brought to the middle.
    app->results->TEST_set_cursor(std::nullopt);
    double step_gap = 0;
    for (size_t k = 0; k < hits; ++k) {
      const double s0 = now_ms();
      app->reading->btn_next->click();
      settle(300);
      step_gap = std::max(step_gap, ticker.max_gap(s0, now_ms()).first);
      if (pane.marks().empty()) fail("a hit was not marked");
    }
    qapp.recording = false;
    if (r) runs += ", ";
    runs += "{\"open_ms\": " + num(shown - t0) + ", \"open_call_ms\": " + num(returned - t0) +
            ", \"open_call_cpu_ms\": " + num(open_cpu) +
            ", \"max_gap_after_ms\": " + num(gap_after) + ", \"gap_at_ms\": " + num(gap_at - shown) +
            ", \"tab_click_max_gap_ms\": " + num(tab_gap) + ", \"hit_step_max_gap_ms\": " + num(step_gap) +
            ", \"blocks\": " + std::to_string(pane.text()->document()->blockCount()) +
            ", \"slow_events\": " + slow_events_json(qapp.slow, t0) + "}";
  }
  finish("{\"mode\": \"longline\", \"platform\": " + json_text(QGuiApplication::platformName()) +
         ", \"book_bytes\": " + std::to_string(size) + ", \"hits\": " + std::to_string(hits) +
         ", \"rss_before_bytes\": " + std::to_string(rss0) +
         ", \"rss_peak_growth_bytes\": " + std::to_string(proc_status_bytes("VmHWM") - rss0) +
         ", \"runs\": " + runs + "]}");
}

// ---- Extending the results list ----

// 100,000 held hits, extended 1,000 rows at a time up to all of them: the
// time of each extension until the list is painted, the last one (to
// 100,000 rows) apart.
[[noreturn]] void bench_extend(BenchApplication& qapp, Ticker& ticker, const QString& data, int repeat) {
  auto dialogs = std::make_shared<BenchDialogs>(QString());
  std::unique_ptr<ReaderApp> app = open_window(data, dialogs, 10 * 60 * 1000);
  quillora::app::ResultsList& list = *app->results;
  const QWidget* viewport = list.view()->viewport();
  const std::vector<quillora::SearchHit> hits = synthetic_hits(100000);

  std::string runs = "[";
  for (int r = 0; r < repeat; ++r) {
    app->results->_show_content_results(QStringLiteral("天地"), handed_over(hits), 250000, 1.5, QStringLiteral("phrase"));
    settle(300);
    double worst = 0;
    double last = 0;
    double last_gap = 0;
    int steps = 0;
    while (list.has_more_row()) {
      std::optional<double> painted;
      qapp.after = [&](QObject* receiver, QEvent::Type type, int) {
        if (!painted && receiver == viewport && type == QEvent::Paint) painted = now_ms();
      };
      const double t0 = now_ms();
      list.extend();
      if (!wait_until([&] { return painted.has_value(); }, 60000)) fail("the extended list was not painted");
      qapp.after = nullptr;
      const double took = *painted - t0;
      wait_until([&] { return ticker.ticked_after(*painted); }, 60000);
      worst = std::max(worst, took);
      last = took;
      last_gap = ticker.max_gap(t0, *painted).first;
      ++steps;
    }
    if (app->results->rows().size() != hits.size()) fail("not every held hit became a row");
    if (r) runs += ", ";
    runs += "{\"steps\": " + std::to_string(steps) + ", \"last_extend_ms\": " + num(last) +
            ", \"last_extend_max_gap_ms\": " + num(last_gap) + ", \"slowest_extend_ms\": " + num(worst) +
            ", \"rows\": " + std::to_string(app->results->rows().size()) + "}";
    settle(300);
  }
  finish("{\"mode\": \"extend\", \"platform\": " + json_text(QGuiApplication::platformName()) +
         ", \"held\": " + std::to_string(hits.size()) + ", \"runs\": " + runs + "]}");
}

// ---- Removing books ----

// The tree's first n books selected and removed through "移除所选", from
// the command to the end of the final reaction, with the moments the job
// reported its phases: the deletion done, the compaction done (compact).
[[noreturn]] void bench_first_map(BenchApplication& qapp, const QString& data, const QString& table) {
  auto dialogs = std::make_shared<BenchDialogs>(QString());
  const double before_ctor_process = since_process_start_ms();
  const double before_ctor = now_ms();
  std::unique_ptr<ReaderApp> app = make_window(data, dialogs);
  ReaderApp* window = app.get();
  std::optional<double> shown;
  qapp.after = [&](QObject* receiver, QEvent::Type type, int) {
    if (!shown && type == QEvent::Expose && receiver == window->windowHandle() && exposed(*window)) shown = now_ms();
  };
  app->show();
  if (!wait_until([&] { return shown.has_value(); }, 20000)) fail("the window was not exposed");
  if (!window->first_start->btn_builtin->isVisible()) fail("the first-start panel is not shown");
  app->imports->builtin_table = table;
  const double pressed = now_ms();
  window->first_start->btn_builtin->click();
  if (!wait_until([&] { return !dialogs->boxes.empty(); }, 60000)) fail("the map was not built");
  const BenchDialogs::Box& box = dialogs->boxes.front();
  if (box.title != QStringLiteral("字组映射")) fail("the map's build failed");
  const double offset = before_ctor_process - before_ctor;
  finish("{\"mode\": \"first-map\", \"platform\": " + json_text(QGuiApplication::platformName()) +
         ", \"shown_ms\": " + num(*shown + offset) + ", \"build_ms\": " + num(box.at_ms - pressed) +
         ", \"map_ready_ms\": " + num(box.at_ms + offset) + ", \"groups_box\": " + json_text(box.text.section(QLatin1Char('\n'), 0, 0)) +
         "}");
}

[[noreturn]] void bench_remove(BenchApplication& qapp, Ticker& ticker, const QString& data, const QString& mode,
                               int n) {
  auto dialogs = std::make_shared<BenchDialogs>(QString());
  dialogs->button = mode == QLatin1String("compact") ? QStringLiteral("删除并压缩") : QStringLiteral("仅快速删除");
  std::unique_ptr<ReaderApp> app = open_window(data, dialogs, 10 * 60 * 1000);
  quillora::app::LibraryPanel& panel = *app->library_panel;
  std::vector<int64_t> ids = panel._collect_book_ids(QString());
  if (ids.size() < static_cast<size_t>(n)) fail("the library holds fewer books than asked for");
  ids.resize(static_cast<size_t>(n));
  panel.tree()->clearSelection();
  for (int64_t id : ids) panel.node(QString::number(id))->setSelected(true);
  const qint64 bytes_before = QFileInfo(app->paths().db_path).size();

  std::vector<double> phases;
  ReaderApp* window = app.get();
  app->TEST_set_reaction<RemovePhase>([window, &phases](const RemovePhase& m) {
    window->removals->react_remove_phase(m);
    phases.push_back(now_ms());
  });
  qapp.recording = true;
  const double t0 = now_ms();
  app->on_remove_book();
  if (!window->jobs.running(JobState::Job::removal)) fail("the removal did not start");
  if (!wait_until([&] { return !window->jobs.running(JobState::Job::removal); }, 60 * 60 * 1000)) {
    fail("the removal did not end");
  }
  const double t1 = now_ms();
  wait_until([&] { return ticker.ticked_after(t1); }, 60000);
  qapp.recording = false;
  const auto [gap, gap_at] = ticker.max_gap(t0, t1);
  const qint64 bytes_after = QFileInfo(app->paths().db_path).size();
  std::string boxes = "[";
  for (const auto& box : dialogs->boxes) {
    boxes += (boxes.size() > 1 ? ", " : "") + json_text(box.title + QStringLiteral("：") + box.text);
  }
  const double deleted = phases.empty() ? t1 : phases.front();
  const double compacted = phases.size() > 1 ? phases[1] : t1;
  finish("{\"mode\": \"remove\", \"removal\": " + json_text(mode) + ", \"books\": " + std::to_string(n) +
         ", \"remove_ms\": " + num(t1 - t0) + ", \"delete_ms\": " + num(deleted - t0) +
         ", \"compact_ms\": " + num(phases.empty() ? 0.0 : compacted - deleted) +
         ", \"index_ms\": " + num(phases.size() > 1 ? t1 - compacted : 0.0) +
         ", \"db_bytes_before\": " + std::to_string(bytes_before) + ", \"db_bytes_after\": " + std::to_string(bytes_after) +
         ", \"max_gap_ms\": " + num(gap) + ", \"gap_at_ms\": " + num(gap_at - t0) +
         ", \"status\": " + json_text(window->status->text()) + ", \"boxes\": " + boxes + "]}");
}

// ---- A session, then closing the window ----

// The session that used every kind of connection: the light mode (its index
// built if missing), a search there, the full mode again, a quick removal
// of the first book; then the window is closed as the user closes it, and
// the time until it is gone and its connections closed is measured, with
// whether library.db was left alone.
[[noreturn]] void bench_exit(const QString& data, const QString& query) {
  auto dialogs = std::make_shared<BenchDialogs>(QString());
  dialogs->button = QStringLiteral("仅快速删除");
  std::unique_ptr<ReaderApp> app = open_window(data, dialogs, 10 * 60 * 1000);
  ReaderApp* window = app.get();
  window->tasks->_on_speed_change(QStringLiteral("轻量"));
  if (!wait_until([&] { return idle(*window) && !window->tasks->gram_building(); }, 60 * 60 * 1000)) {
    fail("the light mode's index was not built");
  }
  window->search_panel->ent_content_query->setEditText(query);
  window->search_panel->on_search_content();
  if (!wait_until([&] { return !window->jobs.running(JobState::Job::content_search); }, 10 * 60 * 1000)) {
    fail("the search did not end");
  }
  const int64_t found = window->results->held().total;
  window->tasks->_on_speed_change(QStringLiteral("全速"));
  if (!wait_until([&] { return idle(*window); }, 10 * 60 * 1000)) fail("the full mode's prewarm did not end");
  quillora::app::LibraryPanel& panel = *window->library_panel;
  std::vector<int64_t> ids = panel._collect_book_ids(QString());
  if (ids.empty()) fail("the library is empty");
  panel.tree()->clearSelection();
  panel.node(QString::number(ids.front()))->setSelected(true);
  window->on_remove_book();
  if (!wait_until([&] { return !window->jobs.running(JobState::Job::removal); }, 10 * 60 * 1000)) {
    fail("the removal did not end");
  }
  settle(300);

  const QString db = app->paths().db_path;
  const double t0 = now_ms();
  window->close();
  app.reset();
  const double t1 = now_ms();
  const bool alone = !QFile::exists(db + QStringLiteral("-wal")) && !QFile::exists(db + QStringLiteral("-shm"));
  finish("{\"mode\": \"exit\", \"found\": " + std::to_string(found) + ", \"close_ms\": " + num(t1 - t0) +
         ", \"library_alone\": " + (alone ? "true" : "false") + "}");
}

int usage() {
  std::cerr << "usage: window_bench import DATA SOURCE | tree DATA [REPEAT] | startup DATA | reading DATA [REPEAT]"
               " | results DATA [REPEAT] | titles DATA QUERY... [--repeat N] | export DATA OUT [REPEAT]"
               " | remove DATA light|compact N | longline DATA [REPEAT] | extend DATA [REPEAT]"
               " | exit DATA QUERY | first-map DATA TABLE"
            << std::endl;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  since_process_start_ms();  // fixes main()'s entry as the fallback origin
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2) return usage();
  BenchApplication qapp(argc, argv);
  const double app_made = now_ms();
  Ticker ticker;
  const QString data = QString::fromStdString(args[1]);
  if (args[0] == "exit" && args.size() == 3) bench_exit(data, QString::fromStdString(args[2]));
  if (args[0] == "import" && args.size() == 3) bench_import(qapp, ticker, data, QString::fromStdString(args[2]));
  if (args[0] == "tree" && args.size() <= 3) {
    bench_tree(qapp, ticker, data, args.size() == 3 ? std::max(1, std::atoi(args[2].c_str())) : 5);
  }
  if (args[0] == "startup" && args.size() == 2) bench_startup(qapp, ticker, data, app_made);
  if (args[0] == "reading" && args.size() <= 3) {
    bench_reading(qapp, data, args.size() == 3 ? std::max(1, std::atoi(args[2].c_str())) : 5);
  }
  if (args[0] == "results" && args.size() <= 3) {
    bench_results(qapp, ticker, data, args.size() == 3 ? std::max(1, std::atoi(args[2].c_str())) : 5);
  }
  if (args[0] == "titles" && args.size() >= 3) {
    QStringList queries;
    int repeat = 5;
    for (size_t k = 2; k < args.size(); ++k) {
      if (args[k] == "--repeat" && k + 1 < args.size()) {
        repeat = std::max(1, std::atoi(args[++k].c_str()));
      } else {
        queries << QString::fromStdString(args[k]);
      }
    }
    if (!queries.isEmpty()) bench_titles(qapp, data, queries, repeat);
  }
  if (args[0] == "export" && (args.size() == 3 || args.size() == 4)) {
    bench_export(data, QString::fromStdString(args[2]), args.size() == 4 ? std::max(1, std::atoi(args[3].c_str())) : 5);
  }
  if (args[0] == "longline" && args.size() <= 3) {
    bench_long_line(qapp, ticker, data, args.size() == 3 ? std::max(1, std::atoi(args[2].c_str())) : 3);
  }
  if (args[0] == "extend" && args.size() <= 3) {
    bench_extend(qapp, ticker, data, args.size() == 3 ? std::max(1, std::atoi(args[2].c_str())) : 3);
  }
  if (args[0] == "remove" && args.size() == 4 && (args[2] == "light" || args[2] == "compact")) {
    bench_remove(qapp, ticker, data, QString::fromStdString(args[2]), std::max(1, std::atoi(args[3].c_str())));
  }
  if (args[0] == "first-map" && args.size() == 3) bench_first_map(qapp, data, QString::fromStdString(args[2]));
  return usage();
}
