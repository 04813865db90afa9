// Takes the page's screenshots into docs/screenshots: Home, the client detail,
// Downloads with progress, Settings and the sign-in dialog, at both window sizes.
import { mkdirSync } from 'node:fs';
import { start_server, launch_browser, open_page, platform, PROFILE, emit } from '../tests/browser/support.mjs';

const out = new URL('../../docs/screenshots/', import.meta.url).pathname;
mkdirSync(out, { recursive: true });
const only = process.argv[2];
const env = { server: await start_server(), browser: await launch_browser() };
const signedIn = platform({ profile: { ok: PROFILE } });
const sizes = [[1440, 900], [980, 680]];

async function shot(name, viewport, lang, prepare, answers = signedIn) {
  if (only && !name.startsWith(only)) return;
  const page = await open_page(env, { answers, viewport, storage: { lang } });
  await page.locator('.client-card').first().waitFor();
  await prepare(page);
  await page.evaluate(() => document.fonts.ready);
  await page.waitForTimeout(150);
  await page.screenshot({ path: out + name + '-' + viewport.width + 'x' + viewport.height + '.png' });
  await page.close();
}

for (const [width, height] of sizes) {
  const viewport = { width, height };
  await shot('home', viewport, 'en', async () => {});
  await shot('client-detail', viewport, 'en', async (p) => { await p.locator('.client-card .cover').nth(2).click(); });
  await shot('downloads', viewport, 'en', async (p) => {
    await p.locator('.client-card').nth(1).getByRole('button', { name: 'PLAY' }).click();
    await p.getByRole('button', { name: 'Home', exact: true }).first().click();
    await p.locator('.client-card').nth(2).getByRole('button', { name: 'PLAY' }).click();
    await emit(p, 'progress', { file: 'libraries/org/lwjgl/lwjgl-3.3.3.jar', done: 64487424, total: 153092096, speed: 3145728, left: 28 });
  });
  await shot('settings', viewport, 'en', async (p) => { await p.getByRole('button', { name: 'Settings', exact: true }).first().click(); });
  await shot('sign-in', viewport, 'en', async (p) => {
    await p.getByRole('button', { name: 'Sign in', exact: true }).first().click();
  }, platform());
}
const titles = { az: ['Parametrlər', 'OYNA'], ru: ['Настройки', 'ИГРАТЬ'], en: ['Settings', 'PLAY'] };
for (const lang of Object.keys(titles)) {
  const viewport = { width: 1440, height: 900 };
  await shot('home-' + lang, viewport, lang, async () => {});
  await shot('settings-' + lang, viewport, lang, async (p) => { await p.locator('.bar').getByRole('button', { name: titles[lang][0] }).click(); });
  await shot('downloads-' + lang, viewport, lang, async (p) => {
    await p.locator('.client-card').nth(2).getByRole('button', { name: titles[lang][1] }).click();
    await emit(p, 'progress', { file: 'assets/objects/3f/3fa1c2.png', done: 18874368, total: 41943040, speed: 5767168, left: 4 });
  });
}
await env.browser.close();
await env.server.close();
