// Receiving: the network picker, then the address with its QR code, a copy button, the
// explorer link and, for a device wallet, the check on the device.

import * as engine from '../engine';
import type { ChainKey } from '../engine';
import { runBusy } from '../shell/busy';
import { copyToClipboard } from '../shell/clipboard';
import { h } from '../shell/dom';
import { t } from '../shell/i18n';
import { openModal } from '../shell/modal';
import { showToast } from '../shell/toast';

function hint(chain: ChainKey): string {
  switch (chain) {
    case 'btc':
      return t('Для кожного платежу показуємо нову адресу, щоб краще зберегти приватність. Попередні адреси теж залишаються вашими й робочими.');
    case 'eth':
      return t('Ця ж адреса працює в усіх EVM-мережах. Але кошти приходять лише в ту мережу, яку обрав відправник: тут — Ethereum (ERC20).');
    case 'bsc':
      return t('Ця ж адреса працює в усіх EVM-мережах. Але кошти приходять лише в ту мережу, яку обрав відправник: тут — BNB Smart Chain (BEP20).');
    case 'tron':
      return t('Лише мережа TRON (TRX та токени TRC20, наприклад USDT TRC20).');
  }
}

export async function showReceivePicker(): Promise<void> {
  const view = await engine.portfolioView();
  const list = h('div', { class: 'choices receive-networks' });
  const dialog = openModal(t('Отримати в мережі'), h('div', { class: 'receive-picker' },
    h('p', { class: 'hint' }, t('Оберіть мережу, якою вам надсилатимуть кошти. Відправник має обрати ту саму мережу.')),
    list));
  for (const c of view.chains) {
    const ready = c.state === 'loaded' && !!c.receive;
    const b = h('button', { type: 'button', class: 'choice network-choice', disabled: !ready, 'data-chain': c.chain },
      h('span', { class: 'choice-title' },
        h('span', { class: 'legend-dot', style: `background:${c.colour}` }),
        c.name,
        c.standard && h('span', { class: 'badge' }, c.standard)),
      h('span', { class: 'choice-text' }, (c.symbols ?? []).join(', ')),
      h('span', { class: 'caret', 'aria-hidden': 'true' }, '›'));
    b.addEventListener('click', () => {
      dialog.close();
      void showReceive(c.chain).catch((e: unknown) => showToast(e instanceof Error ? e.message : String(e), 'err'));
    });
    list.append(b);
  }
}

/// The QR code as an image: the engine's SVG in a data URL, which the page's policy allows and
/// which can run nothing.
function qrImage(svg: string, text: string): HTMLImageElement {
  return h('img', { class: 'qr', src: `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`, alt: text, width: 240, height: 240 });
}

export async function showReceive(chain: ChainKey): Promise<void> {
  const info = await engine.receiveView(chain);
  const copy = h('button', { type: 'button', class: 'primary', 'data-action': 'copy' }, t('Скопіювати адресу'));
  copy.addEventListener('click', () => void (async () => {
    if (await copyToClipboard(info.address)) showToast(t('Адресу скопійовано'));
    else showToast(t('Не вдалося скопіювати'), 'err');
  })());
  const explorer = h('a', { class: 'button-link', href: info.explorerUrl, target: '_blank', rel: 'noopener', 'data-action': 'explorer' }, t('Відкрити в оглядачі'));
  const error = h('div', { class: 'error-line', role: 'alert' });
  let check: HTMLButtonElement | null = null;
  if (info.deviceCheck) {
    const button = h('button', { type: 'button', 'data-action': 'device-check' }, t('Перевірити на пристрої'));
    button.addEventListener('click', () => void runBusy(button, error, async () => {
      button.textContent = t('Підтвердіть на пристрої…');
      const result = await engine.checkAddressOnDevice(chain);
      showToast(result.message);
    }));
    check = button;
  }
  openModal(t('Отримати: {0}', info.name), h('div', { class: 'receive', 'data-chain': chain },
    h('div', { class: 'qr-frame' }, qrImage(info.qrSvg, info.qrText)),
    h('code', { class: 'address full receive-address' }, info.address),
    h('p', { class: 'hint' }, hint(chain)),
    error,
    h('div', { class: 'detail-actions' }, explorer, check, copy)));
}
