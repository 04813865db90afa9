// The page's state and every action on it. Components read `store.state` and call the
// actions; each change redraws the tree once.
import { has_shell, invoke, listen } from './bridge';
import { error_text, initial_language, Screen, translate } from './i18n';
import { flag_of, read_flags, with_flag, type Flags } from './flags';
import {
  enqueue, launchable_entries, passing_news, passing_notes, people_of, picture_url, read_profile, server_list, system_of, is_playable,
  type Entry, type LaunchRequest, type NewsItem, type Note, type Person, type Profile, type Progress, type Server,
} from './rules';

export const VERSION = '4.3.1';
export const REFRESH_MS = 45000;

export interface SettingsForm { ram: number; width: number; height: number; fullscreen: boolean; auto: boolean; notify: boolean; java: string }

export interface State {
  lang: string;
  screen: Screen; item: string; search: string; newsFilter: string;
  error: string; info: string;
  catalogReached: boolean; clients: Entry[]; servers: Server[]; news: NewsItem[]; notifications: Note[];
  ping: number | null; profile: Profile | null; signInOpen: boolean; signingIn: boolean;
  people: Person[]; presenceHidden: boolean; carousel: number;
  installed: string[];
  queue: LaunchRequest[]; progress: Progress | null; paused: boolean; running: string; retry: LaunchRequest | null;
  chosen: string; form: SettingsForm; updating: boolean; logText: string;
  flags: Flags;
}

export const DEFAULT_FORM: SettingsForm = { ram: 4, width: 1280, height: 720, fullscreen: true, auto: false, notify: true, java: '' };

function reason(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  try {
    return JSON.stringify(e);
  } catch {
    return String(e);
  }
}

export class Store {
  state: State;
  readonly system = system_of(navigator.platform || navigator.userAgent || '');
  readonly webBase: string;
  private listeners = new Set<() => void>();
  private activeHead: LaunchRequest | null = null;
  private timer: ReturnType<typeof setInterval> | undefined;
  onScreenChange: () => void = () => {};

  constructor(private storage: Storage) {
    const lang = initial_language(storage.getItem('lang'));
    this.state = {
      lang, screen: Screen.Home, item: '', search: '', newsFilter: '', error: '', info: '',
      catalogReached: false, clients: [], servers: [], news: [], notifications: [], ping: null, profile: null,
      signInOpen: false, signingIn: false, people: [], presenceHidden: false, carousel: 0, installed: [],
      queue: [], progress: null, paused: false, running: '', retry: null,
      chosen: 'classic', form: { ...DEFAULT_FORM }, updating: false, logText: '',
      flags: read_flags(storage.getItem('data')),
    };
    // The platform's web base; the shell may name it, else the compiled default.
    this.webBase = document.documentElement.getAttribute('data-kelvarion-web-base') || 'https://203.0.113.40';
    this.storeLanguage();
    this.storeFlags();
  }

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  set(patch: Partial<State>): void {
    this.state = { ...this.state, ...patch };
    for (const fn of this.listeners) fn();
  }

  t = (text: string): string => translate(text, this.state.lang);
  err = (value: string): string => error_text(value, this.state.lang);
  picture = (path: string | undefined): string => picture_url(path, this.webBase);
  playable = (e: Entry): boolean => is_playable(e, this.system.key);
  get user(): string {
    return this.state.profile?.username ?? '';
  }

  // The client the folder row and the wiki act on: the chosen one while the list shows
  // it, else the first one listed; none while the list is empty.
  get chosenClient(): string {
    const { chosen, clients } = this.state;
    return clients.some((c) => c.id === chosen) ? chosen : clients[0]?.id ?? '';
  }

  private storeLanguage(): void {
    this.storage.setItem('lang', this.state.lang);
    document.documentElement.lang = this.state.lang;
  }
  private storeFlags(): void {
    this.storage.setItem('data', JSON.stringify(this.state.flags));
  }

  setLanguage(lang: string): void {
    this.set({ lang });
    this.storeLanguage();
  }

  flag(name: string): string {
    return flag_of(this.state.flags, this.user, name);
  }
  setFlag(name: string, value = '1'): void {
    this.set({ flags: with_flag(this.state.flags, this.user, name, value) });
    this.storeFlags();
  }

