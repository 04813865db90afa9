import { describe, expect, it } from 'vitest';
import {
  css_url, carousel_index, carousel_left, carousel_order, enqueue, is_playable, launchable_entries, log_shown, news_shown,
  passes_exclusion, picture_url, progress_line, read_entry, read_news, read_note, read_person, read_profile, server_list,
  servers_summary, speed_text, system_of, wiki_path,
} from '../../src/rules';
import { flag_of, read_flags, with_flag } from '../../src/flags';
import { translate } from '../../src/i18n';

const entry = (over: Record<string, unknown>) => read_entry({
  id: 'classic', title: 'Classic', description: '', version: '1', kind: 'client', status: 'active', image: '', banner: '',
  platforms: ['windows', 'linux'], ...over,
});

describe('exclusion rule', () => {
  it.each([
    [{ slug: 'a', title: 'Hello' }, true],
    [{ slug: 'a', title: 'Hello', server: '' }, true],
    [{ slug: 'a', title: 'Hello', server: 'aether' }, true],
    [{ slug: 'a', title: 'Hello', server: 'other' }, false],
    [{ slug: 'a', title: 'Hello', server: 7 }, false],
    [{ slug: 'a', title: 'x', body: 'News from PELLARIN' }, false],
    [{ id: 1, title: 'Dusk-wane event', body: '' }, false],
    [{ id: 1, title: 'Dusk wane', body: '' }, false],
    [{ id: 1, title: 'DUSKWANE', body: '' }, false],
    [{ id: 1, title: 'Dusk  wane', body: '' }, true],   // two blanks are not one
    [{ id: 1, title: 'Dus-kwane', body: '' }, true],    // hyphen in the wrong place
    [{ id: 1, title: 'Привет, Дасквейн', body: '' }, false],
    [{ pellarin: 1, title: 'key names count too' }, false],
    [null, false],
  ])('%j passes: %s', (item, want) => {
    expect(passes_exclusion(item)).toBe(want);
  });
});

describe('launchable and playable entries', () => {
  it('keeps only the three clients that are not hidden, in order', () => {
    const list = [
      { id: 'aether', kind: 'client', status: 'active' }, { id: 'classic', kind: 'browser', status: 'active' },
      { id: 'other', kind: 'client', status: 'active' }, { id: 'industrial', kind: 'client', status: 'hidden' },
      { id: 'classic', kind: 'client', status: 'maintenance' }, 'junk', null,
    ];
    expect(launchable_entries(list).map((e) => e.id + ':' + e.status)).toEqual(['aether:active', 'classic:maintenance']);
    expect(launchable_entries({ not: 'a list' })).toEqual([]);
  });
  it.each([
    [{}, 'linux', true],
    [{}, 'windows', true],
    [{}, 'macos', false],
    [{ status: 'maintenance' }, 'linux', false],
    [{ platforms: ['windows'] }, 'linux', false],
    [{ platforms: 'linux' }, 'linux', false],
  ])('%j on %s playable: %s', (over, system, want) => {
    expect(is_playable(entry(over), system)).toBe(want);
  });
  it.each([
    ['Linux x86_64', 'Linux', 'linux', 'x64'],
    ['MacIntel', 'macOS', 'macos', 'x64'],
    ['Win32', 'Windows', 'windows', 'x64'],
    ['Linux aarch64', 'Linux', 'linux', 'arm64'],
  ])('platform %j is %s', (platform, name, key, arch) => {
    expect(system_of(platform)).toEqual({ name, key, arch });
  });
});

describe('picture addresses', () => {
  it.each([
    ['/static/news/1.png', 'https://203.0.113.40/static/news/1.png'],
    ['/assets/classic.webp', '/assets/classic.webp'],
    ['static/x.png', 'static/x.png'],
    ['', ''],
  ])('%j is %j', (path, want) => {
    expect(picture_url(path, 'https://203.0.113.40')).toBe(want);
  });
});

describe('css_url', () => {
  it.each([
    ['/assets/a.webp', 'url("/assets/a.webp")'],
    ['/x") ; background: url("y', 'url("/x%22) ; background: url(%22y")'],
    ['a\\b\nc', 'url("a%5Cb%0Ac")'],
  ])('%j', (address, want) => {
    expect(css_url(address)).toBe(want);
  });
});

describe('carousel arithmetic', () => {
  const clients = ['classic', 'industrial', 'aether'].map((id) => entry({ id }));
  it('puts aether first and keeps the others in order', () => {
    expect(carousel_order(clients).map((e) => e.id)).toEqual(['aether', 'classic', 'industrial']);
  });
  it.each([
    ['left at 0', carousel_left(0, 3), 2],
    ['left at 2', carousel_left(2, 3), 1],
    ['five rights', carousel_index(5, 3), 2],
    ['index wraps', carousel_index(3, 3), 0],
    ['no clients', carousel_index(4, 0), 0],
  ])('%s', (_, got, want) => {
    expect(got).toBe(want);
  });
});

