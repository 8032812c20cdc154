#include "widgets/weighted_splitter.h"

#include <algorithm>
#include <numeric>

#include <QResizeEvent>

#include "int_math.h"

namespace quillora::app {

namespace {

int sum_of(const QList<int>& v) { return std::accumulate(v.begin(), v.end(), 0); }

}  // namespace

WeightedSplitter::WeightedSplitter(Qt::Orientation orientation, QWidget* parent) : QSplitter(orientation, parent) {}

void WeightedSplitter::set_weights(QList<int> weights) {
  weights_ = std::move(weights);
  // QSplitter's own factors still decide the first layout and which pane
  // keeps its size; resizeEvent then shares every change by the weights.
  for (int i = 0; i < weights_.size(); ++i) setStretchFactor(i, weights_[i]);
}

void WeightedSplitter::resizeEvent(QResizeEvent* event) {
  const QList<int> before = sizes();
  QSplitter::resizeEvent(event);

  const int old_total = sum_of(before);
  const int weight_total = sum_of(weights_);
  if (weights_.size() != count() || old_total <= 0 || weight_total <= 0) return;
  for (int i = 0; i < count(); ++i) {
    if (!widget(i)->isVisibleTo(this)) return;
  }
  const int delta = sum_of(sizes()) - old_total;
  if (delta == 0) return;

  QList<int> target = before;
  int last = -1;
  for (int i = 0; i < count(); ++i) {
    if (weights_[i] > 0) last = i;
  }
  int given = 0;
  for (int i = 0; i < count(); ++i) {
    if (weights_[i] <= 0 || i == last) continue;
    const int share = floor_div(delta * weights_[i], weight_total);
    target[i] += share;
    given += share;
  }
  target[last] += delta - given;

  // A pane that would fall below its minimum keeps QSplitter's answer.
  for (int i = 0; i < count(); ++i) {
    const QSize min = widget(i)->minimumSizeHint().expandedTo(widget(i)->minimumSize());
    const int min_len = orientation() == Qt::Horizontal ? min.width() : min.height();
    if (target[i] < min_len) return;
  }
  setSizes(target);
}

}  // namespace quillora::app
