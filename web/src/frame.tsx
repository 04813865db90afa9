// The frame: title bar, bar, sidebar, main area with its status line, footer.
import { useEffect, useRef } from 'preact/hooks';
import { useStore } from './context';
import { Icon, type IconName } from './icons';
import { LANGS, Screen, SCREEN_TITLES } from './i18n';
import { has_shell, current_window } from './bridge';
import { servers_summary } from './rules';
import { VERSION } from './store';
import { AccountCard, SignInDialog, ProfileScreen, SIGN_IN } from './account';
import { HomeScreen, NewsScreen, NotificationsScreen, StoreScreen, FriendsScreen } from './home';
import { ClientDetail, DownloadsScreen, MinecraftScreen, MyGamesScreen } from './clients';
import { LogsScreen, SettingsScreen, WikiScreen } from './tools';

const NAV_ICONS: IconName[] = ['house', 'box', 'gamepad', 'cart', 'newspaper', 'people', 'person', 'download', 'gear', 'book', 'scroll', 'bell'];
const SIDEBAR = [Screen.Home, Screen.Minecraft, Screen.MyGames, Screen.Store, Screen.News, Screen.Friends, Screen.Profile,
  Screen.Downloads, Screen.Settings, Screen.Wiki, Screen.Logs];
const TOP_NAV = [Screen.Home, Screen.Minecraft, Screen.MyGames, Screen.Store];

function Wordmark() {
  return <span class="wordmark">KELV<b>ARION</b></span>;
}

function TitleBar() {
  return (
    <header class="titlebar" data-drag-region>
      <span class="titlebar-icon"><Icon name="gamepad" /></span>
      <span class="titlebar-name" data-drag-region> Kelvarion Launcher </span>
      <small class="titlebar-version">v{VERSION}</small>
      <span class="titlebar-stretch" data-drag-region />
      {has_shell() && (
        <span class="window-buttons">
          <button aria-label="−" onClick={() => current_window.minimize().catch(() => {})}><Icon name="minus" /></button>
          <button aria-label="□" onClick={() => current_window.toggle_maximize().catch(() => {})}><Icon name="square" /></button>
          <button aria-label="×" class="close" onClick={() => current_window.close().catch(() => {})}><Icon name="cross" /></button>
        </span>
      )}
    </header>
  );
}

function Bar() {
  const s = useStore();
  const { profile, lang, form } = s.state;
  const unread = s.unreadCount();
  return (
    <div class="bar">
      <button class="brand" onClick={() => s.navigate(Screen.Home)}>
        <img src="/brand.png" alt="" width="40" height="35" />
        <span><Wordmark /><small>{s.t('Игровой хаб|Oyun mərkəzi|Gaming hub')}</small></span>
      </button>
      <span class="bar-stretch">⚡ {s.t('Brenvale — три мира Minecraft|Brenvale — üç Minecraft dünyası|Brenvale — three Minecraft worlds')}</span>
      <button class="green user-button" onClick={() => (profile ? s.navigate(Screen.Profile) : s.set({ signInOpen: true }))}>
        <Icon name="person" />{profile ? profile.username : s.t(SIGN_IN)}
      </button>
      {profile && <button class="outline" onClick={() => s.logout()}>{s.t('Выход|Çıxış|Logout')}</button>}
      <span class="langs">
        {LANGS.map((code) => (
          <button class={lang === code ? 'outline' : ''} aria-pressed={lang === code} onClick={() => s.setLanguage(code)}>{code.toUpperCase()}</button>
        ))}
      </span>
      <button aria-label={s.t(SCREEN_TITLES[Screen.Settings])} onClick={() => s.navigate(Screen.Settings)}><Icon name="gear" /></button>
      <button aria-label={s.t(SCREEN_TITLES[Screen.Notifications])} class="bell" onClick={() => s.navigate(Screen.Notifications)}>
        <Icon name="bell" />{form.notify && unread !== 0 && <span class="count">{unread}</span>}
      </button>
    </div>
  );
}

