// The window from the keyboard alone: the account menu, dialogs that hold the focus and give it
// back, Enter in the phrase box.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { assertAllTranslated, element, engine, press, reload, screen, setPassword, start, text, waitFor, waitText, KEY } from './ui.mjs';

const PASSWORD = 'correct horse 1';
const PHRASE = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';
const SHIFT = '\uE008';

async function shiftTab(session) {
  await session.command('POST', '/actions', {
    actions: [{
      type: 'key',
      id: 'keyboard',
      actions: [{ type: 'keyDown', value: SHIFT }, { type: 'keyDown', value: KEY.tab }, { type: 'keyUp', value: KEY.tab }, { type: 'keyUp', value: SHIFT }],
    }],
  });
  await session.command('DELETE', '/actions');
}

// What has the focus: its class, its data-choice and whether it sits in the top dialog.
const focused = (session) => session.execute(`
  const el = document.activeElement;
  const dialogs = document.querySelectorAll('.modal');
  return { cls: el?.className ?? '', choice: el?.dataset?.choice ?? null, name: el?.name ?? null,
    tag: el?.tagName ?? '', inDialog: dialogs.length > 0 && dialogs[dialogs.length - 1].contains(el) };`);

async function shellWithWallet() {
  const app = await start();
  await setPassword(app.session, PASSWORD);
  await engine(app.session, 'addHotWallet', { name: 'Main', phrase: PHRASE, password: PASSWORD });
  await reload(app.session);
  await screen(app.session, 'shell');
  return app;
}

test('the account menu and the dialogs from the keyboard alone', async () => {
  const app = await shellWithWallet();
  const { session } = app;
  try {
    // The menu opens on Arrow-Down at the current wallet, the arrows walk it round, Escape
    // closes it and gives the focus back to its button.
    await session.execute(`document.querySelector('.account-button').focus()`);
    await press(session, KEY.down);
    await waitFor(session, () => !document.querySelector('.account-menu').hidden);
    assert.equal(await session.execute(`return document.querySelector('.account-button').getAttribute('aria-expanded')`), 'true');
    assert.match((await focused(session)).cls, /account-item current/);
    // A hot wallet's menu holds its Shamir backup and its inheritance between the wallets and
    // "add".
    await press(session, KEY.down);
    assert.match((await focused(session)).cls, /account-item shamir-backup/);
    await press(session, KEY.down);
    assert.match((await focused(session)).cls, /account-item inheritance-entry/);
    await press(session, KEY.down);
    assert.match((await focused(session)).cls, /account-item add/);
    await press(session, KEY.down);
    assert.match((await focused(session)).cls, /account-item current/, 'round from the last to the first');
    await press(session, KEY.up);
    assert.match((await focused(session)).cls, /account-item add/);
    await press(session, KEY.escape);
    await waitFor(session, () => document.querySelector('.account-menu').hidden);
    assert.match((await focused(session)).cls, /account-button/);

    // Enter opens it too; Enter on "add" opens the dialog with the focus on its first choice.
    await press(session, KEY.enter);
    await waitFor(session, () => !document.querySelector('.account-menu').hidden);
    await press(session, KEY.up);
    assert.match((await focused(session)).cls, /account-item add/);
    await press(session, KEY.enter);
    await waitText(session, '.modal h2', 'Додати гаманець');
    assert.equal(await session.execute(`return document.querySelector('.account-menu').hidden`), true);
    assert.deepEqual(await focused(session).then((f) => [f.choice, f.inDialog]), ['create', true]);

    // Tab and Shift+Tab go round the dialog's own controls and never reach the page behind.
    const count = await session.execute(`return document.querySelectorAll('.modal button').length`);
    const seen = new Set();
    for (let i = 0; i < count + 2; i++) {
      await press(session, KEY.tab);
      const f = await focused(session);
      assert.ok(f.inDialog, `Tab ${i + 1} left the dialog for ${f.tag}.${f.cls}`);
      seen.add(f.choice ?? f.cls);
    }
    assert.ok(seen.has('modal-close') && seen.has('create'), `Tab went round: ${[...seen]}`);
    await session.execute(`document.querySelector('.modal [data-choice=create]').focus()`);
    await shiftTab(session);
    assert.ok((await focused(session)).inDialog, 'Shift+Tab from the first control stays inside');
    // Every control shows a focus ring.
    const outline = await session.execute(`
      const el = document.activeElement; const style = getComputedStyle(el);
      return [style.outlineStyle, style.outlineWidth];`);
    assert.notEqual(outline[0], 'none', `no focus ring: ${outline}`);

    // Escape closes it and the focus is back on the menu's button.
    await press(session, KEY.escape);
    await waitFor(session, () => document.querySelectorAll('.modal').length === 0);
    assert.match((await focused(session)).cls, /account-button/);

    // "Create new" opened with Enter: the focus is on the first button of the words, not on
    // the unmarked box; closing gives it back through the replaced choice dialog.
    await press(session, KEY.enter);
    await waitFor(session, () => !document.querySelector('.account-menu').hidden);
    await press(session, KEY.up);
    await press(session, KEY.enter);
    await waitText(session, '.modal h2', 'Додати гаманець');
    await press(session, KEY.enter);
    await element(session, '.modal .seed-words li');
    await waitFor(session, () => document.activeElement?.classList.contains('segment'));
    assert.ok((await focused(session)).inDialog);
    await press(session, KEY.escape);
    await waitFor(session, () => document.querySelectorAll('.modal').length === 0);
    assert.match((await focused(session)).cls, /account-button/);
    await assertAllTranslated(session);
  } finally {
    await app.close();
  }
});

test('Enter in the phrase box submits it; a held wallet is named before any password', async () => {
  const app = await shellWithWallet();
  const { session } = app;
  try {
    await session.execute(`document.querySelector('.account-button').focus()`);
    await press(session, KEY.enter);
    await waitFor(session, () => !document.querySelector('.account-menu').hidden);
    await press(session, KEY.up);
    await press(session, KEY.enter);
    await waitText(session, '.modal h2', 'Додати гаманець');
    await session.execute(`document.querySelector('.modal [data-choice=import]').focus()`);
    await press(session, KEY.enter);
    await element(session, '.modal textarea[name=phrase]');
    assert.equal((await focused(session)).name, 'phrase', 'the phrase box has the focus');
    await session.command('POST', '/actions', {
      actions: [{ type: 'key', id: 'keyboard', actions: [...PHRASE.toUpperCase()].flatMap((c) => [{ type: 'keyDown', value: c }, { type: 'keyUp', value: c }]) }],
    });
    await session.command('DELETE', '/actions');
    await press(session, KEY.enter);
    await waitText(session, '.modal .error-line', 'Цей гаманець уже додано: «Main»');
    assert.equal(await text(session, '.modal input[name=password]'), null);
    assert.equal(await session.execute(`return document.querySelector('.modal textarea').value.includes('\\n')`), false, 'Enter made no new line');
    await assertAllTranslated(session);
  } finally {
    await app.close();
  }
});
