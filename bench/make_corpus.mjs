#!/usr/bin/env node
// Builds the benchmark corpus: about 1,400 TXT books of classical poetry in a
// deterministic mix of encodings and line ends, plus a variant-character table.
//
//   node bench/make_corpus.mjs --out DIR --npm-dir DIR [--copies K]
//
// --npm-dir is the prefix that bench/make_corpus.sh installed chinese-poetry
// and opencc into.  Everything random comes from one seeded PRNG, so two runs
// of the same script produce byte-identical trees.  Output:
//
//   DIR/variants.txt                  key<TAB>values, one line per dictionary line
//   DIR/manifest.tsv                  per book: path under books/, encoding, line end, poems, bytes
//   DIR/books/<group>/<leaf>/<name>   the books
//   DIR/books-x<K>/copy<i>/...        K hard-linked copies of books/ (when K > 1)
//   DIR/.corpus-stamp.json            parameters + summary of the last complete build
//
// The summary (JSON) goes to stdout; progress goes to stderr.

import fs from 'node:fs';
import path from 'node:path';
import crypto from 'node:crypto';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const FORMAT_VERSION = 1;
const SEED = 20240917;
const POETRY_VERSION = '2.0.1';
const MIN_POEMS = 200;
const MAX_POEMS = 300;
const MIN_LEAF = 20;
const MAX_LEAF = 60;

// Encoding mix; thresholds on one uniform draw per book.
const ENCODING_MIX = [
  ['utf-8', 0.40],
  ['utf-8-bom', 0.10],
  ['utf-16le', 0.08],
  ['utf-16be', 0.02],
  ['gb18030', 0.25],
  ['big5', 0.15],
];
const CRLF_SHARE = 0.20;
const UPPER_EXT_SHARE = 0.05;

// Character dictionaries whose entries feed variants.txt and the Big5 fallback,
// in the order they are written.  Phrase dictionaries are left out on purpose.
const CHAR_DICTS = [
  'TSCharacters', 'STCharacters', 'TWVariants', 'TWVariantsRev',
  'HKVariants', 'HKVariantsRev', 'JPVariants', 'JPVariantsRev',
  'JPShinjitaiCharacters',
];

// ---------------------------------------------------------------------------
// arguments

function parseArgs(argv) {
  const a = { copies: 1 };
  for (let i = 0; i < argv.length; i++) {
    const k = argv[i];
    const v = () => {
      if (i + 1 >= argv.length) die(`missing value for ${k}`);
      return argv[++i];
    };
    if (k === '--out') a.out = v();
    else if (k === '--npm-dir') a.npmDir = v();
    else if (k === '--copies') a.copies = Number(v());
    else die(`unknown argument: ${k}`);
  }
  if (!a.out || !a.npmDir) die('usage: make_corpus.mjs --out DIR --npm-dir DIR [--copies K]');
  if (!Number.isInteger(a.copies) || a.copies < 1 || a.copies > 1000) die('--copies must be an integer >= 1');
  return a;
}

function die(msg) {
  process.stderr.write(`make_corpus: ${msg}\n`);
  process.exit(2);
}

function log(msg) {
  process.stderr.write(`make_corpus: ${msg}\n`);
}

// ---------------------------------------------------------------------------
// PRNG

