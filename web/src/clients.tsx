// Client cards, the client detail, My games and the Downloads screen.
import { useStore } from './context';
import { Icon } from './icons';
import { Screen, SCREEN_TITLES } from './i18n';
import { java_of, progress_line, type Entry } from './rules';
import { FolderRow, NOTHING } from './tools';

export function ServerStatus({ entry }: { entry: Entry }) {
  const s = useStore();
  const server = s.state.servers.find((x) => x?.id === entry.id);
  if (server?.online) return <span class="server online">● {server.players}/{server.max} {s.t('онлайн|onlayn|online')}</span>;
  if (server) return <span class="server offline">● {s.t('Офлайн|Oflayn|Offline')}</span>;
  return <span class="server none">● —</span>;
}

export function PlayButton({ entry, style }: { entry: Entry; style: 'play' | 'hero-play' }) {
  const s = useStore();
  if (!s.playable(entry)) {
    const reason = entry.status === 'development' ? s.t('В разработке|Hazırlanır|In development')
      : entry.status === 'maintenance' ? s.t('Обслуживание|Texniki işlər|Maintenance') : s.err('platform');
    return <em class="not-playable">{reason}</em>;
  }
  return (
    <button class={style} onClick={() => s.requestLaunch(entry, 'play')}>
      <Icon name="play" filled />{s.state.running === entry.id ? s.t('В игре|Oyunda|Running') : s.t('ИГРАТЬ|OYNA|PLAY')}
    </button>
  );
}

export function ClientCard({ entry, played }: { entry: Entry; played?: string }) {
  const s = useStore();
  const open = () => s.navigate(Screen.Minecraft, entry.id);
  return (
    <section class="panel client-card">
      <button class="cover" aria-label={s.t(entry.title)} onClick={open}>
        <img src={s.picture(entry.image)} alt="" />
        <span class="version">v{entry.version}</span>
      </button>
      <button class="card-title" onClick={open}>{s.t(entry.title)}</button>
      <p class="card-description">{s.t(entry.description)}</p>
      <div class="card-row"><ServerStatus entry={entry} /><PlayButton entry={entry} style="play" /></div>
      {played && <small class="played">{played}</small>}
    </section>
  );
}

export function MinecraftScreen() {
  const s = useStore();
  return <div class="client-grid">{s.state.clients.map((c) => <ClientCard entry={c} />)}</div>;
}

export function ClientDetail({ entry }: { entry: Entry }) {
  const s = useStore();
  const installed = s.state.installed.includes(entry.id);
  const fav = !!s.flag('fav' + entry.id);
  return (
    <section class="panel detail">
      <img class="detail-picture" src={s.picture(entry.banner || entry.image)} alt="" />
      <h2>{s.t(entry.title)} {entry.version}</h2>
      <p>{s.t(entry.description)}</p>
      {s.playable(entry) && (
        <>
          <p class="muted" data-testid="runtime">
            {s.system.name + ' ' + s.system.arch + ' · Java ' + java_of(entry.id) + ' · ' + s.state.form.ram + ' GB RAM'}
          </p>
          <div class="detail-buttons">
            <button class="outline" onClick={() => s.requestLaunch(entry, 'repair')}>
              {installed ? <><Icon name="refresh" />{s.t('Восстановить|Bərpa et|Repair')}</> : <><Icon name="download" />{s.t('Установить|Quraşdır|Install')}</>}
            </button>
            <button class={fav ? 'outline fav on' : 'outline fav'} aria-pressed={fav} onClick={() => s.setFlag('fav' + entry.id, fav ? '' : '1')}>
              <Icon name="heart" filled={fav} />{s.t('Избранное|Seçilmişlər|Favorites')}
            </button>
            <button class="outline" onClick={() => { s.set({ chosen: entry.id }); s.navigate(Screen.Settings); }}>
              <Icon name="gear" />{s.t(SCREEN_TITLES[Screen.Settings])}
            </button>
          </div>
        </>
      )}
      <PlayButton entry={entry} style="hero-play" />
    </section>
  );
}

export function MyGamesScreen() {
  const s = useStore();
  const mine = s.state.clients.filter((c) => s.state.installed.includes(c.id) || s.flag('fav' + c.id) || s.flag('played' + c.id));
  return (
    <div class="my-games">
      <FolderRow />
      {mine.length ? (
        <div class="client-grid">{mine.map((c) => <ClientCard entry={c} played={s.flag('played' + c.id)} />)}</div>
      ) : <p class="muted">{s.t(NOTHING)}</p>}
    </div>
  );
}

export function DownloadsScreen() {
  const s = useStore();
  const { queue, progress, paused, retry } = s.state;
  if (!queue.length) {
    return retry
      ? <button class="outline" onClick={() => s.retryLast()}><Icon name="refresh" />{s.t('Повторить|Təkrarla|Retry')}</button>
      : <p class="muted">{s.t(NOTHING)}</p>;
  }
  return (
    <div class="downloads">
      {queue.map((req, i) => {
        const client = s.state.clients.find((c) => c.id === req.id);
        return (
          <section class="panel download" data-client={req.id}>
            {client?.image && <img class="download-cover" src={s.picture(client.image)} alt="" />}
            <div class="download-body">
              <h3>{req.id + ' · ' + (req.action === 'play' ? s.t('Запуск|Başlat|Launch') : s.t('Установка|Quraşdırma|Installation'))}</h3>
              {i === 0 && (
                <>
                  <progress value={progress?.done ?? 0} max={progress?.total || 1} />
                  <p class="progress-line">{progress_line(progress)}</p>
                </>
              )}
              <div class="download-actions">
                {i === 0 && (
                  <button class="outline" onClick={() => s.togglePause()}>
                    {paused ? <><Icon name="play" />{s.t('Продолжить|Davam et|Resume')}</> : <><Icon name="pause" />{s.t('Пауза|Fasilə|Pause')}</>}
                  </button>
                )}
                <button class="outline" onClick={() => s.cancel(req)}><Icon name="trash" />{s.t('Отменить|Ləğv et|Cancel')}</button>
              </div>
            </div>
          </section>
        );
      })}
    </div>
  );
}
