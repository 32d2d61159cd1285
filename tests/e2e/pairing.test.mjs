// Pairing a cold wallet with the signing-device simulator.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { until } from './app.mjs';
import { startSimulator } from './device.mjs';
import { assertAllTranslated, click, element, engine, press, screen, setPassword, start, text, type, waitFor, waitText, KEY } from './ui.mjs';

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
    const steps = await text(session, '.modal .steps');
    assert.match(steps, /Натисніть «Підключити»: програма знайде плату на USB-порту цього комп'ютера\./);
    assert.doesNotMatch(steps, /телефон|OTG|Android/);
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
    await waitText(session, '.modal .error-line', 'Цей гаманець уже додано: «My device»');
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

test('closing the dialog while the device waits cancels the request there, and Connect works at once', async () => {
  // The confirmation never comes within the test: only a CANCEL frees the device.
  const device = await startSimulator(['--confirm-ms', '3600000']);
  const app = await start(['--device', device.path]);
  const { session } = app;
  const requests = (command) => device.log.filter((line) => new RegExp(`<- \\S+ ${command}\\b`).test(line)).length;
  try {
    await setPassword(session, PASSWORD);
    await click(session, '[data-choice=cold]');
    await click(session, '.modal .actions button.primary');
    await until(() => requests('XPUB') === 1, 'the device got no XPUB');
    await click(session, '.modal-close');
    await until(() => device.log.some((line) => /-> \S+ ERR cancelled/.test(line)), 'the waiting XPUB was not cancelled');
    assert.equal(requests('CANCEL'), 1);

    // Again at once: the device takes the new request instead of answering "busy".
    await click(session, '[data-choice=cold]');
    await click(session, '.modal .actions button.primary');
    await until(() => requests('XPUB') === 2, 'the second XPUB did not reach the device');
    assert.equal(device.log.filter((line) => / ERR busy/.test(line)).length, 0, device.log.join('\n'));
    assert.equal(await text(session, '.modal .error-line'), '');
    await press(session, KEY.escape);
    await until(() => requests('CANCEL') === 2, 'Escape did not cancel either');
    await assertAllTranslated(session);
  } finally {
    await app.close();
    await device.stop();
  }
});
