// The page's side of the shell bridge. The shell's script lives in an isolated world
// and shares only the DOM with us, so every message is a DOM event on `document`
// whose detail is a JSON string. Without the shell's attribute nothing is sent.

type Reply = { id: number; ok?: unknown; err?: unknown };
type EventMessage = { event: string; payload: unknown };

const pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
const handlers = new Map<string, Set<(payload: unknown) => void>>();
let nextId = 1;
let wired = false;

export function has_shell(): boolean {
  return document.documentElement.hasAttribute('data-kelvarion-shell');
}

function parse(detail: unknown): any {
  if (typeof detail !== 'string') return null;
  try {
    return JSON.parse(detail);
  } catch {
    return null;
  }
}

function wire(): void {
  if (wired) return;
  wired = true;
  document.addEventListener('kelvarion:reply', (e) => {
    const msg = parse((e as CustomEvent).detail) as Reply | null;
    if (!msg || typeof msg.id !== 'number') return;
    const waiter = pending.get(msg.id);
    if (!waiter) return;
    pending.delete(msg.id);
    if ('err' in msg) waiter.reject(msg.err);
    else waiter.resolve(msg.ok ?? null);
  });
  document.addEventListener('kelvarion:event', (e) => {
    const msg = parse((e as CustomEvent).detail) as EventMessage | null;
    if (!msg || typeof msg.event !== 'string') return;
    for (const handler of handlers.get(msg.event) ?? []) handler(msg.payload);
  });
}

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!has_shell()) return Promise.reject('unavailable');
  wire();
  const id = nextId++;
  return new Promise<T>((resolve, reject) => {
    pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
    document.dispatchEvent(new CustomEvent('kelvarion:invoke', { detail: JSON.stringify({ id, cmd, args }) }));
  });
}

export async function listen(event: string, handler: (payload: unknown) => void): Promise<void> {
  if (!has_shell()) return;
  wire();
  let set = handlers.get(event);
  if (!set) handlers.set(event, (set = new Set()));
  set.add(handler);
  await invoke('plugin:event|listen', { event });
}

export const current_window = {
  minimize: () => invoke('plugin:window|minimize', { label: 'main' }),
  toggle_maximize: () => invoke('plugin:window|toggle_maximize', { label: 'main' }),
  close: () => invoke('plugin:window|close', { label: 'main' }),
};
