/*
 * Turns a flat list of slash-separated folder paths into a tree under one root node and returns
 * the path of the node picked. The constructor does all the building, including selecting the
 * scope now in force. Both the button and a double click end in confirm(), which reads the path
 * kept on the selected node, stores it in chosen_ and accepts the dialog. A dialog dismissed any
 * other way leaves chosen_ empty, so the caller can tell a choice from a cancel.
 */
#include "panels/scope_chooser.h"

#include <QHash>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace quillora::app {

namespace {

// Each node keeps its full path under this role, because its visible text is only the last
// segment; the root keeps an empty path.
constexpr int PATH_ROLE = Qt::UserRole;

}  // namespace

ScopeChooser::ScopeChooser(QWidget* parent, double scale, const std::vector<std::string>& folders,
                           const QString& current)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("选择检索范围"));
  setModal(true);
  resize(static_cast<int>(360 * scale), static_cast<int>(440 * scale));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(8);

  tree_ = new QTreeWidget;
  tree_->setObjectName(QStringLiteral("scope_tree"));
  tree_->setAccessibleName(QStringLiteral("检索范围"));
  tree_->setHeaderHidden(true);
  tree_->setColumnCount(1);
  tree_->header()->setMinimumSectionSize(static_cast<int>(80 * scale));
  tree_->setColumnWidth(0, static_cast<int>(340 * scale));
  tree_->header()->setStretchLastSection(true);
  column->addWidget(tree_, 1);

  auto* ok = new QPushButton(QStringLiteral("确定"));
  ok->setObjectName(QStringLiteral("btn_scope_ok"));
  ok->setDefault(true);
  column->addWidget(ok, 0, Qt::AlignHCenter);

  auto* root = new QTreeWidgetItem(QStringList{WHOLE});
  root->setData(0, PATH_ROLE, QString());
  tree_->addTopLevelItem(root);
  root->setExpanded(true);
  // Nodes are keyed by full path, so folders with a common parent share its node: "a/b" and then
  // "a/c" create "a", "a/b" and "a/c", with "a" made once. Parents absent from the list get nodes
  // too and can be picked.
  QHash<QString, QTreeWidgetItem*> nodes;
  for (const std::string& folder : folders) {
    QTreeWidgetItem* parent_node = root;
    QString prefix;
    for (const QString& name : QString::fromStdString(folder).split(QLatin1Char('/'))) {
      prefix = prefix.isEmpty() ? name : prefix + QLatin1Char('/') + name;
      QTreeWidgetItem* node = nodes.value(prefix, nullptr);
      if (node == nullptr) {
        node = new QTreeWidgetItem(QStringList{name});
        node->setData(0, PATH_ROLE, prefix);
        parent_node->addChild(node);
        nodes.insert(prefix, node);
      }
      parent_node = node;
    }
  }
  // A current scope that is no longer among the folders selects nothing here.
  QTreeWidgetItem* selected = current == WHOLE ? root : nodes.value(current, nullptr);
  if (selected != nullptr) {
    for (QTreeWidgetItem* p = selected->parent(); p != nullptr; p = p->parent()) p->setExpanded(true);
    tree_->setCurrentItem(selected);
    selected->setSelected(true);
  }
  connect(ok, &QPushButton::clicked, this, &ScopeChooser::confirm);
  connect(tree_, &QTreeWidget::itemDoubleClicked, this, &ScopeChooser::confirm);
}

void ScopeChooser::confirm() {
  const QList<QTreeWidgetItem*> items = tree_->selectedItems();
  if (!items.isEmpty()) {
    const QString path = items.front()->data(0, PATH_ROLE).toString();
    // The root's empty path is turned back into the whole-library text, so chosen_ never holds an
    // empty string.
    chosen_ = path.isEmpty() ? WHOLE : path;
  }
  accept();
}

}  // namespace quillora::app
