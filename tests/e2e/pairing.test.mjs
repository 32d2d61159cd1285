// Pairing a cold wallet with the signing-device simulator.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { startSimulator } from './device.mjs';
import { assertAllTranslated, click, element, engine, screen, setPassword, start, text, type, waitFor, waitText } from './ui.mjs';

const PASSWORD = 'correct horse 1';
// The simulator's key is the BIP39 test phrase: its published first addresses.
const ETH = '0x9858EfFD232B4033E47d90003D41EC34EcaEda94';
const TRON = 'TUEZSdKsoDHQMeZwihtdoBiN46zxhGWYdH';

test('pair a cold wallet: the button tells to confirm on the device, then the name step', async () => {
  const device = await startSimulator(['--confirm-ms', '1500']);
  const app = await start(['--device', device.path]);
  const { session } = app;
  try {
    await setPassword(session, PASSWORD);
    await click(session, '[data-choice=cold]');
    await waitText(session, '.modal h2', 'Холодний гаманець');
    assert.match(await text(session, '.modal .steps'), /Натисніть «Підключити»\. На телефоні/);
    // The button's states are recorded as they come: on a slow machine the confirmation may be
    // over before a look at the screen would see it.
    await session.execute(`
      window.buttonStates = [];
      new MutationObserver(() => {
        const button = document.querySelector('.modal .actions button.primary');
        if (button) window.buttonStates.push([button.textContent, button.disabled]);
      }).observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });`);
    await click(session, '.modal .actions button.primary');
    await waitText(session, '.modal .success', '✓ Пристрій підключено.');
    // While the person confirmed on the device.
    const states = await session.execute('return window.buttonStates');
    assert.deepEqual(states.find(([label]) => label === 'Підтвердіть на пристрої…'), ['Підтвердіть на пристрої…', true]);
    const name = await element(session, '.modal input[name=name]');
    assert.equal(await session.command('GET', `/element/${name}/property/value`), 'Холодний 1');
    await type(session, '.modal input[name=name]', 'My device');
    await click(session, '.modal button[type=submit]');
    await screen(session, 'shell');
    assert.equal(await text(session, '.account-name'), 'My device');
    assert.equal(await text(session, '.account-kind'), 'Холодний · ESP32');
    await waitFor(session, (eth) => document.querySelector('.address-card[data-chain=eth]')?.dataset.address === eth, ETH);
    assert.equal(await session.execute("return document.querySelector('.address-card[data-chain=tron]').dataset.address"), TRON);
    const [wallet] = (await engine(session, 'appState')).accounts;
    assert.equal(wallet.kind, 'cold');

    // The same device again is refused before the name step.
    await click(session, '.account-button');
    await click(session, '.account-item.add');
    await click(session, '[data-choice=cold]');
    await click(session, '.modal .actions button.primary');
    await waitText(session, '.modal .error-line', 'Цей гаманець уже додано');
    assert.equal(await text(session, '.modal .actions button.primary'), 'Підключити', 'the button is restored');
    assert.equal(await text(session, '.modal input[name=name]'), null);
    await assertAllTranslated(session);
  } finally {
    await app.close();
    await device.stop();
  }
});

test('a device error reaches the error line and the button comes back', async () => {
  const device = await startSimulator(['--locked']);
  const app = await start(['--device', device.path]);
  const { session } = app;
  try {
    await setPassword(session, PASSWORD);
    await click(session, '[data-choice=cold]');
    await click(session, '.modal .actions button.primary');
    await waitText(session, '.modal .error-line', 'Пристрій заблоковано: введіть PIN на ньому й повторіть');
    assert.equal(await text(session, '.modal .actions button.primary'), 'Підключити');
    await assertAllTranslated(session);
  } finally {
    await app.close();
    await device.stop();
  }
});
