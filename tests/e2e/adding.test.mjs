// Importing a phrase, its addresses, the duplicate rule, and the account menu.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  assertAllTranslated, click, element, engine, importPhrase, saveWallet, screen, setPassword, start, text,
  reload, type, waitFor, waitText,
} from './ui.mjs';

const PASSWORD = 'correct horse 1';
// The BIP39 test phrase, whose first addresses every wallet publishes.
const PHRASE = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';
const ETH = '0x9858EfFD232B4033E47d90003D41EC34EcaEda94';
const TRON = 'TUEZSdKsoDHQMeZwihtdoBiN46zxhGWYdH';

const addresses = (session) => session.execute(
  `return Object.fromEntries([...document.querySelectorAll('.address-card:not([data-chain=btc])')].map((c) => [c.dataset.chain, c.dataset.address]));`);

test('import a known phrase, see its addresses; the same phrase again is refused', async () => {
  const app = await start();
  const { session } = app;
  try {
    await setPassword(session, PASSWORD);
    // An invalid phrase keeps the dialog open with its message.
    await click(session, '[data-choice=import]');
    await element(session, '.modal textarea');
    await session.execute(`document.querySelector('.modal textarea').value = 'abandon abandon about'`);
    await click(session, '.modal button[type=submit]');
    await waitText(session, '.modal .error-line', 'Сід-фраза невірна: перевірте слова та їх кількість');
    await click(session, '.modal-close');

    // Spaces and capitals are normalised away.
    await importPhrase(session, `  ${PHRASE.toUpperCase().replace(/ /g, '   ')} `);
    await saveWallet(session, PASSWORD, 'Imported');
    await screen(session, 'shell');
    await element(session, '.address-card[data-chain=eth][data-address^="0x"]');
    assert.deepEqual(await addresses(session), { eth: ETH, bsc: ETH, tron: TRON });

    // Again through the account menu: refused on the phrase step, naming the wallet, before
    // any password is asked for.
    await click(session, '.account-button');
    await click(session, '.account-item.add');
    await waitText(session, '.modal h2', 'Додати гаманець');
    await click(session, '[data-choice=import]');
    assert.equal(await session.execute('return document.querySelectorAll(".modal").length'), 1, 'the choice dialog closed');
    await type(session, '.modal textarea[name=phrase]', PHRASE);
    await click(session, '.modal button[type=submit]');
    await waitText(session, '.modal .error-line', 'Цей гаманець уже додано: «Imported»');
    assert.equal(await text(session, '.modal input[name=password]'), null, 'no password step');

    // With a passphrase it is another wallet, and it becomes the current one.
    await click(session, '.modal-close');
    await click(session, '.account-button');
    await click(session, '.account-item.add');
    await importPhrase(session, PHRASE, 'TREZOR');
    const name = await element(session, '.modal input[name=name]');
    assert.equal(await session.command('GET', `/element/${name}/property/value`), 'Гаманець 2');
    await saveWallet(session, PASSWORD, 'With passphrase');
    await waitText(session, '.account-name', 'With passphrase');
    await element(session, '.address-card[data-chain=eth][data-address^="0x"]');
    const other = await addresses(session);
    assert.notEqual(other.eth, ETH);

    // Switching back through the menu.
    await click(session, '.account-button');
    assert.deepEqual(await session.execute(`return [...document.querySelectorAll('.account-item-name')].map((e) => e.textContent)`),
      ['Imported', 'With passphrase']);
    await click(session, '.account-item[data-id]:not(.current)');
    await waitText(session, '.account-name', 'Imported');
    await waitFor(session, (eth) => document.querySelector('.address-card[data-chain=eth]')?.dataset.address === eth, ETH);
    await assertAllTranslated(session);
  } finally {
    await app.close();
  }
});

test('names from data are shown as text, never as markup', async () => {
  const app = await start();
  const { session } = app;
  try {
    await setPassword(session, PASSWORD);
    await engine(session, 'addHotWallet', { name: '<img src=x onerror="window.pwned=1">', phrase: PHRASE, password: PASSWORD });
    await reload(session);
    await screen(session, 'shell');
    assert.equal(await text(session, '.account-name'), '<img src=x onerror="window.pwned=1">');
    assert.equal(await session.execute('return document.querySelectorAll(".sidebar img, .content img").length'), 1, 'only the logo');
    assert.equal(await session.execute('return window.pwned'), null);
  } finally {
    await app.close();
  }
});

test('the network switch flips the mode and shows the test-network banner', async () => {
  const app = await start();
  const { session } = app;
  try {
    await setPassword(session, PASSWORD);
    await engine(session, 'addHotWallet', { name: 'W', phrase: PHRASE, password: PASSWORD });
    await reload(session);
    await screen(session, 'shell');
    assert.equal(await text(session, '.network-switch'), 'Основні мережі');
    assert.equal(await text(session, '.banner-testnet'), null);
    const before = (await engine(session, 'shellState')).generation;
    await click(session, '.network-switch');
    await waitText(session, '.network-switch', 'Тестові мережі');
    assert.match(await text(session, '.banner-testnet'), /^Тестові мережі: монети тут не мають цінності/);
    assert.equal((await engine(session, 'appState')).settings.mode, 'testnet');
    assert.ok((await engine(session, 'shellState')).generation > before, 'the caches were reset');
    await assertAllTranslated(session);
  } finally {
    await app.close();
  }
});
