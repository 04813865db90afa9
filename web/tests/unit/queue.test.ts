// The launch queue's rules on the real store, with the DOM reduced to what the store
// and the bridge touch and a shell that answers "game" only when told to.
import { beforeEach, describe, expect, it } from 'vitest';

class MemoryStorage {
  items = new Map<string, string>();
  getItem(k: string) { return this.items.get(k) ?? null; }
  setItem(k: string, v: string) { this.items.set(k, String(v)); }
}

type Sent = { id: number; cmd: string; args: any };
let sent: Sent[] = [];

function install_dom(): void {
  const attributes = new Map<string, string>([['data-kelvarion-shell', '']]);
  const doc = new EventTarget() as any;
  doc.documentElement = { hasAttribute: (n: string) => attributes.has(n), getAttribute: (n: string) => attributes.get(n) ?? null, lang: '' };
  (globalThis as any).document = doc;
  Object.defineProperty(globalThis, 'navigator', { value: { platform: 'Linux x86_64', userAgent: '' }, configurable: true });
  doc.addEventListener('kelvarion:invoke', (e: CustomEvent) => sent.push(JSON.parse(e.detail)));
}
install_dom();
const { Store } = await import('../../src/store');
const { Screen } = await import('../../src/i18n');

function reply(cmd: string, answer: { ok?: unknown; err?: string }): void {
  const msg = sent.find((m) => m.cmd === cmd && !(m as any).answered);
  if (!msg) throw new Error('no open ' + cmd);
  (msg as any).answered = true;
  document.dispatchEvent(new CustomEvent('kelvarion:reply', { detail: JSON.stringify({ id: msg.id, ...answer }) }));
}
const settle = () => new Promise((r) => setTimeout(r, 0));
const entry = (id: string, over: Record<string, unknown> = {}) => ({
  id, title: id, description: '', version: '1', kind: 'client', status: 'active', image: '', banner: '', platforms: ['linux'], ...over,
});
const games = () => sent.filter((m) => m.cmd === 'game').map((m) => m.args.id + ':' + m.args.action);

let store: InstanceType<typeof Store>;
beforeEach(() => {
  sent = [];
  store = new Store(new MemoryStorage() as unknown as Storage);
  store.set({ profile: { username: 'ayla' }, lang: 'en' });
});

describe('request_launch', () => {
  it.each([
    ['not playable here', { platforms: ['windows'] }, {}, [], false, ''],
    ['in maintenance', { status: 'maintenance' }, {}, [], false, ''],
    ['signed out', {}, { profile: null }, [], true, ''],
    ['a client running', {}, { running: 'aether' }, [], false, 'busy'],
    ['accepted', {}, {}, ['classic:play'], false, ''],
  ])('%s', async (_, over, state, want, dialog, error) => {
    store.set({ error: 'x', ...state });
    store.requestLaunch(entry('classic', over) as any);
    await settle();
    expect(games()).toEqual(want);
    expect(store.state.signInOpen).toBe(dialog);
    if (error) expect(store.state.error).toBe(error);
    expect(store.state.screen).toBe(want.length ? Screen.Downloads : Screen.Home);
  });

  it('keeps one request per client and sends the next head only after the first ends', async () => {
    store.requestLaunch(entry('classic') as any, 'repair');
    store.requestLaunch(entry('classic') as any, 'play');
    store.requestLaunch(entry('aether') as any, 'play');
    await settle();
    expect(store.state.queue.map((q) => q.id + ':' + q.action)).toEqual(['classic:repair', 'aether:play']);
    expect(games()).toEqual(['classic:repair']);
    reply('game', { err: 'integrity' });
    await settle();
    expect(store.state.error).toBe('integrity');
    expect(games()).toEqual(['classic:repair', 'aether:play']);
    expect(store.state.retry).toBeNull(); // cleared when the next head starts
    reply('game', { ok: null });
    await settle();
    expect(store.state.running).toBe('aether');
    expect(store.state.queue).toEqual([]);
  });

  it('a successful repair sets no running client and the retry item runs again alone', async () => {
    store.requestLaunch(entry('industrial') as any, 'repair');
    await settle();
    reply('game', { err: 'cancel' });
    await settle();
    expect(store.state.retry).toEqual({ id: 'industrial', action: 'repair' });
    store.retryLast();
    await settle();
    expect(games()).toEqual(['industrial:repair', 'industrial:repair']);
    reply('game', { ok: null });
    await settle();
    expect(store.state.running).toBe('');
    expect(store.state.info).toBe('Готово|Hazırdır|Ready');
  });
});
