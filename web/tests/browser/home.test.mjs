import test from 'node:test';
import assert from 'node:assert/strict';
import { setup, open_page, calls, platform, answer, CLIENTS, PROFILE } from './support.mjs';

const env = setup(test);
const button = (page, name) => page.getByRole('button', { name, exact: true });
const waitCalls = (page, cmd, n) => page.waitForFunction(([c, k]) => window.__fake.calls.filter((x) => x.cmd === c).length >= k, [cmd, n]);

test('carousel: aether first, arrows and dots wrap', async () => {
  const page = await open_page(env, { storage: { lang: 'en' } });
  const heading = page.locator('.carousel .hero-title');
  await heading.filter({ hasText: 'Brenvale' }).waitFor();
  assert.equal(await page.locator('.carousel .features').textContent(), ' MMORPG DungeonsGuildsEventsClasses');
  await button(page, '←').click();
  assert.equal(await heading.textContent(), 'Vorthmere Industrial');
  await button(page, '→').click();
  for (let i = 0; i < 5; i++) await button(page, '→').click();
  assert.equal(await heading.textContent(), 'Vorthmere Industrial');
  await button(page, 'Vorthmere Classic').first().click();
  assert.equal(await heading.textContent(), 'Vorthmere Classic');
  assert.equal(await page.locator('.carousel p').textContent(), 'Survival, clans, economy');
  assert.equal(await page.locator('.dot.lit').getAttribute('aria-label'), 'Vorthmere Classic');
  await page.locator('.carousel').getByRole('button', { name: 'About' }).click();
  assert.equal(await page.locator('.detail h2').textContent(), 'Vorthmere Classic 26.3');
});

test('no clients: the carousel, worlds and status panels are empty; the news panel shows "—" without a ping', async () => {
  const none = platform({ 'api:catalog': { ok: { games: [], news: [] } }, 'api:servers': { err: 'offline' } });
  const page = await open_page(env, { answers: none, storage: { lang: 'en' }, path: '/missing' });
  await page.route('**/catalog.json', (r) => r.fulfill({ status: 404, body: '' }));
  await page.reload();
  await page.locator('.coming-soon').waitFor();
  await page.waitForTimeout(100);
  assert.equal(await page.locator('.client-card').count(), 0);
  assert.equal(await page.locator('.carousel .hero-title').count(), 0);
  assert.equal(await page.locator('.status-row').count(), 0);
  assert.equal(await page.locator('.home-right .panel').first().locator('p').textContent(), '—');
});

test('the offline catalog fills only a still empty list', async () => {
  const early = platform({ 'api:catalog': { ok: { games: [CLIENTS[1]], news: [] } } });
  const page = await open_page(env, { answers: early, storage: { lang: 'en' } });
  await page.waitForTimeout(150);
  assert.deepEqual(await page.locator('.client-card .card-title').allTextContents(), ['Vorthmere Industrial']);
  const empty = await open_page(env, { answers: platform({ 'api:catalog': { ok: { games: [], news: [] } } }), storage: { lang: 'en' } });
  await empty.locator('.client-card').nth(2).waitFor();
  const offline = JSON.parse(await empty.evaluate(() => fetch('/catalog.json').then((r) => r.text())));
  assert.equal(offline.length, 9);
  assert.deepEqual(offline.filter((e) => e.kind === 'client').map((e) => [e.id, e.platforms.join()]),
    [['classic', 'windows,linux'], ['industrial', 'windows,linux'], ['aether', 'windows,linux']]);
});

