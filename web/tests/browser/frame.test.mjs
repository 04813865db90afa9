import test from 'node:test';
import assert from 'node:assert/strict';
import { setup, open_page, calls, platform, answer, clear_calls } from './support.mjs';

const env = setup(test);

test('without the shell every command fails with "unavailable" and no window buttons show', async () => {
  const page = await open_page(env, { shell: false });
  await page.getByRole('button', { name: 'Parametrlər', exact: true }).first().click();
  await page.getByRole('button', { name: 'Yadda saxla', exact: true }).click();
  await assert.doesNotReject(page.getByRole('status').filter({ hasText: 'Xidmət hələ əlçatan deyil ×' }).waitFor());
  assert.equal(await page.getByRole('button', { name: '−', exact: true }).count(), 0);
  assert.equal(await page.getByRole('button', { name: '×', exact: true }).count(), 0);
  // the offline catalog fills the client list
  await page.getByRole('button', { name: 'Ana səhifə', exact: true }).first().click();
  await page.locator('.client-card').nth(2).waitFor();
  assert.deepEqual(await page.locator('.client-card .card-title').allTextContents(), ['Vorthmere Classic', 'Vorthmere Industrial', 'Vales of Ithren']);
  assert.equal(await page.getByTestId('servers').textContent(), '—');
  assert.equal(await page.getByTestId('ping').textContent(), '— ms');
  assert.equal(await page.locator('.footer .system').textContent(), 'Linux');
  assert.equal(await page.evaluate(() => localStorage.getItem('lang')), 'az');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'az');
  assert.deepEqual(page.errors, []);
});

test('start issues settings, the refresh and the three listeners', async () => {
  const page = await open_page(env);
  await page.locator('.client-card').nth(2).waitFor();
  await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'plugin:event|listen').length === 3);
  const sent = (await calls(page)).map((c) => c.cmd + ' ' + JSON.stringify(c.args));
  for (const want of [
    'settings {}', 'api {"route":"catalog"}', 'api {"route":"servers"}', 'installed {}', 'profile {}', 'api {"route":"notifications"}',
    'social {"op":"heartbeat","name":""}', 'plugin:event|listen {"event":"progress"}', 'plugin:event|listen {"event":"start_failure"}',
    'plugin:event|listen {"event":"exited"}',
  ]) assert.ok(sent.includes(want), want + ' in ' + sent.join(', '));
  assert.ok(!sent.some((c) => c.startsWith('api {"route":"news"}')), 'news is asked only when the catalog fails');
  assert.equal(await page.getByTestId('servers').textContent(), 'Bütün serverlər aktivdir');
  assert.equal(await page.getByTestId('ping').textContent(), '23 ms');
});

test('window buttons call the window commands of the window "main"', async () => {
  const page = await open_page(env);
  for (const [name, cmd] of [['−', 'minimize'], ['□', 'toggle_maximize'], ['×', 'close']]) {
    await page.getByRole('button', { name, exact: true }).click();
    await page.waitForFunction((c) => window.__fake.calls.some((x) => x.cmd === c), 'plugin:window|' + cmd);
    assert.deepEqual((await calls(page, 'plugin:window|' + cmd))[0].args, { label: 'main' });
  }
  assert.ok(await page.locator('.titlebar[data-drag-region]').count() === 1);
  assert.ok(await page.locator('.titlebar-stretch[data-drag-region]').count() === 1);
  assert.equal(await page.locator('.titlebar-version[data-drag-region]').count(), 0);
});

test('the status line keeps the error word and follows the language', async () => {
  const page = await open_page(env, { answers: platform({ save_settings: { err: 'busy' } }) });
  await page.getByRole('button', { name: 'Parametrlər', exact: true }).first().click();
  await page.getByRole('button', { name: 'Yadda saxla', exact: true }).click();
  const status = page.getByRole('status');
  await status.filter({ hasText: 'Oyun artıq açıqdır ×' }).waitFor();
  await page.getByRole('button', { name: 'EN', exact: true }).click();
  assert.equal(await status.textContent(), 'Game already running ×');
  assert.equal(await page.evaluate(() => [localStorage.getItem('lang'), document.documentElement.lang].join()), 'en,en');
  await page.getByRole('button', { name: 'RU', exact: true }).click();
  assert.equal(await status.textContent(), 'Игра уже открыта ×');
  await status.click();
  assert.equal(await status.count(), 0);
  await answer(page, 'save_settings', { err: 'Command save_settings not found' });
  await page.getByRole('button', { name: 'Сохранить', exact: true }).click();
  await status.filter({ hasText: 'Не удалось выполнить действие ×' }).waitFor();
  // navigating clears it
  await page.locator('.side-nav').getByRole('button', { name: 'Логи', exact: true }).click();
  assert.equal(await status.count(), 0);
});

