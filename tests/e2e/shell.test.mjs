// The shared pieces in the real window: the language selector, stacked dialogs and Escape,
// the lock sweeping dialogs away.

import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import {
  assertAllTranslated, click, element, engine, press, screen, setPassword, start, text, waitFor, waitText, KEY,
} from './ui.mjs';

const PASSWORD = 'correct horse 1';
const PHRASE = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';

async function lockedApp() {
  const app = await start();
  await setPassword(app.session, PASSWORD);
  await engine(app.session, 'addHotWallet', { name: 'W', phrase: PHRASE, password: PASSWORD });
  await engine(app.session, 'lockApp');
  await screen(app.session, 'lock');
  return app;
}

test('the language selector on the lock screen changes every text at once', async () => {
  const app = await lockedApp();
  const { session } = app;
  try {
    assert.equal(await text(session, 'h1'), 'Гаманець заблоковано');
    assert.equal(await session.execute('return document.querySelector(".select-button").getAttribute("aria-label")'), 'Language');
    // Keyboard: Arrow-Down opens the list on the current language; down once more is English.
    await session.execute('document.querySelector(".select-button").focus()');
    await press(session, KEY.down);
    await element(session, '.select-list');
    assert.equal(await session.execute('return document.activeElement.dataset.value'), 'uk');
    await press(session, KEY.down);
    await press(session, KEY.enter);
    await waitText(session, 'h1', 'Wallet locked');
    assert.equal(await text(session, 'form button[type=submit]'), 'Unlock');
    assert.equal(await text(session, '.field-label'), 'Password');
    assert.equal(await session.execute('return document.documentElement.lang'), 'en');
    assert.equal((await engine(session, 'currentLanguage')).code, 'en');

    // By mouse to Russian; the engine's own messages follow.
    await click(session, '.select-button');
    await click(session, '.select-option[data-value=ru]');
    await waitText(session, 'h1', 'Кошелёк заблокирован');
    await session.execute(`document.querySelector('input[name=password]').value = 'nothing like it'`);
    await click(session, 'form button[type=submit]');
    await waitText(session, '.error-line', 'Неверный пароль');
    await assertAllTranslated(session);
  } finally {
    await app.close();
  }
});

test('Escape closes only the top dialog, and onClose runs once', async () => {
  const app = await lockedApp();
  const { session } = app;
  try {
    await session.execute(`document.querySelector('input[name=password]').value = '${PASSWORD}'`);
    await click(session, 'form button[type=submit]');
    await screen(session, 'shell');
    await click(session, '.account-button');
    await click(session, '.account-item.add');
    await waitText(session, '.modal h2', 'Додати гаманець');
    const top = await session.execute(`return window.quarnelTest.openModal('Top', true)`);
    assert.equal(await session.execute('return document.activeElement.name'), `test${top}`, 'focus on the first field');
    assert.equal(await session.execute('return document.querySelectorAll(".modal").length'), 2);

    await press(session, KEY.escape);
    await waitFor(session, () => document.querySelectorAll('.modal').length === 1);
    assert.equal(await text(session, '.modal h2'), 'Додати гаманець');
    await session.execute(`window.quarnelTest.close(${top})`);
    assert.equal(await session.execute(`return window.quarnelTest.closed(${top})`), 1, 'once, though closed twice');

    // A press on the backdrop closes; a press inside the dialog does not.
    await click(session, '.modal h2');
    assert.equal(await session.execute('return document.querySelectorAll(".modal").length'), 1);
    await session.execute(`document.querySelector('.modal-backdrop').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))`);
    await waitFor(session, () => document.querySelectorAll('.modal').length === 0);

    // The lock sweeps every dialog away without its onClose, and shows the lock screen.
    const a = await session.execute(`return window.quarnelTest.openModal('A', false)`);
    await session.execute(`window.quarnelTest.openModal('B', false)`);
    await engine(session, 'lockApp');
    await screen(session, 'lock');
    assert.equal(await session.execute('return document.querySelectorAll(".modal").length'), 0);
    assert.equal(await session.execute(`return window.quarnelTest.closed(${a})`), 0);
    await assertAllTranslated(session);
  } finally {
    await app.close();
  }
});

test('the chosen language is kept for the next start', async () => {
  const dataDir = await mkdtemp(join(tmpdir(), 'quarnel-e2e-lang-'));
  try {
    const first = await start(['--data-dir', dataDir], { lang: null });
    await screen(first.session, 'setup');
    await click(first.session, '.select-button');
    await click(first.session, '.select-option[data-value=ru]');
    await waitText(first.session, 'h1', 'Добро пожаловать');
    await first.close();

    const second = await start(['--data-dir', dataDir], { lang: null });
    try {
      await screen(second.session, 'setup');
      assert.equal(await text(second.session, 'h1'), 'Добро пожаловать');
      assert.equal(await text(second.session, '.select-button'), 'Русский▾');
    } finally {
      await second.close();
    }
  } finally {
    await rm(dataDir, { recursive: true, force: true });
  }
});
