// Every character the page draws comes from the page's own fonts: chromium runs with a
// fontconfig whose only font draws nothing but the missing-glyph box (the web view needs
// one system font to load web fonts at all), so a character the page's fonts lack draws
// that box, which the check below finds by drawing each character beside one no font has.
import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setup, open_page, platform, PROFILE } from './support.mjs';
import { MONO, page_chars } from '../../scripts/page-chars.mjs';

const folder = mkdtempSync(join(tmpdir(), 'kelvarion-fonts-'));
const config = join(folder, 'fonts.conf');
const notdef = fileURLToPath(new URL('notdef-font', import.meta.url));
writeFileSync(config, `<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">\n<fontconfig><dir>${notdef}</dir><cachedir>${join(folder, 'cache')}</cachedir></fontconfig>\n`);
const env = setup(test, { env: { FONTCONFIG_FILE: config } });
test.after(() => rmSync(folder, { recursive: true, force: true }));

// Runs in the page: the characters that `font` draws as the missing-glyph box.
async function undrawn([chars, font]) {
  await Promise.all([...document.fonts].map((f) => f.load().catch(() => {})));
  const canvas = document.createElement('canvas');
  canvas.width = 96;
  canvas.height = 64;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  const draw = (c) => {
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.font = font;
    ctx.textBaseline = 'middle';
    ctx.fillText(c, 8, 32);
    return { width: ctx.measureText(c).width, pixels: ctx.getImageData(0, 0, canvas.width, canvas.height).data };
  };
  const box = draw('\uE000');
  if (box.pixels.every((v) => v === 0)) return ['the missing-glyph box draws nothing'];
  const same = (a) => a.width === box.width && a.pixels.every((v, i) => v === box.pixels[i]);
  return chars.filter((c) => same(draw(c)));
}

// The font shorthand of an element as drawn, at the weights the page uses.
const fonts_of = (page, selector) => page.locator(selector).first().evaluate((el) => {
  const style = getComputedStyle(el);
  return [400, 700].map((w) => `${w} 40px ${style.fontFamily}`);
});

async function check(page, chars, selector = 'body') {
  const missing = {};
  for (const font of await fonts_of(page, selector)) {
    const found = await page.evaluate(undrawn, [[...new Set(chars)], font]);
    if (found.length) missing[font] = found.map((c) => c + ' U+' + c.codePointAt(0).toString(16).toUpperCase()).join(', ');
  }
  return missing;
}

const SCREENS = ['Home', 'Minecraft', 'My games', 'Store', 'News', 'Friends', 'Profile', 'Downloads', 'Settings', 'Wiki', 'Logs', 'Notifications'];
const TITLES = {
  ru: ['Главная', 'Minecraft', 'Мои игры', 'Магазин', 'Новости', 'Друзья', 'Профиль', 'Загрузки', 'Настройки', 'Вики', 'Логи', 'Уведомления'],
  az: ['Ana səhifə', 'Minecraft', 'Oyunlarım', 'Mağaza', 'Xəbərlər', 'Dostlar', 'Profil', 'Yükləmələr', 'Parametrlər', 'Viki', 'Jurnallar', 'Bildirişlər'],
  en: SCREENS,
};

test('the machine\'s fonts are kept out: a letter in the generic family draws the missing-glyph box', async () => {
  const page = await open_page(env, { storage: { lang: 'en' } });
  assert.deepEqual(await page.evaluate(undrawn, [['A', 'ж'], '400 40px sans-serif']), ['A', 'ж']);
});

test('the page\'s fonts draw every character of its sources and letters', async () => {
  const page = await open_page(env, { storage: { lang: 'en' } });
  assert.deepEqual(await check(page, [...page_chars()]), {}, 'run web/scripts/fonts to add the characters to the page\'s fonts');
  const logs = await open_page(env, { answers: platform({ logs: { ok: MONO.join('') } }), storage: { lang: 'en' } });
  await logs.locator('.side-nav').getByRole('button', { name: 'Logs', exact: true }).click();
  assert.deepEqual(await check(logs, MONO, '.log'), {});
});

for (const lang of ['ru', 'az', 'en']) {
  test(`every text drawn in "${lang}" on every screen has its characters in the page's fonts`, async () => {
    const people = [{ username: 'rüstəm', state: 'in', online: true }, { username: 'олег', state: 'friend', online: false },
      { username: 'x', state: 'blocked', online: false }, { username: 'y', state: 'new', online: true }];
    const answers = platform({ profile: { ok: PROFILE }, social: { ok: { people, private: false } } });
    const page = await open_page(env, { answers, storage: { lang } });
    await page.locator('.news-entry').first().waitFor();
    const texts = [];
    const collect = async () => texts.push(await page.locator('body').innerText(),
      ...await page.locator('input[placeholder]').evaluateAll((els) => els.map((e) => e.placeholder)));
    for (const title of TITLES[lang]) {
      await page.locator('.side-nav, .bar').getByRole('button', { name: title, exact: true }).first().click();
      await collect();
    }
    await page.locator('.top-nav').getByRole('button', { name: TITLES[lang][1], exact: true }).click();
    await page.locator('.client-card .cover').first().click();
    await collect();
    await page.locator('.detail').getByRole('button').first().click();
    await page.locator('.download').waitFor();
    await collect();
    await page.locator('.side-nav').getByRole('button', { name: TITLES[lang][4], exact: true }).click();
    await page.locator('.news-entry').first().click();
    await collect();

    const signedOut = await open_page(env, { storage: { lang } });
    await signedOut.locator('.user-button').click();
    texts.push(await signedOut.locator('body').innerText(),
      ...await signedOut.locator('input[placeholder]').evaluateAll((els) => els.map((e) => e.placeholder)));

    const chars = [...texts.join('')];
    assert.ok(chars.length > 500);
    assert.deepEqual(await check(page, chars), {}, 'run web/scripts/fonts to add the characters to the page\'s fonts');
  });
}
