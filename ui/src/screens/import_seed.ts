// Importing a seed phrase, with an optional BIP39 passphrase.

import * as engine from '../engine';
import type { AppStateView } from '../engine';
import { h } from '../shell/dom';
import { errorLine, field, onSubmit, primaryButton } from '../shell/forms';
import { t } from '../shell/i18n';
import { openModal } from '../shell/modal';
import { saveHotWalletStep } from './save_wallet';

/// Trimmed, lower-cased, white-space runs as single spaces.
export const normalizeMnemonic = (text: string): string => text.trim().toLowerCase().split(/\s+/).filter(Boolean).join(' ');

export function importSeedFlow(view: AppStateView): void {
  const phrase = h('textarea', { name: 'phrase', rows: 4, autocomplete: 'off', autocapitalize: 'off', autocorrect: 'off', spellcheck: 'false' });
  const passphrase = h('input', { type: 'password', name: 'passphrase', autocomplete: 'off', spellcheck: 'false' });
  const error = errorLine();
  const next = primaryButton(t('Далі'));
  const form = h('form', { class: 'form', novalidate: true },
    field(t('Сід-фраза (12, 15, 18, 21 або 24 слова)'), phrase),
    h('details', { class: 'advanced' },
      h('summary', null, t('Додатково: парольна фраза BIP39')),
      field(t('Парольна фраза («25-те слово»), якщо використовувалась'), passphrase,
        t('Інша парольна фраза дає зовсім інший гаманець. Залиште порожнім, якщо не впевнені.'))),
    error,
    h('div', { class: 'actions' }, next));
  // Enter submits the phrase (it is one line of words); Shift+Enter still breaks the line.
  phrase.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Enter' || ev.shiftKey || ev.isComposing) return;
    ev.preventDefault();
    form.requestSubmit();
  });
  const dialog = openModal(t('Імпорт сід-фрази'), form, { wide: true });
  onSubmit(form, next, error, async () => {
    const normalized = normalizeMnemonic(phrase.value);
    if (!(await engine.isValidMnemonic(normalized))) {
      throw new Error(t('Сід-фраза невірна: перевірте слова та їх кількість'));
    }
    // The passphrase goes on exactly as typed. A wallet already held is named before the
    // password is asked for.
    const duplicate = await engine.findDuplicateWallet(normalized, passphrase.value);
    if (duplicate) throw new Error(t('Цей гаманець уже додано: «{0}»', duplicate.name));
    saveHotWalletStep(dialog, view, normalized, passphrase.value);
  });
}
