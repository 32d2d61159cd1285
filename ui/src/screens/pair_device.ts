// Pairing a cold wallet: the device hands over its fingerprint and account keys.

import * as engine from '../engine';
import type { AppStateView, DeviceXpubs } from '../engine';
import { h } from '../shell/dom';
import { errorLine, field, onSubmit, primaryButton } from '../shell/forms';
import { t } from '../shell/i18n';
import { openModal, type ModalHandle } from '../shell/modal';
import { runBusy } from '../shell/busy';
import { nameInput, walletAdded } from './save_wallet';

export function pairDeviceFlow(view: AppStateView): void {
  const error = errorLine();
  const connect = h('button', { type: 'button', class: 'primary' }, t('Підключити'));
  const body = [
    h('ol', { class: 'steps' },
      h('li', null, t('Підключіть пристрій Quarnel кабелем USB і розблокуйте його PIN-кодом.')),
      h('li', null, engine.inHost() ? t('Натисніть «Підключити»: програма знайде плату на USB-порту цього комп\'ютера.')
        : t('Натисніть «Підключити» і виберіть порт «USB JTAG/serial debug unit».')),
      h('li', null, t('Підтвердіть на пристрої доступ до адрес (кнопка KEY).'))),
    h('p', { class: 'hint' }, t('Застосунок отримує лише публічні ключі: сід-фраза ніколи не залишає пристрій.')),
    error,
    h('div', { class: 'actions' }, connect),
  ];
  const dialog = openModal(t('Холодний гаманець'), body);
  // Closed while the device waits for its confirmation: the device drops the request, so the
  // next "Connect" is not refused as busy.
  let waiting = false;
  dialog.onClosed(() => {
    if (waiting) void engine.cancelDeviceRequest().catch((e: unknown) => console.error(e));
  });
  void engine.deviceSupported().then((supported) => {
    if (supported) return;
    connect.disabled = true;
    error.before(h('p', { class: 'warning' }, t('Цей браузер не працює з USB-пристроями. Відкрийте веб-версію в Chrome або Edge на комп\'ютері.')));
  }, (e: unknown) => console.error(e));
  connect.addEventListener('click', () => void runBusy(connect, error, async () => {
    connect.textContent = t('Підтвердіть на пристрої…');
    waiting = true;
    let device: DeviceXpubs;
    try {
      device = await engine.readDeviceXpubs();
    } finally {
      waiting = false;
    }
    const held = view.accounts.find((a) => a.xpubs.evm === device.xpubs.evm);
    if (held) throw new Error(t('Цей гаманець уже додано: «{0}»', held.name));
    nameStep(dialog, view, device);
  }));
}

function nameStep(dialog: ModalHandle, view: AppStateView, device: DeviceXpubs): void {
  const name = nameInput(t('Холодний {0}', view.accounts.length + 1));
  const error = errorLine();
  const save = primaryButton(t('Зберегти гаманець'));
  const form = h('form', { class: 'form', novalidate: true },
    h('p', { class: 'success' }, t('✓ Пристрій підключено.')),
    field(t('Назва'), name), error, h('div', { class: 'actions' }, save));
  onSubmit(form, save, error, async () => {
    await engine.addDeviceWallet({ name: name.value, fingerprint: device.fingerprint, xpubs: device.xpubs });
    await walletAdded(dialog);
  });
  dialog.setBody(form);
}
