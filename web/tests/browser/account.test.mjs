import test from 'node:test';
import assert from 'node:assert/strict';
import { setup, open_page, calls, platform, answer, release, PROFILE } from './support.mjs';

const env = setup(test);
const button = (page, name) => page.getByRole('button', { name, exact: true });

test('sign-in sends the typed values, closes the dialog and refreshes', async () => {
  const page = await open_page(env, { storage: { lang: 'en' } });
  await page.locator('.user-button').click();
  const dialog = page.getByRole('dialog');
  await dialog.getByPlaceholder('Vorthmere ID').fill('ayla');
  // the fields are required: nothing is sent without a password
  await dialog.getByRole('button', { name: 'Sign in' }).click();
  assert.equal((await calls(page, 'login')).length, 0);
  await dialog.getByPlaceholder('Password').fill('s3cret pass');
  await dialog.getByLabel('Remember me').check();
  const before = (await calls(page, 'profile')).length;
  await dialog.getByRole('button', { name: 'Sign in' }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.deepEqual((await calls(page, 'login'))[0].args, { username: 'ayla', password: 's3cret pass', remember: true });
  await page.waitForFunction((n) => window.__fake.calls.filter((c) => c.cmd === 'profile').length > n, before);
  assert.equal((await page.locator('.user-button').textContent()).trim(), 'ayla');
  const card = page.locator('.sidebar .account');
  assert.equal(await card.locator('.badge').textContent(), '♛ Player');
  assert.deepEqual(await card.locator('.wallet b').allTextContents(), ['12.5 ₼', '340 ZT']);
  assert.deepEqual(await card.locator('.metrics b').allTextContents(), ['#17', '122 min']);
});

test('a refused sign-in shows its text in the dialog and the status line', async () => {
  const page = await open_page(env, { answers: platform({ login: { err: 'invalid' } }), storage: { lang: 'en' } });
  await button(page, 'Sign in').first().click();
  const dialog = page.getByRole('dialog');
  await dialog.getByPlaceholder('Vorthmere ID').fill('ayla');
  await dialog.getByPlaceholder('Password').fill('wrong');
  await dialog.getByRole('button', { name: 'Sign in' }).click();
  await dialog.getByText('Invalid credentials').waitFor();
  assert.equal(await page.getByRole('status').textContent(), 'Invalid credentials ×');
  assert.deepEqual((await calls(page, 'login'))[0].args, { username: 'ayla', password: 'wrong', remember: false });
  await dialog.getByRole('button', { name: '×' }).click();
  assert.equal(await page.getByRole('status').count(), 0);
  assert.equal(await page.getByRole('dialog').count(), 0);
});

test('the dialog sends one "login" at a time and shows it busy until the answer', async () => {
  const page = await open_page(env, { answers: platform({ login: { hold: true } }), storage: { lang: 'en' } });
  await page.locator('.user-button').click();
  const dialog = page.getByRole('dialog');
  await dialog.getByPlaceholder('Vorthmere ID').fill('ayla');
  const password = dialog.getByPlaceholder('Password');
  await password.fill('pw');
  const submit = dialog.getByRole('button', { name: 'Sign in' });
  await submit.click();
  await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'login'));
  assert.equal(await submit.isDisabled(), true);
  assert.equal(await submit.getAttribute('aria-busy'), 'true');
  await submit.click({ force: true });
  await password.press('Enter');
  await dialog.locator('form').evaluate((form) => form.requestSubmit());
  await page.waitForTimeout(100);
  assert.equal((await calls(page, 'login')).length, 1);
  await release(page, 'login', { err: 'invalid' });
  await dialog.getByText('Invalid credentials').waitFor();
  assert.equal(await submit.isDisabled(), false);
  await password.press('Enter');
  await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'login').length === 2);
  await release(page, 'login', { ok: PROFILE });
  await dialog.waitFor({ state: 'detached' });
});

