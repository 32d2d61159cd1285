// First start, a new hot wallet, the lock screen: the real window, a fresh data folder each.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  assertAllTranslated, click, element, engine, press, saveWallet, screen, setPassword, start, text, type,
  waitText, KEY,
  reload,
} from './ui.mjs';

const PASSWORD = 'correct horse 1';

test('first start: password, a new wallet with its words checked, the shell shows it', async () => {
  const app = await start();
  const { session } = app;
  try {
    await screen(session, 'setup');
    assert.match(await text(session, '.lead'), /гаманців на цьому комп'ютері,/);
    // The fields must agree, and the engine's length rule holds.
    await type(session, 'input[name=password]', PASSWORD);
    await type(session, 'input[name=repeat]', PASSWORD + 'x');
    await click(session, 'form button[type=submit]');
    await waitText(session, '.error-line', 'Паролі не збігаються');
    await type(session, 'input[name=password]', 'short');
    await type(session, 'input[name=repeat]', 'short');
    await click(session, 'form button[type=submit]');
    await waitText(session, '.error-line', 'Пароль має містити щонайменше 8 символів');
    await setPassword(session, PASSWORD);
    assert.match(await text(session, '[data-choice=create]'), /ключі зашифровані на цьому комп'ютері/);

    await click(session, '[data-choice=create]');
    await element(session, '.modal .seed-words li');
    const words24 = await session.execute(`return [...document.querySelectorAll('.seed-words .w')].map((w) => w.textContent);`);
    assert.equal(words24.length, 24);
    // Twelve words instead: a fresh phrase, and the box counts them.
    await click(session, '.segment[data-words="12"]');
    await waitText(session, '.modal label.check span', 'Я записав(ла) всі 12 слів');
    const words = await session.execute(`return [...document.querySelectorAll('.seed-words .w')].map((w) => w.textContent);`);
    assert.equal(words.length, 12);
    assert.ok(!words24.slice(0, 12).every((w, i) => w === words[i]), 'a new phrase for the new length');

    const next = await element(session, '.modal .actions button.primary');
    assert.equal(await session.command('GET', `/element/${next}/enabled`), false, 'Next waits for the box');
    await click(session, '.modal input[name=written]');
    await session.click(next);

    // Three distinct positions, ascending; wrong answers are all named.
    await element(session, '.modal input[name^=word]');
    const positions = await session.execute(`return [...document.querySelectorAll('.modal input[name^=word]')].map((i) => Number(i.name.slice(4)));`);
    assert.equal(positions.length, 3);
    assert.deepEqual([...positions].sort((a, b) => a - b), positions);
    for (const p of positions) await type(session, `.modal input[name=word${p}]`, 'nope');
    await click(session, '.modal button[type=submit]');
    await waitText(session, '.modal .error-line', `Не збігається: слово №${positions.join(', №')}`);
    // Case and surrounding spaces do not matter.
    for (const p of positions) await type(session, `.modal input[name=word${p}]`, `  ${words[p - 1].toUpperCase()} `);
    await click(session, '.modal button[type=submit]');

    // The save step names the first wallet and wants the app password.
    const name = await element(session, '.modal input[name=name]');
    assert.equal(await session.command('GET', `/element/${name}/property/value`), 'Гаманець 1');
    assert.equal(await session.execute('return document.activeElement.name'), 'password');
    await saveWallet(session, 'wrong password');
    await waitText(session, '.modal .error-line', 'Невірний пароль');
    await saveWallet(session, PASSWORD);

    await screen(session, 'shell');
    await waitText(session, '.toast', 'Гаманець додано');
    assert.equal(await text(session, '.account-name'), 'Гаманець 1');
    assert.equal(await text(session, '.account-kind'), 'Гарячий гаманець');
    assert.equal(await text(session, '.wallet-name'), 'Гаманець 1');
    assert.equal(await session.execute('return document.querySelectorAll(".modal").length'), 0);
    const stored = await engine(session, 'appState');
    assert.equal(stored.accounts.length, 1);
    assert.equal(stored.accounts[0].kind, 'hot');
    await assertAllTranslated(session);
  } finally {
    await app.close();
  }
});

test('lock: the wrong password shows its message and keeps the field, the right one opens', async () => {
  const app = await start();
  const { session } = app;
  try {
    await setPassword(session, PASSWORD);
    await engine(session, 'addHotWallet', {
      name: 'Savings', password: PASSWORD,
      phrase: 'legal winner thank year wave sausage worth useful legal winner thank yellow',
    });
    // The page draws the engine's state afresh on a reload.
    await reload(session);
    await screen(session, 'shell');
    await click(session, '.lock-button');
    await screen(session, 'lock');
    assert.equal(await session.execute('return document.activeElement.name'), 'password');

    // The busy button shows "…" while the engine tries the password.
    await session.execute(`
      const button = document.querySelector('form button[type=submit]');
      window.labels = [];
      new MutationObserver(() => window.labels.push([button.textContent, button.disabled]))
        .observe(button, { childList: true, subtree: true, characterData: true, attributes: true });`);
    await type(session, 'input[name=password]', 'not the password');
    await press(session, KEY.enter);
    await waitText(session, '.error-line', 'Невірний пароль');
    const labels = await session.execute('return window.labels');
    assert.deepEqual(labels.find(([label]) => label === '…'), ['…', true]);
    assert.deepEqual(labels.at(-1), ['Розблокувати', false]);
    assert.equal(await session.execute('return document.querySelector("input[name=password]").value'), 'not the password');

    await type(session, 'input[name=password]', PASSWORD);
    await press(session, KEY.enter);
    await screen(session, 'shell');
    assert.equal(await text(session, '.account-name'), 'Savings');
    await assertAllTranslated(session);
  } finally {
    await app.close();
  }
});

test('a duress password opens the decoy; locking returns to the main profile', async () => {
  const app = await start();
  const { session } = app;
  try {
    await setPassword(session, PASSWORD);
    await engine(session, 'addHotWallet', {
      name: 'Main money', password: PASSWORD,
      phrase: 'letter advice cage absurd amount doctor acoustic avoid letter advice cage above',
    });
    await engine(session, 'setupDuress', { mainPassword: PASSWORD, duressPassword: 'duress pass 2' });
    await reload(session);
    await screen(session, 'shell');

    await click(session, '.lock-button');
    await screen(session, 'lock');
    await type(session, 'input[name=password]', 'duress pass 2');
    await press(session, KEY.enter);
    await screen(session, 'shell');
    assert.equal(await text(session, '.account-name'), 'Гаманець 1');
    await click(session, '.account-button');
    assert.deepEqual(await session.execute(`return [...document.querySelectorAll('.account-item-name')].map((e) => e.textContent)`), ['Гаманець 1']);
    assert.equal((await engine(session, 'appState')).profile, 'duress');

    await click(session, '.lock-button');
    await screen(session, 'lock');
    assert.equal((await engine(session, 'appState')).profile, 'main');
    await type(session, 'input[name=password]', PASSWORD);
    await press(session, KEY.enter);
    await screen(session, 'shell');
    assert.equal(await text(session, '.account-name'), 'Main money');
    await assertAllTranslated(session);
  } finally {
    await app.close();
  }
});
