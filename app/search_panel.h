// The content search panel above the results list: the query box with its
// history, the scope, the choice between a phrase and a proximity search
// with its order and window size, and the search button.
#pragma once

#include <cstdint>

#include <QGroupBox>

class QButtonGroup;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace quillora::app {

class ReaderApp;

class SearchPanel : public QGroupBox {
  Q_OBJECT

 public:
  explicit SearchPanel(ReaderApp& app, QWidget* parent = nullptr);

  // "phrase" or "unordered".
  QString mode() const;
  // Enables the order box and the window size box for a proximity search
  // only; the size keeps its value while disabled.
  void _on_mode_change();

  // The waiting dialog shows the summary of a search whose results the
  // list shows, then closes by itself.
  void _finish_search_wait(const QString& q, double elapsed, int64_t n_books, int64_t total);

  QComboBox* ent_content_query = nullptr;
  QLabel* lbl_scope = nullptr;
  QPushButton* btn_scope = nullptr;
  QRadioButton* rad_phrase = nullptr;
  QRadioButton* rad_unordered = nullptr;
  QComboBox* cmb_order = nullptr;
  QSpinBox* spn_limit = nullptr;
  QPushButton* btn_search_content = nullptr;

 signals:
  void search_requested();
  void choose_scope_requested();

 private:
  ReaderApp& app_;
  QButtonGroup* modes_ = nullptr;
};

}  // namespace quillora::app
