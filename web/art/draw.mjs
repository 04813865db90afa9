// Draws the page's artwork as SVG files into the folder given as the first argument.
// Everything is generated here from shapes and a seeded random source.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const out = process.argv[2];
mkdirSync(join(out, 'games'), { recursive: true });

function rng(seed) {
  let s = seed >>> 0;
  return () => ((s = (s * 1664525 + 1013904223) >>> 0) / 4294967296);
}

const svg = (w, h, body, defs = '') =>
  `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}" viewBox="0 0 ${w} ${h}"><defs>${defs}</defs>${body}</svg>`;

const sky = (id, stops) =>
  `<linearGradient id="${id}" x1="0" y1="0" x2="0" y2="1">${stops.map(([o, c]) => `<stop offset="${o}" stop-color="${c}"/>`).join('')}</linearGradient>`;

function stars(r, w, h, n, maxR = 1.3) {
  let s = '';
  for (let i = 0; i < n; i++) {
    s += `<circle cx="${(r() * w).toFixed(1)}" cy="${(r() * h).toFixed(1)}" r="${(0.3 + r() * maxR).toFixed(2)}" fill="#fff" opacity="${(0.3 + r() * 0.7).toFixed(2)}"/>`;
  }
  return s;
}

// A blocky ridge: columns of square blocks whose height wanders.
function ridge(r, w, h, base, amp, block, top, side, wander = 0.35) {
  let s = '';
  let y = base;
  for (let x = 0; x < w; x += block) {
    y += (r() - 0.5) * amp * wander;
    y = Math.max(base - amp, Math.min(base + amp * 0.4, y));
    const yy = Math.round(y / block) * block;
    s += `<rect x="${x}" y="${yy}" width="${block + 0.5}" height="${h - yy}" fill="${side}"/>`;
    s += `<rect x="${x}" y="${yy}" width="${block + 0.5}" height="${Math.max(2, block * 0.35)}" fill="${top}"/>`;
  }
  return s;
}

function mountains(r, w, base, peaks, color, opacity = 1) {
  let d = `M0 ${base}`;
  for (let i = 0; i <= peaks; i++) {
    const x = (i / peaks) * w;
    d += ` L${(x - w / peaks / 2).toFixed(0)} ${(base - 20 - r() * 90).toFixed(0)} L${x.toFixed(0)} ${(base - r() * 30).toFixed(0)}`;
  }
  d += ` L${w} ${base + 400} L0 ${base + 400}Z`;
  return `<path d="${d}" fill="${color}" opacity="${opacity}"/>`;
}

function tree(x, y, s) {
  return `<rect x="${x - s * 0.12}" y="${y - s}" width="${s * 0.24}" height="${s}" fill="#4a2f1d"/>` +
    `<rect x="${x - s * 0.5}" y="${y - s * 1.7}" width="${s}" height="${s * 0.9}" fill="#1f7a45"/>` +
    `<rect x="${x - s * 0.32}" y="${y - s * 2.15}" width="${s * 0.64}" height="${s * 0.55}" fill="#2a9655"/>`;
}

function tower(x, y, w, h, body, roof, lit) {
  let s = `<rect x="${x}" y="${y - h}" width="${w}" height="${h}" fill="${body}"/>`;
  s += `<path d="M${x - w * 0.15} ${y - h} L${x + w / 2} ${y - h - w * 1.1} L${x + w * 1.15} ${y - h}Z" fill="${roof}"/>`;
  for (let i = 0; i < 3; i++) s += `<rect x="${x + w * 0.38}" y="${y - h + 8 + i * h * 0.28}" width="${w * 0.24}" height="${w * 0.3}" fill="${lit}"/>`;
  return s;
}

function glow(id, color) {
  return `<radialGradient id="${id}"><stop offset="0" stop-color="${color}" stop-opacity=".85"/><stop offset="1" stop-color="${color}" stop-opacity="0"/></radialGradient>`;
}

function file(name, text) {
  writeFileSync(join(out, name), text);
}

// The logo: a gold crown over a faceted purple shield on an opaque tile.
file('brand.svg', svg(272, 235, `
  <rect width="272" height="235" fill="#0b0d1b"/>
  <rect width="272" height="235" fill="url(#halo)"/>
  <path d="M136 28 L226 62 V124 C226 170 186 198 136 214 C86 198 46 170 46 124 V62Z" fill="url(#shield)" stroke="#ffc75b" stroke-width="7" stroke-linejoin="round"/>
  <path d="M136 28 V214 C86 198 46 170 46 124 V62Z" fill="#000" opacity=".18"/>
  <path d="M84 96 L104 124 L136 82 L168 124 L188 96 L178 158 H94Z" fill="url(#gold)" stroke="#7a4a10" stroke-width="4" stroke-linejoin="round"/>
  <rect x="94" y="164" width="84" height="14" rx="4" fill="url(#gold)" stroke="#7a4a10" stroke-width="3"/>
  <circle cx="136" cy="134" r="9" fill="#31d5ff"/><circle cx="112" cy="144" r="6" fill="#b65cff"/><circle cx="160" cy="144" r="6" fill="#12bd89"/>
`, sky('shield', [[0, '#5a2ea0'], [1, '#1e1042']]) + sky('gold', [[0, '#ffe29a'], [1, '#e8992c']]) + glow('halo', '#6a34c4')));

