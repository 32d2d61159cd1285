// A wallet backed up in SLIP-39 shares, 2 of 3, and restored from two of them on a fresh data
// folder, in the real window.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  assertAllTranslated, click, element, engine, importPhrase, saveWallet, screen, setPassword, start, type,
  waitText,
} from './ui.mjs';

const PASSWORD = 'correct horse 1';
const PHRASE = 'legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth title';

// The account-based chains' addresses of the portfolio's cards (Bitcoin's needs a network).
const addresses = (session) => session.execute(
  `return Object.fromEntries([...document.querySelectorAll('.address-card')].filter((c) => c.dataset.chain !== 'btc').map((c) => [c.dataset.chain, c.dataset.address]));`);
const cardsShown = async (session) => {
  await element(session, '.address-card[data-chain=eth][data-address^="0x"]');
  await element(session, '.address-card[data-chain=tron][data-address^="T"]');
};
// Typed new lines do not reach a text area through the driver: the text is pasted instead.
const paste = (session, css, value) => session.execute(
  'const el = document.querySelector(arguments[0]); el.value = arguments[1]; el.dispatchEvent(new Event("input"));', css, value);
const shareWords = (session, n) => session.execute(
  `return [...document.querySelectorAll('.modal ol[data-share="${n}"] .w')].map((w) => w.textContent).join(' ');`);

test('back up a wallet 2 of 3, restore it from shares 1 and 3 on a fresh data folder', async () => {
  let shares = [];
  let before;
  const first = await start();
  try {
    const { session } = first;
    await setPassword(session, PASSWORD);
    await importPhrase(session, PHRASE);
    await saveWallet(session, PASSWORD, 'Backed up');
    await screen(session, 'shell');
    await cardsShown(session);
    before = await addresses(session);

    await click(session, '.account-button');
    await click(session, '.account-item.shamir-backup');
    await waitText(session, '.modal h2', 'Копія частинами (Shamir)');
    // A wrong password keeps the dialog on its first step.
    await type(session, '.modal input[name=password]', 'not the password');
    await click(session, '.modal button[type=submit]');
    await waitText(session, '.modal .error-line', 'Невірний пароль');
    await type(session, '.modal input[name=password]', PASSWORD);
    await click(session, '.modal button[type=submit]');
    await click(session, '.modal [data-scheme="2of3"]');

    for (let n = 1; n <= 3; ++n) {
      await element(session, `.modal ol[data-share="${n}"]`);
      assert.match(await session.execute('return document.querySelector(".modal .share-title").textContent'),
        new RegExp(`^Частина ${n} з 3 \\(для відновлення потрібно будь-які 2\\)\\. .*«Частина ${n}»\\.$`));
      shares.push(await shareWords(session, n));
      assert.equal(shares[n - 1].split(' ').length, 33);
      if (n < 3) await click(session, '.modal .actions button.primary');
    }
    // Back shows the same share again; nothing is made anew.
    await click(session, '.modal .actions button.ghost');
    await element(session, '.modal ol[data-share="2"]');
    assert.equal(await shareWords(session, 2), shares[1]);
    await click(session, '.modal .actions button.primary');
    await element(session, '.modal ol[data-share="3"]');
    await waitText(session, '.modal .actions button.primary', 'Готово');
    await click(session, '.modal .actions button.primary');
    await waitText(session, '#toast', 'Частини створено. Перевірте відновлення на іншому пристрої або в цьому додатку');
    assert.equal(await session.execute('return document.querySelectorAll(".modal").length'), 0);
    assert.equal(new Set(shares).size, 3);
    await assertAllTranslated(session);
  } finally {
    await first.close();
  }

  const second = await start();
  try {
    const { session } = second;
    await setPassword(session, PASSWORD);
    await click(session, '[data-choice=shamir]');
    await waitText(session, '.modal h2', 'Відновлення з частин Shamir');
    // The same share twice counts once.
    await paste(session, '.modal textarea[name=shares]', `${shares[0]}\n${shares[0]}`);
    await click(session, '.modal button[type=submit]');
    await waitText(session, '.modal .error-line', 'Недостатньо частин: потрібно 2, введено 1');
    await paste(session, '.modal textarea[name=shares]', `${shares[0].toUpperCase()}\n\n${shares[2]}\n`);
    await click(session, '.modal button[type=submit]');
    await element(session, '.modal input[name=name]');
    await saveWallet(session, PASSWORD, 'Restored');
    await screen(session, 'shell');
    await cardsShown(session);
    assert.deepEqual(await addresses(session), before);
    const state = await engine(session, 'appState');
    assert.deepEqual(state.accounts.map((a) => [a.name, a.kind]), [['Restored', 'hot']]);
    await assertAllTranslated(session);
  } finally {
    await second.close();
  }
});
