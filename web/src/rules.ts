// The page's pure rules: which platform records it keeps, how it orders and filters
// them, and the small arithmetic of the carousel, the queue and the progress line.

export const CLIENT_IDS = ['classic', 'industrial', 'aether'] as const;

export interface Entry {
  id: string; title: string; description: string; version: string; kind: string;
  status: string; image: string; banner: string; platforms: string[];
}
export interface NewsItem { slug: string; title: string; body?: string; date?: string; image?: string; server?: string }
export interface Note { id: string | number; title: string; body: string }
export interface Server { id: string; online: boolean; players?: number; max?: number }
export interface Person { username: string; state: string; online: boolean }
export interface Profile {
  username: string; skin_url?: string; privilege?: string; azn_balance?: number;
  zennar_tokens?: number; rating?: number; playtime_seconds?: number;
}
export interface LaunchRequest { id: string; action: 'play' | 'repair' }
export interface Progress { file?: string; done?: number; total?: number; speed?: number; left?: number }

const isText = (v: unknown): v is string => typeof v === 'string';

const record = (raw: unknown): Record<string, unknown> => (raw && typeof raw === 'object' ? raw as Record<string, unknown> : {});
const textOf = (v: unknown): string => (isText(v) ? v : '');
const numberOf = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
const optionalText = (v: unknown): string | undefined => (v === undefined ? undefined : textOf(v));

// Reads a platform record defensively: anything that is not the expected type becomes
// the empty value, so a malformed answer cannot break the drawing.
export function read_entry(raw: unknown): Entry {
  const r = record(raw);
  return {
    id: textOf(r.id), title: textOf(r.title), description: textOf(r.description), version: textOf(r.version),
    kind: textOf(r.kind), status: textOf(r.status), image: textOf(r.image), banner: textOf(r.banner),
    platforms: Array.isArray(r.platforms) ? r.platforms.filter(isText) : [],
  };
}

// The other platform records the page draws, read the same way: a text field of another
// kind is the empty text, so "undefined" or "[object Object]" never reaches the screen.
export function read_news(raw: unknown): NewsItem {
  const r = record(raw);
  return {
    slug: textOf(r.slug), title: textOf(r.title), body: optionalText(r.body), date: optionalText(r.date),
    image: optionalText(r.image), server: optionalText(r.server),
  };
}

export function read_note(raw: unknown): Note {
  const r = record(raw);
  return { id: typeof r.id === 'number' ? r.id : textOf(r.id), title: textOf(r.title), body: textOf(r.body) };
}

export function read_person(raw: unknown): Person {
  const r = record(raw);
  return { username: textOf(r.username), state: textOf(r.state), online: Boolean(r.online) };
}

export function read_profile(raw: unknown): Profile {
  const r = record(raw);
  return {
    username: textOf(r.username), skin_url: optionalText(r.skin_url), privilege: optionalText(r.privilege),
    azn_balance: numberOf(r.azn_balance), zennar_tokens: numberOf(r.zennar_tokens), rating: numberOf(r.rating),
    playtime_seconds: numberOf(r.playtime_seconds),
  };
}

export function is_launchable(e: Entry): boolean {
  return e.kind === 'client' && (CLIENT_IDS as readonly string[]).includes(e.id) && e.status !== 'hidden';
}

export function launchable_entries(list: unknown): Entry[] {
  return Array.isArray(list) ? list.map(read_entry).filter(is_launchable) : [];
}

// The system the web view reports, as the footer names it and as catalog platforms spell it.
export function system_of(platform: string): { name: string; key: string; arch: string } {
  const arch = /arm|aarch64/i.test(platform) ? 'arm64' : 'x64';
  if (platform.includes('Mac')) return { name: 'macOS', key: 'macos', arch };
  if (platform.includes('Win')) return { name: 'Windows', key: 'windows', arch };
  return { name: 'Linux', key: 'linux', arch };
}

