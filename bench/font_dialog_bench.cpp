// The font dialog's opening time: from the button's command until the
// dialog's list has been painted on the screen, with a given number of
// installed families (generated names, Latin and Chinese, in no order) or
// with the system's own list. Prints one JSON line.
//
//   font_dialog_bench [FAMILIES [RUNS]]   FAMILIES 0: the system's list
//
// Build it by name (cmake --build B --target font_dialog_bench) in a Release
// tree and run it under a display, or with QT_QPA_PLATFORM=offscreen.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include <QApplication>
#include <QEvent>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTimer>

#include "reader_app.h"
#include "panels/reading_font.h"
#include "panels/reading_pane.h"

namespace {

using Clock = std::chrono::steady_clock;

QStringList generated_families(int n) {
  QStringList out;
  out.reserve(n);
  for (int k = 0; k < n; ++k) {
    // A spread of names as a Chinese system has them: vendor names with
    // blanks, and Chinese names.
    const int j = (k * 7919) % n;
    out << (j % 3 == 0 ? QStringLiteral("方正字体%1号").arg(j) : QStringLiteral("Vendor Sans Family %1").arg(j));
  }
  out << QStringLiteral("SimSun") << QStringLiteral("宋体");
  return out;
}

// Notes the moment the open font dialog's list is first painted, then
// closes the dialog.
class PaintWatch : public QObject {
 public:
  std::optional<Clock::time_point> painted;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !painted) {
      auto* widget = qobject_cast<QWidget*>(watched);
      auto* dialog = widget != nullptr ? qobject_cast<quillora::app::FontDialog*>(widget->window()) : nullptr;
      if (dialog != nullptr && watched == dialog->list->viewport()) {
        painted = Clock::now();
        QTimer::singleShot(0, dialog, &QDialog::reject);
      }
    }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication qapp(argc, argv);
  const int families = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
  int listed = 0;
  if (families > 0) {
    const QStringList names = generated_families(families);
    listed = static_cast<int>(names.size());
    quillora::app::set_font_family_source([names] { return std::optional<QStringList>(names); });
  } else {
    listed = static_cast<int>(quillora::app::installed_font_families().value_or(QStringList()).size());
  }

  QTemporaryDir dir;
  quillora::app::ReaderApp app(quillora::app::AppPaths::in(dir.path()));
  app.show();
  QApplication::processEvents();

  PaintWatch watch;
  qapp.installEventFilter(&watch);
  std::vector<double> ms;
  for (int r = 0; r < runs; ++r) {
    watch.painted.reset();
    const Clock::time_point start = Clock::now();
    app.reading->reading_font()->on_select_font();
    if (!watch.painted) {
      std::fprintf(stderr, "the dialog was never painted\n");
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(*watch.painted - start).count());
  }
  std::vector<double> sorted = ms;
  std::sort(sorted.begin(), sorted.end());
  std::printf("{\"families\": %d, \"runs\": %d, \"first_ms\": %.1f, \"median_ms\": %.1f, \"max_ms\": %.1f}\n", listed,
              runs, ms.front(), sorted[sorted.size() / 2], sorted.back());
  return 0;
}
