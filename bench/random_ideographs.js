// Random text for the window benchmark's generated books: ideographs drawn
// from the 2000 code points after U+4E00 (so never 天, 地 or the phrase of
// the reading figure), by a Lehmer generator, the same for a given seed.
//
//   const chars = require('./bench/random_ideographs.js')(seed);
//   chars(21)   // 21 ideographs
//   chars.next  // the generator itself
module.exports = (seed) => {
  const next = () => (seed = (seed * 48271) % 2147483647);
  const chars = (n) => { let s = ''; for (let k = 0; k < n; k++) s += String.fromCodePoint(0x4e00 + (next() % 2000)); return s; };
  chars.next = next;
  return chars;
};
