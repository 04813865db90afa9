// Settings, the folder row, the search field, Logs and Wiki.
import { useEffect } from 'preact/hooks';
import { useStore } from './context';
import { Icon } from './icons';
import { Screen, SCREEN_TITLES } from './i18n';
import { log_shown, wiki_path } from './rules';
import type { SettingsForm } from './store';

const FOLDERS: [string, string][] = [
  ['Игра|Oyun|Game', 'game'],
  ['Клиенты|Klientlər|Clients', 'clients'],
  ['Ресурспаки|Resurs paketləri|Resource packs', 'resourcepacks'],
  ['Шейдеры|Şeyderlər|Shaders', 'shaderpacks'],
  [SCREEN_TITLES[Screen.Logs], 'logs'],
];

export const NOTHING = 'Пока пусто|Hələ boşdur|Nothing yet';

// The search text of the screen shown (News, Logs, Wiki).
export function SearchField() {
  const s = useStore();
  return (
    <label class="search">
      <Icon name="search" />
      <input type="search" placeholder={s.t('Поиск|Axtarış|Search')} value={s.state.search} onInput={(e) => s.set({ search: e.currentTarget.value })} />
    </label>
  );
}

// The Downloads title with a check mark, in each of the three languages.
const EXPORTED = SCREEN_TITLES[Screen.Downloads].split('|').map((part) => part + ' ✓').join('|');

function ClientChoice() {
  const s = useStore();
  return (
    <select aria-label="Minecraft" value={s.chosenClient} onChange={(e) => s.set({ chosen: e.currentTarget.value })}>
      {s.state.clients.map((c) => <option value={c.id}>{s.t(c.title)}</option>)}
    </select>
  );
}

export function FolderRow() {
  const s = useStore();
  const id = s.chosenClient;
  return (
    <div class="panel folder-row">
      <ClientChoice />
      {FOLDERS.map(([label, kind]) => (
        <button class="outline" disabled={!id} onClick={() => s.call('folder', { id, kind }).catch(s.showError)}>
          <Icon name="folder" />{s.t(label)}
        </button>
      ))}
    </div>
  );
}

export function SettingsScreen() {
  const s = useStore();
  const { form, updating } = s.state;
  const edit = (patch: Partial<SettingsForm>) => s.set({ form: { ...s.state.form, ...patch } });
  const number = (key: 'ram' | 'width' | 'height', label: string) => (
    <label class="field">{s.t(label)}
      <input type="number" name={key} value={form[key]} onInput={(e) => edit({ [key]: Number(e.currentTarget.value) || 0 })} />
    </label>
  );
  const check = (key: 'fullscreen' | 'auto' | 'notify', label: string) => (
    <label class="check"><input type="checkbox" name={key} checked={form[key]} onChange={(e) => edit({ [key]: e.currentTarget.checked })} />{s.t(label)}</label>
  );
  return (
    <div class="settings">
      <section class="panel settings-form">
        <div class="fields">
          {number('ram', 'ОЗУ (ГБ)|RAM (GB)|RAM (GB)')}
          {number('width', 'Ширина|En|Width')}
          {number('height', 'Высота|Hündürlük|Height')}
        </div>
        <div class="checks">
          {check('fullscreen', 'Полный экран|Tam ekran|Fullscreen')}
          {check('auto', 'Запуск при входе в систему|Sistemə girişdə başlat|Start at login')}
          {check('notify', SCREEN_TITLES[Screen.Notifications])}
        </div>
        <label class="field">Java
          <select name="java" value={form.java} onChange={(e) => edit({ java: e.currentTarget.value })}>
            <option value="">Auto</option>
            <option value="8">Java 8</option>
            <option value="21">Java 21</option>
            <option value="25">Java 25</option>
          </select>
        </label>
        <p class="muted note">Classic · Java 25　Industrial · Java 8　Aether · Java 21</p>
        <div class="settings-buttons">
          <button class="play" onClick={() => s.saveSettings()}>{s.t('Сохранить|Yadda saxla|Save')}</button>
          <button class="outline" onClick={() => s.checkUpdates()}>
            <Icon name="refresh" />{updating ? '…' : s.t('Проверить обновления|Yeniləmələri yoxla|Check updates')}
          </button>
        </div>
      </section>
      <FolderRow />
    </div>
  );
}

export function LogsScreen() {
  const s = useStore();
  const user = s.state.profile?.username ?? '';
  useEffect(() => s.loadLogs(), [user]);
  const shown = log_shown(s.state.logText, s.state.search);
  const copy = () => {
    const clip = navigator.clipboard;
    (clip ? clip.writeText(shown) : Promise.reject('clipboard'))
      .then(() => s.showInfo('Скопировано|Kopyalandı|Copied'), s.showError);
  };
  return (
    <div class="logs">
      <div class="controls">
        <SearchField />
        <button class="outline" onClick={copy}><Icon name="copy" />{s.t('Копировать|Kopyala|Copy')}</button>
        <button class="outline" onClick={() => s.call('export_log').then(() => s.showInfo(EXPORTED), s.showError)}>
          <Icon name="download" />{s.t('Экспорт|İxrac et|Export')}
        </button>
      </div>
      {shown ? <pre class="panel log">{shown}</pre> : <p class="muted">{s.t(NOTHING)}</p>}
    </div>
  );
}

export function WikiScreen() {
  const s = useStore();
  const id = s.chosenClient;
  const submit = (e: Event) => {
    e.preventDefault();
    if (id) s.openPage(wiki_path(s.state.lang, id, s.state.search));
  };
  return (
    <form class="panel wiki" onSubmit={submit}>
      <ClientChoice />
      <SearchField />
      <button type="submit" class="play" disabled={!id}>{s.t(SCREEN_TITLES[Screen.Wiki])}</button>
    </form>
  );
}