test('news: pictures, the "New" badge, the item view and the filter', async () => {
  const news = [
    { slug: 'a', title: 'Рейд|Reyd|Raid night', date: 'd1', server: 'industrial' },
    { slug: 'b', title: 'Без|Sız|No server', date: 'd2' },
    { slug: 'c', title: 'Classic|Classic|Classic fair', date: 'd3', image: '/static/news/c.png' },
    { slug: 'd', title: 'Aether|Aether|Aether opening', date: 'd4', server: 'aether', body: 'Тело|Mətn|Body text' },
    { slug: 'e', title: 'Fifth', date: 'd5' },
    { slug: 'x', title: 'Dropped', server: 'elsewhere' },
    { slug: 'y', title: 'Dropped', body: 'PELLARIN' },
  ];
  const page = await open_page(env, { answers: platform({ 'api:catalog': { ok: { games: CLIENTS, news } } }), storage: { lang: 'en' } });
  const panel = page.locator('.home-right .panel').first();
  await panel.locator('.news-entry').nth(3).waitFor();
  assert.equal(await panel.locator('.news-entry').count(), 4);
  const pictures = await panel.locator('.news-entry img').evaluateAll((imgs) => imgs.map((i) => i.getAttribute('src')));
  assert.deepEqual(pictures, ['/assets/industrial.webp', '/brand.png', 'https://203.0.113.40/static/news/c.png', '/assets/aether.webp']);
  await panel.locator('.news-entry').nth(3).click();
  assert.equal(await page.locator('.news-item h2').textContent(), 'Aether opening');
  assert.equal(await page.locator('.news-body').textContent(), 'Body text');
  await button(page, 'Read on website').click();
  await waitCalls(page, 'browse', 1);
  assert.equal((await calls(page, 'browse'))[0].args.path, '/news/d');
  await button(page, 'Back').click();
  assert.deepEqual(await page.locator('.news-entry .news-title').allTextContents(), ['Raid night', 'No server', 'Classic fair', 'Aether opening', 'Fifth']);
  assert.equal(await page.locator('.news-entry .badge').count(), 4, 'the opened item lost its badge');
  await page.locator('.news select').selectOption('classic');
  assert.deepEqual(await page.locator('.news-entry .news-title').allTextContents(), ['Classic fair']);
  await page.locator('.news select').selectOption('');
  await page.getByPlaceholder('Search').fill('NIGHT');
  assert.deepEqual(await page.locator('.news-entry .news-title').allTextContents(), ['Raid night']);
  await button(page, 'RU').click();
  assert.deepEqual(await page.locator('.news-entry .news-title').allTextContents(), [], 'the search reads the translated title');
  await page.getByPlaceholder('Поиск').fill('рейд');
  assert.deepEqual(await page.locator('.news-entry .news-title').allTextContents(), ['Рейд']);
});

test('platform texts are shown as text and run nothing', async () => {
  const evil = '<img src=x onerror="window.__ran=1"><script>window.__ran=2</script><b>bold</b>';
  const games = [{ ...CLIENTS[0], title: evil, description: evil }];
  const answers = platform({
    'api:catalog': { ok: { games, news: [{ slug: 'x', title: evil, body: evil, date: evil }] } },
    'api:notifications': { ok: { notifications: [{ id: '<i>1</i>', title: evil, body: evil }] } },
    profile: { ok: { ...PROFILE, username: evil, privilege: evil, skin_url: '/x") ; background: url("https://elsewhere.example/y' } },
    social: { ok: { people: [{ username: evil, state: 'friend', online: true }], private: false } },
  });
  const page = await open_page(env, { answers, storage: { lang: 'en' } });
  await page.locator('.news-entry .news-title').waitFor();
  assert.equal(await page.locator('.news-entry .news-title').textContent(), evil);
  assert.equal(await page.locator('.client-card .card-title').textContent(), evil);
  assert.equal(await page.locator('.user-button').textContent(), evil);
  await page.locator('.news-entry').click();
  assert.equal(await page.locator('.news-body').textContent(), evil);
  await page.locator('.bar').getByRole('button', { name: 'Notifications' }).click();
  assert.equal(await page.locator('.notice').textContent(), '● ' + evil + ' · ' + evil);
  await page.locator('.side-nav').getByRole('button', { name: 'Friends' }).click();
  assert.equal(await page.locator('.person b').textContent(), evil);
  assert.equal(await page.evaluate(() => window.__ran), undefined);
  assert.equal(await page.locator('b', { hasText: /^bold$/ }).count(), 0);
  assert.equal(await page.locator('img[src="x"]').count(), 0);
});

