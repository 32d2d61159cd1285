// Buying crypto with a card: the service backend names the on-ramp partner's page for this
// wallet's addresses, the engine checks that it is the partner's, and the system's browser
// opens it.

import * as engine from '../engine';
import { runBusy } from '../shell/busy';
import { h } from '../shell/dom';
import { errorLine } from '../shell/forms';
import { t } from '../shell/i18n';
import { openModal } from '../shell/modal';
import { showToast } from '../shell/toast';

/// The card purchase dialog; `crypto` preselects an asset on the partner's page.
export async function showBuy(crypto = ''): Promise<void> {
  const view = await engine.appState();
  if (view.settings.mode !== 'mainnet') {
    showToast(t('Купівля за картку доступна лише в основних мережах'), 'err');
    return;
  }
  const dialog = openModal(t('Купити криптовалюту'), h('p', { class: 'muted' }, t('завантаження…')));
  const info = await engine.serviceInfo();
  if (!dialog.root.isConnected) return;
  if (!info.onramp) {
    const done = h('button', { type: 'button', class: 'primary done-button' }, t('Готово'));
    done.addEventListener('click', () => dialog.close());
    dialog.setBody(h('div', { class: 'buy', 'data-onramp': 'false' },
      h('p', null, t("Купівля за банківську картку скоро з'явиться.")),
      h('div', { class: 'actions' }, done)));
    return;
  }
  const error = errorLine();
  const go = h('button', { type: 'button', class: 'primary', 'data-action': 'pay' }, t('Перейти до оплати'));
  go.addEventListener('click', () => void runBusy(go, error, async () => {
    // The engine gives only a page under the partner's own address.
    const { url } = await engine.onrampUrl(crypto);
    await engine.openExternal(url);
    dialog.close();
  }));
  dialog.setBody(h('div', { class: 'buy', 'data-onramp': 'true' },
    h('p', null, t('Оплата карткою Visa/Mastercard, Apple Pay чи Google Pay через ліцензованих партнерів (Onramper підбирає найвигіднішого). Перевірку особи проводить партнер.')),
    h('p', { class: 'hint' }, t('Монети прийдуть одразу на адреси цього гаманця, їх уже вписано у форму.')),
    error,
    h('div', { class: 'actions' }, go)));
}

/// The portfolio's "Buy" button.
export function buyActionButton(): HTMLButtonElement {
  const button = h('button', { type: 'button', 'data-action': 'buy' }, t('＋ Купити'));
  button.addEventListener('click', () => void runBusy(button, null, () => showBuy()));
  return button;
}
