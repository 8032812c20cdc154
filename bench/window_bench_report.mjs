// Summary of the window benchmark's runs against their targets.
//
//   node bench/window_bench_report.mjs RESULTS
//
// RESULTS holds one JSON object per line, as window_bench.sh records them:
// window_bench's output with a "figure" (import_window, tree, startup,
// results, reading, titles, export), or the CLI's import time (import_cli). Prints every run, then one line per
// figure with its median, target and PASS or FAIL; figures without a target
// are reported only. The import is judged on the median of the ratios of
// runs made back to back. Exits 1 when a target is missed, 2 when the file is
// unreadable or malformed.
import fs from 'node:fs';

let lines;
try {
  lines = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter((l) => l.trim()).map((l) => JSON.parse(l));
} catch (e) {
  console.error(`window_bench_report: ${e.message}`);
  process.exit(2);
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const n = s.length;
  return n === 0 ? NaN : n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
};
const ms = (v) => `${Math.round(v)} ms`;
const list = (xs, f = ms) => xs.map(f).join(', ');
const of = (figure) => lines.filter((r) => r.figure === figure);

// A short account of the slowest events of a run, the causes of its freezes.
const slowest = (r) => {
  const ev = [...(r.slow_events || [])].sort((a, b) => b.ms - a.ms).slice(0, 3);
  return ev.length ? `  slowest events: ${ev.map((e) => `${e.receiver} (type ${e.event}) ${Math.round(e.ms)} ms, ${Math.round(e.cpu_ms)} ms CPU, at ${Math.round(e.at_ms)} ms`).join('; ')}` : '';
};

let failed = false;
const verdicts = [];
// verdict(text, value, target, ok): one line of the summary; ok null: no target.
const verdict = (text, value, target, ok) => {
  if (ok === false) failed = true;
  verdicts.push(`${text}: ${value}${target ? `  [${target}]` : ''}${ok === null ? '' : ok ? '  PASS' : '  FAIL'}`);
};

const platform = lines.find((r) => r.platform)?.platform ?? '?';
console.log(`window benchmark on the ${platform} platform`);

const cliRuns = of('import_cli');
const cli = cliRuns.map((r) => r.import_ms);
const win = of('import_window');
if (win.length) {
  const bad = win.filter((r) => r.failed > 0 || r.other_boxes);
  for (const r of bad) console.log(`import through the window: ${r.failed} failed; boxes: ${r.other_boxes}`);
  if (bad.length) failed = true;
  console.log(`import, quillora-cli (s): ${list(cli, (v) => (v / 1000).toFixed(2))}`);
  console.log(`import, window (s):       ${list(win.map((r) => r.import_ms), (v) => (v / 1000).toFixed(2))}   books: ${win[0].imported}`);
  const pairs = win.map((r, i) => (cli[i] ? r.import_ms / cli[i] : NaN));
  console.log(`import, window / CLI run by run: ${list(pairs, (v) => v.toFixed(3))}`);
  const sec = (v) => (v / 1000).toFixed(1);
  console.log(`import, CPU seconds, quillora-cli: ${list(cliRuns.map((r) => r.cpu_ms), sec)}; window process: ${list(win.map((r) => r.cpu_ms), sec)} (its UI thread: ${list(win.map((r) => r.ui_cpu_ms), sec)})`);
  console.log(`import, largest event gap: ${list(win.map((r) => r.max_gap_ms))}`);
  win.forEach((r, i) => r.slow_events?.length && console.log(`  window import run ${i + 1}:${slowest(r)}`));
  // Judged on the ratios of runs made back to back, which a drift of the
  // machine's speed touches least.
  const w = median(win.map((r) => r.import_ms));
  const c = median(cli);
  const ratio = median(pairs);
  verdict('import through the window vs quillora-cli (median of the run-by-run ratios)',
    `${((ratio - 1) * 100).toFixed(1)} % (medians ${(w / 1000).toFixed(2)} s vs ${(c / 1000).toFixed(2)} s)`,
    'window ≤ CLI + 10 %', ratio <= 1.1);
  const g = median(win.map((r) => r.max_gap_ms));
  verdict('largest event gap during the window import (median)', ms(g), '≤ 100 ms', g <= 100);
}

for (const t of of('tree')) {
  console.log(`tree of ${t.books} books, refresh_books() returned: ${list(t.runs.map((r) => r.call_ms))}`);
  console.log(`tree, first rows painted: ${list(t.runs.map((r) => r.first_paint_ms))}`);
  console.log(`tree, last batch inserted: ${list(t.runs.map((r) => r.last_batch_ms))}`);
  console.log(`tree, largest event gap: ${list(t.runs.map((r) => r.max_gap_ms))}`);
  t.runs.forEach((r, i) => r.slow_events.length && console.log(`  refresh ${i + 1}:${slowest(r)}`));
  const first = median(t.runs.map((r) => r.first_paint_ms));
  const last = median(t.runs.map((r) => r.last_batch_ms));
  const gap = median(t.runs.map((r) => r.max_gap_ms));
  verdict(`tree of ${t.books} books, first rows shown (median)`, ms(first), '≤ 100 ms', first <= 100);
  verdict(`tree of ${t.books} books, last batch inserted (median)`, ms(last), '≤ 1 s', last <= 1000);
  verdict(`tree of ${t.books} books, largest event gap (median)`, ms(gap), '≤ 100 ms', gap <= 100);
}

