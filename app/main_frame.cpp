// The fixed arrangement of the main window, top to bottom:
//
//   toolbar row      commands of every workflow; variant-map label and site
//                    link at the right end
//   progress area    shown only while a long job reports progress
//   main split       library pane (tabs "书库" and "搜书") | right side
//   right side       search panel and results list (1/3) over the reading
//                    bar and reading text (2/3)
//   status bar
//
// and the small rules that keep the panes in useful proportions: the library
// pane ends under the toolbar's "移除所选" button (wider on the book-search
// tab), and the results take the upper third of the right side at start.

#include <algorithm>
#include <cmath>
#include <functional>

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include "reader_app.h"
#include "panels/book_search.h"
#include "widgets/button_row.h"
#include "panels/first_start.h"
#include "flows/import_flow.h"
#include "panels/library_panel.h"
#include "panels/reading_pane.h"
#include "panels/results_list.h"
#include "panels/search_panel.h"
#include "flows/removal.h"
#include "flows/startup_tasks.h"
#include "widgets/labels.h"
#include "widgets/tree_rows.h"
#include "widgets/weighted_splitter.h"
#include "widgets/widget_metrics.h"

namespace quillora::app {

namespace {

QFrame* vertical_separator() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::VLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

}  // namespace

void ReaderApp::_build_ui() {
  _apply_tree_row_height();

  first_start = new FirstStartGuide(*this);
  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("central"));
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* top = new QWidget;
  top->setObjectName(QStringLiteral("top_area"));
  auto* top_column = new QVBoxLayout(top);
  top_column->setContentsMargins(0, 0, 0, 0);
  top_column->setSpacing(0);
  top_column->addWidget(_build_toolbar());
  top_column->addWidget(_build_progress_area());
  column->addWidget(top);

  paned = new WeightedSplitter(Qt::Horizontal);
  paned->setObjectName(QStringLiteral("paned"));
  paned->setChildrenCollapsible(false);
  auto* split_row = new QHBoxLayout;
  split_row->setContentsMargins(8, 0, 8, 0);
  split_row->addWidget(paned);
  column->addLayout(split_row, 1);

  left_notebook = new QTabWidget;
  left_notebook->setObjectName(QStringLiteral("left_notebook"));
  left_notebook->setAccessibleName(QStringLiteral("书库与搜书"));
  library_tab = new QWidget;
  library_tab->setObjectName(QStringLiteral("library_tab"));
  book_search_tab = new QWidget;
  book_search_tab->setObjectName(QStringLiteral("book_search_tab"));
  left_notebook->addTab(library_tab, QStringLiteral("书库"));
  left_notebook->addTab(book_search_tab, QStringLiteral("搜书"));
  {
    auto* tab_column = new QVBoxLayout(library_tab);
    tab_column->setContentsMargins(0, 0, 0, 0);
    library_panel = new LibraryPanel(*this);
    tab_column->addWidget(first_start->tree_hint());
    tab_column->addWidget(library_panel, 1);
  }
  {
    auto* tab_column = new QVBoxLayout(book_search_tab);
    tab_column->setContentsMargins(0, 0, 0, 0);
    book_search = new BookSearchTab(*this);
    tab_column->addWidget(book_search);
  }
  connect(left_notebook, &QTabWidget::currentChanged, this, &ReaderApp::_on_tab_change);
  paned->addWidget(left_notebook);

  right_paned = new WeightedSplitter(Qt::Vertical);
  right_paned->setObjectName(QStringLiteral("right_paned"));
  right_paned->setChildrenCollapsible(false);

  auto* upper = new QWidget;
  upper->setObjectName(QStringLiteral("results_area"));
  auto* upper_column = new QVBoxLayout(upper);
  upper_column->setContentsMargins(0, 0, 0, 0);
  upper_column->setSpacing(0);
  search_panel = new SearchPanel(*this);
  results = new ResultsList(*this);
  upper_column->addWidget(search_panel);
  upper_column->addWidget(first_start->library_panel());
  upper_column->addWidget(results, 1);

  auto* lower = new QWidget;
  auto* lower_column = new QVBoxLayout(lower);
  lower_column->setContentsMargins(0, 0, 0, 0);
  reading = new ReadingPane(*this);
  lower_column->addWidget(reading);
  // While the library has no map, the empty reading area says so first.
  lower_column->insertWidget(0, first_start->map_panel());

  right_paned->addWidget(upper);
  right_paned->addWidget(lower);
  right_paned->set_weights({1, 2});
  paned->addWidget(right_paned);
  paned->set_weights({0, 1});

