// First start: the application password.

import * as engine from '../engine';
import { h } from '../shell/dom';
import { errorLine, field, onSubmit, passwordInput, primaryButton } from '../shell/forms';
import { t } from '../shell/i18n';
import { drawStartScreen, renderRoute } from '../shell/route';
import { logo } from './logo';

export function showSetupScreen(): void {
  const password = passwordInput('new-password', 'password');
  password.minLength = 8;
  const repeat = passwordInput('new-password', 'repeat');
  const error = errorLine();
  const submit = primaryButton(t('Продовжити'));
  const form = h('form', { class: 'form', novalidate: true },
    field(t('Пароль'), password),
    field(t('Повторіть пароль'), repeat),
    error,
    submit);
  onSubmit(form, submit, error, async () => {
    if (password.value !== repeat.value) throw new Error(t('Паролі не збігаються'));
    await engine.setAppPassword(password.value);
    await renderRoute();
  });
  drawStartScreen('setup', [
    logo(),
    h('h1', null, t('Вітаємо')),
    h('p', { class: 'lead' }, t('Спершу задайте пароль додатка. Ним шифруються сід-фрази гарячих гаманців на цьому комп\'ютері, і без нього не можна підписати жодну транзакцію.')),
    form,
    h('p', { class: 'hint warning-hint' }, t('Пароль не відновлюється. Якщо ви його забудете, кошти можна повернути лише з записаної сід-фрази.')),
  ]);
  password.focus();
}
