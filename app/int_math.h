// Integer arithmetic of the window's layout: positions and shares of pixels
// and wheel steps, which round toward minus infinity as screen coordinates
// do, also below zero.
#pragma once

namespace quillora::app {

// a / b rounded toward minus infinity, for negative numerators too.
constexpr int floor_div(int a, int b) {
  int q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace quillora::app