test('platform fields that are missing or of another kind show as the empty text', async () => {
  const answers = platform({
    'api:catalog': { ok: { games: CLIENTS, news: [{ slug: 'odd', title: { en: 'x' }, body: ['b'], date: 20261230, server: 'classic' }] } },
    'api:notifications': { ok: { notifications: [{ id: 1, title: 'Welcome' }, { id: 2, title: { a: 1 }, body: 7 }] } },
    'api:servers': { ok: { servers: [{ id: 'classic', online: true, players: { n: 1 } }], ping: 5 } },
    profile: { ok: { username: { name: 'ayla' }, privilege: ['x'], azn_balance: '12', zennar_tokens: {}, rating: '3', playtime_seconds: 'long' } },
    social: { ok: { people: [{ state: 'friend', online: true }, { username: 'toString', state: 'constructor' }], private: false } },
  });
  const page = await open_page(env, { answers, storage: { lang: 'en' } });
  const odd = /undefined|\[object|null|NaN/;
  const noOddText = async () => assert.doesNotMatch(await page.locator('#root').innerText(), odd);
  await page.locator('.news-entry').waitFor();
  await page.locator('.client-card .server.online').first().waitFor();
  assert.equal(await page.locator('.client-card .server.online').first().textContent(), '● / online');
  assert.deepEqual(await page.locator('.sidebar .account .wallet b').allTextContents(), ['—', '0 ZT']);
  assert.deepEqual(await page.locator('.sidebar .account .metrics b').allTextContents(), ['—', '0 min']);
  assert.equal(await page.locator('.sidebar .account .badge').textContent(), '♛ ');
  await noOddText();
  await page.locator('.news-entry').click();
  assert.equal(await page.locator('.news-item h2').textContent(), '');
  await noOddText();
  await page.locator('.bar').getByRole('button', { name: 'Notifications' }).click();
  assert.deepEqual(await page.locator('.notice').allTextContents(), ['● Welcome · ', '●  · ']);
  await page.locator('.side-nav').getByRole('button', { name: 'Friends' }).click();
  await page.locator('.person').nth(1).waitFor();
  assert.deepEqual(await page.locator('.person > span:first-child').allTextContents(), [' · Friend 🟢', 'toString · constructor']);
  assert.equal(await page.locator('.person').nth(1).getByRole('button').count(), 0);
  await noOddText();
  await page.locator('.person').first().getByRole('button', { name: 'Remove' }).click();
  await page.waitForFunction(() => window.__fake.calls.some((c) => c.args?.op === 'remove'));
  assert.equal((await calls(page, 'social')).find((c) => c.args.op === 'remove').args.name, '');
  assert.deepEqual(page.errors, []);
});

test('friends: the three states, the controls and the buttons of each person', async () => {
  const people = [
    { username: 'nar', state: 'in', online: true }, { username: 'elvin', state: 'blocked', online: false },
    { username: 'leyla', state: 'out', online: false }, { username: 'murad', state: 'friend', online: true },
    { username: 'aysel', state: 'new', online: false },
  ];
  const page = await open_page(env, { answers: platform({ 'api:catalog': { err: 'offline' }, social: { ok: { people, private: false } } }), storage: { lang: 'en' } });
  await page.locator('.side-nav').getByRole('button', { name: 'Friends' }).click();
  await page.getByText('Service unavailable').waitFor();
  await answer(page, 'api:catalog', { ok: { games: CLIENTS, news: [] } });
  await button(page, 'Retry').click();
  await page.locator('.friends-state').getByRole('button', { name: 'Sign in' }).click();
  await page.getByRole('dialog').getByPlaceholder('Vorthmere ID').fill('ayla');
  await page.getByRole('dialog').getByPlaceholder('Password').fill('x');
  await page.getByRole('dialog').getByRole('button', { name: 'Sign in' }).click();
  await page.locator('.person').nth(4).waitFor();
  assert.deepEqual((await calls(page, 'social')).filter((c) => c.args.op === 'list').map((c) => c.args), [{ op: 'list', name: '' }]);
  assert.deepEqual(await page.locator('.person > span:first-child').allTextContents(),
    ['nar · Incoming 🟢', 'elvin · Blocked', 'leyla · Pending', 'murad · Friend 🟢', 'aysel · Player']);
  const buttons = await page.locator('.person').evaluateAll((rows) => rows.map((r) => [...r.querySelectorAll('button')].map((b) => b.textContent).join(',')));
  assert.deepEqual(buttons, ['Accept,Decline,Block', 'Unblock', 'Remove,Block', 'Remove,Block', 'Add,Block']);
  await page.locator('.person').nth(0).getByRole('button', { name: 'Decline' }).click();
  await page.locator('.person').nth(4).getByRole('button', { name: 'Add' }).click();
  await page.getByPlaceholder('Search').fill('ali');
  await button(page, 'Find').click();
  await page.getByLabel('Hide presence').click(); // the box follows the answer, not the click
  await waitCalls(page, 'social', 7);
  const ops = (await calls(page, 'social')).filter((c) => c.args.op !== 'heartbeat').map((c) => c.args);
  assert.deepEqual(ops.slice(1), [{ op: 'reject', name: 'nar' }, { op: 'add', name: 'aysel' }, { op: 'search', name: 'ali' }, { op: 'privacy', name: '1' }]);
  await answer(page, 'social', { ok: { people: [], private: true } });
  await button(page, 'Friends').last().click();
  await page.getByText('Nothing yet').waitFor();
  assert.equal(await page.getByLabel('Hide presence').isChecked(), true);
  await page.getByLabel('Hide presence').click();
  await waitCalls(page, 'social', 9);
  assert.deepEqual((await calls(page, 'social')).at(-1).args, { op: 'privacy', name: '0' });
  await answer(page, 'social', { err: 'auth' });
  await button(page, 'Find').click();
  await page.getByRole('status').filter({ hasText: 'Please sign in ×' }).waitFor();
});

test('store: one card per client and the purchase history', async () => {
  const page = await open_page(env, { storage: { lang: 'en' } });
  await page.locator('.top-nav').getByRole('button', { name: 'Store' }).click();
  await page.locator('.store-card').nth(2).waitFor();
  await page.locator('.store-card').nth(1).getByRole('button').click();
  await button(page, 'AZN · Zennar Tokens · Purchase history').click();
  await waitCalls(page, 'browse', 2);
  assert.deepEqual((await calls(page, 'browse')).map((c) => c.args.path), ['/shop?server=industrial', '/cabinet']);
});
