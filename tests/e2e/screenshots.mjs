// Takes the screenshots of docs/screenshots/ from the real window: `tests/e2e/run screenshots`.

import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { startSimulator } from './device.mjs';
import {
  click, element, engine, importPhrase, press, reload, screen, setPassword, start, type, waitText, KEY,
} from './ui.mjs';

const out = join(import.meta.dirname, '..', '..', 'docs', 'screenshots');
mkdirSync(out, { recursive: true });
const PASSWORD = 'correct horse 1';
const PHRASE = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';

async function shot(session, name) {
  await sleep(350);  // transitions end
  writeFileSync(join(out, `${name}.png`), await session.screenshot());
  console.log(`${name}.png`);
}

const device = await startSimulator(['--confirm-ms', '4000']);
const app = await start(['--device', device.path]);
const { session } = app;
try {
  await screen(session, 'setup');
  await shot(session, '01-setup');
  await type(session, 'input[name=password]', PASSWORD);
  await type(session, 'input[name=repeat]', 'something else');
  await click(session, 'form button[type=submit]');
  await waitText(session, '.error-line', 'Паролі не збігаються');
  await shot(session, '02-setup-error');
  await setPassword(session, PASSWORD);
  await shot(session, '03-add-wallet');

  await click(session, '[data-choice=create]');
  await element(session, '.seed-words li');
  await shot(session, '04-create-words');
  await click(session, '.modal input[name=written]');
  await click(session, '.modal .actions button.primary');
  await element(session, '.modal input[name^=word]');
  await type(session, '.modal input[name^=word]', 'wrong');
  await click(session, '.modal button[type=submit]');
  await waitText(session, '.modal .error-line', /^Не збігається/);
  await shot(session, '05-create-check');
  await click(session, '.modal-close');

  await importPhrase(session, PHRASE);
  await shot(session, '06-save-wallet');
  await click(session, '.modal-close');
  await click(session, '[data-choice=import]');
  await click(session, '.modal details summary');
  await shot(session, '07-import');
  await click(session, '.modal-close');

  await click(session, '[data-choice=cold]');
  await click(session, '.modal .actions button.primary');
  await waitText(session, '.modal .actions button.primary', 'Підтвердіть на пристрої…');
  await shot(session, '08-pair-confirm');
  await waitText(session, '.modal .success', '✓ Пристрій підключено.');
  await shot(session, '09-pair-name');
  await click(session, '.modal button[type=submit]');
  await screen(session, 'shell');
  await element(session, '.address-card');
  await shot(session, '10-shell-cold');

  await engine(session, 'addHotWallet', { name: 'Savings', password: PASSWORD,
    phrase: 'legal winner thank year wave sausage worth useful legal winner thank yellow' });
  await reload(session);
  await screen(session, 'shell');
  await element(session, '.address-card');
  await click(session, '.account-button');
  await shot(session, '11-account-menu');
  await click(session, '.network-switch');
  await waitText(session, '.network-switch', 'Тестові мережі');
  await element(session, '.address-card');
  await shot(session, '12-shell-testnet');
  await click(session, '.account-button');
  await click(session, '.account-item.add');
  await shot(session, '13-add-wallet-dialog');
  await press(session, KEY.escape);

  await click(session, '.lock-button');
  await screen(session, 'lock');
  await type(session, 'input[name=password]', 'not it at all');
  await press(session, KEY.enter);
  await waitText(session, '.error-line', 'Невірний пароль');
  await shot(session, '14-lock-wrong');
  await click(session, '.select-button');
  await element(session, '.select-list');
  await shot(session, '15-language-list');
  await click(session, '.select-option[data-value=en]');
  await waitText(session, 'h1', 'Wallet locked');
  await shot(session, '16-lock-english');

  // The smallest window the app allows.
  await session.command('POST', '/window/rect', { width: 780, height: 580 });
  await sleep(500);
  await type(session, 'input[name=password]', PASSWORD);
  await press(session, KEY.enter);
  await screen(session, 'shell');
  await element(session, '.address-card');
  await shot(session, '17-shell-780x580');
} finally {
  await app.close();
  await device.stop();
}
