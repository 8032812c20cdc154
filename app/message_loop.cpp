// The UI thread's side of msg_q: the drain every 100 ms, the dispatcher, and
// the two displays every reaction shares, the status bar and the progress
// area.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>

#include <QLabel>
#include <QLayout>
#include <QProgressBar>

#include "display_numbers.h"
#include "import_flow.h"
#include "reader_app.h"
#include "removal.h"
#include "startup_tasks.h"

namespace quillora::app {
namespace {

// A reaction that hands its message to one member function of obj.
template <class T>
ReaderApp::Reaction route(T* obj, void (T::*react)(const Message&)) {
  return [obj, react](const Message& m) { (obj->*react)(m); };
}

}  // namespace

void ReaderApp::_install_reactions() {
  // The panels exist before the reactions are installed and live as long
  // as the window.
  auto bind = [this](void (ReaderApp::*react)(const Message&)) { return route(this, react); };
  auto to_imports = [flow = imports](void (ImportFlow::*react)(const Message&)) { return route(flow, react); };
  auto to_removals = [flow = removals](void (RemovalFlow::*react)(const Message&)) { return route(flow, react); };
  auto to_tasks = [flow = tasks](void (StartupTasks::*react)(const Message&)) { return route(flow, react); };
  // Every kind posted anywhere, in the order the dispatcher tests them,
  // each routed to the panel that reacts.
  reactions_ = {
      {"import_phase", to_imports(&ImportFlow::react_import_phase)},
      {"import_progress", to_imports(&ImportFlow::react_import_progress)},
      {"gram_sync_start", to_imports(&ImportFlow::react_gram_sync_start)},
      {"gram_sync_progress", to_imports(&ImportFlow::react_gram_sync_progress)},
      {"import_all_done", to_imports(&ImportFlow::react_import_all_done)},
      {"prewarm_done", to_tasks(&StartupTasks::react_prewarm_done)},
      {"norm_done", to_imports(&ImportFlow::react_norm_done)},
      {"norm_error", to_imports(&ImportFlow::react_norm_error)},
      {"norm_confirm", to_imports(&ImportFlow::react_norm_confirm)},
      {"clean_cache_start", to_tasks(&StartupTasks::react_clean_cache_start)},
      {"clean_cache_progress", to_tasks(&StartupTasks::react_clean_cache_progress)},
      {"clean_cache_done", to_tasks(&StartupTasks::react_clean_cache_done)},
      {"clean_cache_error", to_tasks(&StartupTasks::react_clean_cache_error)},
      {"gram_progress", to_tasks(&StartupTasks::react_gram_progress)},
      {"gram_done", to_tasks(&StartupTasks::react_gram_done)},
      {"gram_error", to_tasks(&StartupTasks::react_gram_error)},
      {"library_checked", to_tasks(&StartupTasks::react_library_checked)},
      {"remove_progress", to_removals(&RemovalFlow::react_remove_progress)},
      {"remove_phase", to_removals(&RemovalFlow::react_remove_phase)},
      {"remove_done", to_removals(&RemovalFlow::react_remove_done)},
      {"remove_done_light", to_removals(&RemovalFlow::react_remove_done_light)},
      {"remove_error", to_removals(&RemovalFlow::react_remove_error)},
      {"rebuild_cleared", to_imports(&ImportFlow::react_rebuild_cleared)},
      {"rebuild_error", to_imports(&ImportFlow::react_rebuild_error)},
      {"search_book_done", bind(&ReaderApp::_handle_search_msg)},
      {"search_done", bind(&ReaderApp::_handle_search_msg)},
      {"search_error", bind(&ReaderApp::_handle_search_msg)},
  };
  search_reaction_ = bind(&ReaderApp::_handle_search_msg);
}

bool ReaderApp::TEST_set_reaction(std::string_view kind, Reaction react) {
  if (kind == "search_") {
    search_reaction_ = std::move(react);
    return true;
  }
  for (auto& [k, r] : reactions_) {
    if (k == kind) {
      r = std::move(react);
      return true;
    }
  }
  return false;
}

void ReaderApp::_poll() {
  // A reaction that opens a modal box runs a nested event loop; the next
  // drain is only scheduled below, so none starts inside this one and the
  // messages behind the box wait for it in order.
  if (draining_ || closed_) return;
  draining_ = true;
  while (std::optional<Message> m = msg_q->try_take()) {
    try {
      _handle_msg(*m);
    } catch (const std::exception& e) {
      std::cerr << "处理消息 " << m->kind << " 时出错:\n" << error_trace(e) << std::endl;
      set_status(QStringLiteral("处理消息 %1 时出错：%2").arg(QString::fromStdString(m->kind), QString::fromUtf8(e.what())));
    } catch (...) {
      std::cerr << "处理消息 " << m->kind << " 时出错: 未知异常" << std::endl;
    }
  }
  draining_ = false;
  if (tasks != nullptr && !closed_) tasks->_watch_damage();
  if (!closed_) poll_timer_.start(100);
}

void ReaderApp::_handle_msg(const Message& m) {
  for (const auto& [kind, react] : reactions_) {
    if (m.kind == kind) {
      react(m);
      return;
    }
  }
  if (m.kind.starts_with("search_")) search_reaction_(m);
}

void ReaderApp::set_status(const QString& text) { status->setText(text); }

void ReaderApp::_show_progress(const QString& label) {
  progress_label->setText(label);
  progress->setValue(0);
  progress_pct->setText(QStringLiteral("当前进度0%"));
  progress_frame->show();
  // Lay out and paint now, so the area is on screen before the caller's
  // work goes on; no events are processed here, so no reaction can run in
  // between.
  if (QLayout* l = centralWidget()->layout()) l->activate();
  if (isVisible()) centralWidget()->repaint();
}

void ReaderApp::_set_progress(double pct) {
  if (std::isnan(pct)) pct = 0.0;
  pct = std::clamp(pct, 0.0, 100.0);

  // The bar would repaint at once, waiting on the display each time; a
  // burst of progress messages is painted once, with the next frame.
  progress->setUpdatesEnabled(false);
  progress->setValue(static_cast<int>(std::lround(pct * 100.0)));
  progress->setUpdatesEnabled(true);
  progress->update();
  // nearbyint rounds a half to the even neighbour: 0.5 -> 0, 99.5 -> 100.
  const long shown = std::lrint(std::nearbyint(pct));
  progress_pct->setText(QStringLiteral("当前进度%1%").arg(shown));
}

void ReaderApp::_show_count_progress(int64_t done, int64_t total, const QString& pattern) {
  const double pct = percent_of(done, total);
  _set_progress(pct);
  set_status(pattern.arg(round_half_even(pct)).arg(group_digits(done), group_digits(total)));
}

void ReaderApp::_hide_progress() {
  progress_frame->hide();
  progress->setValue(0);
  progress_pct->setText(QString());
}

}  // namespace quillora::app
