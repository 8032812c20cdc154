// The main window frame: the toolbar's elements and their order, the right
// end of the toolbar, the panes and their rules (library pane under the
// toolbar's buttons, results over a third of the right side, weights when
// the window grows), wheel scrolling and the row height of tree views.

#include <algorithm>
#include <utility>

#include <QAccessible>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>
#include <QWheelEvent>

#include "widgets/labels.h"
#include "panels/library_panel.h"
#include "widgets/read_only_text.h"
#include "panels/search_panel.h"
#include "panels/book_search.h"
#include "panels/reading_pane.h"
#include "panels/results_list.h"
#include "test_support.h"
#include "widgets/tree_rows.h"
#include "widgets/weighted_splitter.h"

using namespace quillora::app;
using namespace quillora::app::test;

namespace {

int global_left(const QWidget* w) { return w->mapToGlobal(QPoint(0, 0)).x(); }
int global_right(const QWidget* w) { return global_left(w) + w->width(); }

// The library pane's right edge on the screen.
int library_pane_right(const ReaderApp& app) { return global_right(app.left_notebook); }

// The toolbar's widgets from left to right: button and label texts, "|" for
// a separator, "[combo]" for the speed box.
QStringList toolbar_sequence(const QWidget* toolbar) {
  QList<const QWidget*> widgets;
  for (const QObject* child : toolbar->children()) {
    if (const auto* w = qobject_cast<const QWidget*>(child)) widgets.append(w);
  }
  std::sort(widgets.begin(), widgets.end(), [](const QWidget* a, const QWidget* b) { return a->x() < b->x(); });
  QStringList out;
  for (const QWidget* w : widgets) {
    if (const auto* b = qobject_cast<const QPushButton*>(w)) {
      out << b->text();
    } else if (const auto* l = qobject_cast<const QLabel*>(w)) {
      out << l->text();
    } else if (qobject_cast<const QComboBox*>(w)) {
      out << QStringLiteral("[combo]");
    } else if (const auto* f = qobject_cast<const QFrame*>(w); f && f->frameShape() == QFrame::VLine) {
      out << QStringLiteral("|");
    }
  }
  return out;
}

}  // namespace

class FrameTest : public QObject {
  Q_OBJECT

 private slots:
  void toolbar_elements_in_order() {
    AppFixture fx;
    ReaderApp& app = fx.start_shown();
    const QWidget* toolbar = app.findChild<QWidget*>(QStringLiteral("toolbar"));
    QVERIFY(toolbar);
    QCOMPARE(toolbar_sequence(toolbar),
             (QStringList{"导入文件…", "导入文件夹…", "移除所选", "|", "生成字组映射…", "重建全部索引", "|",
                          "导出检索结果…", "导出当前书籍…", "|", "软件说明", "|", "性能开关", "[combo]",
                          "字组映射：未生成（请点「使用内置字表」或「生成字组映射…」）", "Zentoria免费开发 ↗"}));

    // 6 px between buttons that follow each other, 10 px around a separator.
    QCOMPARE(global_left(app.btn_import_folder) - global_right(app.btn_import_files), 6);
    const auto* separator = toolbar->childAt(app.btn_remove->geometry().right() + 11, app.btn_remove->y() + 5);
    QVERIFY(separator && qobject_cast<const QFrame*>(separator));
    QCOMPARE(global_left(separator) - global_right(app.btn_remove), 10);
    QCOMPARE(global_left(app.btn_build_norm) - global_right(separator), 10);

    // The right end: the link against the row's inner margin, the variant-map
    // label 10 px to its left.
    QCOMPARE(global_right(toolbar) - global_right(app.link_site), 8);
    QCOMPARE(global_left(app.link_site) - global_right(app.lbl_norm), 10);
    QCOMPARE(app.link_site->palette().color(QPalette::WindowText), QColor(QStringLiteral("#1a73e8")));
    QCOMPARE(app.link_site->cursor().shape(), Qt::PointingHandCursor);

    QCOMPARE(app.cmb_speed->count(), 2);
    QCOMPARE(app.cmb_speed->itemText(0), QStringLiteral("全速"));
    QCOMPARE(app.cmb_speed->itemText(1), QStringLiteral("轻量"));
    QVERIFY(!app.cmb_speed->isEditable());
  }