const starts = of('startup');
if (starts.length) {
  const col = (k) => starts.map((r) => r[k]);
  console.log(`start, QApplication made:        ${list(col('qapp_ms'))}`);
  console.log(`start, ReaderApp constructed in: ${list(col('ctor_ms'))}`);
  console.log(`start, window exposed:           ${list(col('shown_ms'))}  (from the constructor: ${list(col('shown_from_ctor_ms'))})`);
  console.log(`start, tree filled:              ${list(col('tree_filled_ms'))}`);
  console.log(`start, prewarm_done handled:     ${list(col('prewarm_done_ms'))}`);
  console.log(`start, cache-wait notice closed: ${list(col('notice_closed_ms'))}`);
  console.log(`start, largest event gap once shown: ${list(col('max_gap_after_shown_ms'))}`);
  starts.forEach((r, i) => r.slow_events?.length && console.log(`  start ${i + 1}:${slowest(r)}`));
  const shown = median(col('shown_ms'));
  verdict('start with the fivefold library, window exposed (median, from process start)', ms(shown), '< 1 s', shown < 1000);
  verdict('start, prewarm_done handled (median, from process start)', ms(median(col('prewarm_done_ms'))), '', null);
  verdict('start, cache-wait notice closed (median, from process start)', ms(median(col('notice_closed_ms'))), '', null);
}

for (const t of of('reading')) {
  const col = (k) => t.runs.map((r) => r[k]);
  console.log(`reading, book of ${t.lines} lines opened at a hit: ${list(col('open_hit_ms'))}  (the call: ${list(col('open_hit_call_ms'))})`);
  console.log(`reading, step to the next hit: ${list(col('step_ms'))}  (the call: ${list(col('step_call_ms'))})`);
  console.log(`reading, book of one line opened: ${list(col('one_line_ms'))}  (the call: ${list(col('one_line_call_ms'))})`);
  const open = median(col('open_hit_ms'));
  const step = median(col('step_ms'));
  const one = median(col('one_line_ms'));
  verdict(`reading, book of ${t.lines} lines opened at a hit, text shown and hit centred (median)`, ms(open), '< 300 ms', open < 300);
  verdict('reading, step to the next hit in the same book, shown centred (median)', ms(step), '< 20 ms', step < 20);
  verdict('reading, book of one line of 2,000,000 characters opened and shown (median)', ms(one), '< 1 s', one < 1000);
}

for (const t of of('results')) {
  console.log(`results list, ${t.runs[0]?.rows} rows of ${t.held} hits held, _show_content_results returned: ${list(t.runs.map((r) => r.call_ms))}`);
  console.log(`results list, painted: ${list(t.runs.map((r) => r.painted_ms))}`);
  console.log(`results list, cursor row painted: ${list(t.runs.map((r) => r.cursor_painted_ms))}`);
  console.log(`results list, largest event gap: ${list(t.runs.map((r) => r.max_gap_ms))}`);
  t.runs.forEach((r, i) => r.slow_events.length && console.log(`  filling ${i + 1}:${slowest(r)}`));
  const painted = median(t.runs.map((r) => r.painted_ms));
  verdict(`results list of ${t.held} hits, painted (median)`, ms(painted), '≤ 100 ms', painted <= 100);
  const cursor = median(t.runs.map((r) => r.cursor_painted_ms));
  verdict('results list, cursor moved and painted (median)', ms(cursor), '', null);
}

for (const t of of('titles')) {
  const queries = [...new Set(t.runs.map((r) => r.query))];
  for (const q of queries) {
    const runs = t.runs.filter((r) => r.query === q);
    console.log(`title search 「${q}」 over ${t.books} names, ${runs[0].rows} found: table shown ${list(runs.map((r) => r.shown_ms))}; reaction done ${list(runs.map((r) => r.handled_ms))}; the search alone ${list(runs.map((r) => r.search_ms))}`);
    const shown = median(runs.map((r) => r.shown_ms));
    // The first query is the figure with a target; the second, a word of
    // every name, is reported only.
    const judged = q === queries[0];
    verdict(`title search 「${q}」 over ${t.books} names (${runs[0].rows} found), Return to table shown (median)`, ms(shown),
      judged ? '< 100 ms' : '', judged ? shown < 100 : null);
  }
}

for (const t of of('export')) {
  const mb = (v) => `${(v / 1048576).toFixed(1)} MB`;
  console.log(`export of ${t.held} held hits (total ${t.total}): ${list(t.runs.map((r) => r.export_ms))}; file ${mb(t.runs[0].file_bytes)}; ${t.runs[0].box}`);
  console.log(`export, growth of the heap (RssAnon, sampled): ${list(t.runs.map((r) => r.anon_growth_bytes), mb)}; of the peak resident size (VmHWM): ${list(t.runs.map((r) => r.rss_growth_bytes), mb)}`);
  const took = median(t.runs.map((r) => r.export_ms));
  verdict(`export of ${t.held} held hits (median)`, ms(took), '< 5 s', took < 5000);
  const grew = Math.max(...t.runs.map((r) => r.anon_growth_bytes));
  const size = t.runs[0].file_bytes;
  verdict('export, largest growth of the heap against the file', `${mb(grew)} vs ${mb(size)}`, '< the file', grew < size);
}

console.log('');
for (const v of verdicts) console.log(v);
process.exit(failed ? 1 : 0);
