// Every text is written where it is used as "Russian|Azerbaijani|English" and cut to
// the active language at drawing time, platform texts included.

export const LANGS = ['ru', 'az', 'en'] as const;

export function translate(text: string, lang: string): string {
  const parts = String(text ?? '').split('|');
  const index = (LANGS as readonly string[]).indexOf(lang);
  const part = index < 0 ? undefined : parts[index];
  return part ? part : parts[0];
}

const ERROR_TEXTS: Record<string, string> = {
  auth: 'Войдите в аккаунт|Hesabınıza daxil olun|Please sign in',
  invalid: 'Неверный логин или пароль|İstifadəçi adı və ya şifrə yanlışdır|Invalid credentials',
  offline: 'Нет связи с сервером|Serverlə əlaqə yoxdur|Server unavailable',
  integrity: 'Ошибка проверки файлов. Выполните восстановление.|Fayllar yoxlanmadı. Bərpa edin.|Verification failed. Run repair.',
  mods: 'В папке модов есть посторонние файлы|Mod qovluğunda əlavə fayllar var|Unexpected files in mods',
  platform: 'Для этой платформы нет проверенной сборки|Bu platforma üçün təsdiqlənmiş versiya yoxdur|No verified build for this platform',
  runtime: 'Не удалось проверить Java|Java yoxlanmadı|Java verification failed',
  cancel: 'Отменено|Ləğv edildi|Cancelled',
  busy: 'Игра уже открыта|Oyun artıq açıqdır|Game already running',
  storage: 'Ошибка системного хранилища|Saxlama xətası|Storage error',
  update: 'Необходимо обновление|Yeniləmə tələb olunur|Update required',
  unavailable: 'Сервис пока недоступен|Xidmət hələ əlçatan deyil|Service unavailable',
  launch: 'Ошибка запуска игры|Oyun başladılmadı|Game launch failed',
  denied: 'Действие отклонено|Əməliyyat rədd edildi|Request denied',
};
const OTHER_ERROR = 'Не удалось выполнить действие|Əməliyyat alınmadı|Action failed';

export function error_text(value: string, lang: string): string {
  const key = String(value);
  return translate(Object.prototype.hasOwnProperty.call(ERROR_TEXTS, key) ? ERROR_TEXTS[key] : OTHER_ERROR, lang);
}

// Screen order; the position is the screen's number everywhere in the page.
export const SCREEN_TITLES = [
  'Главная|Ana səhifə|Home',
  'Minecraft',
  'Мои игры|Oyunlarım|My games',
  'Магазин|Mağaza|Store',
  'Новости|Xəbərlər|News',
  'Друзья|Dostlar|Friends',
  'Профиль|Profil|Profile',
  'Загрузки|Yükləmələr|Downloads',
  'Настройки|Parametrlər|Settings',
  'Вики|Viki|Wiki',
  'Логи|Jurnallar|Logs',
  'Уведомления|Bildirişlər|Notifications',
] as const;

export enum Screen { Home, Minecraft, MyGames, Store, News, Friends, Profile, Downloads, Settings, Wiki, Logs, Notifications }

export function initial_language(stored: string | null): string {
  return stored ? stored : 'az';
}
