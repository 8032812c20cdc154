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
#include "flows/import_flow.h"
#include "reader_app.h"
#include "flows/removal.h"
#include "panels/book_search.h"
#include "panels/search_panel.h"
#include "flows/startup_tasks.h"

namespace quillora::app {
namespace {

// A reaction that hands its message to one member function of obj.
template <class T, class M>
Reactions::For<M> route(T* obj, void (T::*react)(const M&)) {
  return [obj, react](const M& m) { (obj->*react)(m); };
}

}  // namespace

void ReaderApp::_install_reactions() {
  // The flows exist before the reactions are installed and live as long
  // as the window; the search panels are built later, and are looked up
  // when a search's message arrives.
  ImportFlow* const im = imports;
  RemovalFlow* const rm = removals;
  StartupTasks* const ts = tasks;
  // One reaction for every kind, in the order of Message's alternatives,
  // each routed to the panel that reacts.
  reactions_ = Reactions(route(im, &ImportFlow::react_import_phase),
                         route(im, &ImportFlow::react_import_progress),
                         route(im, &ImportFlow::react_gram_sync_start),
                         route(im, &ImportFlow::react_gram_sync_progress),
                         route(im, &ImportFlow::react_import_all_done),
                         route(ts, &StartupTasks::react_prewarm_done),
                         route(im, &ImportFlow::react_norm_done),
                         route(im, &ImportFlow::react_norm_error),
                         route(im, &ImportFlow::react_norm_confirm),
                         route(ts, &StartupTasks::react_clean_cache_start),
                         route(ts, &StartupTasks::react_clean_cache_progress),
                         route(ts, &StartupTasks::react_clean_cache_done),
                         route(ts, &StartupTasks::react_clean_cache_error),
                         route(ts, &StartupTasks::react_gram_progress),
                         route(ts, &StartupTasks::react_gram_done),
                         route(ts, &StartupTasks::react_gram_error),
                         route(ts, &StartupTasks::react_library_checked),
                         route(rm, &RemovalFlow::react_remove_progress),
                         route(rm, &RemovalFlow::react_remove_phase),
                         route(rm, &RemovalFlow::react_remove_done),
                         route(rm, &RemovalFlow::react_remove_done_light),
                         route(rm, &RemovalFlow::react_remove_error),
                         route(im, &ImportFlow::react_rebuild_cleared),
                         route(im, &ImportFlow::react_rebuild_error),
                         [this](const SearchBookDone& m) { book_search->_handle_search_msg(m); },
                         [this](const SearchDone& m) { search_panel->_handle_search_msg(m); },
                         [this](const SearchError& m) { search_panel->_handle_search_msg(m); });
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
      const std::string_view kind = kind_of(*m);
      std::cerr << "处理消息 " << kind << " 时出错:\n" << error_trace(e) << std::endl;
      set_status(QStringLiteral("处理消息 %1 时出错：%2")
                     .arg(QString::fromLatin1(kind.data(), static_cast<qsizetype>(kind.size())),
                          QString::fromUtf8(e.what())));
    } catch (...) {
      std::cerr << "处理消息 " << kind_of(*m) << " 时出错: 未知异常" << std::endl;
    }
  }
  draining_ = false;
  if (tasks != nullptr && !closed_) tasks->_watch_damage();
  if (!closed_) poll_timer_.start(100);
}

void ReaderApp::_handle_msg(const Message& m) { reactions_.dispatch(m); }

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