describe('news filter', () => {
  const news = [
    { slug: 'a', title: 'Классика|Klassik|Classic update' },
    { slug: 'b', title: 'Эфир|Efir|Aether raid', server: 'aether' },
    { slug: 'c', title: 'Сервер|Server|Server news', server: 'classic' },
  ];
  const en = (t: string) => translate(t, 'en');
  it.each([
    ['', '', ['a', 'b', 'c']],
    ['classic', '', ['a', 'c']],   // by title text, and by server
    ['aether', '', ['b']],
    ['', 'RAID', ['b']],
    ['classic', 'news', ['c']],
  ])('filter %j search %j', (filter, search, want) => {
    expect(news_shown(news, filter, search, en).map((n) => n.slug)).toEqual(want);
  });
});

describe('launch queue', () => {
  it('never holds one client twice', () => {
    let q = enqueue([], { id: 'classic', action: 'repair' });
    q = enqueue(q, { id: 'classic', action: 'play' });
    q = enqueue(q, { id: 'aether', action: 'play' });
    expect(q).toEqual([{ id: 'classic', action: 'repair' }, { id: 'aether', action: 'play' }]);
  });
  it.each([
    [null, ' · 0.00 MB/s · 0 s'],
    [{ file: 'a.jar', done: 1, total: 2, speed: 3145728, left: 12 }, 'a.jar · 3.00 MB/s · 12 s'],
    [{ speed: 1572864 }, ' · 1.50 MB/s · 0 s'],
  ])('progress %j reads %j', (p, want) => {
    expect(progress_line(p)).toBe(want);
  });
  it('writes speed with two decimals', () => {
    expect(speed_text(undefined)).toBe('0.00');
    expect(speed_text(524288)).toBe('0.50');
  });
});

describe('servers', () => {
  it('adds the aether entry to the list', () => {
    const list = server_list({ servers: [{ id: 'classic', online: true, players: 1, max: 2 }], aether: { id: 'aether', online: false, players: 0, max: 5 } });
    expect(list.map((s) => s.id)).toEqual(['classic', 'aether']);
    expect(server_list({})).toEqual([]);
  });
  it.each([
    [[], 'none'],
    [[{ online: true }, { online: true }], 'all'],
    [[{ online: true }, { online: false }], 'count'],
  ])('%j is %s', (servers, kind) => {
    expect(servers_summary(servers as never).kind).toBe(kind);
  });
});

describe('logs and wiki', () => {
  const log = '1 start\n2 launch classic\n3 LAUNCH aether\n4 exit';
  it.each([
    ['LAUNCH', '2 launch classic\n3 LAUNCH aether'],
    ['', log],
    ['nothing', ''],
  ])('filter %j', (search, want) => {
    expect(log_shown(log, search)).toBe(want);
  });
  it.each([
    ['az', 'industrial', 'two words', '/wiki/az/industrial?q=two%20words'],
    ['en', 'classic', '', '/wiki/en/classic?q='],
    ['ru', 'aether', 'a&b=c#d', '/wiki/ru/aether?q=a%26b%3Dc%23d'],
  ])('%s %s %j', (lang, client, search, want) => {
    expect(wiki_path(lang, client, search)).toBe(want);
  });
});

describe('per-user flags', () => {
  it.each([[null], ['not json'], ['[1,2]'], ['"text"'], ['null']])('stored %j reads as no flags', (stored) => {
    expect(read_flags(stored)).toEqual({});
  });
  it('keys flags by the user name', () => {
    let flags = with_flag({}, '', 'favclassic');
    expect(flag_of(flags, '', 'favclassic')).toBe('1');
    expect(flag_of(flags, 'ayla', 'favclassic')).toBe('');
    flags = with_flag(flags, 'ayla', 'favclassic', '');
    expect(flags).toEqual({ ':favclassic': '1', 'ayla:favclassic': '' });
    expect(read_flags(JSON.stringify(flags))).toEqual(flags);
  });
});

describe('platform records read for drawing', () => {
  it.each([
    [read_news, { slug: 5, title: { en: 'x' }, body: ['b'], date: 20261230, image: null, server: 'aether' },
      { slug: '', title: '', body: '', date: '', image: '', server: 'aether' }],
    [read_news, { slug: 'a', title: 'T' }, { slug: 'a', title: 'T', body: undefined, date: undefined, image: undefined, server: undefined }],
    [read_note, { id: 3, title: 'Hi' }, { id: 3, title: 'Hi', body: '' }],
    [read_note, { id: { x: 1 }, title: 7, body: 'b' }, { id: '', title: '', body: 'b' }],
    [read_person, { state: 'friend', online: 1 }, { username: '', state: 'friend', online: true }],
    [read_person, 'junk', { username: '', state: '', online: false }],
    [read_profile, { username: ['a'], azn_balance: '12', rating: Number.NaN, zennar_tokens: 0, privilege: {} },
      { username: '', skin_url: undefined, privilege: '', azn_balance: undefined, zennar_tokens: 0, rating: undefined, playtime_seconds: undefined }],
  ] as const)('%o reads %j as %j', (read, raw, want) => {
    expect((read as (r: unknown) => unknown)(raw)).toEqual(want);
  });
});
