#include "display_numbers.h"

#include <cmath>
#include <cstdlib>

namespace quillora::app {

namespace {

// q rounded from num / den (den > 0, num >= 0), ties to even; exact.
int64_t divide_half_even(int64_t num, int64_t den) {
  const int64_t q = num / den;
  const int64_t r = num % den;
  if (2 * r > den || (2 * r == den && (q % 2) != 0)) return q + 1;
  return q;
}

}  // namespace

int64_t round_half_even(double x) {
  if (!std::isfinite(x)) return 0;
  // nearbyint follows the current rounding mode, which is to-nearest-even
  // unless someone changed it; the program never does.
  return static_cast<int64_t>(std::nearbyint(x));
}

QString group_digits(int64_t n) {
  const bool negative = n < 0;
  // The magnitude as unsigned, which also holds the most negative value.
  uint64_t m = negative ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  QString digits = QString::number(m);
  for (qsizetype i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, QLatin1Char(','));
  return negative ? QLatin1Char('-') + digits : digits;
}

double percent_of(int64_t done, int64_t total) {
  if (total == 0) return 100.0;
  return static_cast<double>(done) / static_cast<double>(total) * 100.0;
}

QString fmt_size(int64_t bytes) {
  constexpr int64_t KIB = 1024;
  constexpr int64_t MIB = 1024 * 1024;
  if (bytes >= MIB) {
    // Tenths of a MiB, exactly, without overflow near the top of int64.
    const int64_t tenths = bytes / MIB * 10 + divide_half_even(bytes % MIB * 10, MIB);
    return QStringLiteral("%1.%2MB").arg(tenths / 10).arg(tenths % 10);
  }
  if (bytes >= KIB) return QStringLiteral("%1KB").arg(divide_half_even(bytes, KIB));
  return QStringLiteral("%1B").arg(bytes);
}

bool codepoint_less(const QString& a, const QString& b) {
  const qsizetype n = std::min(a.size(), b.size());
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t x = a[i].unicode();
    const char16_t y = b[i].unicode();
    if (x == y) continue;
    // Surrogates (D800-DFFF) stand for code points above FFFF, which sort
    // after every unit from E000 up; lift them above the BMP.
    auto key = [](char16_t u) { return (u >= 0xD800 && u <= 0xDFFF) ? u + 0x2000 : (u >= 0xE000 ? u - 0x800 : u); };
    return key(x) < key(y);
  }
  return a.size() < b.size();
}

}  // namespace quillora::app
