import test from 'node:test';
import assert from 'node:assert/strict';
import { setup, open_page, calls, platform, CLIENTS, PROFILE } from './support.mjs';

const env = setup(test);
const button = (page, name) => page.getByRole('button', { name, exact: true });
const waitCalls = (page, cmd, n) => page.waitForFunction(([c, k]) => window.__fake.calls.filter((x) => x.cmd === c).length >= k, [cmd, n]);
const status = (page, text) => page.getByRole('status').filter({ hasText: text }).waitFor();

async function settings(page) {
  await page.locator('.bar').getByRole('button', { name: 'Settings' }).click();
}

test('settings: the answer fills the form, edits are sent whole, the native word is shown', async () => {
  const page = await open_page(env, { answers: platform({ save_settings: { err: 'denied' } }), storage: { lang: 'en' } });
  await settings(page);
  await page.waitForFunction(() => document.querySelector('input[name="ram"]')?.value === '6');
  assert.equal(await page.locator('select[name="java"]').inputValue(), '21');
  await page.locator('input[name="width"]').fill('1920');
  await page.getByLabel('Fullscreen').check();
  await page.locator('select[name="java"]').selectOption('25');
  await page.locator('input[name="ram"]').fill('');
  await button(page, 'Save').click();
  await status(page, 'Request denied ×');
  assert.deepEqual((await calls(page, 'save_settings'))[0].args,
    { prefs: { ram: 0, width: 1920, height: 900, fullscreen: true, auto: true, notify: true, java: '25' } });
});

test('settings: with "settings" failing the defaults are sent; success shows "Saved" in each language', async () => {
  const page = await open_page(env, { answers: platform({ settings: { err: 'storage' } }), storage: { lang: 'ru' } });
  await settings(page).catch(() => page.locator('.bar').getByRole('button', { name: 'Настройки' }).click());
  await button(page, 'Сохранить').click();
  await status(page, 'Сохранено ×');
  assert.deepEqual((await calls(page, 'save_settings'))[0].args,
    { prefs: { ram: 4, width: 1280, height: 720, fullscreen: true, auto: false, notify: true, java: '' } });
  await button(page, 'AZ').click();
  assert.equal(await page.getByRole('status').textContent(), 'Yadda saxlanıldı ×');
  await button(page, 'EN').click();
  assert.equal(await page.getByRole('status').textContent(), 'Saved ×');
  assert.equal(await page.locator('.note').textContent(), 'Classic · Java 25　Industrial · Java 8　Aether · Java 21');
});

test('folder row: the chosen client and each folder kind', async () => {
  const page = await open_page(env, { answers: platform({ folder: { err: 'denied' } }), storage: { lang: 'en' } });
  await settings(page);
  await page.locator('.folder-row select').selectOption('aether');
  for (const label of ['Game', 'Clients', 'Resource packs', 'Shaders', 'Logs']) await page.locator('.folder-row').getByRole('button', { name: label }).click();
  await waitCalls(page, 'folder', 5);
  assert.deepEqual((await calls(page, 'folder')).map((c) => c.args), ['game', 'clients', 'resourcepacks', 'shaderpacks', 'logs'].map((kind) => ({ id: 'aether', kind })));
  await status(page, 'Request denied ×');
});

test('folder row and wiki act on the client the list shows, and on none while it is empty', async () => {
  const games = [CLIENTS[1], CLIENTS[2]];
  const page = await open_page(env, { answers: platform({ 'api:catalog': { ok: { games, news: [] } } }), storage: { lang: 'en' } });
  await page.locator('.client-card').nth(1).waitFor();
  await settings(page);
  assert.equal(await page.locator('.folder-row select').inputValue(), 'industrial');
  await page.locator('.folder-row').getByRole('button', { name: 'Game' }).click();
  await waitCalls(page, 'folder', 1);
  assert.deepEqual((await calls(page, 'folder'))[0].args, { id: 'industrial', kind: 'game' });
  await page.locator('.side-nav').getByRole('button', { name: 'Wiki' }).click();
  assert.equal(await page.locator('.wiki select').inputValue(), 'industrial');
  await page.locator('.wiki').getByRole('button', { name: 'Wiki' }).click();
  await waitCalls(page, 'browse', 1);
  assert.equal((await calls(page, 'browse'))[0].args.path, '/wiki/en/industrial?q=');

  const none = await open_page(env, { answers: platform({ 'api:catalog': { ok: { games: [], news: [] } } }), storage: { lang: 'en' } });
  await none.route('**/catalog.json', (r) => r.fulfill({ status: 404, body: '' }));
  await none.reload();
  await none.locator('.coming-soon').waitFor();
  await settings(none);
  const game = none.locator('.folder-row').getByRole('button', { name: 'Game' });
  assert.equal(await game.isDisabled(), true);
  await game.click({ force: true });
  await none.locator('.side-nav').getByRole('button', { name: 'Wiki' }).click();
  await none.getByPlaceholder('Search').press('Enter');
  await none.waitForTimeout(100);
  assert.deepEqual(await calls(none, 'folder'), []);
  assert.deepEqual(await calls(none, 'browse'), []);
});

