// Home, News, Notifications, Store and Friends.
import { useEffect } from 'preact/hooks';
import { useStore } from './context';
import { Icon } from './icons';
import { Screen, SCREEN_TITLES } from './i18n';
import { css_url, carousel_index, carousel_left, carousel_order, news_shown, type NewsItem } from './rules';
import { ClientCard, PlayButton, ServerStatus } from './clients';
import { NOTHING, SearchField } from './tools';
import { SIGN_IN } from './account';

const ALL = 'Все|Hamısı|All';

function Carousel() {
  const s = useStore();
  const order = carousel_order(s.state.clients);
  const n = order.length;
  if (!n) return <section class="panel carousel empty" />;
  const index = carousel_index(s.state.carousel, n);
  const e = order[index];
  const aether = e.id === 'aether';
  return (
    <section class="panel carousel" style={{ backgroundImage: css_url(s.picture(e.banner || e.image)) }}>
      <button class="arrow left" aria-label="←" onClick={() => s.set({ carousel: carousel_left(s.state.carousel, n) })}><Icon name="chevronLeft" /></button>
      <button class="arrow right" aria-label="→" onClick={() => s.set({ carousel: s.state.carousel + 1 })}><Icon name="chevronRight" /></button>
      <div class="caption">
        <span class="tag">{s.t('ПРОЕКТ MINECRAFT|MINECRAFT LAYİHƏSİ|MINECRAFT PROJECT')}</span>
        {aether ? (
          <>
            <h2 class="hero-title">Brenvale<small>MMORPG</small></h2>
            <p>{s.t('Мир приключений в Азербайджане!|Azərbaycanda macəralar dünyası!|A world of adventure in Azerbaijan!')}</p>
            <div class="features">
              <span><Icon name="swords" /> MMORPG </span>
              <span><Icon name="shield" />{s.t('Подземелья|Zindanlar|Dungeons')}</span>
              <span><Icon name="people" />{s.t('Гильдии|Gildiyalar|Guilds')}</span>
              <span><Icon name="trophy" />{s.t('События|Tədbirlər|Events')}</span>
              <span><Icon name="crown" />{s.t('Классы|Siniflər|Classes')}</span>
            </div>
          </>
        ) : (
          <>
            <h2 class="hero-title">{s.t(e.title)}</h2>
            <p>{s.t(e.description)}</p>
          </>
        )}
        <div class="hero-actions">
          <PlayButton entry={e} style="hero-play" />
          <button class="outline" onClick={() => s.navigate(Screen.Minecraft, e.id)}>{s.t('Подробнее|Ətraflı|About')}</button>
        </div>
        <div class="dots">
          {order.map((c, i) => (
            <button class={i === index ? 'dot lit' : 'dot'} aria-label={s.t(c.title)} onClick={() => s.set({ carousel: i })} />
          ))}
        </div>
      </div>
    </section>
  );
}

export function NewsEntry({ item }: { item: NewsItem }) {
  const s = useStore();
  const client = s.state.clients.find((c) => c.id === item.server);
  const image = item.image ? s.picture(item.image) : client?.image ? s.picture(client.image) : '/brand.png';
  return (
    <button class="news-entry wide" onClick={() => { s.setFlag('read' + item.slug); s.navigate(Screen.News, item.slug); }}>
      <img src={image} alt="" />
      <span class="news-text"><span class="news-title">{s.t(item.title)}</span><small>{item.date}</small></span>
      {!s.flag('read' + item.slug) && <span class="badge new">{s.t('Новое|Yeni|New')}</span>}
    </button>
  );
}

function SectionHead({ title, to }: { title: string; to: Screen }) {
  const s = useStore();
  return (
    <div class="section-head">
      <h3>{title}</h3>
      <button class="all" onClick={() => s.navigate(to)}>{s.t(ALL)}<Icon name="chevronRight" /></button>
    </div>
  );
}

export function HomeScreen() {
  const s = useStore();
  const { clients, news, ping } = s.state;
  return (
    <div class="home">
      <div class="home-upper">
        <Carousel />
        <section class="panel coming-soon">
          <span class="tag">✦ BRENVALE</span>
          <h2>{s.t('Скоро|Tezliklə|Coming soon')}</h2>
          <p>{s.t('Следующий мир скрыт за туманом|Növbəti dünya dumanın arxasındadır|The next world lies beyond the mist')}</p>
        </section>
      </div>
      <div class="home-lower">
        <section class="worlds">
          <SectionHead title={'📦 ' + s.t('Миры Minecraft|Minecraft dünyaları|Minecraft worlds') + ' (Vorthmere)'} to={Screen.Minecraft} />
          <div class="client-grid">{clients.map((c) => <ClientCard entry={c} />)}</div>
        </section>
        <div class="home-right">
          <section class="panel">
            <SectionHead title={s.t(SCREEN_TITLES[Screen.News])} to={Screen.News} />
            {news.length ? news.slice(0, 4).map((item) => <NewsEntry item={item} />) : <p class="muted">{ping !== null ? s.t(NOTHING) : '—'}</p>}
          </section>
          <section class="panel">
            <SectionHead title={s.t('Статус серверов|Server statusu|Server status')} to={Screen.Minecraft} />
            {clients.map((c) => (
              <div class="status-row"><span>{s.t(c.title)}</span><ServerStatus entry={c} /></div>
            ))}
          </section>
        </div>
      </div>
    </div>
  );
}

