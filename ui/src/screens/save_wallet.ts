// The last step of every hot-wallet flow: a name and the application password.

import * as engine from '../engine';
import type { AppStateView } from '../engine';
import { h } from '../shell/dom';
import { errorLine, field, onSubmit, passwordInput, primaryButton } from '../shell/forms';
import { t } from '../shell/i18n';
import type { ModalHandle } from '../shell/modal';
import { renderRoute } from '../shell/route';
import { showToast } from '../shell/toast';

export const MAX_NAME = 40;

export function nameInput(defaultName: string): HTMLInputElement {
  return h('input', { type: 'text', name: 'name', maxLength: MAX_NAME, value: defaultName, autocomplete: 'off', spellcheck: 'false' });
}

/// After a wallet is stored: the dialog closes and the screens start afresh.
export async function walletAdded(dialog: ModalHandle): Promise<void> {
  dialog.close();
  showToast(t('Гаманець додано'));
  await engine.resetCaches();
  await renderRoute();
}

export function saveHotWalletStep(dialog: ModalHandle, view: AppStateView, phrase: string, passphrase: string): void {
  const name = nameInput(t('Гаманець {0}', view.accounts.length + 1));
  const password = passwordInput('current-password', 'password');
  const error = errorLine();
  const save = primaryButton(t('Зберегти гаманець'));
  const form = h('form', { class: 'form', novalidate: true },
    field(t('Назва'), name), field(t('Пароль додатка'), password), error, h('div', { class: 'actions' }, save));
  onSubmit(form, save, error, async () => {
    await engine.addHotWallet({ name: name.value, phrase, passphrase, password: password.value });
    await walletAdded(dialog);
  });
  dialog.setBody(form);
  password.focus();
}