export function is_playable(e: Entry, systemKey: string): boolean {
  return e.status === 'active' && e.platforms.includes(systemKey);
}

const EXCLUDED = /pellarin|dusk[ -]?wane|дасквейн/i;

export function passes_exclusion(item: any): boolean {
  if (!item || typeof item !== 'object') return false;
  const server = item.server;
  if (server !== undefined && server !== null && server !== '' && !(CLIENT_IDS as readonly unknown[]).includes(server)) return false;
  return !EXCLUDED.test(JSON.stringify(item));
}

export function passing(list: unknown): any[] {
  return Array.isArray(list) ? list.filter(passes_exclusion) : [];
}

export const passing_news = (list: unknown): NewsItem[] => passing(list).map(read_news);
export const passing_notes = (list: unknown): Note[] => passing(list).map(read_note);
export const people_of = (list: unknown): Person[] => (Array.isArray(list) ? list.map(read_person) : []);

export function picture_url(path: string | undefined, webBase: string): string {
  if (!path) return '';
  return path.startsWith('/static/') ? webBase + path : path;
}

// A picture address inside a CSS url(): quotes, backslashes and line breaks of platform
// text are percent-encoded so the value cannot end early.
export function css_url(address: string): string {
  return 'url("' + address.replace(/["\\\n\r]/g, encodeURIComponent) + '")';
}

export function carousel_order(clients: Entry[]): Entry[] {
  return [...clients.filter((c) => c.id === 'aether'), ...clients.filter((c) => c.id !== 'aether')];
}
export function carousel_left(position: number, n: number): number {
  return n ? (position + n - 1) % n : position;
}
export function carousel_index(position: number, n: number): number {
  return n ? position % n : 0;
}

export function news_shown(news: NewsItem[], filter: string, search: string, title: (t: string) => string): NewsItem[] {
  const needle = search.toLowerCase();
  return news.filter((item) => {
    const byClient = !filter || item.server === filter || String(item.title ?? '').toLowerCase().includes(filter);
    return byClient && title(String(item.title ?? '')).toLowerCase().includes(needle);
  });
}

// Appends unless the client already has a request; the queue never holds an id twice.
export function enqueue(queue: LaunchRequest[], req: LaunchRequest): LaunchRequest[] {
  return queue.some((q) => q.id === req.id) ? queue : [...queue, req];
}

export function speed_text(speed: number | undefined): string {
  return ((Number(speed) || 0) / 1048576).toFixed(2);
}

export function progress_line(p: Progress | null): string {
  return (p?.file ?? '') + ' · ' + speed_text(p?.speed) + ' MB/s · ' + String(p?.left ?? 0) + ' s';
}

function read_server(raw: unknown): Server {
  const r = record(raw);
  return { id: textOf(r.id), online: Boolean(r.online), players: numberOf(r.players), max: numberOf(r.max) };
}

export function server_list(reply: any): Server[] {
  const list: Server[] = Array.isArray(reply?.servers) ? reply.servers.map(read_server) : [];
  if (reply?.aether && typeof reply.aether === 'object') list.push(read_server(reply.aether));
  return list;
}

export function servers_summary(servers: Server[]): { kind: 'none' | 'all' | 'count'; online: number; total: number } {
  const online = servers.filter((s) => s?.online).length;
  if (!servers.length) return { kind: 'none', online, total: 0 };
  return { kind: online === servers.length ? 'all' : 'count', online, total: servers.length };
}

export function log_shown(text: string, search: string): string {
  const needle = search.toLowerCase();
  return text.split('\n').filter((line) => line.toLowerCase().includes(needle)).join('\n');
}

export function wiki_path(lang: string, client: string, search: string): string {
  return '/wiki/' + lang + '/' + client + '?q=' + encodeURIComponent(search);
}

export function java_of(id: string): number {
  return id === 'classic' ? 25 : id === 'industrial' ? 8 : 21;
}
