// How numbers and texts are shown to the reader: counts with digit groups,
// percentages and sizes rounded half to even, and the code-point order in
// which lists of names are sorted. Every number the window shows goes
// through these helpers, so that one rule holds everywhere.
#pragma once

#include <cstdint>

#include <QString>

namespace quillora::app {

// x rounded to a whole number, an exact half going to the even neighbour
// (0.5 -> 0, 1.5 -> 2, 2.5 -> 2).
int64_t round_half_even(double x);

// n with a comma between every three digits: 15694 -> "15,694".
QString group_digits(int64_t n);

// done / total as a percentage, 100 when total is 0 (nothing to do is all
// done).
double percent_of(int64_t done, int64_t total);

// A file size: "1.5MB" from 1 MiB up (one decimal), "2KB" from 1 KiB up,
// "999B" below; the division is exact and ties go to the even neighbour.
QString fmt_size(int64_t bytes);

// Whether a sorts before b in Unicode code-point order. QString's own
// comparison is by UTF-16 units, which puts U+20000 before U+FF01.
bool codepoint_less(const QString& a, const QString& b);

}  // namespace quillora::app
