// Checks that light mode answers every benchmark query exactly as full mode:
// the same total and the same records in the same order.
//
//   node bench/compare_modes.mjs CLI DATA_DIR QUERIES
//
// Runs `CLI --data DATA_DIR search` once per query and speed (the index of
// the library must be ready for light mode to take its own paths) and
// compares the output without its timing. Prints each difference; exits 1
// when there is one, 2 on a failure to run.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';

const [cli, dataDir, queriesFile] = process.argv.slice(2);
if (!cli || !dataDir || !queriesFile) {
  console.error('usage: compare_modes.mjs CLI DATA_DIR QUERIES');
  process.exit(2);
}
const queries = fs.readFileSync(queriesFile, 'utf8').split('\n').filter((l) => l.trim()).map((l) => JSON.parse(l));

function run(q, speed) {
  const args = ['--data', dataDir, 'search', '--mode', q.mode, '--span', String(q.span ?? 100), '--speed', speed];
  if (q.ordered === false) args.push('--any-order');
  if (q.scope) args.push('--scope', q.scope);
  args.push('--', q.q);
  const r = spawnSync(cli, args, { encoding: 'utf8', maxBuffer: 1 << 30 });
  if (r.status !== 0) {
    console.error(`compare_modes: ${speed} search for "${q.q}" failed: ${r.stderr.trim()}`);
    process.exit(2);
  }
  const lines = r.stdout.split('\n').filter((l) => l);
  const head = JSON.parse(lines.shift());
  return { total: head.total, returned: head.returned, records: lines };
}

let differ = 0;
for (const q of queries) {
  const full = run(q, 'full');
  const light = run(q, 'light');
  const at = full.records.findIndex((r, i) => r !== light.records[i]);
  if (full.total !== light.total || full.returned !== light.returned || at >= 0 ||
      full.records.length !== light.records.length) {
    differ++;
    console.log(`DIFFERS  ${q.mode} "${q.q}": full ${full.total}/${full.returned}, light ${light.total}/${light.returned}` +
                (at >= 0 ? `, first at record ${at + 1}` : ''));
  }
}
console.log(differ ? `compare_modes: ${differ} of ${queries.length} queries differ` :
                     `compare_modes: all ${queries.length} queries give the same records and totals in both modes`);
process.exit(differ ? 1 : 0);