test('logs: filter, copy only the shown lines, export', async () => {
  const log = '100 start\n200 launch classic\n300 verify aether\n400 LAUNCH aether';
  const page = await open_page(env, { answers: platform({ logs: { ok: log } }), storage: { lang: 'en' } });
  await env.browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: env.server.url });
  await page.locator('.side-nav').getByRole('button', { name: 'Logs' }).click();
  const pre = page.locator('pre.log');
  await pre.filter({ hasText: '100 start' }).waitFor();
  assert.equal(await pre.textContent(), log);
  await page.getByPlaceholder('Search').fill('LAUNCH');
  assert.equal(await pre.textContent(), '200 launch classic\n400 LAUNCH aether');
  await button(page, 'Copy').click();
  await status(page, 'Copied ×');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '200 launch classic\n400 LAUNCH aether');
  await page.getByPlaceholder('Search').fill('nothing like it');
  assert.equal(await page.getByText('Nothing yet').count(), 1);
  await button(page, 'Export').click();
  await status(page, 'Downloads ✓ ×');
  await button(page, 'RU').click();
  assert.equal(await page.getByRole('status').textContent(), 'Загрузки ✓ ×');
  assert.equal((await calls(page, 'export_log')).length, 1);
  // signing in while the screen is shown asks again
  const asked = (await calls(page, 'logs')).length;
  await page.locator('.user-button').click();
  await page.getByRole('dialog').getByPlaceholder('Vorthmere ID').fill('ayla');
  await page.getByRole('dialog').getByPlaceholder('Пароль').fill('x');
  await page.getByRole('dialog').getByRole('button', { name: 'Войти' }).click();
  await waitCalls(page, 'logs', asked + 1);
});

test('wiki: the address carries the language, the client and the encoded search', async () => {
  const page = await open_page(env, { storage: { lang: 'az' } });
  await page.locator('.side-nav').getByRole('button', { name: 'Viki' }).click();
  await page.locator('.wiki select').selectOption('industrial');
  await page.getByPlaceholder('Axtarış').fill('iron golem');
  await page.getByPlaceholder('Axtarış').press('Enter');
  await page.getByPlaceholder('Axtarış').fill('');
  await page.locator('.wiki').getByRole('button', { name: 'Viki' }).click();
  await waitCalls(page, 'browse', 2);
  assert.deepEqual((await calls(page, 'browse')).map((c) => c.args.path), ['/wiki/az/industrial?q=iron%20golem', '/wiki/az/industrial?q=']);
});

const updateAnswers = (over) => platform({
  'plugin:updater|check': { ok: { version: '4.4.0', rid: 7 } },
  'plugin:updater|download_and_install': { ok: null },
  'plugin:process|restart': { ok: null },
  ...over,
});

test('update check: declined, accepted, none published, failing', async () => {
  const page = await open_page(env, { answers: updateAnswers({}), storage: { lang: 'en' } });
  await settings(page);
  const messages = [];
  let accept = false;
  page.on('dialog', (d) => { messages.push(d.message()); accept ? d.accept() : d.dismiss(); });

  await button(page, 'Check updates').click();
  await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'plugin:updater|check'));
  await button(page, 'Check updates').waitFor();
  assert.deepEqual(messages, ['4.4.0']);
  assert.deepEqual((await calls(page, 'plugin:updater|check'))[0].args, { headers: {} });
  assert.equal((await calls(page, 'plugin:updater|download_and_install')).length, 0);
  assert.equal(await page.getByRole('status').count(), 0, 'declining leaves no message');

  accept = true;
  await button(page, 'Check updates').click();
  await waitCalls(page, 'plugin:process|restart', 1);
  assert.deepEqual((await calls(page, 'plugin:updater|download_and_install'))[0].args, { rid: 7 });
  assert.deepEqual((await calls(page)).slice(-2).map((c) => c.cmd), ['plugin:updater|download_and_install', 'plugin:process|restart']);

  await page.evaluate(() => { window.__fake.answers['plugin:updater|check'] = { ok: null }; });
  await button(page, 'Check updates').click();
  await status(page, 'No published update beyond 4.3.1 ×');

  await page.evaluate(() => { window.__fake.answers['plugin:updater|check'] = { ok: { version: '4.4.0' } }; });
  await page.evaluate(() => { window.__fake.answers['plugin:updater|download_and_install'] = { err: 'signature' }; });
  await button(page, 'Check updates').click();
  await status(page, 'Service unavailable ×');
  assert.equal((await calls(page, 'plugin:process|restart')).length, 1);
});

test('update check without the shell fails with "Service unavailable"', async () => {
  const page = await open_page(env, { shell: false, storage: { lang: 'en' } });
  await settings(page);
  await button(page, 'Check updates').click();
  await status(page, 'Service unavailable ×');
});

test('the bell counts unread notifications while "notify" is on', async () => {
  const page = await open_page(env, { answers: platform({ profile: { ok: PROFILE } }), storage: { lang: 'en' } });
  const bell = page.locator('.bar').getByRole('button', { name: 'Notifications' });
  await bell.locator('.count', { hasText: '2' }).waitFor();
  await bell.click();
  await button(page, '● Welcome · Season starts').click();
  await button(page, '✓ Welcome · Season starts').waitFor();
  assert.equal(await bell.locator('.count').textContent(), '1');
  await settings(page);
  await page.locator('.checks').getByLabel('Notifications').uncheck();
  assert.equal(await bell.locator('.count').count(), 0, 'unsaved edits count');
});
