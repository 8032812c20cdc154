#!/usr/bin/env node
// Checks a corpus built by bench/make_corpus.sh.
//
//   node bench/check_corpus.mjs OUT_DIR
//
// For every book in OUT_DIR/manifest.tsv: size, BOM, line ends, the poem count,
// that the bytes decode in the recorded encoding (GB18030 and Big5 through glibc
// iconv, and Big5 back again byte for byte), that a Big5 book holds only ASCII
// and plain Big5 codes (A140-A3BF, A440-C67E, C940-F9D5), and that a
// character-frequency guess tells GB18030 and Big5 books apart.  Also checks
// variants.txt and the books-x<K> copies.  Exits non-zero on any failure.

import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';

const out = process.argv[2];
if (!out) {
  process.stderr.write('usage: check_corpus.mjs OUT_DIR\n');
  process.exit(2);
}

const failures = [];
const fail = (msg) => { if (failures.length < 50) process.stderr.write(`FAIL ${msg}\n`); failures.push(msg); };

function iconv(args, input) {
  const r = spawnSync('iconv', args, { input, maxBuffer: 1 << 28 });
  if (r.error) throw r.error;
  return r;
}

function isPlainBig5(b) {
  for (let i = 0; i < b.length; i++) {
    const x = b[i];
    if (x < 0x80) continue;
    if (i + 1 >= b.length) return `truncated at ${i}`;
    const c = (x << 8) | b[i + 1];
    const t = b[i + 1];
    const trailOk = (t >= 0x40 && t <= 0x7E) || (t >= 0xA1 && t <= 0xFE);
    const inRange = (c >= 0xA140 && c <= 0xA3BF) || (c >= 0xA440 && c <= 0xC67E) || (c >= 0xC940 && c <= 0xF9D5);
    if (!trailOk || !inRange) return `code ${c.toString(16).toUpperCase()} at ${i}`;
    i++;
  }
  return null;
}

function decode(enc, b) {
  switch (enc) {
    case 'utf-8': return new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(b);
    case 'utf-8-bom': return new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(b.subarray(3));
    case 'utf-16le': return new TextDecoder('utf-16le', { fatal: true, ignoreBOM: true }).decode(b.subarray(2));
    case 'utf-16be': return new TextDecoder('utf-16be', { fatal: true, ignoreBOM: true }).decode(b.subarray(2));
    case 'gb18030':
    case 'big5': {
      const r = iconv(['-f', enc === 'big5' ? 'BIG5' : 'GB18030', '-t', 'UTF-8'], b);
      if (r.status !== 0) throw new Error(`iconv: ${r.stderr.toString().trim()}`);
      return r.stdout.toString('utf8');
    }
    default: throw new Error(`unknown encoding ${enc}`);
  }
}

const BOMS = {
  'utf-8': null, gb18030: null, big5: null,
  'utf-8-bom': [0xEF, 0xBB, 0xBF], 'utf-16le': [0xFF, 0xFE], 'utf-16be': [0xFE, 0xFF],
};

const manifestFile = path.join(out, 'manifest.tsv');
const rows = fs.readFileSync(manifestFile, 'utf8').split('\n')
  .filter((l) => l && !l.startsWith('#'))
  .map((l) => { const [rel, enc, eol, poems, bytes] = l.split('\t'); return { rel, enc, eol, poems: +poems, bytes: +bytes }; });

const booksDir = path.join(out, 'books');
const counts = {};
let total = 0, crlf = 0, poemsTotal = 0;
const texts = [];
for (const row of rows) {
  const file = path.join(booksDir, row.rel);
  let b;
  try { b = fs.readFileSync(file); } catch (e) { fail(`${row.rel}: ${e.message}`); continue; }
  counts[row.enc] = (counts[row.enc] || 0) + 1;
  total += b.length;
  if (row.eol === 'crlf') crlf++;
  if (b.length !== row.bytes) fail(`${row.rel}: ${b.length} bytes, manifest says ${row.bytes}`);
  const bom = BOMS[row.enc];
  if (bom && !bom.every((x, i) => b[i] === x)) fail(`${row.rel}: missing ${row.enc} BOM`);
  if (!bom && b[0] >= 0xEF) {
    if ((b[0] === 0xEF && b[1] === 0xBB && b[2] === 0xBF) || (b[0] === 0xFF && b[1] === 0xFE) || (b[0] === 0xFE && b[1] === 0xFF)) fail(`${row.rel}: unexpected BOM`);
  }
  if (row.enc === 'big5') {
    const bad = isPlainBig5(b);
    if (bad) fail(`${row.rel}: not plain Big5: ${bad}`);
  }
  if (row.enc === 'gb18030' || row.enc === 'big5') {
    // Must not pass for UTF-8, or a reader would take it as such.
    try { new TextDecoder('utf-8', { fatal: true }).decode(b); fail(`${row.rel}: ${row.enc} book is valid UTF-8`); } catch { /* expected */ }
  }
  let text;
  try { text = decode(row.enc, b); } catch (e) { fail(`${row.rel}: does not decode as ${row.enc}: ${e.message}`); continue; }
  if (row.enc === 'big5') {
    const back = iconv(['-f', 'UTF-8', '-t', 'BIG5'], Buffer.from(text, 'utf8'));
    if (back.status !== 0 || !back.stdout.equals(b)) fail(`${row.rel}: Big5 round trip through iconv differs`);
  }
  if (row.enc === 'gb18030') {
    const back = iconv(['-f', 'UTF-8', '-t', 'GB18030'], Buffer.from(text, 'utf8'));
    if (back.status !== 0 || !back.stdout.equals(b)) fail(`${row.rel}: GB18030 round trip through iconv differs`);
  }
  const hasCR = text.includes('\r');
  if (row.eol === 'crlf') {
    if (/[^\r]\n/.test(text) || /\r(?!\n)/.test(text)) fail(`${row.rel}: mixed line ends in a CRLF book`);
  } else if (hasCR) fail(`${row.rel}: CR in an LF book`);
  const lines = text.split(/\r?\n/);
  const name = path.basename(row.rel).replace(/\.(txt|TXT)$/, '');
  // A Big5 book writes the series name in traditional characters.
  const header = name.replace(/卷(\d+)$/, ' 卷$1');
  const headerOk = row.enc === 'big5'
    ? [...lines[0]].length === [...header].length && lines[0].endsWith(header.slice(header.indexOf(' ')))
    : lines[0] === header;
  if (!headerOk) fail(`${row.rel}: first line ${JSON.stringify(lines[0])}, expected ${JSON.stringify(header)}`);
  // Poems are blocks of title, author and at least one line, each followed by a blank line.
  const blocks = text.replace(/\r\n/g, '\n').split('\n\n').slice(1).filter((x) => x.trim());
  if (blocks.length !== row.poems) fail(`${row.rel}: ${blocks.length} poems, manifest says ${row.poems}`);
  if (blocks.some((x) => x.split('\n').length < 3)) fail(`${row.rel}: a poem with fewer than three lines`);
  poemsTotal += blocks.length;
  texts.push({ row, b, text });
}

