// The characters the page's fonts must draw. Every text of the page is written where it
// is used, so the characters of its sources hold those of every text in all three
// languages; platform texts add the letters below. `node scripts/page-chars.mjs` prints
// them as one line for the font subsetter (scripts/fonts).
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = fileURLToPath(new URL('..', import.meta.url));

export const SOURCES = [
  ...readdirSync(join(web, 'src')).filter((f) => /\.(tsx?|css)$/.test(f)).map((f) => join('src', f)),
  'index.html',
  'public/catalog.json',
].sort();

const range = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => String.fromCodePoint(from + i));

// Latin with the Azerbaijani letters, Cyrillic, and the punctuation and spaces of
// platform texts and of the web view's date and number formats.
export const LETTERS = [
  ...range(0x20, 0x7e), ...range(0xa0, 0x17f), '\u018f', '\u0259', ...range(0x400, 0x4ff),
  ...range(0x2010, 0x2027), ...range(0x2030, 0x203a), '\u202f', '\u20ac', '\u20bc', '\u20bd', '\u2116', '\u2122',
];

// The log view draws the native log, whose lines are ASCII.
export const MONO = range(0x20, 0x7e);

export function source_chars() {
  const chars = new Set();
  for (const file of SOURCES) {
    for (const c of readFileSync(join(web, file), 'utf8')) if (c >= ' ') chars.add(c);
  }
  return chars;
}

export function page_chars() {
  return new Set([...LETTERS, ...source_chars()]);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const which = process.argv[2] === 'mono' ? MONO : [...page_chars()];
  process.stdout.write([...which].sort().join('') + '\n');
}
