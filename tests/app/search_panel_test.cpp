// The content search panel: the checks before a search, the window size
// rules, the history, the scope chooser, the waiting notice and what the
// window does with the worker's answer.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTreeWidget>

#include <climits>

#include "widgets/floating_notice.h"
#include "widgets/read_only_text.h"
#include "panels/reading_pane.h"
#include "panels/results_list.h"
#include "quillora/library.h"
#include "panels/scope_chooser.h"
#include "panels/search_panel.h"
#include "test_support.h"

using namespace quillora::app;
using namespace quillora::app::test;

namespace {

QList<SeedBook> library() {
  return {{QStringLiteral("经部/易类"), QStringLiteral("周易.txt"), "學而時習之\n不亦說乎\n"},
          {QStringLiteral("史部"), QStringLiteral("史記.txt"), "学而\n时习之\n"},
          {QStringLiteral("经部"), QStringLiteral("論語.txt"), "學而第一\n"},
          {QString(), QStringLiteral("雜.txt"), "𠀀𠀁學\n"}};
}

// Runs a search typed into the panel and waits for the worker's answer,
// which the test takes instead of the results list.
struct Answer {
  std::string kind;
  std::vector<quillora::SearchHit> hits;
  int64_t total = -1;
};

}  // namespace

class SearchPanelTest : public QObject {
  Q_OBJECT

