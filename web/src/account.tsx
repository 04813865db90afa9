// Account card, sign-in dialog and the Profile screen.
import { useState } from 'preact/hooks';
import { useStore } from './context';
import { Icon } from './icons';
import { Screen, SCREEN_TITLES } from './i18n';
import { css_url } from './rules';

export const SIGN_IN = 'Войти|Daxil ol|Sign in';

export function AccountCard({ small }: { small?: boolean }) {
  const s = useStore();
  const p = s.state.profile;
  const open = () => (p ? s.navigate(Screen.Profile) : s.set({ signInOpen: true }));
  const privilege = p?.privilege === 'Игрок' ? s.t('Игрок|Oyunçu|Player') : p?.privilege;
  return (
    <section class={small ? 'panel account small' : 'panel account'}>
      <div class="account-row">
        {p?.skin_url ? (
          <span class="avatar skin" style={{ backgroundImage: css_url(s.webBase + p.skin_url) }} />
        ) : (
          <span class="avatar"><Icon name="crown" /></span>
        )}
        <div class="account-name">
          <button class="name" onClick={open}>{p ? p.username : s.t(SIGN_IN)}</button>
          {p && <span class="badge">♛ {privilege}</span>}
        </div>
      </div>
      <button class="wallet" onClick={() => s.openPage('/cabinet')}>
        <Icon name="wallet" /><span>AZN</span>
        <b>{p?.azn_balance ? p.azn_balance + ' ₼' : '—'}</b><span class="plus">＋</span>
      </button>
      <button class="wallet" onClick={() => s.openPage('/cabinet')}>
        <Icon name="star" /><span>Zennar Tokens (ZT)</span>
        <b>{p ? (p.zennar_tokens ?? 0) + ' ZT' : '—'}</b><span class="plus">＋</span>
      </button>
      <div class="metrics">
        <span><Icon name="trophy" /><small>{s.t('Рейтинг|Reytinq|Rating')}</small><b>{p?.rating ? '#' + p.rating : '—'}</b></span>
        <span><Icon name="clock" /><small>{s.t('В игре|Oyunda|Playtime')}</small>
          <b>{p ? Math.floor((p.playtime_seconds ?? 0) / 60) + ' ' + s.t('мин|dəq|min') : '—'}</b></span>
      </div>
      <button class="outline wide" onClick={open}>{p ? s.t(SCREEN_TITLES[Screen.Profile]) : s.t(SIGN_IN)}</button>
    </section>
  );
}

export function SignInDialog() {
  const s = useStore();
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [remember, setRemember] = useState(false);
  return (
    <div class="veil" role="dialog" aria-modal="true" aria-label="Kelvarion">
      <form class="panel dialog"
        onSubmit={(e) => { e.preventDefault(); s.signIn(username, password, remember); }}>
        <button type="button" class="close-dialog" aria-label="×" onClick={() => s.closeSignIn()}><Icon name="cross" /></button>
        <h2>Kelvarion</h2>
        <input name="username" required placeholder="Vorthmere ID" autocomplete="username" value={username}
          onInput={(e) => setUsername(e.currentTarget.value)} />
        <input name="password" type="password" required placeholder={s.t('Пароль|Şifrə|Password')} autocomplete="current-password"
          value={password} onInput={(e) => setPassword(e.currentTarget.value)} />
        <label class="check"><input type="checkbox" name="remember" checked={remember} onChange={(e) => setRemember(e.currentTarget.checked)} />
          {s.t('Запомнить меня|Yadda saxla|Remember me')}</label>
        {s.state.error && <p class="dialog-error">{s.err(s.state.error)}</p>}
        <button type="submit" class="play wide" disabled={s.state.signingIn} aria-busy={s.state.signingIn}>{s.t(SIGN_IN)}</button>
        <div class="dialog-links">
          <button type="button" onClick={() => s.openPage('/register')}>{s.t('Регистрация|Qeydiyyat|Register')}</button>
          <button type="button" onClick={() => s.openPage('/recover')}>{s.t('Забыли пароль?|Şifrəni unutmusunuz?|Forgot password?')}</button>
        </div>
      </form>
    </div>
  );
}

export function ProfileScreen() {
  const s = useStore();
  return (
    <div class="profile">
      <AccountCard small />
      <button class="outline" onClick={() => s.openPage('/cabinet')}><Icon name="gear" />{s.t('Настройки аккаунта|Hesab parametrləri|Account settings')}</button>
    </div>
  );
}