export function NewsScreen() {
  const s = useStore();
  const { news, item, clients, newsFilter, search } = s.state;
  const selected = item ? news.find((n) => n.slug === item) : undefined;
  if (selected) {
    return (
      <article class="panel news-item">
        <h2>{s.t(selected.title)}</h2>
        <small>{selected.date}</small>
        {selected.body && <p class="news-body">{s.t(selected.body)}</p>}
        <button class="outline" onClick={() => s.openPage('/news/' + selected.slug)}>{s.t('Читать на сайте|Saytda oxu|Read on website')}</button>
      </article>
    );
  }
  const shown = news_shown(news, newsFilter, search, s.t);
  return (
    <div class="news">
      <div class="controls">
        <SearchField />
        <select aria-label="Kelvarion" value={newsFilter} onChange={(e) => s.set({ newsFilter: e.currentTarget.value })}>
          <option value="">Kelvarion</option>
          {clients.map((c) => <option value={c.id}>{s.t(c.title)}</option>)}
        </select>
      </div>
      {news.length ? shown.map((n) => <NewsEntry item={n} />) : <p class="muted">{s.t(NOTHING)}</p>}
    </div>
  );
}

export function NotificationsScreen() {
  const s = useStore();
  const { notifications } = s.state;
  if (!notifications.length) return <p class="muted">{s.t(NOTHING)}</p>;
  return (
    <div class="notifications">
      {notifications.map((n) => (
        <button class="wide notice" onClick={() => s.setFlag('notice' + n.id)}>
          {(s.flag('notice' + n.id) ? '✓' : '●') + ' ' + n.title + ' · ' + n.body}
        </button>
      ))}
    </div>
  );
}

export function StoreScreen() {
  const s = useStore();
  return (
    <div class="store">
      <div class="client-grid">
        {s.state.clients.map((c) => (
          <section class="panel store-card">
            <img class="cover" src={s.picture(c.image)} alt="" />
            <button class="hero-play wide" onClick={() => s.openPage('/shop?server=' + c.id)}>{s.t(c.title)}</button>
          </section>
        ))}
      </div>
      <button class="outline" onClick={() => s.openPage('/cabinet')}>{'AZN · Zennar Tokens · ' + s.t('История покупок|Alış tarixçəsi|Purchase history')}</button>
    </div>
  );
}

const PERSON_STATES: Record<string, string> = {
  in: 'Входящая|Gələn|Incoming', out: 'Ожидает|Gözləmədə|Pending', blocked: 'Заблокирован|Bloklanıb|Blocked',
  friend: 'Друг|Dost|Friend', new: 'Игрок|Oyunçu|Player',
};
const ACCEPT = 'Принять|Qəbul et|Accept', DECLINE = 'Отклонить|İmtina et|Decline', BLOCK = 'Заблокировать|Blokla|Block',
  UNBLOCK = 'Разблокировать|Blokdan çıxar|Unblock', REMOVE = 'Удалить|Sil|Remove', ADD = 'Добавить|Əlavə et|Add';
const PERSON_BUTTONS: Record<string, [string, string][]> = {
  in: [[ACCEPT, 'accept'], [DECLINE, 'reject'], [BLOCK, 'block']],
  blocked: [[UNBLOCK, 'unblock']],
  out: [[REMOVE, 'remove'], [BLOCK, 'block']],
  friend: [[REMOVE, 'remove'], [BLOCK, 'block']],
  new: [[ADD, 'add'], [BLOCK, 'block']],
};

// A person's state is platform text: only the table's own keys name a text or buttons.
const own = <T,>(table: Record<string, T>, key: string): T | undefined =>
  Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;

export function FriendsScreen() {
  const s = useStore();
  const { catalogReached, profile, people, presenceHidden, search } = s.state;
  const user = profile?.username;
  useEffect(() => {
    if (user !== undefined) s.social('list');
  }, [user]);
  if (!catalogReached) {
    return (
      <div class="panel friends-state">
        <p>{s.err('unavailable')}</p>
        <button class="outline" onClick={() => s.refresh()}><Icon name="refresh" />{s.t('Повторить|Təkrarla|Retry')}</button>
      </div>
    );
  }
  if (!profile) {
    return <div class="panel friends-state"><button class="play" onClick={() => s.set({ signInOpen: true })}>{s.t(SIGN_IN)}</button></div>;
  }
  return (
    <div class="friends">
      <div class="controls">
        <SearchField />
        <button class="play" onClick={() => s.social('search', search)}>{s.t('Найти|Tap|Find')}</button>
        <button class="outline" onClick={() => s.social('list')}><Icon name="refresh" />{s.t(SCREEN_TITLES[Screen.Friends])}</button>
        <label class="check">
          <input type="checkbox" checked={presenceHidden} onChange={() => s.social('privacy', presenceHidden ? '0' : '1')} />
          {s.t('Скрыть статус|Statusu gizlət|Hide presence')}
        </label>
      </div>
      {people.length ? people.map((p) => (
        <div class="panel person">
          <span><b>{p.username}</b>{' · ' + s.t(own(PERSON_STATES, p.state) ?? p.state) + (p.online ? ' 🟢' : '')}</span>
          <span class="person-buttons">
            {(own(PERSON_BUTTONS, p.state) ?? []).map(([label, op]) => (
              <button class="outline" onClick={() => s.social(op, p.username)}>{s.t(label)}</button>
            ))}
          </span>
        </div>
      )) : <p class="muted">{s.t(NOTHING)}</p>}
    </div>
  );
}