 private slots:
  void window_size_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("size");
    QTest::newRow("plain") << "350" << 350;
    QTest::newRow("not a multiple of 50") << "333" << 333;
    QTest::newRow("letters") << "abc" << 100;
    QTest::newRow("zero") << "0" << 1;
    QTest::newRow("negative") << "-5" << 1;
    QTest::newRow("sign and blanks") << " +42 " << 42;
    QTest::newRow("full-width digits") << "３５０" << 350;
    QTest::newRow("Arabic-Indic digits") << "٣٥" << 35;
    QTest::newRow("digits above U+FFFF") << QString::fromUcs4(U"\U0001D7D1\U0001D7D3") << 35;  // 𝟑𝟓
    QTest::newRow("empty") << "" << 100;
    QTest::newRow("sign alone") << "+" << 100;
    QTest::newRow("decimal point") << "3.5" << 100;
    QTest::newRow("inner blank") << "3 5" << 100;
    QTest::newRow("beyond the range") << "99999999999999999999999" << INT_MAX;
    QTest::newRow("far below") << "-99999999999999999999999" << 1;
  }
  void window_size() {
    QFETCH(QString, text);
    QFETCH(int, size);
    QCOMPARE(SearchPanel::parse_window_size(text), size);
  }

  void refusals_change_nothing() {
    AppFixture fx;
    seed_library(fx.paths(), library());
    ReaderApp& app = fx.start();
    settle(app);
    SearchPanel* p = app.search_panel;
    ScriptedDialogs& d = *fx.dialogs;
    const QString status = app.status->text();
    auto run = [&](const QString& q) {
      p->ent_content_query->setEditText(q);
      p->on_search_content();
    };
    app.jobs.set(JobState::Job::removal, true);
    run(QStringLiteral("學而"));
    app.jobs.set(JobState::Job::removal, false);
    app.jobs.set(JobState::Job::import, true);
    run(QStringLiteral("學而"));
    app.jobs.set(JobState::Job::import, false);
    app.jobs.set(JobState::Job::content_search, true);
    run(QStringLiteral("學而"));
    app.jobs.set(JobState::Job::content_search, false);
    run(QStringLiteral("  \t"));
    run(QStringLiteral("學"));
    run(QStringLiteral("，。！？"));
    run(QStringLiteral("學 ，"));
    auto map = app.cmap;
    app.cmap.reset();
    run(QStringLiteral("學而"));
    app.cmap = map;
    const QString two = QStringLiteral("提示|请输入两个字以上的检索词，避免单字命中过多导致卡顿。");
    QCOMPARE(d.take(), (QStringList{QStringLiteral("information|搜索|正在压缩数据库，请稍候。"),
                                    QStringLiteral("information|搜索|正在导入书籍，请在导入完成后再搜索。"),
                                    QStringLiteral("warning|提示|请输入要搜索的内容关键词"), QStringLiteral("information|") + two,
                                    QStringLiteral("information|") + two, QStringLiteral("information|") + two,
                                    QStringLiteral("warning|缺少字组映射|请先生成字组映射。")}));
    QCOMPARE(app.status->text(), status);
    QVERIFY(app.search_panel->history().isEmpty());
    QVERIFY(!app.jobs.running(JobState::Job::content_search));
    QVERIFY(p->wait_win() == nullptr);
  }

  // A search typed and started: the status, the notice, the history, the
  // worker's answer, and the panel free again afterwards.
  void a_search_runs_off_the_window() {
    AppFixture fx;
    seed_library(fx.paths(), library());
    ReaderApp& app = fx.start();
    settle(app);
    SearchPanel* p = app.search_panel;
    Answer answer;
    Answer* got = &answer;
    app.TEST_set_reaction<SearchDone>([got, p](const SearchDone& m) {
      got->kind = SearchDone::kind;
      got->hits = m.hits;
      got->total = m.total;
      p->_handle_search_msg(m);
    });
    app.TEST_set_reaction<SearchError>([got, p](const SearchError& m) {
      got->kind = SearchError::kind;
      p->_handle_search_msg(m);
    });
    p->ent_content_query->setEditText(QStringLiteral("  学而  "));
    QTest::keyClick(p->ent_content_query->lineEdit(), Qt::Key_Return);
    QVERIFY(app.jobs.running(JobState::Job::content_search));
    QVERIFY(!p->btn_search_content->isEnabled());
    QCOMPARE(app.status->text(), QStringLiteral("检索内容：学而（全库）…"));
    QVERIFY(p->wait_win() != nullptr);
    QCOMPARE(p->wait_win()->label()->text(), QStringLiteral("正在查询中… 已用时 0.0 秒"));
    QCOMPARE(app.search_panel->history(), QStringList{QStringLiteral("学而")});
    QVERIFY(read_file(fx.paths().config_path).contains("\"search_history\": [\"学而\"]"));
    QTest::keyClick(p->ent_content_query->lineEdit(), Qt::Key_Return);  // a second Enter starts nothing
    QTRY_VERIFY_WITH_TIMEOUT(!answer.kind.empty(), 30000);
    QCOMPARE(QString::fromStdString(answer.kind), QStringLiteral("search_done"));
    QCOMPARE(answer.total, 3);  // in both scripts
    QCOMPARE(answer.hits.size(), size_t{3});
    QVERIFY(!app.jobs.running(JobState::Job::content_search));
    QVERIFY(p->btn_search_content->isEnabled());

    // Proximity, in a folder: the status names both.
    p->set_scope(QStringLiteral("经部"));
    p->rad_unordered->setChecked(true);
    p->cmb_order->setCurrentIndex(1);
    p->spn_limit->findChild<QLineEdit*>()->setText(QStringLiteral("３５０"));
    p->ent_content_query->setEditText(QStringLiteral("學 習"));
    answer = {};
    p->on_search_content();
    QCOMPARE(app.status->text(), QStringLiteral("检索内容：學 習（经部，相邻 350 字内，模糊）…"));
    QTRY_VERIFY_WITH_TIMEOUT(!answer.kind.empty(), 30000);
    QCOMPARE(QString::fromStdString(answer.kind), QStringLiteral("search_done"));
    QVERIFY(answer.total > 0);
    for (const auto& hit : answer.hits) QVERIFY(hit.folder == "经部" || hit.folder.starts_with("经部/"));
  }

  // What is typed is what is searched: with "明月 故乡" in the history,
  // typing 明月 and Enter searches 明月, and the box keeps 明月. The
  // history is in the drop-down list, and only a choice there fills the box.
  void typed_text_is_searched_with_a_history() {
    AppFixture fx;
    fx.write_config(R"({"search_history": ["明月 故乡", "明日"]})");
    seed_library(fx.paths(), library());
    ReaderApp& app = fx.start_shown();
    settle(app);
    SearchPanel* p = app.search_panel;
    QComboBox* box = p->ent_content_query;
    QCOMPARE(box->count(), 2);
    QString searched;
    app.TEST_set_reaction<SearchDone>([&searched, p](const SearchDone& m) {
      searched = QString::fromStdString(m.query);
      p->_handle_search_msg(m);
    });
    QApplication::setActiveWindow(&app);
    box->lineEdit()->setFocus();
    QTRY_VERIFY(box->lineEdit()->hasFocus());
    // Typed key by key, as an input method hands the characters over.
    for (const QChar c : QStringLiteral("明月")) {
      QTest::sendKeyEvent(QTest::Click, box->lineEdit(), Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
    QCOMPARE(box->currentText(), QStringLiteral("明月"));
    QCOMPARE(box->lineEdit()->selectedText(), QString());
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!searched.isEmpty(), 30000);
    QCOMPARE(searched, QStringLiteral("明月"));
    QCOMPARE(box->currentText(), QStringLiteral("明月"));
    QCOMPARE(app.search_panel->history(), (QStringList{QStringLiteral("明月"), QStringLiteral("明月 故乡"), QStringLiteral("明日")}));
    // A choice from the list puts it into the box.
    box->setCurrentIndex(1);
    QCOMPARE(box->currentText(), QStringLiteral("明月 故乡"));
    fx.dialogs->take();
  }

  void history_rules() {
    AppFixture fx;
    ReaderApp& app = fx.start();
    SearchPanel* p = app.search_panel;
    for (int i = 1; i <= 21; ++i) p->_record_search_history(QStringLiteral("詞%1").arg(i));
    QCOMPARE(app.search_panel->history().size(), 20);
    QCOMPARE(app.search_panel->history().front(), QStringLiteral("詞21"));
    QCOMPARE(app.search_panel->history().back(), QStringLiteral("詞2"));
    p->_record_search_history(QStringLiteral(" 詞5 "));
    QCOMPARE(app.search_panel->history().size(), 20);
    QCOMPARE(app.search_panel->history().front(), QStringLiteral("詞5"));
    QCOMPARE(app.search_panel->history().count(QStringLiteral("詞5")), 1);
    p->_record_search_history(QStringLiteral("   "));
    QCOMPARE(app.search_panel->history().front(), QStringLiteral("詞5"));
    QCOMPARE(p->ent_content_query->count(), 20);
    QCOMPARE(p->ent_content_query->itemText(0), QStringLiteral("詞5"));
  }

  // The chooser lists the folders that hold books, in the order of their
  // first book, as a tree under "全库"; choosing sets the scope.
  void scope_chooser() {
    AppFixture fx;
    seed_library(fx.paths(), library());
    quillora::create_dir(quillora::get_conn(fx.paths().db_path.toStdString()), "空");
    ReaderApp& app = fx.start();
    SearchPanel* p = app.search_panel;
    ScopeChooser* c = p->_scope_chooser();
    QCOMPARE(c->windowTitle(), QStringLiteral("选择检索范围"));
    QTreeWidget* tree = c->tree();
    QTreeWidgetItem* root = tree->topLevelItem(0);
    QCOMPARE(tree->topLevelItemCount(), 1);
    QCOMPARE(root->text(0), QStringLiteral("全库"));
    QVERIFY(root->isSelected());
    QCOMPARE(root->childCount(), 2);
    QCOMPARE(root->child(0)->text(0), QStringLiteral("经部"));
    QCOMPARE(root->child(0)->child(0)->text(0), QStringLiteral("易类"));
    QCOMPARE(root->child(1)->text(0), QStringLiteral("史部"));
    tree->clearSelection();
    root->child(0)->child(0)->setSelected(true);
    c->confirm();
    QCOMPARE(c->chosen(), std::optional<QString>(QStringLiteral("经部/易类")));
    delete c;
    p->set_scope(QStringLiteral("经部/易类"));

    c = p->_scope_chooser();
    QVERIFY(c->tree()->topLevelItem(0)->child(0)->child(0)->isSelected());
    c->tree()->clearSelection();
    c->confirm();
    QCOMPARE(c->chosen(), std::nullopt);  // nothing selected: the scope stays
    delete c;
  }

  // A content search's error ends it; a title search's error leaves a
  // running content search alone.
  void errors_by_their_source() {
    AppFixture fx;
    ReaderApp& app = fx.start();
    SearchPanel* p = app.search_panel;
    app.jobs.set(JobState::Job::content_search, true);
    p->btn_search_content->setEnabled(false);
    p->_show_search_wait();
    p->_handle_search_msg(SearchError{"书名检索失败", true});
    QVERIFY(app.jobs.running(JobState::Job::content_search));
    QVERIFY(p->wait_win() != nullptr);
    p->_handle_search_msg(SearchError{"字组映射表为空", false});
    QVERIFY(!app.jobs.running(JobState::Job::content_search));
    QVERIFY(p->btn_search_content->isEnabled());
    QVERIFY(p->wait_win() == nullptr);
    QCOMPARE(app.status->text(), QStringLiteral("检索出错"));
    QCOMPARE(fx.dialogs->take(), (QStringList{QStringLiteral("error|检索错误|书名检索失败"),
                                              QStringLiteral("error|检索错误|字组映射表为空")}));
  }

  void waiting_notice_summary_then_close() {
    AppFixture fx;
    ReaderApp& app = fx.start();
    SearchPanel* p = app.search_panel;
    p->_show_search_wait();
    QTRY_VERIFY(p->wait_win()->label()->text() != QStringLiteral("正在查询中… 已用时 0.0 秒"));
    p->_finish_search_wait(QStringLiteral("學而"), 0.805, 3, 12);
    QCOMPARE(p->wait_win()->label()->text(), QStringLiteral("「學而」耗时 0.81 秒，共 3 本书、12 条结果"));
    QTest::qWait(400);
    QCOMPARE(p->wait_win()->label()->text(), QStringLiteral("「學而」耗时 0.81 秒，共 3 本书、12 条结果"));
    QTRY_VERIFY_WITH_TIMEOUT(p->wait_win() == nullptr, 5000);
    p->_finish_search_wait(QStringLiteral("學而"), 1, 1, 1);  // no notice: nothing to show
    QVERIFY(p->wait_win() == nullptr);
  }

  // From the query box to the reading pane: the results listed with their
  // summary, a row opened with its marks, the buttons stepping; the mode
  // recorded is the one the search started in.
  void search_list_and_read() {
    AppFixture fx;
    seed_library(fx.paths(), library());
    ReaderApp& app = fx.start_shown();
    settle(app);
    SearchPanel* p = app.search_panel;
    p->ent_content_query->setEditText(QStringLiteral("学而"));
    p->on_search_content();
    p->rad_unordered->setChecked(true);  // meanwhile: not the search's mode
    QTRY_VERIFY_WITH_TIMEOUT(!app.jobs.running(JobState::Job::content_search), 30000);
    QVERIFY2(app.status->text().startsWith(QStringLiteral("「学而」耗时 ")), qPrintable(app.status->text()));
    QVERIFY(app.status->text().endsWith(QStringLiteral("秒，共 3 本书、3 条结果")));
    QCOMPARE(app.results->held().mode, QStringLiteral("phrase"));
    QCOMPARE(app.results->rows().size(), size_t{3});
    QVERIFY(p->wait_win() != nullptr);
    QVERIFY(p->wait_win()->label()->text().endsWith(QStringLiteral("共 3 本书、3 条结果")));

    app.results->_set_res_cursor(0);
    QTest::keyClick(app.results->view(), Qt::Key_Return);
    QCOMPARE(app.reading->current_fid(), std::optional<int64_t>(app.results->rows().at(0).fid));
    QVERIFY(!app.reading->marks().empty());
    app.reading->btn_next->click();
    QCOMPARE(app.results->cursor(), std::optional<int>(1));
    QCOMPARE(app.reading->current_fid(), std::optional<int64_t>(app.results->rows().at(1).fid));
    QVERIFY(fx.dialogs->take().isEmpty());
  }

  // A query of 10,000 characters runs (its terms are cut) and ends with
  // the list; a scope folder gone since it was chosen finds nothing.
  void oversized_query_and_a_vanished_scope() {
    AppFixture fx;
    seed_library(fx.paths(), library());
    ReaderApp& app = fx.start();
    settle(app);
    SearchPanel* p = app.search_panel;
    p->ent_content_query->setEditText(QString(10000, QChar(0x5B78)));  // 學 x 10,000
    p->on_search_content();
    QVERIFY(app.jobs.running(JobState::Job::content_search));
    QTRY_VERIFY_WITH_TIMEOUT(!app.jobs.running(JobState::Job::content_search), 30000);
    QCOMPARE(app.results->held().total, 0);
    QCOMPARE(app.search_panel->history().front().size(), 10000);

    p->set_scope(QStringLiteral("不存在"));
    p->ent_content_query->setEditText(QStringLiteral("学而"));
    p->on_search_content();
    QTRY_VERIFY_WITH_TIMEOUT(!app.jobs.running(JobState::Job::content_search), 30000);
    QCOMPARE(app.results->held().total, 0);
    const QStringList shown = fx.dialogs->take();
    QCOMPARE(shown.size(), 2);  // "检索无结果", once per search
    QVERIFY(shown[0].contains(QStringLiteral("检索无结果")));
  }
};

QUILLORA_APP_TEST_MAIN(SearchPanelTest)
#include "search_panel_test.moc"
