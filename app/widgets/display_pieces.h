// Long stored lines shown in pieces. A text view lays out a whole block
// whenever it shows any part of it, so one line of millions of characters
// would be laid out, and held laid out, whole: seconds for every opening,
// resize or tab click. The reading pane therefore shows a line longer than
// PIECE_UNITS as several blocks ("pieces"), each a display line of its
// own, while every position it hands out or takes (marks, bookmarks, the
// line at the top, the selection copied) refers to the stored line.
//
// Positions here are UTF-16 units, as the view counts them; a piece never
// ends between the two halves of a character above U+FFFF.
#pragma once

#include <utility>
#include <vector>

#include <QString>

namespace quillora::app {

class DisplayPieces {
 public:
  // A piece holds at most this many units; a cut is put after a
  // punctuation mark or a space in the last eighth of a piece where there
  // is one.
  static constexpr int PIECE_UNITS = 4096;

  DisplayPieces() = default;

  // Cuts `text` (the stored lines joined by line feeds) in place, putting a
  // line feed at every cut, and returns where the pieces lie.
  static DisplayPieces cut(QString& text, int max_units = PIECE_UNITS);

  // No line was cut: block b is line b.
  bool whole() const { return block_line_.empty(); }
  int line_count() const { return lines_; }
  // The stored line block b shows, and the unit of that line where the
  // block begins.
  std::pair<int, int> line_of_block(int block) const;
  // The first block of a stored line and the one after its last.
  std::pair<int, int> blocks_of_line(int line) const;
  // Whether block b goes on with the stored line of the block before.
  bool continues(int block) const { return !whole() && block_start_[static_cast<size_t>(block)] > 0; }

 private:
  int lines_ = 0;
  std::vector<int> block_line_;   // per block; empty when whole()
  std::vector<int> block_start_;  // per block: its first unit in its line
  std::vector<int> line_block_;   // per line: its first block
};

}  // namespace quillora::app
