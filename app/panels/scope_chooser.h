// The scope chooser of the content search: a small modal window with the
// library's folders that hold books as a tree under "全库", from which the
// reader picks the folder a search covers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QString>

class QTreeWidget;
class QTreeWidgetItem;

namespace quillora::app {

class ScopeChooser : public QDialog {
  Q_OBJECT

 public:
  // The scope text of the whole library.
  static inline const QString WHOLE = QStringLiteral("全库");

  // folders: those that hold books, in the order of their first book;
  // current: the scope now in force ("全库" or a folder path).
  ScopeChooser(QWidget* parent, double scale, const std::vector<std::string>& folders, const QString& current);

  QTreeWidget* tree() const { return tree_; }
  // The scope chosen, or none while nothing was chosen.
  std::optional<QString> chosen() const { return chosen_; }
  // "确定" and a double click: takes the selected node, if any, and closes.
  void confirm();

 private:
  QTreeWidget* tree_;
  std::optional<QString> chosen_;
};

}  // namespace quillora::app
