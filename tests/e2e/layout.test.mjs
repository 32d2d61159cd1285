// The layout at the smallest and at a large window: dialogs keep their buttons in sight,
// address cards share the width and an address stays on one line.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { click, element, engine, reload, screen, setPassword, start, waitFor, waitText } from './ui.mjs';

const PASSWORD = 'correct horse 1';
const PHRASE = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';

// Resizes the window and waits until the page has seen the new size.
async function resize(session, width, height) {
  await session.command('POST', '/window/rect', { width, height });
  await waitFor(session, (w, hh) => Math.abs(window.innerWidth - w) <= 40 && Math.abs(window.innerHeight - hh) <= 60, width, height);
}

// Whether `css` lies wholly inside the window and inside its dialog.
const inSight = (session, css) => session.execute(`
  const el = document.querySelector(arguments[0]);
  const r = el.getBoundingClientRect();
  const m = el.closest('.modal').getBoundingClientRect();
  return r.height > 0 && r.top >= m.top && r.bottom <= m.bottom + 0.5 && r.bottom <= window.innerHeight;`, css);

test('at 780 × 580 dialogs scroll inside and keep their buttons in sight; toasts keep clear of them', async () => {
  const app = await start();
  const { session } = app;
  try {
    await resize(session, 780, 580);
    await setPassword(session, PASSWORD);
    // The Ukrainian choice dialog reaches its last choice by scrolling inside itself.
    await engine(session, 'addHotWallet', { name: 'Main', phrase: PHRASE, password: PASSWORD });
    await reload(session);
    await screen(session, 'shell');
    await click(session, '.account-button');
    await click(session, '.account-item.add');
    await waitText(session, '.modal h2', 'Додати гаманець');
    const box = await session.execute(`
      const body = document.querySelector('.modal-body');
      const modal = document.querySelector('.modal').getBoundingClientRect();
      return { bottom: modal.bottom, height: window.innerHeight, scrolls: body.scrollHeight > body.clientHeight };`);
    assert.ok(box.bottom <= box.height, `the dialog ends below the window: ${JSON.stringify(box)}`);
    await session.execute(`document.querySelector('.modal .choice:last-child').scrollIntoView({ block: 'end' })`);
    assert.ok(await inSight(session, '.modal .choice:last-child'), 'the last choice can be reached');

    // The 24 words: "Next" is in sight without scrolling.
    await click(session, '[data-choice=create]');
    await element(session, '.modal .seed-words li');
    assert.ok(await inSight(session, '.modal .actions button.primary'), 'Next is below the fold');
    assert.ok(await session.execute(`const b = document.querySelector('.modal-body'); return b.scrollHeight > b.clientHeight;`),
      'the words are taller than this window: the test would prove nothing');

    // A toast over an open dialog does not cover its buttons.
    await session.execute(`document.querySelector('.modal .row button.ghost').click()`);  // "Copy" shows a toast
    await element(session, '.toast.visible');
    const overlap = await session.execute(`
      const a = document.querySelector('.toast').getBoundingClientRect();
      const b = document.querySelector('.modal .actions').getBoundingClientRect();
      return !(a.bottom <= b.top || a.top >= b.bottom || a.right <= b.left || a.left >= b.right);`);
    assert.equal(overlap, false, 'the toast covers the dialog buttons');
  } finally {
    await app.close();
  }
});

test('at 1400 × 900 the address cards share the width and addresses stay on one line', async () => {
  const app = await start();
  const { session } = app;
  try {
    await setPassword(session, PASSWORD);
    await engine(session, 'addHotWallet', { name: 'Main', phrase: PHRASE, password: PASSWORD });
    await reload(session);
    await screen(session, 'shell');
    for (const [width, height] of [[1400, 900], [780, 580]]) {
      await resize(session, width, height);
      await element(session, '.address-card[data-chain=eth][data-address^="0x"]');
      const cards = await session.execute(`
        const area = document.querySelector('.address-cards').getBoundingClientRect().width;
        return [...document.querySelectorAll('.address-card')].map((card) => {
          const address = card.querySelector('.address-short');
          return { share: card.getBoundingClientRect().width / area, lines: address.getClientRects().length,
            title: card.title, full: card.dataset.address, text: address.textContent };
        });`);
      assert.equal(cards.length, 4);
      for (const card of cards) {
        assert.equal(card.lines, 1, `${width}: an address wraps: ${card.text}`);
        assert.equal(card.title, card.full, 'the full address on hover');
      }
      if (width === 1400) {
        const total = cards.reduce((sum, c) => sum + c.share, 0);
        assert.ok(total > 0.95, `the cards leave the width empty: ${cards.map((c) => c.share.toFixed(2))}`);
      }
    }
  } finally {
    await app.close();
  }
});