function NavEntry({ screen }: { screen: Screen }) {
  const s = useStore();
  const active = s.state.screen === screen;
  return (
    <button class={active ? 'nav active-tab' : 'nav'} aria-current={active ? 'page' : undefined} onClick={() => s.navigate(screen)}>
      <Icon name={NAV_ICONS[screen]} />
      <span>{s.t(SCREEN_TITLES[screen])}{screen === Screen.Downloads && s.state.queue.length > 0 ? ' •' : ''}</span>
    </button>
  );
}

function Sidebar() {
  return (
    <aside class="sidebar">
      <AccountCard />
      <nav class="side-nav">{SIDEBAR.map((screen) => <NavEntry screen={screen} />)}</nav>
    </aside>
  );
}

function StatusLine() {
  const s = useStore();
  const { error, info } = s.state;
  if (!error && !info) return null;
  return (
    <button role={"status" as any} class="status" onClick={s.clearStatus}>
      {error ? s.err(error) : s.t(info)} ×
    </button>
  );
}

function Content() {
  const s = useStore();
  const { screen, item, clients } = s.state;
  const detail = clients.find((c) => c.id === item);
  if (detail) return <ClientDetail entry={detail} />;
  switch (screen) {
    case Screen.Home: return <HomeScreen />;
    case Screen.Minecraft: return <MinecraftScreen />;
    case Screen.MyGames: return <MyGamesScreen />;
    case Screen.Store: return <StoreScreen />;
    case Screen.News: return <NewsScreen />;
    case Screen.Friends: return <FriendsScreen />;
    case Screen.Profile: return <ProfileScreen />;
    case Screen.Downloads: return <DownloadsScreen />;
    case Screen.Settings: return <SettingsScreen />;
    case Screen.Wiki: return <WikiScreen />;
    case Screen.Logs: return <LogsScreen />;
    default: return <NotificationsScreen />;
  }
}

function Main() {
  const s = useStore();
  const ref = useRef<HTMLElement>(null);
  useEffect(() => {
    s.onScreenChange = () => ref.current?.scrollTo({ top: 0 });
  }, []);
  const { screen } = s.state;
  return (
    <main class="main" ref={ref}>
      <nav class="top-nav">{TOP_NAV.map((n) => <NavEntry screen={n} />)}</nav>
      {screen !== Screen.Home && (
        <div class="heading-row">
          <button class="outline" onClick={() => s.back()}><Icon name="arrowLeft" />{s.t('Назад|Geri|Back')}</button>
          <h1>{s.t(SCREEN_TITLES[screen])}</h1>
        </div>
      )}
      <StatusLine />
      <Content />
    </main>
  );
}

function Footer() {
  const s = useStore();
  const { servers, ping, queue } = s.state;
  const sum = servers_summary(servers);
  const serversText = sum.kind === 'none' ? '—' : sum.kind === 'all' ? s.t('Все серверы доступны|Bütün serverlər aktivdir|All servers online') : sum.online + '/' + sum.total;
  return (
    <footer class="footer">
      <button class="brand small" onClick={() => s.navigate(Screen.Home)}><Icon name="crown" /><Wordmark /></button>
      <span class="footer-item" data-testid="servers"><Icon name="check" />{serversText}</span>
      <span class="footer-item" data-testid="ping"><Icon name="wifi" />{(ping ?? '—') + ' ms'}</span>
      <button class="footer-item" onClick={() => s.navigate(Screen.Downloads)}>
        <Icon name="download" />{s.t(SCREEN_TITLES[Screen.Downloads]) + ' · ' + queue.length}
      </button>
      <button class="footer-item" onClick={() => s.navigate(Screen.Settings)}><Icon name="refresh" />v{VERSION}</button>
      <span class="footer-item system">{s.system.name}</span>
    </footer>
  );
}

export function Page() {
  const s = useStore();
  return (
    <>
      <TitleBar />
      <Bar />
      <div class="layout">
        <Sidebar />
        <Main />
      </div>
      <Footer />
      {s.state.signInOpen && <SignInDialog />}
    </>
  );
}