// Character-frequency guess between GB18030 and Big5 on each legacy book: the
// share of decoded characters among the corpus's 3,000 most frequent ones.
const freq = new Map();
for (const { row, text } of texts) {
  if (!row.enc.startsWith('utf')) continue;
  for (const ch of text) if (ch.codePointAt(0) > 0x2E80) freq.set(ch, (freq.get(ch) || 0) + 1);
}
const common = new Set([...freq].sort((a, b) => b[1] - a[1]).slice(0, 3000).map(([c]) => c));
const score = (s) => {
  let n = 0, hit = 0;
  for (const ch of s) { if (ch.codePointAt(0) < 0x80) continue; n++; if (common.has(ch)) hit++; }
  return n ? hit / n : 0;
};
const gbDec = new TextDecoder('gb18030');
const b5Dec = new TextDecoder('big5');
let worstMargin = Infinity, wrongGuess = 0, worstBook = null;
for (const { row, b } of texts) {
  if (row.enc !== 'gb18030' && row.enc !== 'big5') continue;
  const asGb = score(gbDec.decode(b));
  const asB5 = score(b5Dec.decode(b));
  const margin = row.enc === 'big5' ? asB5 - asGb : asGb - asB5;
  if (margin <= 0) { wrongGuess++; fail(`${row.rel}: frequency guess prefers the other encoding (gb ${asGb.toFixed(3)}, big5 ${asB5.toFixed(3)})`); }
  if (margin < worstMargin) { worstMargin = margin; worstBook = row.rel; }
}

// variants.txt
const variantLines = fs.readFileSync(path.join(out, 'variants.txt'), 'utf8').split('\n').filter(Boolean);
for (const [i, l] of variantLines.entries()) {
  const f = l.split('\t');
  if (f.length !== 2 || [...f[0]].length !== 1 || /\s/.test(f[1]) || f[1] === '') { fail(`variants.txt:${i + 1}: ${JSON.stringify(l)}`); break; }
}

// copies
const copyDirs = fs.readdirSync(out).filter((e) => /^books-x\d+$/.test(e));
let copyFiles = 0;
for (const cd of copyDirs) {
  const k = Number(cd.slice(7));
  for (let i = 1; i <= k; i++) {
    for (const row of rows) {
      const f = path.join(out, cd, `copy${i}`, row.rel);
      try {
        if (fs.statSync(f).size !== row.bytes) fail(`${cd}/copy${i}/${row.rel}: size differs`);
        copyFiles++;
      } catch { fail(`${cd}/copy${i}/${row.rel}: missing`); }
    }
  }
}

// nothing on disk that the manifest does not list
const onDisk = [];
(function walk(d) {
  for (const e of fs.readdirSync(d, { withFileTypes: true })) {
    const p = path.join(d, e.name);
    if (e.isDirectory()) walk(p); else onDisk.push(path.relative(booksDir, p));
  }
})(booksDir);
if (onDisk.length !== rows.length) fail(`books/ holds ${onDisk.length} files, manifest lists ${rows.length}`);

const result = {
  books: rows.length, poems: poemsTotal, bytes: total, encodings: counts, crlf,
  variants_lines: variantLines.length, copy_dirs: copyDirs, copy_files: copyFiles,
  gb_big5_guess: { wrong: wrongGuess, worst_margin: Math.round(worstMargin * 1000) / 1000, worst_book: worstBook },
  failures: failures.length,
};
process.stdout.write(JSON.stringify(result, null, 2) + '\n');
process.stdout.write(`${rows.length - new Set(failures.map((f) => f.split(':')[0])).size} passed, ${new Set(failures.map((f) => f.split(':')[0])).size} failed\n`);
process.exit(failures.length ? 1 : 0);
