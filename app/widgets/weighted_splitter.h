// A splitter whose panes share a change of size by fixed weights.
#pragma once

#include <QList>
#include <QSplitter>

namespace quillora::app {

// A split whose panes share space gained or lost by fixed weights, whatever
// their sizes at the moment: with weights 1 and 2, growing by 300 px gives
// 100 px to the first pane and 200 px to the second, also after the user
// has dragged the divider. A pane of weight 0 keeps its size. (QSplitter on
// its own shares in proportion to the panes' current sizes.)
class WeightedSplitter : public QSplitter {
  Q_OBJECT

 public:
  explicit WeightedSplitter(Qt::Orientation orientation, QWidget* parent = nullptr);

  // One weight per pane, in pane order.
  void set_weights(QList<int> weights);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QList<int> weights_;
};

}  // namespace quillora::app
