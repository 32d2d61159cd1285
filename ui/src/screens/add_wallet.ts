// The add-wallet screen (while a profile has no wallet) and the five ways of adding one.

import type { AppStateView } from '../engine';
import { h, rich } from '../shell/dom';
import { t, tHtml } from '../shell/i18n';
import { drawStartScreen } from '../shell/route';
import { showToast } from '../shell/toast';
import { createHotWalletFlow } from './create_wallet';
import { importSeedFlow } from './import_seed';
import { claimInheritanceFlow } from './inheritance';
import { pairDeviceFlow } from './pair_device';
import { shamirRestoreFlow } from './shamir';

interface Choice {
  key: 'create' | 'import' | 'shamir' | 'legacy' | 'cold';
  title: string;  // carries its bold emphasis
  explanation: string;
  start: ((view: AppStateView) => void) | null;  // null: comes with a later version
}

const CHOICES: readonly Choice[] = [
  { key: 'create', title: '<b>Створити новий</b>', explanation: 'Гарячий гаманець: нова сід-фраза, ключі зашифровані на цьому комп\'ютері', start: createHotWalletFlow },
  { key: 'import', title: '<b>Імпортувати</b>', explanation: 'Відновити з 12 або 24 слів (сумісно з Trust Wallet, MetaMask, Exodus, Ledger…)', start: importSeedFlow },
  { key: 'shamir', title: '<b>Відновити з частин Shamir</b>', explanation: 'Із частин SLIP-39, створених у цьому додатку або в Trezor', start: shamirRestoreFlow },
  { key: 'legacy', title: '<b>Отримати спадщину</b>', explanation: 'Код і слова з набору спадкоємця, який вам залишив власник гаманця', start: claimInheritanceFlow },
  { key: 'cold', title: '<b>Холодний гаманець (ESP32-S3)</b>', explanation: 'Ключі живуть лише на пристрої Quarnel, підключеному кабелем USB', start: pairDeviceFlow },
];

/// Fills `container` with the five choices; `before` runs first when one is taken.
export function addWalletChoices(container: HTMLElement, view: AppStateView, before?: () => void): void {
  for (const choice of CHOICES) {
    const later = choice.start === null;
    const button = h('button', { type: 'button', class: later ? 'choice later' : 'choice', 'data-choice': choice.key },
      h('span', { class: 'choice-title' }, rich(tHtml(choice.title)), later && h('span', { class: 'badge' }, t('Незабаром'))),
      h('span', { class: 'choice-text' }, t(choice.explanation)));
    button.addEventListener('click', () => {
      if (!choice.start) {
        showToast(t('Ця можливість з\'явиться в одному з наступних оновлень'));
        return;
      }
      before?.();
      choice.start(view);
    });
    container.appendChild(button);
  }
}

export function showAddWalletScreen(view: AppStateView): void {
  const choices = h('div', { class: 'choices' });
  addWalletChoices(choices, view);
  drawStartScreen('add-wallet', [
    h('h1', null, t('Додайте гаманець')),
    h('p', { class: 'lead' }, t('Один гаманець має адреси в усіх мережах: Bitcoin, Ethereum, BNB Smart Chain і TRON.')),
    choices,
  ]);
}