  call<T = any>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    return invoke<T>(command, args).catch((e) => Promise.reject(reason(e)));
  }

  showError = (value: unknown): void => this.set({ error: reason(value), info: '' });
  showInfo = (text: string): void => this.set({ info: text });
  clearStatus = (): void => this.set({ error: '', info: '' });

  navigate(screen: Screen, item = ''): void {
    this.set({ screen, item, search: '', newsFilter: '', info: '', error: '' });
    this.onScreenChange();
  }

  back(): void {
    if (this.state.item) this.navigate(this.state.screen);
    else this.navigate(Screen.Home);
  }

  openPage(path: string): void {
    this.call('browse', { path }).catch(this.showError);
  }

  start(): void {
    fetch('/catalog.json')
      .then((r) => r.json())
      .then((list) => {
        if (!this.state.clients.length) this.set({ clients: launchable_entries(list) });
      })
      .catch(() => {});
    this.call<any>('settings')
      .then((s) => this.set({ form: { ...DEFAULT_FORM, ...(s && typeof s === 'object' ? s : {}) } }))
      .catch(() => {});
    this.refresh();
    this.timer = setInterval(() => this.refresh(), REFRESH_MS);
    if (has_shell()) {
      listen('progress', (p) => this.set({ progress: p && typeof p === 'object' ? (p as Progress) : null })).catch(() => {});
      listen('start_failure', () => this.showError('launch')).catch(() => {});
      listen('exited', () => {
        this.set({ running: '' });
        this.refresh();
      }).catch(() => {});
    }
  }

  stop(): void {
    clearInterval(this.timer);
  }

  refresh(): void {
    this.call<any>('api', { route: 'catalog' }).then(
      (reply) => {
        this.set({ catalogReached: true, clients: launchable_entries(reply?.games), news: passing_news(reply?.news) });
        this.call('social', { op: 'heartbeat', name: '' }).catch(() => {});
      },
      () => {
        this.set({ catalogReached: false });
        this.call<any>('api', { route: 'news' }).then((r) => this.set({ news: passing_news(r?.news) }), () => {});
      },
    );
    this.call<any>('api', { route: 'servers' }).then(
      (reply) => this.set({ servers: server_list(reply), ping: typeof reply?.ping === 'number' ? reply.ping : null }),
      () => this.set({ servers: [], ping: null }),
    );
    this.call<any>('installed').then((ids) => this.set({ installed: Array.isArray(ids) ? ids : [] }), () => {});
    this.call<any>('profile').then(
      (profile) => this.set({ profile: read_profile(profile) }),
      (e) => {
        if (e === 'auth') this.set({ profile: null });
      },
    );
    this.call<any>('api', { route: 'notifications' }).then((r) => this.set({ notifications: passing_notes(r?.notifications) }), () => {});
  }

  openSignIn(): void {
    this.set({ error: '', signInOpen: true });
  }
  closeSignIn(): void {
    this.set({ error: '', signInOpen: false });
  }

  // One "login" at a time: a second submit while the first is unanswered is dropped.
  signIn(username: string, password: string, remember: boolean): void {
    if (this.state.signingIn) return;
    this.set({ signingIn: true });
    this.call<Profile>('login', { username, password, remember }).then(
      (profile) => {
        this.set({ profile: read_profile(profile), signInOpen: false, error: '', signingIn: false });
        this.refresh();
      },
      (e) => {
        this.set({ signingIn: false });
        this.showError(e);
      },
    );
  }

  logout(): void {
    if (this.state.running || this.state.queue.length) return this.showError('busy');
    this.call('logout').then(() => {
      this.set({ profile: null, people: [] });
      this.navigate(Screen.Home);
    }, this.showError);
  }

  requestLaunch(entry: Entry, action: 'play' | 'repair' = 'play'): void {
    if (!this.playable(entry)) return;
    if (!this.state.profile) return this.openSignIn();
    if (this.state.running) return this.showError('busy');
    this.set({ queue: enqueue(this.state.queue, { id: entry.id, action }) });
    this.navigate(Screen.Downloads);
    this.startHead();
  }

  // Sends "game" for the head whenever the head is a request not yet carried out;
  // the page never has two "game" commands under way.
  private startHead(): void {
    const head = this.state.queue[0];
    if (!head || head === this.activeHead) return;
    this.activeHead = head;
    this.set({ progress: null, paused: false, retry: null });
    this.call('game', { id: head.id, action: head.action, lang: this.state.lang }).then(
      () => {
        if (head.action === 'play') {
          this.set({ running: head.id });
          this.setFlag('played' + head.id, new Date().toLocaleString());
        }
        this.showInfo('Готово|Hazırdır|Ready');
      },
      (e) => {
        this.set({ retry: head });
        this.showError(e);
      },
    ).finally(() => {
      this.activeHead = null;
      this.set({ queue: this.state.queue.filter((q) => q !== head) });
      this.startHead();
      this.refresh();
    });
  }

  togglePause(): void {
    const paused = this.state.paused;
    this.call('control', { action: paused ? 'resume' : 'pause' }).then(() => this.set({ paused: !paused }), this.showError);
  }

  cancel(req: LaunchRequest): void {
    if (req === this.state.queue[0]) {
      this.call('control', { action: 'cancel' }).catch(this.showError);
    } else {
      this.set({ queue: this.state.queue.filter((q) => q !== req) });
    }
  }

  retryLast(): void {
    const retry = this.state.retry;
    if (!retry) return;
    this.set({ queue: [retry] });
    this.startHead();
  }

  saveSettings(): void {
    this.call('save_settings', { prefs: this.state.form }).then(() => this.showInfo('Сохранено|Yadda saxlanıldı|Saved'), this.showError);
  }

  async checkUpdates(): Promise<void> {
    this.set({ updating: true });
    try {
      if (!has_shell()) throw 'unavailable';
      const updater = await import('./updater');
      const update = await updater.check();
      if (!update) {
        this.showInfo('В канале обновлений нет версии новее 4.3.1|4.3.1-dan yeni buraxılış yoxdur|No published update beyond 4.3.1');
      } else if (window.confirm(update.version)) {
        await updater.download_and_install(update);
        const process = await import('./process');
        await process.relaunch();
      }
    } catch {
      this.showError('unavailable');
    } finally {
      this.set({ updating: false });
    }
  }

  loadLogs(): void {
    this.call<string>('logs').then((text) => this.set({ logText: typeof text === 'string' ? text : '' }), this.showError);
  }

  social(op: string, name = ''): void {
    this.call<any>('social', { op, name }).then(
      (reply) => this.set({ people: people_of(reply?.people), presenceHidden: !!reply?.private }),
      this.showError,
    );
  }

  unreadCount(): number {
    return this.state.notifications.filter((n) => !this.flag('notice' + n.id)).length;
  }
}

export { error_text };