  status = new QLabel(QStringLiteral("就绪"));
  status->setObjectName(QStringLiteral("status"));
  status->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  status->setContentsMargins(8, 3, 8, 3);
  status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // A long status text is cut, never widens the window.
  status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  column->addWidget(status);

  setCentralWidget(central);
  // The first-start panel's buttons come next after the toolbar, though the
  // panel stands over the reading area.
  QWidget::setTabOrder(cmb_speed, first_start->btn_builtin);
  QWidget::setTabOrder(first_start->btn_builtin, first_start->btn_choose_table);
}

QWidget* ReaderApp::_build_toolbar() {
  auto* bar = new ButtonRow;
  bar->setObjectName(QStringLiteral("toolbar"));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(8, 6, 8, 6);
  row->setSpacing(0);

  bool after_button = false;
  auto add_button = [&](QPushButton*& slot, const char* name, const QString& text, std::function<void()> command) {
    if (after_button) row->addSpacing(6);
    slot = new PaddedButton(text);
    slot->setObjectName(QLatin1String(name));
    connect(slot, &QPushButton::clicked, this, [this, text, command = std::move(command)] {
      guarded(text.toUtf8().constData(), command);
    });
    row->addWidget(slot);
    after_button = true;
  };
  auto add_separator = [&] {
    row->addSpacing(10);
    row->addWidget(vertical_separator());
    row->addSpacing(10);
    after_button = false;
  };

  add_button(btn_import_files, "btn_import_files", QStringLiteral("导入文件…"), [this] { imports->on_import_files(); });
  add_button(btn_import_folder, "btn_import_folder", QStringLiteral("导入文件夹…"),
             [this] { imports->on_import_folder(); });
  add_button(btn_remove, "btn_remove", QStringLiteral("移除所选"), [this] { on_remove_book(); });
  add_separator();
  add_button(btn_build_norm, "btn_build_norm", QStringLiteral("生成字组映射…"), [this] { imports->on_build_norm(); });
  add_button(btn_rebuild_all, "btn_rebuild_all", QStringLiteral("重建全部索引"), [this] { removals->on_rebuild_all(); });
  add_separator();
  add_button(btn_export_results, "btn_export_results", QStringLiteral("导出检索结果…"),
             [this] { on_export_results(); });
  add_button(btn_export_book, "btn_export_book", QStringLiteral("导出当前书籍…"),
             [this] { on_export_current_book(); });
  add_separator();
  add_button(btn_help, "btn_help", QStringLiteral("软件说明"), [this] { show_help(); });
  add_separator();

  auto* speed_label = new QLabel(QStringLiteral("性能开关"));
  speed_label->setObjectName(QStringLiteral("lbl_speed"));
  row->addWidget(speed_label);
  row->addSpacing(6);
  cmb_speed = new QComboBox;
  cmb_speed->setObjectName(QStringLiteral("cmb_speed"));
  speed_label->setBuddy(cmb_speed);
  cmb_speed->setAccessibleName(QStringLiteral("性能开关"));
  cmb_speed->addItems({QStringLiteral("全速"), QStringLiteral("轻量")});
  cmb_speed->setEditable(false);
  {
    // Twelve characters of text, plus what the style puts around them.
    QStyleOptionComboBox option;
    option.initFrom(cmb_speed);
    option.editable = false;
    const QSize text(chars_wide(cmb_speed, 12), QFontMetrics(cmb_speed->font()).height());
    cmb_speed->setFixedWidth(cmb_speed->style()->sizeFromContents(QStyle::CT_ComboBox, &option, text, cmb_speed).width());
  }
  cmb_speed->setCurrentIndex(speed_mode == QLatin1String("light") ? 1 : 0);
  // activated, not currentIndexChanged: choosing the mode already in force
  // applies it again.
  connect(cmb_speed, &QComboBox::activated, this, [this](int index) {
    guarded("性能开关", [&] { tasks->_on_speed_change(cmb_speed->itemText(index)); });
  });
  row->addWidget(cmb_speed);

  row->addSpacing(10);
  row->addStretch(1);

  // When the window is narrow the variant-map label, whose text can be long,
  // gives way first, then the link.
  lbl_norm = new ElidedLabel(QStringLiteral("字组映射：未生成"));
  lbl_norm->setObjectName(QStringLiteral("lbl_norm"));
  row->addWidget(lbl_norm);
  row->addSpacing(10);
  link_site = new LinkLabel(QStringLiteral("Zentoria免费开发 ↗"));
  link_site->setObjectName(QStringLiteral("link_site"));
  link_site->setMinimumWidth(1);
  QPalette link_palette = link_site->palette();
  link_palette.setColor(QPalette::WindowText, QColor(QStringLiteral("#1a73e8")));
  link_site->setPalette(link_palette);
  connect(link_site, &LinkLabel::clicked, this, &ReaderApp::_open_site);
  row->addWidget(link_site);
  bar->set_yielding({lbl_norm, link_site});
  return bar;
}

