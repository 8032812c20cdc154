/*
 * Builds the row of search controls and runs one content search at a time from it. A search passes
 * from on_search_content, which checks the input and marks the job as begun, to
 * _search_content_worker on a background thread, and comes back as a SearchDone or SearchError
 * message to _handle_search_msg, which ends the job. Meanwhile a floating notice counts the
 * seconds, driven by a timer that rearms itself, until it is turned into a summary or closed. The
 * worker shares no widgets or panel state; it gets copies of its inputs and answers through the
 * message queue.
 */
#include "panels/search_panel.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <QDateTime>
#include <QLabel>
#include <QDialog>
#include <QTabWidget>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <unordered_set>

#include "quillora/charmap.h"
#include "quillora/conn_scope.h"
#include "quillora/library.h"
#include "quillora/search.h"
#include "reader_app.h"
#include "panels/scope_chooser.h"
#include "widgets/widget_metrics.h"

namespace quillora::app {

namespace {

constexpr int HISTORY_MAX = 20;
constexpr int WAIT_TICK_MS = 300;
constexpr int SUMMARY_SHOWN_MS = 3500;
const QString WAIT_TEXT = QStringLiteral("正在查询中… 已用时 %1 秒");

double wall_seconds() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

// A number with `decimals` digits after the point, an exact half going to
// the even neighbour as the C library rounds.
QString fixed(double x, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
  return QString::fromLatin1(buf);
}

// A spin box that keeps whatever is typed: the search reads its text and
// makes a number of it by its own rules, so the box must not refuse a
// sign, full-width digits or anything else.
class FreeSpinBox : public QSpinBox {
 public:
  using QSpinBox::QSpinBox;

