import test from 'node:test';
import assert from 'node:assert/strict';
import { setup, open_page, calls, platform, release, emit, answer, CLIENTS, PROFILE } from './support.mjs';

const env = setup(test);
const button = (page, name) => page.getByRole('button', { name, exact: true });
const signedIn = (over = {}) => platform({ profile: { ok: PROFILE }, ...over });
const gameCalls = async (page) => (await calls(page, 'game')).map((c) => c.args);
const waitCalls = (page, cmd, n) => page.waitForFunction(([c, k]) => window.__fake.calls.filter((x) => x.cmd === c).length >= k, [cmd, n]);

async function ready(page) {
  await page.locator('.user-button', { hasText: 'ayla' }).waitFor();
}

test('PLAY while signed out opens the sign-in dialog and queues nothing', async () => {
  const page = await open_page(env, { storage: { lang: 'en' } });
  await page.locator('.client-card').first().getByRole('button', { name: 'PLAY' }).click();
  await page.getByRole('dialog').waitFor();
  assert.equal((await calls(page, 'game')).length, 0);
  assert.equal(await page.locator('.footer').getByRole('button', { name: 'Downloads · 0' }).count(), 1);
});

test('the queue: progress, pause and resume, cancel behind and at the head, retry, running', async () => {
  const page = await open_page(env, { answers: signedIn(), storage: { lang: 'en' } });
  await ready(page);
  await page.locator('.client-card').first().getByRole('button', { name: 'PLAY' }).click();
  assert.equal(await page.locator('h1').textContent(), 'Downloads');
  await waitCalls(page, 'game', 1);
  assert.deepEqual(await gameCalls(page), [{ id: 'classic', action: 'play', lang: 'en' }]);
  const head = page.locator('.download').first();
  assert.equal(await head.locator('h3').textContent(), 'classic · Launch');
  assert.equal(await head.locator('.progress-line').textContent(), ' · 0.00 MB/s · 0 s');
  assert.deepEqual(await head.locator('progress').evaluate((p) => [p.value, p.max]), [0, 1]);

  await emit(page, 'progress', { file: 'client.jar', done: 50, total: 200, speed: 3145728, left: 7 });
  await head.locator('.progress-line', { hasText: 'client.jar · 3.00 MB/s · 7 s' }).waitFor();
  assert.deepEqual(await head.locator('progress').evaluate((p) => [p.value, p.max]), [50, 200]);

  await head.getByRole('button', { name: 'Pause' }).click();
  await head.getByRole('button', { name: 'Resume' }).click();
  await head.getByRole('button', { name: 'Pause' }).waitFor();
  assert.deepEqual((await calls(page, 'control')).map((c) => c.args), [{ action: 'pause' }, { action: 'resume' }]);

  // a second request waits behind the head; the sidebar and footer show the queue
  await button(page, 'Home').first().click();
  await page.locator('.client-card').nth(2).getByRole('button', { name: 'PLAY' }).click();
  assert.equal(await page.locator('.download h3').nth(1).textContent(), 'aether · Launch');
  assert.equal(await page.locator('.side-nav').getByRole('button', { name: 'Downloads •' }).count(), 1);
  assert.equal(await page.locator('.footer').getByRole('button', { name: 'Downloads · 2' }).count(), 1);
  await page.locator('.download').nth(1).getByRole('button', { name: 'Cancel' }).click();
  assert.equal(await page.locator('.download').count(), 1);
  assert.equal((await calls(page, 'control')).length, 2, 'cancelling a waiting request sends nothing');

  await head.getByRole('button', { name: 'Cancel' }).click();
  await waitCalls(page, 'control', 3);
  assert.deepEqual((await calls(page, 'control'))[2].args, { action: 'cancel' });
  await release(page, 'game', { err: 'cancel' });
  await page.getByRole('status').filter({ hasText: 'Cancelled ×' }).waitFor();
  assert.equal(await page.locator('.side-nav').getByRole('button', { name: 'Downloads' }).count(), 1);

  await page.getByRole('status').click(); // an error hides later information until dismissed
  await button(page, 'Retry').click();
  await waitCalls(page, 'game', 2);
  assert.deepEqual((await gameCalls(page))[1], { id: 'classic', action: 'play', lang: 'en' });
  assert.equal(await page.locator('.download .progress-line').textContent(), ' · 0.00 MB/s · 0 s', 'a new head clears the progress');
  await release(page, 'game', { ok: null });
  await page.getByRole('status').filter({ hasText: 'Ready ×' }).waitFor();
  assert.equal(await page.getByText('Nothing yet').count(), 1);

  await button(page, 'Home').first().click();
  const classic = page.locator('.client-card').first();
  await classic.getByRole('button', { name: 'Running' }).waitFor();
  const played = JSON.parse(await page.evaluate(() => localStorage.getItem('data')))['ayla:playedclassic'];
  assert.ok(played && played.length > 4, 'the last play is remembered: ' + played);
  // while a client runs nothing else is queued
  await page.locator('.client-card').nth(1).getByRole('button', { name: 'PLAY' }).click();
  assert.equal(await page.getByRole('status').textContent(), 'Game already running ×');
  assert.equal((await calls(page, 'game')).length, 2);

  const refreshes = (await calls(page, 'installed')).length;
  await emit(page, 'exited', 'classic');
  await classic.getByRole('button', { name: 'PLAY' }).waitFor();
  await waitCalls(page, 'installed', refreshes + 1);
  await emit(page, 'start_failure', 'classic');
  await page.getByRole('status').filter({ hasText: 'Game launch failed ×' }).waitFor();
});