QWidget* ReaderApp::_build_progress_area() {
  progress_frame = new QWidget;
  progress_frame->setObjectName(QStringLiteral("progress_frame"));
  auto* row = new QHBoxLayout(progress_frame);
  row->setContentsMargins(8, 0, 8, 2);
  row->setSpacing(0);

  progress_label = new QLabel;
  progress_label->setObjectName(QStringLiteral("progress_label"));
  progress_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  progress_label->setMinimumWidth(chars_wide(progress_label, 6));
  row->addWidget(progress_label);
  row->addSpacing(4);

  progress = new QProgressBar;
  progress->setObjectName(QStringLiteral("progress"));
  progress->setRange(0, 10000);
  progress->setValue(0);
  progress->setTextVisible(false);
  progress->setAccessibleName(QStringLiteral("当前进度"));
  row->addWidget(progress, 1);
  row->addSpacing(4);

  progress_pct = new QLabel;
  progress_pct->setObjectName(QStringLiteral("progress_pct"));
  progress_pct->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Eleven characters, and never less than the widest text it shows, so the
  // bar does not jump as the number grows.
  const int widest = QFontMetrics(progress_pct->font()).horizontalAdvance(QStringLiteral("当前进度100%"));
  progress_pct->setFixedWidth(std::max(chars_wide(progress_pct, 11), widest));
  row->addWidget(progress_pct);

  progress_frame->hide();
  return progress_frame;
}

void ReaderApp::_apply_tree_row_height() {
  const QFont font = QApplication::font("QTreeView");
  const int height = std::max(20, static_cast<int>(std::floor(1.6 * QFontMetrics(font).lineSpacing())));
  auto* style = qobject_cast<TreeRowStyle*>(QApplication::style());
  if (style == nullptr) {
    style = new TreeRowStyle(QApplication::style()->name());
    QApplication::setStyle(style);
  }
  style->set_row_height(height);
}

void ReaderApp::_set_library_width_to(int screen_x) {
  const int width = screen_x - paned->mapToGlobal(QPoint(0, 0)).x();
  if (width <= 80) return;
  const QList<int> sizes = paned->sizes();
  if (sizes.size() < 2) return;
  const int total = sizes[0] + sizes[1];
  paned->setSizes({width, std::max(0, total - width)});
}

void ReaderApp::_align_library_width() {
  _set_library_width_to(btn_remove->mapToGlobal(QPoint(0, 0)).x() + btn_remove->width());
}

void ReaderApp::_on_tab_change() {
  const int index = left_notebook->currentIndex();
  if (index < 0) return;
  if (index != 1) {
    _align_library_width();
    return;
  }
  // Two and a half characters into "生成字组映射…": the book-search table
  // needs more room than the tree.
  const QFontMetrics fm(QApplication::font());
  int offset = fm.horizontalAdvance(QStringLiteral("生成")) + fm.horizontalAdvance(QStringLiteral("字")) / 2;
  if (offset <= 0) offset = 38;
  _set_library_width_to(btn_build_norm->mapToGlobal(QPoint(0, 0)).x() + offset);
}

void ReaderApp::_calibrate_pane_ratio() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  // A side not on the screen yet, or too low, is not laid out for good; the
  // next configure event retries.
  const int height = right_paned->height();
  if (!right_paned->isVisible() || height < 80) return;
  const int upper = height / 3;
  right_paned->setSizes({upper, std::max(0, height - right_paned->handleWidth() - upper)});
  _ratio_calibrated = true;
}

void ReaderApp::_on_root_configure() {
  // Calibrated once, the divider is the user's: the program never moves it
  // again during the run.
  if (_ratio_calibrated || calibration_pending_) return;
  calibration_pending_ = true;
  QTimer::singleShot(60, this, [this] {
    calibration_pending_ = false;
    if (!_ratio_calibrated) _calibrate_pane_ratio();
  });
}

void ReaderApp::_update_job_controls() {
  // The menus of the library tree ask the same question before they open
  // any dialog (ImportFlow::refuse_import).
  const bool free = !jobs.refusal(JobState::Command::import);
  for (QPushButton* b : {btn_import_files, btn_import_folder, btn_rebuild_all}) {
    if (b != nullptr) b->setEnabled(free);
  }
}

void ReaderApp::_open_site() { QDesktopServices::openUrl(QUrl(QStringLiteral(QUILLORA_SITE_URL))); }

}  // namespace quillora::app
