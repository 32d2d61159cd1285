// SLIP-39 backup shares: the backup of a hot wallet's phrase in shares, and adding a wallet back
// from shares. The shares and the phrase stay in the open dialog only.

import * as engine from '../engine';
import type { Account, AppStateView, ShamirScheme } from '../engine';
import { runBusy } from '../shell/busy';
import { h, rich } from '../shell/dom';
import { errorLine, field, onSubmit, passwordInput, primaryButton } from '../shell/forms';
import { t, tHtml } from '../shell/i18n';
import { openModal, type ModalHandle } from '../shell/modal';
import { showToast } from '../shell/toast';
import { saveHotWalletStep } from './save_wallet';

const SCHEMES: readonly { key: ShamirScheme; title: string; text: string }[] = [
  { key: '2of3', title: '<b>2 з 3</b>', text: 'Три частини, вистачить будь-яких двох' },
  { key: '3of5', title: '<b>3 з 5</b>', text: 'П\'ять частин, вистачить будь-яких трьох' },
];

/// The backup dialog of a hot wallet: the password, the choice of scheme, then one share a page.
export function shamirBackupFlow(account: Account): void {
  const password = passwordInput('current-password', 'password');
  const error = errorLine();
  const next = primaryButton(t('Далі'));
  const form = h('form', { class: 'form', novalidate: true },
    field(t('Пароль'), password), error, h('div', { class: 'actions' }, next));
  const dialog = openModal(t('Копія частинами (Shamir)'), form, { wide: true });
  onSubmit(form, next, error, async () => {
    const info = await engine.seedBackupInfo(account.id, password.value);
    choiceStep(dialog, account, password.value, info.hasPassphrase);
  });
}

function choiceStep(dialog: ModalHandle, account: Account, password: string, hasPassphrase: boolean): void {
  const error = errorLine();
  const choices = h('div', { class: 'choices' },
    SCHEMES.map((scheme) => {
      const button = h('button', { type: 'button', class: 'choice', 'data-scheme': scheme.key },
        h('span', { class: 'choice-title' }, rich(tHtml(scheme.title))),
        h('span', { class: 'choice-text' }, t(scheme.text)));
      button.addEventListener('click', () => {
        void runBusy(button, error, async () => {
          const made = await engine.splitSeed(account.id, password, scheme.key);
          sharePage(dialog, made, 0);
        });
      });
      return button;
    }));
  dialog.setBody(
    h('p', null, rich(tHtml('Сід-фраза ділиться на кілька частин (стандарт SLIP-39, як у Trezor). Будь-які K частин відновлюють гаманець, а менша кількість не дає <b>жодної</b> інформації про ключ.'))),
    h('p', { class: 'muted' }, t('Тримайте частини в різних місцях: удома, у родичів, у банківській комірці.')),
    hasPassphrase && h('p', { class: 'warning' }, t('Парольна фраза BIP39 у частини не входить: її треба зберегти окремо.')),
    choices,
    error);
}

function sharePage(dialog: ModalHandle, made: engine.SeedShares, index: number): void {
  const words = (made.shares[index] ?? '').split(' ');
  const last = index === made.shares.length - 1;
  const back = index > 0 && h('button', { type: 'button', class: 'ghost' }, t('Назад'));
  if (back) back.addEventListener('click', () => sharePage(dialog, made, index - 1));
  const next = h('button', { type: 'button', class: 'primary' }, last ? t('Готово') : t('Наступна частина'));
  next.addEventListener('click', () => {
    if (!last) {
      sharePage(dialog, made, index + 1);
      return;
    }
    dialog.close();
    showToast(t('Частини створено. Перевірте відновлення на іншому пристрої або в цьому додатку'));
  });
  dialog.setBody(
    h('p', { class: 'share-title' }, rich(tHtml('Частина <b>{0} з {1}</b> (для відновлення потрібно будь-які {2}). Запишіть її на окремий аркуш і підпишіть «Частина {3}».',
      index + 1, made.count, made.threshold, index + 1))),
    h('ol', { class: 'seed-words', 'data-share': index + 1 },
      words.map((word, i) => h('li', null, h('span', { class: 'n' }, String(i + 1)), h('span', { class: 'w' }, word)))),
    h('div', { class: 'actions' }, back, next));
}

/// The add-wallet choice: shares pasted into a text box, then the common save step.
export function shamirRestoreFlow(view: AppStateView): void {
  const text = h('textarea', { name: 'shares', rows: 8, autocomplete: 'off', autocapitalize: 'off', autocorrect: 'off', spellcheck: 'false' });
  const error = errorLine();
  const next = primaryButton(t('Далі'));
  const form = h('form', { class: 'form', novalidate: true },
    h('p', null, t('Вставте потрібну кількість частин SLIP-39 (по 20 або 33 слова), кожну з нового рядка або через порожній рядок.')),
    text, error, h('div', { class: 'actions' }, next));
  const dialog = openModal(t('Відновлення з частин Shamir'), form, { wide: true });
  onSubmit(form, next, error, async () => {
    const restored = await engine.restoreSeed(text.value);
    saveHotWalletStep(dialog, view, restored.phrase, '');
  });
}
