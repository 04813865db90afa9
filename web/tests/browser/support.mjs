// Shared pieces of the browser tests: a static server on 127.0.0.1 for the built page
// (web/dist, or the folder named by KV_PAGE_DIST), Debian's chromium through
// playwright-core, and a fake shell injected before load.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, normalize, extname } from 'node:path';
import { execFileSync } from 'node:child_process';
import { chromium } from 'playwright-core';

const dist = process.env.KV_PAGE_DIST || new URL('../../dist/', import.meta.url).pathname;
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json',
  '.png': 'image/png', '.webp': 'image/webp', '.svg': 'image/svg+xml', '.woff2': 'font/woff2', '.txt': 'text/plain' };

export async function start_server() {
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^\/+/, '');
    let file = join(dist, path || 'index.html');
    let body;
    try {
      body = await readFile(file);
    } catch {
      file = join(dist, 'index.html');
      body = await readFile(file);
    }
    res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: 'http://127.0.0.1:' + server.address().port, close: () => new Promise((r) => server.close(r)) };
}

export async function launch_browser({ env } = {}) {
  const executablePath = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
  const profile = mkdtempSync(join(tmpdir(), 'kelvarion-chromium-'));
  const root = process.getuid?.() === 0;
  const context = await chromium.launchPersistentContext(profile, {
    executablePath,
    headless: true,
    chromiumSandbox: !root,
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
    viewport: { width: 1440, height: 900 },
    ...(env ? { env: { ...process.env, ...env } } : {}),
  });
  context.setDefaultTimeout(5000);
  return { context, close: async () => { await context.close(); rmSync(profile, { recursive: true, force: true }); } };
}

// Runs inside the page before its own script. Answers come from a table keyed by the
// command, or by the command and its "route" / "op" argument; {hold: true} keeps the
// invoke open until the test releases it.
function fake_shell(config) {
  const fake = { calls: [], answers: config.answers, held: {}, events: [] };
  window.__fake = fake;
  if (config.storage) for (const [k, v] of Object.entries(config.storage)) localStorage.setItem(k, v);
  const mark = () => document.documentElement.setAttribute('data-kelvarion-shell', '');
  if (document.documentElement) mark();
  else new MutationObserver((_, obs) => { if (document.documentElement) { mark(); obs.disconnect(); } }).observe(document, { childList: true });
  const reply = (id, answer) => setTimeout(() => document.dispatchEvent(
    new CustomEvent('kelvarion:reply', { detail: JSON.stringify({ id, ...answer }) })), 0);
  fake.release = (key, answer) => {
    const ids = fake.held[key] || [];
    fake.held[key] = [];
    for (const id of ids) reply(id, answer);
    return ids.length;
  };
  fake.emit = (event, payload) => document.dispatchEvent(new CustomEvent('kelvarion:event', { detail: JSON.stringify({ event, payload }) }));
  document.addEventListener('kelvarion:invoke', (e) => {
    const msg = JSON.parse(e.detail);
    fake.calls.push({ cmd: msg.cmd, args: msg.args });
    const sub = msg.args && (msg.args.route ?? msg.args.op);
    const key = sub !== undefined ? msg.cmd + ':' + sub : msg.cmd;
    const answer = fake.answers[key] ?? fake.answers[msg.cmd] ?? { err: 'Command ' + msg.cmd + ' not found' };
    // The native side keeps the sign-in: later "profile" calls follow login and logout.
    if (msg.cmd === 'login' && answer.ok) fake.answers.profile = answer;
    if (msg.cmd === 'logout' && 'ok' in answer) fake.answers.profile = { err: 'auth' };
    if (answer.hold) (fake.held[key] = fake.held[key] || []).push(msg.id);
    else reply(msg.id, answer);
  });
}

export const CLIENTS = [
  { id: 'classic', title: 'Vorthmere Classic', description: 'Выживание, кланы, экономика|Sağqalma, klanlar, iqtisadiyyat|Survival, clans, economy',
    version: '26.3', kind: 'client', status: 'active', image: '/assets/classic.webp', banner: '', platforms: ['windows', 'linux'] },
  { id: 'industrial', title: 'Vorthmere Industrial', description: 'Технологии, автоматизация, моды|Texnologiya, avtomatlaşdırma, modlar|Technology, automation, mods',
    version: '1.7.10', kind: 'client', status: 'active', image: '/assets/industrial.webp', banner: '', platforms: ['windows', 'linux'] },
  { id: 'aether', title: 'Vales of Ithren', description: 'MMORPG, классы, боссы, рейды|MMORPG, siniflər, bosslar, reydlər|MMORPG, classes, bosses, raids',
    version: '1.21.11', kind: 'client', status: 'active', image: '/assets/aether.webp', banner: '/assets/hero-brenvale.webp', platforms: ['windows', 'linux'] },
];