  void narrow_toolbar_gives_way_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("long_label");
    QTest::addColumn<bool>("label_whole");
    QTest::addColumn<bool>("link_whole");
    QTest::newRow("wide window, short label") << 1500 << false << true << true;
    QTest::newRow("wide window, long label") << 1500 << true << true << true;
    QTest::newRow("1366 px screen, long label") << 1161 << true << false << true;
    QTest::newRow("narrowest window, long label") << 1000 << true << false << false;
  }

  // However narrow the window, every button shows its whole text; the
  // variant-map label gives way before the link, ending in "…" with its
  // whole text as tooltip.
  void narrow_toolbar_gives_way() {
    QFETCH(int, width);
    QFETCH(bool, long_label);
    QFETCH(bool, label_whole);
    QFETCH(bool, link_whole);
    AppFixture fx;
    ReaderApp& app = fx.start_shown();
    const QString text = long_label ? QStringLiteral("字组映射：未生成（请点「使用内置字表」或「生成字组映射…」）")
                                    : QStringLiteral("字组映射：3120 组");
    app.lbl_norm->setText(text);
    app.resize(width, app.height());
    QTRY_COMPARE(app.width(), width);
    auto whole = [](const QWidget* w) { return w->width() >= w->sizeHint().width(); };
    QTRY_COMPARE(std::make_pair(whole(app.lbl_norm), whole(app.link_site)), std::make_pair(label_whole, link_whole));
    for (const QPushButton* b : app.findChild<QWidget*>(QStringLiteral("toolbar"))->findChildren<QPushButton*>()) {
      QVERIFY2(b->width() >= b->minimumSizeHint().width(), qPrintable(b->text()));
    }
    app.lbl_norm->grab();  // paints, which decides the tooltip
    QCOMPARE(app.lbl_norm->toolTip(), label_whole ? QString() : text);
  }

  void link_opens_the_site() {
    AppFixture fx;
    ReaderApp& app = fx.start_shown();
    OpenedUrls opened;
    QTest::mouseClick(app.link_site, Qt::RightButton);
    QVERIFY(opened.urls.isEmpty());
    QTest::mouseClick(app.link_site, Qt::LeftButton);
    QCOMPARE(opened.urls, QList<QUrl>{QUrl(QStringLiteral(QUILLORA_SITE_URL))});
  }

  // The panes and the status bar in their places, the progress area hidden.
  void panes_and_status_bar() {
    AppFixture fx;
    ReaderApp& app = fx.start_shown();
    QCOMPARE(app.paned->orientation(), Qt::Horizontal);
    QCOMPARE(app.paned->count(), 2);
    QCOMPARE(app.paned->widget(0), app.left_notebook);
    QCOMPARE(app.paned->widget(1), app.right_paned);
    QCOMPARE(app.right_paned->orientation(), Qt::Vertical);
    QVERIFY(app.right_paned->widget(0)->isAncestorOf(app.search_panel));
    QVERIFY(app.right_paned->widget(0)->isAncestorOf(app.results));
    QVERIFY(app.right_paned->widget(1)->isAncestorOf(app.reading->bar()));
    QVERIFY(app.right_paned->widget(1)->isAncestorOf(app.reading->text()));
    QVERIFY(app.reading->text()->isVisible());

    QCOMPARE(app.left_notebook->count(), 2);
    QCOMPARE(app.left_notebook->tabText(0), QStringLiteral("书库"));
    QCOMPARE(app.left_notebook->tabText(1), QStringLiteral("搜书"));
    QCOMPARE(app.left_notebook->widget(0), app.library_tab);
    QCOMPARE(app.left_notebook->widget(1), app.book_search_tab);

    QVERIFY(!app.progress_frame->isVisible());
    QCOMPARE(app.status->text(), QStringLiteral("书库 0 本，就绪"));
    QCOMPARE(app.status->frameShadow(), QFrame::Sunken);
    // Along the bottom edge, across the whole width.
    QCOMPARE(app.status->mapTo(&app, QPoint(0, app.status->height())).y(), app.centralWidget()->geometry().bottom() + 1);
    QCOMPARE(app.status->width(), app.centralWidget()->width());
    // The panes keep 8 px from the window's sides.
    QCOMPARE(app.paned->mapTo(&app, QPoint(0, 0)).x(), 8);
    QCOMPARE(app.width() - app.paned->mapTo(&app, QPoint(app.paned->width(), 0)).x(), 8);
  }

  // After start the library pane ends under "移除所选"; the book-search tab
  // widens it two and a half characters into "生成字组映射…", and the library
  // tab narrows it back.
  void library_pane_follows_the_tab() {
    AppFixture fx;
    ReaderApp& app = fx.start_shown();
    QTRY_COMPARE(library_pane_right(app), global_right(app.btn_remove));

    const QFontMetrics fm(QApplication::font());
    const int offset = fm.horizontalAdvance(QStringLiteral("生成")) + fm.horizontalAdvance(QStringLiteral("字")) / 2;
    app.left_notebook->setCurrentIndex(1);
    QTRY_COMPARE(library_pane_right(app), global_left(app.btn_build_norm) + offset);
    QVERIFY(library_pane_right(app) > global_right(app.btn_remove));

    app.left_notebook->setCurrentIndex(0);
    QTRY_COMPARE(library_pane_right(app), global_right(app.btn_remove));
  }

  void library_width_of_80_px_or_less_ignored() {
    AppFixture fx;
    ReaderApp& app = fx.start_shown();
    QTRY_COMPARE(library_pane_right(app), global_right(app.btn_remove));
    app._set_library_width_to(global_left(app.paned) + 200);
    QCOMPARE(app.left_notebook->width(), 200);
    app._set_library_width_to(global_left(app.paned) + 80);
    QCOMPARE(app.left_notebook->width(), 200);
    // 81 px is taken, as far as the tabs' own minimum allows.
    app._set_library_width_to(global_left(app.paned) + 81);
    QCOMPARE(app.left_notebook->width(), std::max(81, app.left_notebook->minimumSizeHint().width()));
  }

  // A right side not laid out yet is left alone; the configure events of the
  // window on the screen retry until the results hold its upper third.
  void results_get_a_third_once_laid_out() {
    AppFixture fx;
    ReaderApp& app = fx.start();
    app._calibrate_pane_ratio();
    QVERIFY(!app._ratio_calibrated);
    // Let the attempt that start-up schedules pass while the window is
    // hidden, so that only the retries can succeed.
    QTest::qWait(300);
    QVERIFY(!app._ratio_calibrated);

    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));
    QTRY_VERIFY(app._ratio_calibrated);
    QCOMPARE(app.right_paned->sizes().first(), app.right_paned->height() / 3);
  }

  // Width gained goes to the right side alone; height gained is shared 1 : 2
  // between results and reading, also after the user dragged the divider,
  // which the program then never moves back.
  void growing_window_shares_by_weights() {
    AppFixture fx;
    ReaderApp& app = fx.start_shown();
    QTRY_VERIFY(app._ratio_calibrated);
    QTRY_COMPARE(library_pane_right(app), global_right(app.btn_remove));

    const QList<int> dragged{app.right_paned->sizes()[0] + 57, app.right_paned->sizes()[1] - 57};
    app.right_paned->setSizes(dragged);
    const int library = app.left_notebook->width();
    const int right = app.right_paned->width();

    app.resize(app.width() + 300, app.height() + 300);
    QTRY_COMPARE(app.right_paned->width(), right + 300);
    QCOMPARE(app.left_notebook->width(), library);
    QTRY_COMPARE(app.right_paned->sizes(), (QList<int>{dragged[0] + 100, dragged[1] + 200}));

    app.resize(app.width() - 150, app.height() - 150);
    QTRY_COMPARE(app.right_paned->sizes(), (QList<int>{dragged[0] + 50, dragged[1] + 100}));
    QCOMPARE(app.left_notebook->width(), library);
  }

  void wheel_scrolls_whole_rows_data() {
    QTest::addColumn<int>("delta");
    QTest::addColumn<int>("rows");  // rows moved down
    QTest::newRow("one notch toward the user") << -120 << 1;
    QTest::newRow("one notch away from the user") << 120 << -1;
    QTest::newRow("three notches away") << 360 << -3;
    QTest::newRow("half a notch away") << 60 << 0;
    QTest::newRow("half a notch toward, rounded toward minus infinity") << -60 << 1;
    QTest::newRow("a notch and a half toward") << -180 << 2;
  }

  void wheel_scrolls_whole_rows() {
    QFETCH(int, delta);
    QFETCH(int, rows);
    AppFixture fx;
    fx.start();  // the window's style, which sets the rows' height

    for (auto mode : {QAbstractItemView::ScrollPerItem, QAbstractItemView::ScrollPerPixel}) {
      QTreeWidget tree;
      tree.setVerticalScrollMode(mode);
      for (int i = 0; i < 300; ++i) tree.addTopLevelItem(new QTreeWidgetItem(QStringList{QString::number(i)}));
      tree.resize(200, 300);
      tree.show();
      QVERIFY(QTest::qWaitForWindowExposed(&tree));
      scroll_rows_by_wheel(&tree);

      const int row = mode == QAbstractItemView::ScrollPerItem ? 1 : tree.visualItemRect(tree.topLevelItem(0)).height();
      tree.verticalScrollBar()->setValue(20 * row);
      const QPoint at(50, 50);
      QWheelEvent wheel(at, tree.viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(tree.viewport(), &wheel);
      QCOMPARE(tree.verticalScrollBar()->value(), (20 + rows) * row);
    }
  }

  // Every tree view of the program, made before or after the window, gets
  // rows 1.6 lines of its font high, at least 20 px.
  void tree_rows_are_1_6_lines_high() {
    QTreeWidget before;
    before.addTopLevelItem(new QTreeWidgetItem(QStringList{QStringLiteral("論語")}));
    AppFixture fx;
    fx.start();
    QTreeWidget after;
    after.addTopLevelItem(new QTreeWidgetItem(QStringList{QStringLiteral("孟子")}));

    const int line = QFontMetrics(QApplication::font("QTreeView")).lineSpacing();
    const int expected = std::max(20, static_cast<int>(1.6 * line));
    for (QTreeWidget* tree : {&before, &after}) {
      tree->resize(200, 200);
      tree->show();
      QVERIFY(QTest::qWaitForWindowExposed(tree));
      QCOMPARE(tree->visualItemRect(tree->topLevelItem(0)).height(), expected);
    }
  }

  // What a screen reader finds: every control named, by its label where one
  // stands in front of it; the site link reachable and activated by keys;
  // the reading pane unchanged by the accessibility interface's edits.
  void screen_reader_names_and_read_only_views() {
    AppFixture fx;
    ReaderApp& app = fx.start_shown();
    auto name_of = [](QWidget* w) {
      QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
      return a != nullptr ? a->text(QAccessible::Name) : QString();
    };
    QCOMPARE(name_of(app.library_panel->tree()), QStringLiteral("书库"));
    QCOMPARE(name_of(app.reading->text()), QStringLiteral("正文"));
    QCOMPARE(name_of(app.results->view()), QStringLiteral("检索结果"));
    // Qt names a combo box on Linux by its current text and gives the
    // label through the "labelled by" relation; on Windows by the name.
    QCOMPARE(app.cmb_speed->accessibleName(), QStringLiteral("性能开关"));
    QCOMPARE(name_of(app.progress), QStringLiteral("当前进度"));
    QCOMPARE(name_of(app.search_panel->ent_content_query->lineEdit()), QStringLiteral("搜内容:"));
    QCOMPARE(name_of(app.search_panel->spn_limit), QStringLiteral("字数范围"));
    QCOMPARE(app.search_panel->cmb_order->accessibleName(), QStringLiteral("词序"));
    QCOMPARE(name_of(app.book_search->ent_book_query), QStringLiteral("关键词:"));
    QCOMPARE(name_of(app.book_search->book_res_tree), QStringLiteral("搜书结果"));
    QCOMPARE(name_of(app.left_notebook), QStringLiteral("书库与搜书"));
    QCOMPARE(app.findChild<QLabel*>(QStringLiteral("lbl_speed"))->buddy(), app.cmb_speed);

    QAccessibleInterface* link = QAccessible::queryAccessibleInterface(app.link_site);
    QCOMPARE(link->role(), QAccessible::Link);
    QCOMPARE(link->text(QAccessible::Name), QStringLiteral("Zentoria免费开发 ↗"));
    QSignalSpy clicked(app.link_site, &LinkLabel::clicked);
    QVERIFY(app.link_site->focusPolicy() & Qt::TabFocus);
    app.link_site->setFocus();
    QTest::keyClick(app.link_site, Qt::Key_Return);
    QTest::keyClick(app.link_site, Qt::Key_Space);
    link->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(clicked.count(), 3);

    app.reading->text()->set_text(QStringLiteral("學而時習之"));
    QAccessibleInterface* pane = QAccessible::queryAccessibleInterface(app.reading->text());
    QVERIFY(pane->state().readOnly);
    QAccessibleEditableTextInterface* edit = pane->editableTextInterface();
    QVERIFY(edit != nullptr);
    edit->insertText(0, QStringLiteral("X"));
    QCOMPARE(app.reading->text()->toPlainText(), QStringLiteral("X學而時習之"));  // what read-only alone allows
    QTRY_COMPARE(app.reading->text()->toPlainText(), QStringLiteral("學而時習之"));
    edit->deleteText(0, 2);
    QTest::keyClicks(app.reading->text(), QStringLiteral("abc"));

    // Characters that would start a block are shown as others of the same
    // length, so one stored line stays one block.
    ReadOnlyTextView view;
    view.set_text(QStringLiteral("甲\u2029乙\uFDD0丙\uFDD1丁\n戊"));
    QCOMPARE(view.document()->blockCount(), 2);
    QCOMPARE(view.toPlainText(), QStringLiteral("甲¶乙\uFFFD丙\uFFFD丁\n戊"));
    QTRY_COMPARE(app.reading->text()->toPlainText(), QStringLiteral("學而時習之"));
  }

  // The proximity settings are open only for a proximity search, and the
  // window size keeps its value meanwhile.
  void search_panel_modes() {
    AppFixture fx;
    ReaderApp& app = fx.start();
    SearchPanel* p = app.search_panel;
    QCOMPARE(p->title(), QStringLiteral("正文检索面板"));
    QCOMPARE(p->lbl_scope->text(), QStringLiteral("全库"));
    QCOMPARE(p->mode(), QStringLiteral("phrase"));
    QVERIFY(!p->cmb_order->isEnabled() && !p->spn_limit->isEnabled());
    QCOMPARE(p->spn_limit->value(), 200);
    p->rad_unordered->setChecked(true);
    QCOMPARE(p->mode(), QStringLiteral("unordered"));
    QVERIFY(p->cmb_order->isEnabled() && p->spn_limit->isEnabled());
    QVERIFY(!p->cmb_order->isEditable());
    p->spn_limit->setValue(350);
    p->rad_phrase->setChecked(true);
    QVERIFY(!p->cmb_order->isEnabled() && !p->spn_limit->isEnabled());
    QCOMPARE(p->spn_limit->value(), 350);
    QCOMPARE(app.book_search->book_res_tree->headerItem()->text(2), QStringLiteral("大小"));
  }
};

QUILLORA_APP_TEST_MAIN(FrameTest)
#include "frame_test.moc"
