// Summary of search benchmark runs against their targets.
//
//   node bench/search_bench_report.mjs QUERIES LABEL=RESULTS [LABEL=RESULTS ...]
//
// RESULTS is the output of `quillora-cli bench-search --queries QUERIES`:
// one line per query, in the order of QUERIES, then the summary line.
// LABEL is "x1" (the single corpus) or "x5" (the fivefold one), with
// "-light" for a light-mode run; it picks the targets. Prints a table and the slowest queries; exits 1 when a target is
// missed, 2 when a file is unreadable or malformed.
import fs from 'node:fs';

const TARGETS = {
  x1: { phraseMedian: 1, phraseMax: 25, prewarm: 1000 },
  x5: { phraseMedian: 5, phraseMax: 150, prewarm: 5000 },
  // Light mode holds no texts: the figures are the median of all queries,
  // the slowest phrase and the resident memory while searching.
  'x1-light': { median: 15, phraseMax: 300, rss: 150 },
  'x5-light': { median: 60 },
};
const PROXIMITY_FACTOR = 3;     // proximity median ≤ 3 × phrase median
const BYTES_PER_CHAR = 3;       // memory held for searching per cleaned character

function die(msg) {
  console.error(`search_bench_report: ${msg}`);
  process.exit(2);
}

function readJsonLines(file) {
  let text;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch (e) {
    die(`${file}: ${e.message}`);
  }
  return text.split('\n').filter((l) => l.trim()).map((l, i) => {
    try {
      return JSON.parse(l);
    } catch {
      return die(`${file}: line ${i + 1} is not JSON`);
    }
  });
}

const [queriesFile, ...runs] = process.argv.slice(2);
if (!queriesFile || runs.length === 0) die('usage: search_bench_report.mjs QUERIES LABEL=RESULTS ...');
const queries = readJsonLines(queriesFile);

const fmt = (v, d = 3) => (v === null || v === undefined ? '—' : Number(v).toFixed(d));
const rows = [];      // [measure, label, value, target, ok]
const slowest = [];
let failures = 0;

for (const run of runs) {
  const eq = run.indexOf('=');
  const label = run.slice(0, eq);
  const file = run.slice(eq + 1);
  const t = TARGETS[label];
  if (eq < 0 || !t) die(`bad run "${run}" (want x1, x5, x1-light or x5-light =FILE)`);
  const lines = readJsonLines(file);
  const summary = lines.pop();
  if (!summary || !('median_ms' in summary) || lines.length !== queries.length)
    die(`${file}: expected ${queries.length} query lines and a summary`);

  const check = (measure, value, target, unit = '') => {
    const ok = value !== null && value !== undefined && value <= target;
    if (!ok) failures++;
    rows.push([measure, label, value, `≤ ${fmt(target, target < 10 ? 2 : target < 100 ? 1 : 0)}${unit}`, ok ? 'pass' : 'FAIL']);
  };
  const info = (measure, value) => rows.push([measure, label, value, '', '']);

  if (label.endsWith('-light')) {
    check('all queries median ms', summary.median_ms, t.median);
    if (t.phraseMax) check('slowest phrase ms', summary.phrase_max_ms, t.phraseMax);
    else info('slowest phrase ms', summary.phrase_max_ms);
    info('phrase median ms', summary.phrase_median_ms);
    info('proximity median ms', summary.proximity_median_ms);
    if (t.rss) check('peak resident MB', summary.peak_rss_mb, t.rss);
    else info('peak resident MB', summary.peak_rss_mb);
  } else {
    check('phrase median ms', summary.phrase_median_ms, t.phraseMedian);
    check('slowest phrase ms', summary.phrase_max_ms, t.phraseMax);
    const proxTarget = PROXIMITY_FACTOR * summary.phrase_median_ms;
    check('proximity median ms', summary.proximity_median_ms, proxTarget, ` (${PROXIMITY_FACTOR}× phrase)`);
    info('all queries median ms', summary.median_ms);
    check('prewarm ms', summary.prewarm_ms, t.prewarm);
    info('character sets ready ms', summary.chars_ms);
    const perChar = summary.cleaned_chars > 0 ? (summary.search_mem_mb * 1048576) / summary.cleaned_chars : null;
    check('search memory B/char', perChar, BYTES_PER_CHAR);
    info('search memory MB', summary.search_mem_mb);
    info('cleaned chars (M)', summary.cleaned_chars / 1e6);
    info('peak resident MB', summary.peak_rss_mb);
  }

  lines.forEach((l, i) => {
    const q = queries[i];
    if (l.q !== q.q) die(`${file}: line ${i + 1} is for "${l.q}", not "${q.q}"`);
    slowest.push({ label, ...l, ordered: q.ordered, span: q.span, scope: q.scope });
  });
}

const widths = [24, 8, 12, 22, 5];
const pad = (cells) => cells.map((c, i) => String(c).padEnd(widths[i])).join(' ').trimEnd();
console.log(pad(['measure', 'lib', 'value', 'target', '']));
console.log(pad(widths.map((w) => '-'.repeat(w))));
for (const [measure, label, value, target, ok] of rows) console.log(pad([measure, label, fmt(value), target, ok]));

console.log('\nslowest queries:');
for (const label of Object.keys(TARGETS)) {
  const mine = slowest.filter((s) => s.label === label).sort((a, b) => b.median_ms - a.median_ms).slice(0, 5);
  for (const s of mine) {
    const how = s.mode === 'phrase' ? 'phrase' : `${s.ordered === false ? 'any-order' : 'ordered'} ≤${s.span ?? 100}`;
    const scope = s.scope ? ` in ${s.scope}` : '';
    console.log(`  ${label.padEnd(8)}  ${fmt(s.median_ms).padStart(9)} ms  ${String(s.total).padStart(6)} hits  ${how}${scope}  ${s.q}`);
  }
}

console.log(failures ? `\n${failures} target(s) missed` : '\nall targets met');
process.exit(failures ? 1 : 0);