test('the three languages name the screens and the bar', async () => {
  const page = await open_page(env);
  const titles = {
    RU: ['Главная', 'Minecraft', 'Мои игры', 'Магазин', 'Новости', 'Друзья', 'Профиль', 'Загрузки', 'Настройки', 'Вики', 'Логи'],
    AZ: ['Ana səhifə', 'Minecraft', 'Oyunlarım', 'Mağaza', 'Xəbərlər', 'Dostlar', 'Profil', 'Yükləmələr', 'Parametrlər', 'Viki', 'Jurnallar'],
    EN: ['Home', 'Minecraft', 'My games', 'Store', 'News', 'Friends', 'Profile', 'Downloads', 'Settings', 'Wiki', 'Logs'],
  };
  const bar = { RU: 'Войти', AZ: 'Daxil ol', EN: 'Sign in' };
  for (const code of ['RU', 'EN', 'AZ']) {
    await page.getByRole('button', { name: code, exact: true }).click();
    assert.deepEqual(await page.locator('.side-nav .nav').allTextContents(), titles[code]);
    assert.equal((await page.locator('.user-button').textContent()).trim(), bar[code]);
  }
  await page.getByRole('button', { name: 'Bildirişlər', exact: true }).click();
  assert.equal(await page.locator('h1').textContent(), 'Bildirişlər');
});

test('a stored language outside the three shows Russian and is sent with "game"', async () => {
  const page = await open_page(env, { storage: { lang: 'de' }, answers: platform({ profile: { ok: { username: 'ayla' } } }) });
  assert.equal(await page.locator('.side-nav .nav').first().textContent(), 'Главная');
  assert.equal(await page.evaluate(() => localStorage.getItem('lang')), 'de');
  await page.locator('.user-button', { hasText: 'ayla' }).waitFor();
  await page.locator('.client-card').first().getByRole('button', { name: 'ИГРАТЬ', exact: true }).click();
  await page.waitForFunction(() => window.__fake.calls.some((x) => x.cmd === 'game'));
  assert.deepEqual((await calls(page, 'game'))[0].args, { id: 'classic', action: 'play', lang: 'de' });
});

test('navigation: Back, the top navigation and the footer', async () => {
  const page = await open_page(env);
  await page.getByRole('button', { name: 'EN', exact: true }).click();
  await page.locator('.client-card .cover').nth(1).click();
  assert.equal(await page.locator('.detail h2').textContent(), 'Vorthmere Industrial 1.7.10');
  await page.getByRole('button', { name: 'Back', exact: true }).click();
  assert.equal(await page.locator('h1').textContent(), 'Minecraft');
  assert.equal(await page.locator('.client-grid .client-card').count(), 3);
  await page.getByRole('button', { name: 'Back', exact: true }).click();
  assert.equal(await page.locator('h1').count(), 0);
  await page.locator('.footer').getByRole('button', { name: 'v4.3.1', exact: true }).click();
  assert.equal(await page.locator('h1').textContent(), 'Settings');
  await page.locator('.footer').getByRole('button', { name: 'Downloads · 0', exact: true }).click();
  assert.equal(await page.locator('h1').textContent(), 'Downloads');
  await clear_calls(page);
});

test('the refresh repeats every 45 s on its own timer', async () => {
  const page = await open_page(env, { clock: true, storage: { lang: 'en' } });
  const catalogs = () => page.evaluate(() => window.__fake.calls.filter((c) => c.cmd === 'api' && c.args.route === 'catalog').length);
  await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'api'));
  assert.equal(await catalogs(), 1);
  await page.clock.runFor(44000);
  assert.equal(await catalogs(), 1);
  await page.clock.runFor(1000);
  assert.equal(await catalogs(), 2);
  await page.locator('.user-button').click(); // a sign-in refreshes without moving the timer
  await page.getByRole('dialog').getByPlaceholder('Vorthmere ID').fill('ayla');
  await page.getByRole('dialog').getByPlaceholder('Password').fill('x');
  await page.getByRole('dialog').getByRole('button', { name: 'Sign in', exact: true }).click();
  await page.clock.runFor(100);
  assert.equal(await catalogs(), 3);
  await page.clock.runFor(44900);
  assert.equal(await catalogs(), 4);
});

test('navigating clears the search and the status and scrolls the main area up', async () => {
  const page = await open_page(env, { storage: { lang: 'en' }, viewport: { width: 980, height: 680 } });
  await page.locator('.side-nav').getByRole('button', { name: 'News', exact: true }).click();
  await page.getByPlaceholder('Search').fill('raid');
  await page.locator('.news select').selectOption('aether');
  await page.locator('.side-nav').getByRole('button', { name: 'Logs', exact: true }).click();
  assert.equal(await page.getByPlaceholder('Search').inputValue(), '');
  await page.locator('.side-nav').getByRole('button', { name: 'News', exact: true }).click();
  assert.equal(await page.locator('.news select').inputValue(), '');
  await page.locator('.side-nav').getByRole('button', { name: 'Home', exact: true }).click();
  await page.locator('.client-card').first().waitFor();
  await page.locator('.main').evaluate((m) => m.scrollTo({ top: 400 }));
  assert.ok(await page.locator('.main').evaluate((m) => m.scrollTop) > 0);
  await page.locator('.top-nav').getByRole('button', { name: 'Store', exact: true }).click();
  assert.equal(await page.locator('.main').evaluate((m) => m.scrollTop), 0);
});