 protected:
  // Accepting every text here means that the parsing rules of parse_window_size alone decide what
  // the input means.
  QValidator::State validate(QString&, int&) const override { return QValidator::Acceptable; }
  int valueFromText(const QString& text) const override {
    // The clamp applies to the box's numeric value only. on_search_content parses the text itself,
    // and parse_window_size has no upper limit below INT_MAX.
    return std::clamp(SearchPanel::parse_window_size(text), minimum(), maximum());
  }
};

}  // namespace

SearchPanel::SearchPanel(ReaderApp& app, QWidget* parent)
    : QGroupBox(QStringLiteral("正文检索面板"), parent), app_(app) {
  setObjectName(QStringLiteral("search_panel"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(5, 2 + 5, 5, 2 + 5);
  row->setSpacing(0);
  // A narrow window cuts the row at its right end rather than squeezing
  // the library pane: the panel asks for no minimum width of its own.
  row->setSizeConstraint(QLayout::SetNoConstraint);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);

  auto* query_label = new QLabel(QStringLiteral("搜内容:"));
  query_label->setFixedWidth(chars_wide(query_label, 8));
  row->addWidget(query_label);

  ent_content_query = new QComboBox;
  ent_content_query->setObjectName(QStringLiteral("ent_content_query"));
  ent_content_query->setEditable(true);
  ent_content_query->setInsertPolicy(QComboBox::NoInsert);
  // What is typed is what is searched: an editable box would complete the
  // text from its history as the user types, and Enter would then search
  // the longer query. The history is offered by the drop-down list only.
  ent_content_query->setCompleter(nullptr);
  ent_content_query->setFont(QFont(QStringLiteral("Microsoft YaHei"), 11));
  ent_content_query->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  ent_content_query->setMinimumContentsLength(8);
  history_ = app_.loaded_settings().search_history;
  ent_content_query->addItems(history_);
  // Filling an empty combo box selects its first item, so the selection and the text are cleared
  // to start with a blank query.
  ent_content_query->setCurrentIndex(-1);
  ent_content_query->setEditText(QString());
  query_label->setBuddy(ent_content_query);
  // The keyboard lands in the box's line edit, which a screen reader names
  // on its own: it carries the label's text too.
  ent_content_query->setAccessibleName(query_label->text());
  ent_content_query->lineEdit()->setAccessibleName(query_label->text());
  row->addSpacing(2);
  row->addWidget(ent_content_query, 1);
  row->addSpacing(6);

  lbl_scope = new QLabel(QStringLiteral("全库"));
  lbl_scope->setObjectName(QStringLiteral("lbl_scope"));
  lbl_scope->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  lbl_scope->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  lbl_scope->setFixedWidth(chars_wide(lbl_scope, 18));
  row->addWidget(lbl_scope);
  row->addSpacing(2);

  btn_scope = new QPushButton(QStringLiteral("选范围"));
  btn_scope->setObjectName(QStringLiteral("btn_scope"));
  btn_scope->setFixedWidth(chars_wide(btn_scope, 8));
  // The scope shown beside it tells a screen reader what the button changes.
  btn_scope->setAccessibleDescription(QStringLiteral("检索范围"));
  row->addWidget(btn_scope);
  row->addSpacing(6 + 5);

  rad_phrase = new QRadioButton(QStringLiteral("连续短语"));
  rad_unordered = new QRadioButton(QStringLiteral("相邻搜索"));
  modes_ = new QButtonGroup(this);
  modes_->addButton(rad_phrase);
  modes_->addButton(rad_unordered);
  rad_phrase->setChecked(true);
  row->addWidget(rad_phrase);
  row->addSpacing(4);
  row->addWidget(rad_unordered);
  row->addSpacing(4);

  cmb_order = new QComboBox;
  cmb_order->setObjectName(QStringLiteral("cmb_order"));
  cmb_order->addItems({QStringLiteral("正序搜"), QStringLiteral("模糊搜")});
  cmb_order->setAccessibleName(QStringLiteral("词序"));
  cmb_order->setMinimumContentsLength(6);
  cmb_order->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  row->addWidget(cmb_order);
  row->addSpacing(8);

  auto* size_label = new QLabel(QStringLiteral("字数范围"));
  row->addWidget(size_label);
  spn_limit = new FreeSpinBox;
  spn_limit->setObjectName(QStringLiteral("spn_limit"));
  spn_limit->setRange(50, 1000);
  spn_limit->setSingleStep(50);
  spn_limit->setValue(200);
  spn_limit->setMinimumWidth(chars_wide(spn_limit, 7));
  size_label->setBuddy(spn_limit);
  row->addSpacing(2);
  row->addWidget(spn_limit);
  row->addSpacing(8);

  btn_search_content = new QPushButton(QStringLiteral("搜索"));
  btn_search_content->setObjectName(QStringLiteral("btn_search_content"));
  btn_search_content->setFixedWidth(chars_wide(btn_search_content, 10));
  row->addWidget(btn_search_content);

  // Switching modes toggles two buttons, one off and one on; reacting only to the one switched on
  // runs the update once per change.
  connect(modes_, &QButtonGroup::buttonToggled, this, [this](QAbstractButton*, bool on) {
    if (on) _on_mode_change();
  });
  connect(btn_search_content, &QPushButton::clicked, this, &SearchPanel::search_requested);
  connect(ent_content_query->lineEdit(), &QLineEdit::returnPressed, this, &SearchPanel::search_requested);
  connect(btn_scope, &QPushButton::clicked, this, &SearchPanel::choose_scope_requested);
  // Single shot, so the ticking goes on only while _update_wait_timer starts it again.
  wait_timer_.setSingleShot(true);
  connect(&wait_timer_, &QTimer::timeout, this, &SearchPanel::_update_wait_timer);
  // The phrase button was checked before the signal was connected, so the first enabling or
  // disabling of the proximity controls has to be done by hand.
  _on_mode_change();
}

QString SearchPanel::scope() const { return lbl_scope->text(); }

void SearchPanel::set_scope(const QString& scope) { lbl_scope->setText(scope); }

// Reads an optional sign followed by decimal digits and returns at least 1. Blank text, a lone
// sign or any other character gives 100. For example "+30" gives 30, "-5" and "0" give 1, and
// "12a" gives 100.
int SearchPanel::parse_window_size(const QString& text) {
  const QString t = text.trimmed();
  qsizetype i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-'))) {
    negative = t[i] == QLatin1Char('-');
    ++i;
  }
  if (i >= t.size()) return 100;
  int64_t value = 0;
  bool saturated = false;
  while (i < t.size()) {
    // Decimal digits of any script, also those above U+FFFF.
    char32_t cp = t[i].unicode();
    qsizetype width = 1;
    if (t[i].isHighSurrogate() && i + 1 < t.size() && t[i + 1].isLowSurrogate()) {
      cp = QChar::surrogateToUcs4(t[i], t[i + 1]);
      width = 2;
    }
    if (QChar::category(cp) != QChar::Number_DecimalDigit) return 100;
    const int digit = QChar::digitValue(cp);
    if (digit < 0) return 100;
    // Once the value passes INT_MAX it stops growing, which keeps the int64_t from overflowing,
    // but the loop still checks the remaining characters: a long number with a letter at its end
    // gives 100, not INT_MAX.
    if (!saturated) {
      value = value * 10 + digit;
      if (value > INT_MAX) saturated = true;
    }
    i += width;
  }
  if (saturated) return negative ? 1 : INT_MAX;
  return std::max<int64_t>(1, negative ? -value : value);
}

void SearchPanel::set_history(QStringList history) {
  history_ = std::move(history);
  // clear() also wipes the edit text, so what the user has typed is saved first and put back after
  // the list is refilled.
  const QString typed = ent_content_query->currentText();
  ent_content_query->clear();
  ent_content_query->addItems(history_);
  ent_content_query->setCurrentIndex(-1);
  ent_content_query->setEditText(typed);
}

void SearchPanel::_record_search_history(const QString& q) {
  const QString query = q.trimmed();
  if (query.isEmpty()) return;
  QStringList history = history_;
  // Removing the query before prepending it moves a repeated search to the front instead of
  // listing it twice. With 20 entries held, a new query pushes out the oldest.
  history.removeAll(query);
  history.prepend(query);
  while (history.size() > HISTORY_MAX) history.removeLast();
  set_history(std::move(history));
  app_._save_font_config(QStringLiteral("检索历史"));  // a failure leaves the history for this run
}

// Starts a search if every check passes. Each early return comes before jobs.begin, so a refused
// search leaves the job state, the button and the history untouched. After begin, the job stays
// open until _handle_search_msg ends it, on success or on failure.
void SearchPanel::on_search_content() {
  DialogSeam& dialogs = app_.dialogs();
  if (app_.jobs.refuse(JobState::Command::content_search, dialogs, &app_)) return;
  if (!app_.cmap) {
    dialogs.message(&app_, DialogSeam::Level::Warning, QStringLiteral("缺少字组映射"), QStringLiteral("请先生成字组映射。"));
    return;
  }
  const QString q = ent_content_query->currentText().trimmed();
  if (q.isEmpty()) {
    dialogs.message(&app_, DialogSeam::Level::Warning, QStringLiteral("提示"), QStringLiteral("请输入要搜索的内容关键词"));
    return;
  }
  const std::string query = q.toStdString();
  const std::u32string cleaned = clean_phrase_query(*app_.cmap, query);
  // A single character is refused as too common, unless it lies above U+FFFF. The count is taken
  // on the cleaned query, so a longer text that cleans down to one ordinary character, or to
  // nothing, is refused as well.
  const bool astral = std::any_of(cleaned.begin(), cleaned.end(), [](char32_t c) { return c > 0xFFFF; });
  if (cleaned.size() < 2 && !astral) {
    dialogs.message(&app_, DialogSeam::Level::Information, QStringLiteral("提示"),
                    QStringLiteral("请输入两个字以上的检索词，避免单字命中过多导致卡顿。"));
    return;
  }
  // Recorded before the search runs, so a query that fails or finds nothing is in the history too.
  _record_search_history(q);
  const int max_span = parse_window_size(spn_limit->text());

  app_.jobs.begin(JobState::Job::content_search);
  btn_search_content->setEnabled(false);
  const QString scope_text = scope();
  // The whole library is passed to the search as an empty folder; the displayed text must not
  // reach it as a path.
  const std::string folder = scope_text == ScopeChooser::WHOLE ? std::string() : scope_text.toStdString();
  // Kept for the results signal: the user can switch the radio buttons while the search runs, and
  // the results must carry the mode they were found in.
  running_mode_ = mode();
  // Cleared at the start of each run, so that only a removal ending during this search counts when
  // its results arrive.
  removal_ended_meanwhile_ = false;
  const bool ordered = cmb_order->currentText() != QStringLiteral("模糊搜");
  if (running_mode_ == QLatin1String("unordered")) {
    app_.set_status(QStringLiteral("检索内容：%1（%2，相邻 %3 字内，%4）…")
                        .arg(q, scope_text)
                        .arg(max_span)
                        .arg(ordered ? QStringLiteral("正序") : QStringLiteral("模糊")));
  } else {
    app_.set_status(QStringLiteral("检索内容：%1（%2）…").arg(q, scope_text));
  }
  _show_search_wait();
  // Everything the worker needs is captured by value and `this` is not, so the thread depends
  // neither on the panel's lifetime nor on later changes to its controls.
  app_.work().start([q = app_.msg_q, db = app_.db_path(), query, m = running_mode_.toStdString(), folder, max_span,
                     ordered](const BackgroundWork::Token&) {
    _search_content_worker(q, db, query, m, folder, max_span, ordered);
  });
}

// Runs off the GUI thread and posts one message, either the hits or the error text. It opens its
// own connection scope and loads the character map again from the database rather than reading the
// app's copy.
void SearchPanel::_search_content_worker(const std::shared_ptr<MsgQueue>& q, const std::string& db_path,
                                         const std::string& query, const std::string& mode,
                                         const std::string& folder, int max_span, bool ordered) {
  const auto start = std::chrono::steady_clock::now();
  try {
    ConnScope scope(db_path);
    Connection& conn = get_conn(db_path);
    const CharMap cmap = load_charmap(conn);
    SearchOptions options;
    options.mode = mode;
    options.folder = folder;
    options.max_span = max_span;
    options.ordered = ordered;
    SearchResult result = search(conn, cmap, query, options);
    // The scope is closed before the result is posted, so the worker is finished with the database
    // when the message is handled. The elapsed time covers opening, loading and closing as well as
    // the search.
    scope.close();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    q->post(SearchDone{query, std::move(result.hits), result.total, elapsed});
  } catch (const std::exception& e) {
    // The false marks the error as not coming from a title search, so the handler ends the content
    // search job.
    q->post(SearchError{e.what(), false});
  }
}

// Unlike the error path, this leaves the waiting notice open, since _finish_search_wait is to turn
// it into the summary. The job is ended before the signal goes out, so receivers see no search
// running.
void SearchPanel::_handle_search_msg(const SearchDone& m) {
  app_.jobs.end(JobState::Job::content_search);
  btn_search_content->setEnabled(true);
  emit results_arrived(QString::fromStdString(m.query), m.hits, m.total, m.elapsed, running_mode_);
  // A removal that ended while the search ran may have taken books it
  // found.
  if (removal_ended_meanwhile_) emit results_may_hold_removed_books();
}

void SearchPanel::_handle_search_msg(const SearchError& m) {
  // A title search runs beside a content search: its error must not end
  // the content search that may still run.
  if (!m.from_titles) {
    app_.jobs.end(JobState::Job::content_search);
    btn_search_content->setEnabled(true);
    _close_search_wait();
  }
  // Reached for both kinds of error: a failed title search is reported like a content one, though
  // the wait notice and the button are left alone.
  app_.set_status(QStringLiteral("检索出错"));
  app_.dialogs().message(&app_, DialogSeam::Level::Error, QStringLiteral("检索错误"), QString::fromStdString(m.text));
}

// ---- The waiting notice ----

void SearchPanel::_show_search_wait() {
  // Drops any notice left from an earlier search, such as a summary still on display, so at most
  // one is open and the timer starts afresh.
  _close_search_wait();
  _wait_win = new FloatingNotice(&app_, QStringLiteral("search_wait"));
  _wait_win->show_text(WAIT_TEXT.arg(QStringLiteral("0.0")));
  _wait_start = wall_seconds();
  _wait_done = false;
  wait_timer_.start(WAIT_TICK_MS);
}

void SearchPanel::_update_wait_timer() {
  // A tick that arrives after the notice has gone or shows its summary does nothing and does not
  // rearm the timer.
  if (!_wait_win || _wait_done) return;
  _wait_win->label()->setText(WAIT_TEXT.arg(fixed(wall_seconds() - _wait_start, 1)));
  wait_timer_.start(WAIT_TICK_MS);
}

void SearchPanel::_finish_search_wait(const QString& q, double elapsed, int64_t n_books, int64_t total) {
  if (!_wait_win) {
    _close_search_wait();
    return;
  }
  _wait_win->show_text(QStringLiteral("「%1」耗时 %2 秒，共 %3 本书、%4 条结果").arg(q, fixed(elapsed, 2)).arg(n_books).arg(total));
  // Stops the ticking: without it the next tick would overwrite the summary with the elapsed time.
  _wait_done = true;
  // The delayed close closes whatever notice is open when it fires.
  QTimer::singleShot(SUMMARY_SHOWN_MS, this, [this] { _close_search_wait(); });
}

// Can be called with no notice open; it then just stops the timer and resets the flag. The notice
// is hidden at once because deleteLater frees it only when control returns to the event loop.
void SearchPanel::_close_search_wait() {
  wait_timer_.stop();
  if (_wait_win) {
    _wait_win->hide();
    _wait_win->deleteLater();
  }
  _wait_win = nullptr;
  _wait_done = false;
}

// ---- The scope ----

ScopeChooser* SearchPanel::_scope_chooser() {
  std::vector<std::string> folders;
  try {
    folders = book_folders(get_conn(app_.db_path()));
  } catch (const std::exception&) {
    folders.clear();  // the chooser offers the whole library alone
  }
  auto* chooser = new ScopeChooser(&app_, app_._dpi_scale, folders, scope());
  chooser->move(btn_scope->mapToGlobal(QPoint(0, btn_scope->height() + 2)));
  return chooser;
}

void SearchPanel::on_choose_scope() {
  ScopeChooser* chooser = _scope_chooser();
  // The chooser has to outlive exec(), because chosen() is read from it afterwards; it is deleted
  // by hand below.
  chooser->setAttribute(Qt::WA_DeleteOnClose, false);
  chooser->exec();
  // A dismissed chooser, or one confirmed with nothing selected, yields no value and leaves the
  // scope as it was.
  if (const std::optional<QString> chosen = chooser->chosen()) set_scope(*chosen);
  delete chooser;
}

QString SearchPanel::mode() const {
  return rad_unordered->isChecked() ? QStringLiteral("unordered") : QStringLiteral("phrase");
}

// Word order and window size can be edited only in the "unordered" mode. Disabling the controls
// keeps their values, so they come back unchanged when the mode is switched again.
void SearchPanel::_on_mode_change() {
  const bool proximity = mode() == QLatin1String("unordered");
  cmb_order->setEnabled(proximity);
  spn_limit->setEnabled(proximity);
}

}  // namespace quillora::app