// The sidebar's landscape: blocky hills under a violet dusk.
{
  const r = rng(7);
  file('sidebar-landscape.svg', svg(228, 97, `
    <rect width="228" height="97" fill="url(#s)"/>${stars(r, 228, 45, 26, 0.8)}
    <circle cx="170" cy="30" r="12" fill="#ffd98a" opacity=".9"/>
    ${mountains(r, 228, 70, 5, '#2b1d58')}
    ${ridge(r, 228, 97, 78, 10, 6, '#3d8f5a', '#24304f')}
    ${ridge(r, 228, 97, 88, 6, 5, '#4fb06c', '#1a1f38')}
  `, sky('s', [[0, '#120a2e'], [0.6, '#4b2378'], [1, '#b65cff']])));
}

function cover(name, w, h, seed, palette, scene) {
  const r = rng(seed);
  file(name + '.svg', svg(w, h, `<rect width="${w}" height="${h}" fill="url(#sky)"/>${stars(r, w, h * 0.5, 30, 0.9)}${scene(r, w, h)}`,
    sky('sky', palette) + glow('sun', '#ffd27a') + glow('mist', '#b9a6ff')));
}

const classicScene = (r, w, h) => {
  let s = `<circle cx="${w * 0.78}" cy="${h * 0.3}" r="${h * 0.5}" fill="url(#sun)"/>` + mountains(r, w, h * 0.6, 6, '#3a5c8a', 0.8);
  s += ridge(r, w, h, h * 0.72, h * 0.12, 8, '#5cc46a', '#6b4a2c');
  for (let i = 0; i < 6; i++) s += tree(20 + i * (w / 6) + r() * 15, h * 0.72, 9 + r() * 5);
  s += `<rect x="${w * 0.42}" y="${h * 0.5}" width="30" height="20" fill="#c9935a"/><path d="M${w * 0.42 - 4} ${h * 0.5} L${w * 0.42 + 15} ${h * 0.36} L${w * 0.42 + 34} ${h * 0.5}Z" fill="#8a3b2e"/>`;
  return s;
};
const industrialScene = (r, w, h) => {
  let s = `<circle cx="${w * 0.25}" cy="${h * 0.35}" r="${h * 0.45}" fill="url(#sun)" opacity=".7"/>` + mountains(r, w, h * 0.62, 5, '#3b3550', 0.9);
  for (let i = 0; i < 4; i++) {
    const x = w * 0.35 + i * 26, top = h * (0.25 + r() * 0.15);
    s += `<rect x="${x}" y="${top}" width="9" height="${h}" fill="#5a5f72"/><rect x="${x}" y="${top}" width="9" height="4" fill="#ff9a4a"/>`;
    s += `<circle cx="${x + 5}" cy="${top - 8}" r="7" fill="#9aa0b8" opacity=".35"/><circle cx="${x + 12}" cy="${top - 18}" r="9" fill="#9aa0b8" opacity=".22"/>`;
  }
  s += `<rect x="${w * 0.3}" y="${h * 0.55}" width="${w * 0.5}" height="${h}" fill="#2e3346"/>`;
  for (let i = 0; i < 10; i++) s += `<rect x="${w * 0.32 + i * w * 0.047}" y="${h * 0.62}" width="5" height="5" fill="${r() > 0.4 ? '#ffd27a' : '#4a5068'}"/>`;
  s += ridge(r, w, h, h * 0.8, h * 0.06, 8, '#7d8a5a', '#3e3a34');
  return s;
};
const aetherScene = (r, w, h) => {
  let s = `<circle cx="${w * 0.5}" cy="${h * 0.2}" r="${h * 0.6}" fill="url(#mist)" opacity=".6"/>`;
  for (let i = 0; i < 3; i++) {
    const x = w * (0.15 + i * 0.3), y = h * (0.45 + r() * 0.2);
    s += `<path d="M${x - 30} ${y} h60 l-14 22 h-32Z" fill="#4d3d7a"/><rect x="${x - 30}" y="${y - 5}" width="60" height="6" fill="#7ad7a0"/>`;
    s += tower(x - 7, y - 5, 14, 22 + r() * 14, '#d9d0f5', '#b65cff', '#ffd27a');
  }
  return s;
};

cover('classic', 248, 90, 11, [[0, '#1b3a6b'], [1, '#6fa8d8']], classicScene);
cover('industrial', 243, 90, 12, [[0, '#2a1a2e'], [1, '#b0603a']], industrialScene);
cover('aether', 244, 90, 13, [[0, '#1a0f3c'], [1, '#7a5ad8']], aetherScene);

