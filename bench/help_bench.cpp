// The help benchmark: how long "软件说明" takes to show a large help
// document. It writes a 说明.html of about 200 KB into a scratch data
// directory, opens the main window over it, and times each press from the
// call of show_help until the new help window is on the screen and painted
// whole; then, separately, a resize by the user: the re-wrap of its
// paragraphs and the paint that follows. Two documents: 1,000 paragraphs of classical text with links and
// character references, and one paragraph of the same size.
//
//   help_bench [RUNS]    prints one line per document: the first press,
//                        and the median and slowest of RUNS more (default 9)

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QWindow>

#include "dialog_seam.h"
#include "help/help_window.h"
#include "reader_app.h"

namespace {

using quillora::app::AppPaths;
using quillora::app::DialogSeam;
using quillora::app::HelpWindow;
using quillora::app::ReaderApp;

// Answers every box as a user who cancels; the bench expects none.
class SilentDialogs final : public DialogSeam {
 public:
  void message(QWidget*, Level, const QString& title, const QString& text) override {
    std::fprintf(stderr, "box: %s: %s\n", qPrintable(title), qPrintable(text));
  }
  bool ask_yes_no(QWidget*, const QString&, const QString&) override { return false; }
  std::optional<QString> ask_text(QWidget*, const QString&, const QString&) override { return std::nullopt; }
  QStringList open_files(QWidget*, const QString&, const QString&) override { return {}; }
  QString open_file(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
  QString save_file(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
  QString choose_directory(QWidget*, const QString&) override { return {}; }
  int exec_dialog(QDialog&) override { return QDialog::Rejected; }
};

const QString VERSE = QStringLiteral("天地玄黄，宇宙洪荒。日月盈昃，辰宿列张。寒来暑往，秋收冬藏。闰余成岁，律吕调阳。云腾致雨，露结为霜。");

// About 200 KB of HTML: paragraphs of about 70 characters, every 50th with
// a link and character references.
QByteArray many_paragraphs() {
  QString html = QStringLiteral("<html><head><title>大文档</title><style>p { margin: 0 }</style></head><body>\n");
  for (int i = 0; html.toUtf8().size() < 200 * 1024; ++i) {
    html += QStringLiteral("<p>　　第%1段：%2</p>\n").arg(i).arg(VERSE);
    if (i % 50 == 0) {
      html += QStringLiteral("<p>参见&lt;千字文&gt;&nbsp;&#x4e00;&copy;<a href=\"https://zentoria.example/p%1\">第%1篇</a></p>\n")
                  .arg(i);
    }
  }
  return (html + QStringLiteral("</body></html>\n")).toUtf8();
}

QByteArray one_paragraph() {
  QString text;
  while (text.size() * 3 < 200 * 1024) text += VERSE;
  return QStringLiteral("<title>一段</title><p>%1</p>").arg(text).toUtf8();
}

void process_until(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 60000) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The parts of an open, each timed alone: reading and parsing the file,
// building the window, showing it, painting it whole.
void phases(ReaderApp& app) {
  QElapsedTimer t;
  t.start();
  const quillora::app::HelpDocument doc = quillora::app::parse_help_html(app._load_help_html());
  const double parse = t.nsecsElapsed() / 1e6;
  t.restart();
  auto* w = new HelpWindow(doc, app._dpi_scale, &app);
  const double build = t.nsecsElapsed() / 1e6;
  t.restart();
  w->show();
  process_until([w] { return w->windowHandle() != nullptr && w->windowHandle()->isExposed(); });
  const double show = t.nsecsElapsed() / 1e6;
  t.restart();
  w->repaint();
  const double paint = t.nsecsElapsed() / 1e6;
  std::printf("  phases: parse %.1f ms, build %.1f ms, show %.1f ms, paint %.1f ms\n", parse, build, show, paint);
  delete w;
}

// One press: the open time (to the first whole paint) and the re-wrap time.
std::pair<double, double> press(ReaderApp& app) {
  const QList<HelpWindow*> before = app.findChildren<HelpWindow*>();
  QElapsedTimer t;
  t.start();
  app.show_help();
  HelpWindow* w = nullptr;
  for (HelpWindow* h : app.findChildren<HelpWindow*>()) {
    if (!before.contains(h)) w = h;
  }
  process_until([w] { return w->windowHandle() != nullptr && w->windowHandle()->isExposed(); });
  w->repaint();
  const double open_ms = t.nsecsElapsed() / 1e6;
  // A resize by the user once the window has settled, timed alone: the
  // paragraphs re-wrap to the narrower box and the window paints again.
  const int margins = static_cast<int>(std::floor(36 * app._dpi_scale));
  process_until([w, margins] { return w->wrap_width() == std::max(120, w->box()->width() - margins); });
  const int wrap_before = w->wrap_width();
  t.restart();
  w->resize(w->width() - 100, w->height());
  process_until([w, wrap_before] { return w->wrap_width() != wrap_before; });
  QApplication::processEvents();
  w->repaint();
  const double rewrap_ms = t.nsecsElapsed() / 1e6;
  delete w;
  return {open_ms, rewrap_ms};
}

}  // namespace

int main(int argc, char** argv) {
  QApplication qapp(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  struct Doc {
    const char* name;
    QByteArray bytes;
  };
  const std::vector<Doc> docs = {{"1000 paragraphs", many_paragraphs()}, {"one paragraph", one_paragraph()}};
  for (const Doc& doc : docs) {
    QTemporaryDir dir;
    QFile file(QDir(dir.path()).filePath(QStringLiteral("说明.html")));
    if (!file.open(QIODevice::WriteOnly) || file.write(doc.bytes) != doc.bytes.size()) return 1;
    file.close();
    auto app = std::make_unique<ReaderApp>(AppPaths::in(dir.path()), std::make_shared<SilentDialogs>());
    app->show();
    process_until([&] { return app->windowHandle() != nullptr && app->windowHandle()->isExposed(); });
    std::vector<double> open_ms;
    std::vector<double> rewrap_ms;
    const double first_ms = press(*app).first;  // cold: fonts, the parser's patterns
    for (int i = 0; i < runs; ++i) {
      const auto [open, rewrap] = press(*app);
      open_ms.push_back(open);
      rewrap_ms.push_back(rewrap);
    }
    phases(*app);
    std::printf("%-16s %6.1f KB  open: first %6.1f ms, median %6.1f ms, slowest %6.1f ms   re-wrap: median %6.1f ms\n",
                doc.name, doc.bytes.size() / 1024.0, first_ms, median(open_ms),
                *std::max_element(open_ms.begin(), open_ms.end()), median(rewrap_ms));
  }
  return 0;
}
