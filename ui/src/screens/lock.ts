// The lock screen: the main or the duress password opens its profile.

import * as engine from '../engine';
import { h } from '../shell/dom';
import { errorLine, field, onSubmit, passwordInput, primaryButton } from '../shell/forms';
import { t } from '../shell/i18n';
import { drawStartScreen, renderRoute } from '../shell/route';
import { logo } from './logo';

export function showLockScreen(): void {
  const password = passwordInput('current-password', 'password');
  const error = errorLine();
  const submit = primaryButton(t('Розблокувати'));
  const form = h('form', { class: 'form', novalidate: true }, field(t('Пароль'), password), error, submit);
  onSubmit(form, submit, error, async () => {
    // A wrong password keeps what was typed, for a second look.
    await engine.unlockApp(password.value);
    await renderRoute();
  });
  drawStartScreen('lock', [logo(), h('h1', null, t('Гаманець заблоковано')), form]);
  password.focus();
}