export const PROFILE = { username: 'ayla', skin_url: '', privilege: 'Игрок', azn_balance: 12.5, zennar_tokens: 340, rating: 17, playtime_seconds: 7325 };

export const NEWS = [
  { slug: 'raid-night', title: 'Ночь рейдов|Reyd gecəsi|Raid night in Ithren', body: 'Боссы|Bosslar|Bosses wake up at nine.', date: '2026-12-30', server: 'aether' },
  { slug: 'classic-season', title: 'Новый сезон|Yeni mövsüm|New Classic season', date: '2026-12-28', server: 'classic' },
  { slug: 'mods-update', title: 'Моды|Modlar|Industrial mods update', date: '2026-12-27', server: 'industrial' },
];

// A platform that answers everything; the player is signed out until "login".
export function platform(over = {}) {
  return {
    'api:catalog': { ok: { games: CLIENTS, news: NEWS } },
    'api:news': { ok: { news: NEWS } },
    'api:servers': { ok: { servers: [{ id: 'classic', online: true, players: 41, max: 200 }, { id: 'industrial', online: true, players: 12, max: 100 }],
      aether: { id: 'aether', online: true, players: 87, max: 300 }, ping: 23 } },
    'api:notifications': { ok: { notifications: [{ id: 1, title: 'Welcome', body: 'Season starts' }, { id: 2, title: 'Gift', body: '50 ZT' }] } },
    installed: { ok: ['classic'] },
    profile: { err: 'auth' },
    login: { ok: PROFILE },
    logout: { ok: null },
    settings: { ok: { ram: 6, width: 1600, height: 900, fullscreen: false, auto: true, notify: true, java: '21' } },
    save_settings: { ok: null },
    social: { ok: { people: [], private: false } },
    browse: { ok: null },
    folder: { ok: null },
    logs: { ok: '1735600000 start\n1735600100 launch classic\n1735600200 exited classic 0' },
    export_log: { ok: null },
    game: { hold: true },
    control: { ok: null },
    'plugin:event|listen': { ok: 1 },
    'plugin:window|minimize': { ok: null },
    'plugin:window|toggle_maximize': { ok: null },
    'plugin:window|close': { ok: null },
    ...over,
  };
}

export async function open_page(env, { answers = platform(), shell = true, storage, viewport, path = '/', clock = false } = {}) {
  const page = await env.browser.context.newPage();
  if (clock) await page.clock.install();
  if (viewport) await page.setViewportSize(viewport);
  if (shell) await page.addInitScript(fake_shell, { answers, storage });
  else if (storage) await page.addInitScript((s) => { for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v); }, storage);
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.errors = errors;
  await page.goto(env.server.url + path);
  await page.locator('.bar').waitFor();
  return page;
}

export const calls = (page, cmd) =>
  page.evaluate((c) => window.__fake.calls.filter((x) => !c || x.cmd === c), cmd);
export const release = (page, key, answer) => page.evaluate(([k, a]) => window.__fake.release(k, a), [key, answer]);
export const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]);
export const answer = (page, key, value) => page.evaluate(([k, v]) => { window.__fake.answers[k] = v; }, [key, value]);
export const clear_calls = (page) => page.evaluate(() => { window.__fake.calls.length = 0; });

// One server and one browser for a test file; every test gets a fresh page and
// clears the storage it leaves behind.
export function setup(test, browser = {}) {
  const env = {};
  test.before(async () => {
    env.server = await start_server();
    env.browser = await launch_browser(browser);
  });
  test.after(async () => {
    await env.browser?.close();
    await env.server?.close();
  });
  test.afterEach(async () => {
    for (const p of env.browser.context.pages()) {
      await p.evaluate(() => localStorage.clear()).catch(() => {});
      await p.close();
    }
  });
  return env;
}