test('a request behind a successful play is still sent and kept for retry when refused', async () => {
  const page = await open_page(env, { answers: signedIn(), storage: { lang: 'az' } });
  await ready(page);
  await page.locator('.client-card').nth(0).getByRole('button', { name: 'OYNA' }).click();
  await button(page, 'Ana səhifə').first().click();
  await page.locator('.client-card').nth(1).getByRole('button', { name: 'OYNA' }).click();
  await release(page, 'game', { ok: null });
  await waitCalls(page, 'game', 2);
  assert.deepEqual((await gameCalls(page))[1], { id: 'industrial', action: 'play', lang: 'az' });
  await release(page, 'game', { err: 'busy' });
  await page.getByRole('status').filter({ hasText: 'Oyun artıq açıqdır ×' }).waitFor();
  await button(page, 'Təkrarla').click();
  await waitCalls(page, 'game', 3);
  assert.deepEqual((await gameCalls(page))[2], { id: 'industrial', action: 'play', lang: 'az' });
});

test('client detail: system line, Install or Repair, one request per client, repair sets no running client', async () => {
  const page = await open_page(env, { answers: signedIn(), storage: { lang: 'en' } });
  await ready(page);
  await page.locator('.client-card .cover').nth(2).click();
  await page.getByTestId('runtime').filter({ hasText: 'Linux x64 · Java 21 · 6 GB RAM' }).waitFor();
  await button(page, 'Install').click();
  assert.equal(await page.locator('h1').textContent(), 'Downloads');
  assert.equal(await page.locator('.download h3').textContent(), 'aether · Installation');
  await button(page, 'Home').first().click();
  await page.locator('.client-card .cover').nth(0).click();
  assert.equal(await page.getByTestId('runtime').textContent(), 'Linux x64 · Java 25 · 6 GB RAM');
  await button(page, 'Repair').click(); // classic is installed
  await button(page, 'Minecraft').first().click();
  await page.locator('.client-card .card-title').nth(0).click();
  await button(page, 'Repair').click();
  assert.equal(await page.locator('h1').textContent(), 'Downloads', 'a queued client still opens Downloads');
  assert.deepEqual(await page.locator('.download h3').allTextContents(), ['aether · Installation', 'classic · Installation']);
  await release(page, 'game', { ok: null });
  await waitCalls(page, 'game', 2);
  assert.deepEqual(await gameCalls(page), [{ id: 'aether', action: 'repair', lang: 'en' }, { id: 'classic', action: 'repair', lang: 'en' }]);
  await release(page, 'game', { ok: null });
  await button(page, 'Home').first().click();
  assert.equal(await page.getByRole('button', { name: 'Running' }).count(), 0);
  // the Settings button of the detail chooses the client for the folder row
  await page.locator('.client-card .cover').nth(1).click();
  await page.locator('.detail').getByRole('button', { name: 'Settings' }).click();
  assert.equal(await page.locator('.folder-row select').inputValue(), 'industrial');
});

test('entries that cannot be played show their reason and no play button', async () => {
  const games = [
    { ...CLIENTS[0], status: 'maintenance' },
    { ...CLIENTS[1], status: 'development' },
    { ...CLIENTS[2], platforms: ['windows'] },
  ];
  const page = await open_page(env, { answers: signedIn({ 'api:catalog': { ok: { games, news: [] } } }), storage: { lang: 'en' } });
  await page.locator('.client-card .not-playable').nth(2).waitFor();
  assert.deepEqual(await page.locator('.client-card .not-playable').allTextContents(),
    ['Maintenance', 'In development', 'No verified build for this platform']);
  assert.equal(await page.locator('.client-card').getByRole('button', { name: 'PLAY' }).count(), 0);
  await page.locator('.client-card .cover').nth(2).click();
  assert.equal(await page.getByTestId('runtime').count(), 0);
  assert.equal(await page.locator('.detail .not-playable').textContent(), 'No verified build for this platform');
});

test('server status and My games', async () => {
  const servers = { servers: [{ id: 'classic', online: true, players: 3, max: 10 }, { id: 'industrial', online: false, players: 0, max: 10 }], ping: 41 };
  const page = await open_page(env, { answers: signedIn({ 'api:servers': { ok: servers }, installed: { ok: [] } }), storage: { lang: 'en' } });
  await page.getByTestId('servers').filter({ hasText: '1/2' }).waitFor();
  assert.deepEqual(await page.locator('.client-card .server').allTextContents(), ['● 3/10 online', '● Offline', '● —']);
  await button(page, 'My games').first().click();
  assert.equal(await page.getByText('Nothing yet').count(), 1);
  await button(page, 'Home').first().click();
  await page.locator('.client-card .cover').nth(1).click();
  await button(page, 'Favorites').click();
  await button(page, 'My games').first().click();
  assert.deepEqual(await page.locator('.my-games .card-title').allTextContents(), ['Vorthmere Industrial']);
  await answer(page, 'api:servers', { err: 'offline' });
  await emit(page, 'exited', 'x');
  await page.getByTestId('ping').filter({ hasText: '— ms' }).waitFor();
  assert.equal(await page.getByTestId('servers').textContent(), '—');
});
