import test from 'node:test';
import assert from 'node:assert/strict';
import { setup, open_page, calls, platform, release, emit, answer } from './support.mjs';

const env = setup(test);
const waitCalls = (page, cmd, n) => page.waitForFunction(([c, k]) => window.__fake.calls.filter((x) => x.cmd === c).length >= k, [cmd, n]);

const LANGUAGES = [
  { lang: 'ru', signIn: 'Войти', password: 'Пароль', invalid: 'Неверный логин или пароль', play: 'ИГРАТЬ', launch: 'classic · Запуск',
    downloads: 'Загрузки · 1', pause: 'Пауза', resume: 'Продолжить', cancel: 'Отменить', cancelled: 'Отменено', retry: 'Повторить',
    ready: 'Готово', running: 'В игре', settings: 'Настройки', save: 'Сохранить', saved: 'Сохранено', logs: 'Логи', export: 'Экспорт',
    exported: 'Загрузки ✓', nothing: 'Пока пусто', wiki: 'Вики', search: 'Поиск' },
  { lang: 'az', signIn: 'Daxil ol', password: 'Şifrə', invalid: 'İstifadəçi adı və ya şifrə yanlışdır', play: 'OYNA', launch: 'classic · Başlat',
    downloads: 'Yükləmələr · 1', pause: 'Fasilə', resume: 'Davam et', cancel: 'Ləğv et', cancelled: 'Ləğv edildi', retry: 'Təkrarla',
    ready: 'Hazırdır', running: 'Oyunda', settings: 'Parametrlər', save: 'Yadda saxla', saved: 'Yadda saxlanıldı', logs: 'Jurnallar', export: 'İxrac et',
    exported: 'Yükləmələr ✓', nothing: 'Hələ boşdur', wiki: 'Viki', search: 'Axtarış' },
  { lang: 'en', signIn: 'Sign in', password: 'Password', invalid: 'Invalid credentials', play: 'PLAY', launch: 'classic · Launch',
    downloads: 'Downloads · 1', pause: 'Pause', resume: 'Resume', cancel: 'Cancel', cancelled: 'Cancelled', retry: 'Retry',
    ready: 'Ready', running: 'Running', settings: 'Settings', save: 'Save', saved: 'Saved', logs: 'Logs', export: 'Export',
    exported: 'Downloads ✓', nothing: 'Nothing yet', wiki: 'Wiki', search: 'Search' },
];

for (const L of LANGUAGES) {
  test(`the main flows in "${L.lang}": sign-in, launch queue, settings, logs, wiki`, async () => {
    const page = await open_page(env, { answers: platform({ login: { err: 'invalid' } }), storage: { lang: L.lang } });
    const button = (name) => page.getByRole('button', { name, exact: true });
    const status = (text) => page.getByRole('status').filter({ hasText: new RegExp('^' + text + ' ×$') }).waitFor();

    await page.locator('.user-button').click();
    const dialog = page.getByRole('dialog');
    await dialog.getByPlaceholder('Vorthmere ID').fill('ayla');
    await dialog.getByPlaceholder(L.password).fill('pw');
    await dialog.getByRole('button', { name: L.signIn, exact: true }).click();
    await dialog.getByText(L.invalid).waitFor();
    await status(L.invalid);
    await answer(page, 'login', { ok: { username: 'ayla' } });
    await dialog.getByRole('button', { name: L.signIn, exact: true }).click();
    await dialog.waitFor({ state: 'detached' });

    await page.locator('.client-card').first().getByRole('button', { name: L.play }).click();
    await waitCalls(page, 'game', 1);
    assert.deepEqual((await calls(page, 'game'))[0].args, { id: 'classic', action: 'play', lang: L.lang });
    assert.equal(await page.locator('.download h3').textContent(), L.launch);
    assert.equal(await page.locator('.footer').getByRole('button', { name: L.downloads }).count(), 1);
    await emit(page, 'progress', { file: 'a.jar', done: 1, total: 4, speed: 1048576, left: 3 });
    await page.locator('.progress-line', { hasText: 'a.jar · 1.00 MB/s · 3 s' }).waitFor();
    await button(L.pause).click();
    await button(L.resume).click();
    await button(L.pause).waitFor();
    await button(L.cancel).click();
    await waitCalls(page, 'control', 3);
    assert.deepEqual((await calls(page, 'control')).map((c) => c.args.action), ['pause', 'resume', 'cancel']);
    await release(page, 'game', { err: 'cancel' });
    await status(L.cancelled);
    await page.getByRole('status').click();
    await button(L.retry).click();
    await waitCalls(page, 'game', 2);
    await release(page, 'game', { ok: null });
    await status(L.ready);
    await page.locator('.footer .brand').click();
    await page.locator('.client-card').first().getByRole('button', { name: L.running }).waitFor();

    await page.locator('.bar').getByRole('button', { name: L.settings }).click();
    await button(L.save).click();
    await status(L.saved);
    assert.equal((await calls(page, 'save_settings')).length, 1);

    await page.locator('.side-nav').getByRole('button', { name: L.logs, exact: true }).click();
    await page.getByPlaceholder(L.search).fill('no such line');
    await page.getByText(L.nothing).waitFor();
    await button(L.export).click();
    await status(L.exported);

    await page.locator('.side-nav').getByRole('button', { name: L.wiki, exact: true }).click();
    await page.getByPlaceholder(L.search).fill('ender dragon');
    await page.locator('.wiki').getByRole('button', { name: L.wiki }).click();
    await waitCalls(page, 'browse', 1);
    assert.equal((await calls(page, 'browse'))[0].args.path, '/wiki/' + L.lang + '/classic?q=ender%20dragon');
  });
}