test('profile answers: "auth" signs out, "offline" keeps the player', async () => {
  const page = await open_page(env, { answers: platform({ profile: { ok: { ...PROFILE, azn_balance: 0, zennar_tokens: 0, rating: 0 } } }), storage: { lang: 'en' } });
  const card = page.locator('.sidebar .account');
  await page.locator('.user-button', { hasText: 'ayla' }).waitFor();
  assert.deepEqual(await card.locator('.wallet b').allTextContents(), ['—', '0 ZT']);
  assert.deepEqual(await card.locator('.metrics b').allTextContents(), ['—', '122 min']);
  await answer(page, 'profile', { err: 'offline' });
  await page.evaluate(() => window.__fake.emit('exited', 'classic'));
  await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'profile').length >= 2);
  await page.waitForTimeout(50);
  assert.equal((await page.locator('.user-button').textContent()).trim(), 'ayla');
  await answer(page, 'profile', { err: 'auth' });
  await page.evaluate(() => window.__fake.emit('exited', 'classic'));
  await page.locator('.user-button', { hasText: 'Sign in' }).waitFor();
  assert.deepEqual(await card.locator('.wallet b').allTextContents(), ['—', '—']);
});

test('logout signs out and goes Home; refused while a launch is queued', async () => {
  const page = await open_page(env, { answers: platform({ profile: { ok: PROFILE } }), storage: { lang: 'en' } });
  await button(page, 'Logout').waitFor();
  await page.locator('.client-card').first().getByRole('button', { name: 'PLAY' }).click();
  await button(page, 'Logout').click();
  assert.equal(await page.getByRole('status').textContent(), 'Game already running ×');
  assert.equal((await calls(page, 'logout')).length, 0);
  await release(page, 'game', { err: 'cancel' });
  await page.getByRole('button', { name: 'Retry' }).waitFor();
  await answer(page, 'profile', { err: 'auth' });
  await button(page, 'Logout').click();
  await page.locator('.user-button', { hasText: 'Sign in' }).waitFor();
  assert.equal(await page.locator('h1').count(), 0); // Home has no heading row
  assert.equal((await calls(page, 'logout')).length, 1);
});

test('the account card opens the dialog while signed out and Profile while signed in', async () => {
  const page = await open_page(env, { storage: { lang: 'en' } });
  await page.locator('.sidebar .account .name').click();
  await page.getByRole('dialog').waitFor();
  await page.getByRole('dialog').getByRole('button', { name: 'Register' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Forgot password?' }).click();
  await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'browse').length === 2);
  assert.deepEqual((await calls(page, 'browse')).map((c) => c.args.path), ['/register', '/recover']);
  await page.getByRole('dialog').getByPlaceholder('Vorthmere ID').fill('ayla');
  await page.getByRole('dialog').getByPlaceholder('Password').fill('x');
  await page.getByRole('dialog').getByRole('button', { name: 'Sign in' }).click();
  await page.locator('.sidebar .account .name', { hasText: 'ayla' }).click();
  assert.equal(await page.locator('h1').textContent(), 'Profile');
  await button(page, 'Account settings').click();
  await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'browse').length === 3);
  assert.equal((await calls(page, 'browse'))[2].args.path, '/cabinet');
});

test('flags set while signed out stay with the empty user name', async () => {
  const page = await open_page(env, { storage: { lang: 'en' } });
  await page.locator('.client-card .cover').first().click();
  await button(page, 'Favorites').click();
  assert.equal(await button(page, 'Favorites').getAttribute('aria-pressed'), 'true');
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('data'))), { ':favclassic': '1' });
  await button(page, 'Sign in').first().click();
  await page.getByRole('dialog').getByPlaceholder('Vorthmere ID').fill('ayla');
  await page.getByRole('dialog').getByPlaceholder('Password').fill('x');
  await page.getByRole('dialog').getByRole('button', { name: 'Sign in' }).click();
  await page.getByRole('dialog').waitFor({ state: 'detached' });
  assert.equal(await button(page, 'Favorites').getAttribute('aria-pressed'), 'false');
});