// The carousel banner of the aether world: floating isles and towers in a violet sky.
{
  const r = rng(21);
  const w = 760, h = 238;
  let s = `<rect width="${w}" height="${h}" fill="url(#sky)"/>${stars(r, w, h * 0.6, 120)}`;
  s += `<circle cx="170" cy="70" r="150" fill="url(#mist)" opacity=".55"/><circle cx="200" cy="62" r="26" fill="#fff3d6"/>`;
  s += mountains(r, w, 170, 9, '#2a1d5c', 0.85) + mountains(r, w, 190, 7, '#1d1646');
  const isles = [[120, 120, 1.3], [300, 92, 1], [250, 175, 0.7], [90, 190, 0.6]];
  for (const [x, y, k] of isles) {
    s += `<path d="M${x - 70 * k} ${y} h${140 * k} l${-30 * k} ${40 * k} l${-20 * k} ${22 * k} l${-20 * k} ${-16 * k} l${-30 * k} ${-6 * k}Z" fill="#3b2c6e"/>`;
    s += `<rect x="${x - 70 * k}" y="${y - 8 * k}" width="${140 * k}" height="${10 * k}" fill="#58c487"/>`;
    s += tower(x - 10 * k, y - 8 * k, 20 * k, 46 * k, '#e4dcff', '#b65cff', '#ffd27a');
    s += tree(x + 40 * k, y - 8 * k, 12 * k) + tree(x - 45 * k, y - 8 * k, 10 * k);
  }
  s += `<rect x="0" y="200" width="${w}" height="38" fill="url(#fog)"/>`;
  file('hero-brenvale.svg', svg(w, h, s, sky('sky', [[0, '#0e0826'], [0.55, '#3a1f74'], [1, '#8c5ad8']]) + glow('mist', '#c9b4ff') +
    sky('fog', [[0, '#8c5ad800'], [1, '#1b1436']])));
}

// The six browser games of the offline catalog.
const games = [
  ['rune-rally', [[0, '#0e2a44'], [1, '#2f8fb3']]],
  ['sky-forge', [[0, '#2b0f2e'], [1, '#d2654a']]],
  ['ember-keep', [[0, '#1d0b0b'], [1, '#b5402a']]],
  ['tide-towers', [[0, '#081c2c'], [1, '#3ac0c8']]],
  ['glyph-garden', [[0, '#0f2414'], [1, '#7ccf6a']]],
  ['star-miners', [[0, '#07051a'], [1, '#5a3ab8']]],
];
games.forEach(([name, palette], i) => {
  const r = rng(100 + i);
  const w = 1200, h = 600;
  let s = `<rect width="${w}" height="${h}" fill="url(#sky)"/>${stars(r, w, h * 0.55, 90, 1.6)}`;
  s += `<circle cx="${300 + r() * 600}" cy="${150 + r() * 80}" r="260" fill="url(#sun)" opacity=".5"/>`;
  s += mountains(r, w, 380, 8, '#00000055') + mountains(r, w, 430, 6, '#00000077');
  s += ridge(r, w, h, 500, 50, 24, '#ffffff30', '#0b0d1b');
  for (let k = 0; k < 5; k++) s += tower(120 + k * 230 + r() * 40, 500, 30, 60 + r() * 90, '#e9e4ff', palette[1][1], '#ffd27a');
  file(join('games', name + '.svg'), svg(w, h, s, sky('sky', palette) + glow('sun', '#ffe1a0')));
});

// The eight outline icons that the table still serves.
const icon = (d) => `<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round">${d}</svg>`;
const icons = {
  home: '<path d="M3 11 12 3l9 8"/><path d="M5 10v10h14V10"/>',
  cube: '<path d="M12 2 3 7v10l9 5 9-5V7z"/><path d="m3 7 9 5 9-5M12 12v10"/>',
  globe: '<circle cx="12" cy="12" r="10"/><path d="M2 12h20M12 2a15 15 0 0 1 0 20M12 2a15 15 0 0 0 0 20"/>',
  play: '<path d="m7 4 13 8-13 8z"/>',
  cart: '<circle cx="9" cy="20" r="1.4"/><circle cx="18" cy="20" r="1.4"/><path d="M2 3h3l2.6 12.2h12L22 7H6"/>',
  download: '<path d="M12 3v12M7 10l5 5 5-5"/><path d="M4 17v3h16v-3"/>',
  user: '<circle cx="12" cy="8" r="4"/><path d="M4 21a8 8 0 0 1 16 0"/>',
  crown: '<path d="m2 7 5 5 5-8 5 8 5-5-2 12H4z"/>',
};
mkdirSync(join(out, 'icons'), { recursive: true });
for (const [name, d] of Object.entries(icons)) file(join('icons', name + '.svg'), icon(d));
