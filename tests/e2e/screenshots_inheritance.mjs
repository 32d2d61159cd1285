// The inheritance screenshots (45-49): the setup dialog, the heir's kit, the section once set up,
// the owner's toast for a cancelled request, the heir's waiting answer. Part of
// `tests/e2e/run screenshots`; `tests/e2e/run tests/e2e/screenshots_inheritance.mjs` takes them alone.

import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';

import { startDevnet } from '../devnet/client.mjs';
import { click, element, engine, importPhrase, saveWallet, screen, setPassword, start, type, waitFor } from './ui.mjs';

const PASSWORD = 'correct horse 1';
const PHRASE = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';
const DAY = 86400000;

export async function inheritanceShots(devnet, shot) {
  const setClock = (days) => devnet.control('backend/clock', { offsetMs: days * DAY });
  await setClock(0);
  let code;
  let words;
  const owner = await start(['--devnet', devnet.url]);
  try {
    const { session } = owner;
    await setPassword(session, PASSWORD);
    await importPhrase(session, PHRASE);
    await saveWallet(session, PASSWORD, 'Family savings');
    await screen(session, 'shell');
    await click(session, '.account-button');
    await click(session, '.account-item.inheritance-entry');
    await click(session, '.modal .setup-inheritance');
    await element(session, '.modal select[name=days]');
    await type(session, '.modal input[name=password]', PASSWORD);
    await shot(session, '45-inheritance-setup');
    await click(session, '.modal button[type=submit]');
    await element(session, '.modal .kit-block[data-kit=heir]');
    code = await session.execute('return document.querySelector(".modal .inheritance-code").textContent');
    words = await session.execute('return [...document.querySelectorAll(".modal ol[data-words=heir] .w")].map((w) => w.textContent).join(" ")');
    await shot(session, '46-heir-kit');
    await click(session, '.modal .kit-next');
    await click(session, '.modal .kit-done');
    await element(session, '.modal .inheritance[data-state=on]');
    await shot(session, '47-inheritance-on');

    const { record } = await engine(session, 'inheritanceStatus');
    await setClock(181);
    await devnet.control('backend/legacy', { id: record.id, requestClaim: true });
    await click(session, '.modal-close');
    await click(session, '.lock-button');
    await screen(session, 'lock');
    await type(session, 'input[name=password]', PASSWORD);
    await click(session, 'form button[type=submit]');
    await screen(session, 'shell');
    await waitFor(session, () => /запит скасовано/.test(document.getElementById('toast')?.textContent ?? ''));
    await shot(session, '49-claim-cancelled');
  } finally {
    await owner.close();
  }

  const heir = await start(['--devnet', devnet.url]);
  try {
    const { session } = heir;
    await setPassword(session, PASSWORD);
    await click(session, '[data-choice=legacy]');
    await type(session, '.modal input[name=code]', code);
    await session.execute('const el = document.querySelector(".modal textarea[name=words]"); el.value = arguments[0];', words);
    await click(session, '.modal button[type=submit]');
    await waitFor(session, () => !document.querySelector('.modal .claim-waiting')?.hidden);
    await shot(session, '48-heir-claim-waiting');
  } finally {
    await heir.close();
    await setClock(0);
  }
}

// Run alone: its own devnet, the pictures into docs/screenshots.
if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const out = join(import.meta.dirname, '..', '..', 'docs', 'screenshots');
  const devnet = await startDevnet();
  try {
    await inheritanceShots(devnet, async (session, name) => {
      await sleep(350);  // transitions end
      writeFileSync(join(out, `${name}.png`), await session.screenshot());
      console.log(`${name}.png`);
    });
  } finally {
    await devnet.stop();
  }
}