function mulberry32(seed) {
  let a = seed >>> 0;
  return function next() {
    a = (a + 0x6D2B79F5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function randInt(rng, lo, hi) { // inclusive
  return lo + Math.floor(rng() * (hi - lo + 1));
}

// ---------------------------------------------------------------------------
// opencc dictionaries

function readDict(dir, name) {
  const file = path.join(dir, `${name}.txt`);
  if (!fs.existsSync(file)) return null;
  const entries = [];
  for (const raw of fs.readFileSync(file, 'utf8').split('\n')) {
    const line = raw.replace(/\r$/, '');
    if (line === '' || line.startsWith('#')) continue;
    const tab = line.indexOf('\t');
    if (tab < 0) continue;
    const key = line.slice(0, tab).trim();
    const values = line.slice(tab + 1).trim().split(/\s+/).filter(Boolean);
    if ([...key].length !== 1 || values.length === 0) continue;
    // Character dictionaries only map single characters; skip anything else.
    if (values.some((v) => [...v].length !== 1)) continue;
    entries.push({ key, values });
  }
  return entries;
}

function loadDicts(openccDir) {
  const dictDir = path.join(openccDir, 'data', 'dictionary');
  const dicts = [];
  for (const name of CHAR_DICTS) {
    const entries = readDict(dictDir, name);
    if (entries) dicts.push({ name, entries });
  }
  if (!dicts.some((d) => d.name === 'TSCharacters') || !dicts.some((d) => d.name === 'STCharacters')) {
    die(`opencc character dictionaries not found under ${dictDir}`);
  }
  return dicts;
}

function writeVariants(dicts, file) {
  const lines = [];
  for (const d of dicts) for (const e of d.entries) lines.push(`${e.key}\t${e.values.join('')}`);
  fs.writeFileSync(file, lines.join('\n') + '\n');
  return lines.length;
}

// For each character, the ordered list of variant candidates: its own mapped
// values first (simplified->traditional comes first), then the keys that map
// to it, then the rest of its connected variant group by code point.
function buildVariantIndex(dicts) {
  const parent = new Map();
  const find = (x) => {
    let r = x;
    while (parent.has(r) && parent.get(r) !== r) r = parent.get(r);
    // path compression
    let y = x;
    while (parent.has(y) && parent.get(y) !== r) { const n = parent.get(y); parent.set(y, r); y = n; }
    return r;
  };
  const union = (a, b) => {
    if (!parent.has(a)) parent.set(a, a);
    if (!parent.has(b)) parent.set(b, b);
    const ra = find(a), rb = find(b);
    if (ra !== rb) parent.set(ra < rb ? rb : ra, ra < rb ? ra : rb);
  };
  const forward = new Map();
  const backward = new Map();
  const push = (m, k, v) => { if (!m.has(k)) m.set(k, []); if (!m.get(k).includes(v)) m.get(k).push(v); };
  // Simplified->traditional first: that is the mapping a Big5 book wants.
  const ordered = [...dicts].sort((a, b) => (b.name === 'STCharacters') - (a.name === 'STCharacters'));
  for (const d of ordered) {
    for (const { key, values } of d.entries) {
      for (const v of values) {
        union(key, v);
        if (v !== key) { push(forward, key, v); push(backward, v, key); }
      }
    }
  }
  const groups = new Map();
  for (const ch of parent.keys()) push(groups, find(ch), ch);
  for (const g of groups.values()) g.sort((x, y) => x.codePointAt(0) - y.codePointAt(0));
  return function candidates(ch) {
    if (!parent.has(ch)) return [];
    const out = [];
    for (const v of forward.get(ch) || []) if (!out.includes(v)) out.push(v);
    for (const v of backward.get(ch) || []) if (!out.includes(v)) out.push(v);
    for (const v of groups.get(find(ch))) if (v !== ch && !out.includes(v)) out.push(v);
    return out;
  };
}

// Punctuation that the legacy code pages lack, with the nearest mark they have.
const PUNCT_FALLBACK = new Map([
  ['・', '‧'], ['･', '‧'], ['·', '‧'], ['•', '‧'],
  ['〖', '【'], ['〗', '】'], ['〘', '〔'], ['〙', '〕'], ['〚', '【'], ['〛', '】'],
  ['—', '－'], ['―', '－'], ['…', '…'], ['⋯', '…'], ['“', '「'], ['”', '」'], ['‘', '『'], ['’', '』'],
]);

// Variant candidates, then compatibility and punctuation stand-ins.
function withFallbacks(candidates) {
  return function all(ch) {
    const out = [];
    const add = (v) => { if (v && v !== ch && [...v].length === 1 && !out.includes(v)) out.push(v); };
    for (const v of candidates(ch)) add(v);
    const nfkc = ch.normalize('NFKC');
    add(nfkc);
    for (const v of candidates(nfkc)) add(v);
    add(PUNCT_FALLBACK.get(ch));
    return out;
  };
}

// ---------------------------------------------------------------------------
// plain Big5: A140-A3BF (symbols), A440-C67E and C940-F9D5 (hanzi)

function big5Ranges() {
  const trail = [];
  for (let t = 0x40; t <= 0x7E; t++) trail.push(t);
  for (let t = 0xA1; t <= 0xFE; t++) trail.push(t);
  const codes = [];
  const addRange = (lo, hi) => {
    for (let lead = lo >> 8; lead <= hi >> 8; lead++) {
      for (const t of trail) {
        const c = (lead << 8) | t;
        if (c >= lo && c <= hi) codes.push(c);
      }
    }
  };
  // Hanzi first so that an ideograph that also sits in the symbol area (十, 卅, 兀)
  // is written with its regular code.
  addRange(0xA440, 0xC67E);
  addRange(0xC940, 0xF9D5);
  addRange(0xA140, 0xA3BF);
  return codes;
}

// Unicode code point -> Big5 code.  Decoded by glibc iconv (the reference the
// round-trip check uses) and by the WHATWG decoder; a code the two read
// differently is not used, so every reader agrees on what a Big5 book says.
function buildBig5Table() {
  const codes = big5Ranges();
  const buf = Buffer.alloc(codes.length * 7);
  codes.forEach((c, i) => {
    buf.write(c.toString(16).toUpperCase().padStart(4, '0'), i * 7, 'latin1');
    buf[i * 7 + 4] = c >> 8;
    buf[i * 7 + 5] = c & 0xFF;
    buf[i * 7 + 6] = 0x0A;
  });
  const r = spawnSync('iconv', ['-c', '-f', 'BIG5', '-t', 'UTF-8'], { input: buf, maxBuffer: 1 << 26 });
  if (r.error) die(`cannot run iconv: ${r.error.message}`);
  const glibc = new Map();
  for (const line of r.stdout.toString('utf8').split('\n')) {
    const m = /^([0-9A-F]{4})(.*)$/u.exec(line);
    if (!m) continue;
    const chars = [...m[2]];
    if (chars.length !== 1) continue;
    glibc.set(parseInt(m[1], 16), chars[0]);
  }
  let whatwg = null;
  try { whatwg = new TextDecoder('big5'); } catch { whatwg = null; }
  const table = new Map();
  let disagree = 0;
  for (const c of codes) {
    const ch = glibc.get(c);
    if (ch === undefined) continue;
    const cp = ch.codePointAt(0);
    if (cp < 0x80 || cp === 0xFFFD || (cp >= 0xE000 && cp <= 0xF8FF)) continue;
    if (whatwg) {
      const w = whatwg.decode(Buffer.from([c >> 8, c & 0xFF]));
      if (w !== ch) { disagree++; continue; }
    }
    if (!table.has(cp)) table.set(cp, c);
  }
  if (table.size < 13000) die(`plain Big5 table looks wrong (${table.size} code points)`);
  return { table, disagree };
}

function makeBig5Encoder(table, candidates) {
  const BOX = table.get(0x25A1); // □
  if (BOX !== 0xA1BC) die('plain Big5 table lacks U+25A1');
  const fallback = new Map();
  const stats = { replaced: 0, boxed: 0, boxedChars: new Map() };
  const resolve = (ch) => {
    if (fallback.has(ch)) return fallback.get(ch);
    let code = null;
    for (const v of candidates(ch)) {
      const c = table.get(v.codePointAt(0));
      if (c !== undefined) { code = c; break; }
    }
    fallback.set(ch, code);
    return code;
  };
  function encode(text) {
    const out = Buffer.allocUnsafe(text.length * 2 + 16);
    let n = 0;
    for (const ch of text) {
      const cp = ch.codePointAt(0);
      if (cp < 0x80) { out[n++] = cp; continue; }
      let c = table.get(cp);
      if (c === undefined) {
        c = resolve(ch);
        if (c === null) {
          c = BOX;
          stats.boxed++;
          stats.boxedChars.set(ch, (stats.boxedChars.get(ch) || 0) + 1);
        } else stats.replaced++;
      }
      out[n++] = c >> 8;
      out[n++] = c & 0xFF;
    }
    return out.subarray(0, n);
  }
  return { encode, stats };
}

// ---------------------------------------------------------------------------
// other encodings

// GB18030 codes for every character the corpus uses, from one iconv run.  A
// character that glibc cannot encode (a few private-use code points that newer
// GB18030 editions moved) or that the WHATWG decoder reads back differently is
// written as a variant, or as □.
function makeGb18030Encoder(chars, candidates) {
  const list = [...chars].filter((ch) => ch.codePointAt(0) >= 0x80);
  const lines = list.map((ch, i) => `${i.toString(16)}:${ch}\n`).join('');
  const r = spawnSync('iconv', ['-c', '-f', 'UTF-8', '-t', 'GB18030'], {
    input: Buffer.from(lines, 'utf8'), maxBuffer: 1 << 28,
  });
  if (r.error) die(`cannot run iconv: ${r.error.message}`);
  let whatwg = null;
  try { whatwg = new TextDecoder('gb18030', { fatal: true }); } catch { whatwg = null; }
  const table = new Map();
  let rejected = 0;
  const buf = r.stdout;
  for (let p = 0; p < buf.length;) {
    let nl = buf.indexOf(0x0A, p);
    if (nl < 0) nl = buf.length;
    const colon = buf.indexOf(0x3A, p);
    if (colon > p && colon < nl) {
      const ch = list[parseInt(buf.toString('latin1', p, colon), 16)];
      const bytes = Buffer.from(buf.subarray(colon + 1, nl));
      let ok = ch !== undefined && bytes.length > 0;
      if (ok && whatwg) {
        try { ok = whatwg.decode(bytes) === ch; } catch { ok = false; }
      }
      if (ok) table.set(ch, bytes);
    }
    p = nl + 1;
  }
  for (const ch of list) if (!table.has(ch)) rejected++;
  const BOX = table.get('□') ?? Buffer.from([0xA1, 0xF5]);
  const stats = { replaced: 0, boxed: 0, rejected };
  const fallback = new Map();
  const resolve = (ch) => {
    if (fallback.has(ch)) return fallback.get(ch);
    let bytes = null;
    for (const v of candidates(ch)) if (table.has(v)) { bytes = table.get(v); break; }
    fallback.set(ch, bytes);
    return bytes;
  };
  function encode(text) {
    const out = Buffer.allocUnsafe(text.length * 4 + 16);
    let n = 0;
    for (const ch of text) {
      const cp = ch.codePointAt(0);
      if (cp < 0x80) { out[n++] = cp; continue; }
      let b = table.get(ch);
      if (b === undefined) {
        b = resolve(ch);
        if (b === null) { b = BOX; stats.boxed++; } else stats.replaced++;
      }
      n += b.copy(out, n);
    }
    return out.subarray(0, n);
  }
  return { encode, stats };
}

function encodeUtf16be(text) {
  const b = Buffer.from(text, 'utf16le');
  b.swap16();
  return b;
}

function encodeBook(text, enc, big5, gb) {
  switch (enc) {
    case 'utf-8': return Buffer.from(text, 'utf8');
    case 'utf-8-bom': return Buffer.concat([Buffer.from([0xEF, 0xBB, 0xBF]), Buffer.from(text, 'utf8')]);
    case 'utf-16le': return Buffer.concat([Buffer.from([0xFF, 0xFE]), Buffer.from(text, 'utf16le')]);
    case 'utf-16be': return Buffer.concat([Buffer.from([0xFE, 0xFF]), encodeUtf16be(text)]);
    case 'gb18030': return gb.encode(text);
    case 'big5': return big5.encode(text);
    default: throw new Error(enc);
  }
}

// ---------------------------------------------------------------------------
// poems

function numericOrder(files, re) {
  return files
    .map((f) => ({ f, m: re.exec(f) }))
    .filter((x) => x.m)
    .sort((a, b) => Number(a.m[1]) - Number(b.m[1]))
    .map((x) => x.f);
}

function readJson(file) {
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

function cleanLine(s) {
  return String(s ?? '')
    .toWellFormed()
    .replace(/[\u0000-\u001F\u007F\u2028\u2029\uFEFF]+/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
}

function toPoem(item, defaults) {
  if (!item || typeof item !== 'object') return null;
  let lines = item.paragraphs ?? item.para ?? item.content;
  if (typeof lines === 'string') lines = [lines];
  if (!Array.isArray(lines)) return null;
  const body = [];
  for (const p of lines) for (const part of String(p ?? '').split(/\r?\n/)) {
    const l = cleanLine(part);
    if (l) body.push(l);
  }
  if (body.length === 0) return null;
  const title = cleanLine(item.title || item.rhythmic || item.chapter) || '无题';
  const author = cleanLine(item.author) || defaults.author || '佚名';
  return { title, author, body };
}

// Series in the order they are numbered: [group folder, series name, files, default author]
function collectSeries(poetryDir) {
  const d = (...p) => path.join(poetryDir, 'dist', ...p);
  const list = (dir) => fs.readdirSync(dir).sort();
  const qts = list(d('quantangshi'));
  const ci = list(d('songci'));
  const hj = list(d('wudaishici', 'huajianji'));
  const layout = [
    ['唐', '唐诗', [
      ...numericOrder(qts, /^poet\.tang\.(\d+)\.json$/).map((f) => d('quantangshi', f)),
      d('quantangshi', '唐诗补录.json'),
    ]],
    ['宋', '宋诗', numericOrder(qts, /^poet\.song\.(\d+)\.json$/).map((f) => d('quantangshi', f))],
    ['宋', '宋词', [
      ...numericOrder(ci, /^ci\.song\.(\d+)\.json$/).map((f) => d('songci', f)),
      d('songci', 'ci.song.2019y.json'),
    ]],
    ['元', '元曲', [d('yuanqu', 'yuanqu.json')]],
    ['先秦汉魏', '诗经', [d('shijing', 'shijing.json')]],
    ['先秦汉魏', '楚辞', [d('chuci', 'chuci.json')]],
    ['先秦汉魏', '曹操诗', [d('caocaoshiji', 'caocao.json')], '曹操'],
    ['五代', '花间集', hj.filter((f) => /-juan\.json$/.test(f)).map((f) => d('wudaishici', 'huajianji', f))],
    ['五代', '南唐词', [d('wudaishici', 'nantang', 'poetrys.json')]],
    ['清', '纳兰词', [d('nalanxingde', '纳兰性德诗集.json')], '纳兰性德'],
    ['选本', '唐诗三百首', [d('quantangshi', '唐诗三百首.json')]],
    ['选本', '宋词三百首', [d('songci', '宋词三百首.json')]],
    ['选本', '水墨唐诗', [d('shuimotangshi', 'shuimotangshi.json')]],
  ];
  const series = [];
  for (const [group, name, files, author] of layout) {
    const poems = [];
    for (const f of files) {
      if (!fs.existsSync(f)) die(`missing data file ${f}`);
      const j = readJson(f);
      for (const item of Array.isArray(j) ? j : [j]) {
        const p = toPoem(item, { author });
        if (p) poems.push(p);
      }
    }
    if (poems.length === 0) die(`no poems read for ${name}`);
    series.push({ group, name, poems });
  }
  return series;
}

// ---------------------------------------------------------------------------
// book layout

function pickEncoding(rng) {
  const r = rng();
  let acc = 0;
  for (const [enc, share] of ENCODING_MIX) {
    acc += share;
    if (r < acc) return enc;
  }
  return ENCODING_MIX[ENCODING_MIX.length - 1][0];
}

function planBooks(series, rng) {
  const books = [];
  for (const s of series) {
    const sbooks = [];
    for (let i = 0; i < s.poems.length;) {
      const size = randInt(rng, MIN_POEMS, MAX_POEMS);
      const rest = s.poems.length - i;
      // Fold a short tail into the last book rather than leaving a stub.
      const take = rest - size < MIN_POEMS / 2 ? rest : size;
      sbooks.push({ series: s, first: i, count: take });
      i += take;
    }
    const width = 4;
    // Leaf folders of 20-60 books each.
    for (let b = 0; b < sbooks.length;) {
      const left = sbooks.length - b;
      let n = Math.min(randInt(rng, MIN_LEAF, MAX_LEAF), left);
      if (left - n < MIN_LEAF) n = left;
      const lo = String(b + 1).padStart(width, '0');
      const hi = String(b + n).padStart(width, '0');
      const leaf = `${s.name}卷${lo}-${hi}`;
      for (let k = b; k < b + n; k++) sbooks[k].leaf = leaf;
      b += n;
    }
    sbooks.forEach((bk, idx) => {
      bk.number = String(idx + 1).padStart(width, '0');
      bk.encoding = pickEncoding(rng);
      bk.crlf = rng() < CRLF_SHARE;
      bk.ext = rng() < UPPER_EXT_SHARE ? '.TXT' : '.txt';
      bk.rel = path.join(s.group, bk.leaf, `${s.name}卷${bk.number}${bk.ext}`);
      books.push(bk);
    });
  }
  return books;
}

function bookText(bk) {
  const s = bk.series;
  const out = [`${s.name} 卷${bk.number}`, ''];
  for (let i = bk.first; i < bk.first + bk.count; i++) {
    const p = s.poems[i];
    out.push(p.title, p.author, ...p.body, '');
  }
  return out.join(bk.crlf ? '\r\n' : '\n');
}

// ---------------------------------------------------------------------------
// files

function rmrf(p) {
  fs.rmSync(p, { recursive: true, force: true });
}

function linkTree(src, dst) {
  fs.mkdirSync(dst, { recursive: true });
  for (const e of fs.readdirSync(src, { withFileTypes: true })) {
    const s = path.join(src, e.name), d = path.join(dst, e.name);
    if (e.isDirectory()) linkTree(s, d);
    else {
      try { fs.linkSync(s, d); } catch { fs.copyFileSync(s, d); }
    }
  }
}

function packageVersion(dir) {
  try { return readJson(path.join(dir, 'package.json')).version; } catch { return null; }
}

// ---------------------------------------------------------------------------

function main() {
  const t0 = Date.now();
  const args = parseArgs(process.argv.slice(2));
  const out = path.resolve(args.out);
  const poetryDir = path.join(args.npmDir, 'node_modules', 'chinese-poetry');
  const openccDir = path.join(args.npmDir, 'node_modules', 'opencc');
  const poetryVersion = packageVersion(poetryDir);
  const openccVersion = packageVersion(openccDir);
  if (poetryVersion !== POETRY_VERSION) die(`chinese-poetry ${POETRY_VERSION} not found in ${args.npmDir}`);
  if (!openccVersion) die(`opencc not found in ${args.npmDir}`);

  const selfHash = crypto.createHash('sha256')
    .update(fs.readFileSync(fileURLToPath(import.meta.url))).digest('hex').slice(0, 16);
  const baseKey = {
    format: FORMAT_VERSION, seed: SEED, script: selfHash,
    chinesePoetry: poetryVersion, opencc: openccVersion,
  };
  const stampFile = path.join(out, '.corpus-stamp.json');
  let stamp = null;
  try { stamp = readJson(stampFile); } catch { stamp = null; }

  fs.mkdirSync(out, { recursive: true });
  const booksDir = path.join(out, 'books');
  let summary;

  const baseOk = stamp && JSON.stringify(stamp.base) === JSON.stringify(baseKey)
    && ['books', 'variants.txt', 'manifest.tsv'].every((f) => fs.existsSync(path.join(out, f)));
  if (baseOk) {
    summary = stamp.summary;
    log(`books up to date in ${booksDir}`);
  } else {
    // Whatever is there is from another build or an interrupted one.
    try { fs.unlinkSync(stampFile); } catch { /* none */ }
    rmrf(booksDir);
    for (const e of fs.readdirSync(out)) if (/^books-x\d+(\.partial)?$|^\.books\.partial$/.test(e)) rmrf(path.join(out, e));

    const dicts = loadDicts(openccDir);
    const variantLines = writeVariants(dicts, path.join(out, 'variants.txt'));
    const candidates = withFallbacks(buildVariantIndex(dicts));
    const { table, disagree } = buildBig5Table();
    const big5 = makeBig5Encoder(table, candidates);
    log(`variants.txt: ${variantLines} lines; plain Big5 table: ${table.size} code points (${disagree} ambiguous codes unused)`);

    const series = collectSeries(poetryDir);
    const rng = mulberry32(SEED);
    const books = planBooks(series, rng);
    log(`${series.reduce((a, s) => a + s.poems.length, 0)} poems -> ${books.length} books`);

    const used = new Set();
    for (const s of series) for (const p of s.poems) for (const l of [p.title, p.author, ...p.body]) for (const ch of l) used.add(ch);
    for (const s of series) for (const ch of s.name) used.add(ch);
    for (const ch of '卷无题佚名□') used.add(ch);
    const gb = makeGb18030Encoder(used, candidates);
    log(`GB18030: ${used.size} distinct characters, ${gb.stats.rejected} not encodable as is`);

    const partial = path.join(out, '.books.partial');
    const encodings = Object.fromEntries(ENCODING_MIX.map(([e]) => [e, 0]));
    let bytes = 0, crlf = 0, upper = 0, poems = 0;
    const leaves = new Set();
    const manifest = ['# path\tencoding\tline_end\tpoems\tbytes'];
    for (const bk of books) {
      const data = encodeBook(bookText(bk), bk.encoding, big5, gb);
      const file = path.join(partial, bk.rel);
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.writeFileSync(file, data);
      bytes += data.length;
      encodings[bk.encoding]++;
      if (bk.crlf) crlf++;
      if (bk.ext === '.TXT') upper++;
      poems += bk.count;
      leaves.add(path.dirname(bk.rel));
      manifest.push([bk.rel.split(path.sep).join('/'), bk.encoding, bk.crlf ? 'crlf' : 'lf', bk.count, data.length].join('\t'));
    }
    fs.writeFileSync(path.join(out, 'manifest.tsv'), manifest.join('\n') + '\n');
    fs.renameSync(partial, booksDir);
    const top = [...big5.stats.boxedChars].sort((a, b) => b[1] - a[1]).slice(0, 30);
    log(`Big5: ${big5.stats.boxedChars.size} characters written as □, most often: ${top.map(([c, n]) => `${c}${n}`).join(' ')}`);
    const sizes = books.map((b) => b.count);
    summary = {
      books: books.length,
      poems,
      bytes,
      mb: Math.round(bytes / 1e5) / 10,
      encodings,
      crlf,
      upper_case_ext: upper,
      leaf_folders: leaves.size,
      poems_per_book: { min: Math.min(...sizes), max: Math.max(...sizes) },
      series: Object.fromEntries(series.map((s) => [s.name, books.filter((b) => b.series === s).length])),
      big5_replaced_chars: big5.stats.replaced,
      big5_box_chars: big5.stats.boxed,
      gb18030_replaced_chars: gb.stats.replaced,
      gb18030_box_chars: gb.stats.boxed,
      variants_lines: variantLines,
      packages: { 'chinese-poetry': poetryVersion, opencc: openccVersion },
    };
    fs.writeFileSync(stampFile, JSON.stringify({ base: baseKey, summary, copies: null }, null, 1) + '\n');
    stamp = readJson(stampFile);
  }

  // Copies: DIR/books-x<K>/copy1..copyK, hard links to books/.
  const copiesDir = args.copies > 1 ? path.join(out, `books-x${args.copies}`) : null;
  const copiesOk = copiesDir ? (stamp.copies === args.copies && fs.existsSync(copiesDir)) : true;
  for (const e of fs.readdirSync(out)) {
    if (/^books-x\d+(\.partial)?$/.test(e) && path.join(out, e) !== copiesDir) rmrf(path.join(out, e));
  }
  if (copiesDir && !copiesOk) {
    rmrf(copiesDir);
    const tmp = `${copiesDir}.partial`;
    rmrf(tmp);
    for (let i = 1; i <= args.copies; i++) linkTree(booksDir, path.join(tmp, `copy${i}`));
    fs.renameSync(tmp, copiesDir);
  }
  stamp.copies = args.copies > 1 ? args.copies : null;
  fs.writeFileSync(stampFile, JSON.stringify(stamp, null, 1) + '\n');

  const result = {
    out,
    books_dir: booksDir,
    ...summary,
    copies: args.copies,
    copies_dir: copiesDir,
    copies_books: copiesDir ? summary.books * args.copies : 0,
    copies_bytes: copiesDir ? summary.bytes * args.copies : 0,
    up_to_date: Boolean(baseOk && copiesOk),
    seconds: Math.round((Date.now() - t0) / 100) / 10,
  };
  process.stdout.write(JSON.stringify(result, null, 2) + '\n');
}

main();
