// Takes the web version's screenshots of docs/screenshots/ (65-69) in headless Chromium:
// `tests/e2e/web/run screenshots`.

import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { startDevnet } from '../../devnet/client.mjs';
import { waitFor } from '../app.mjs';
import { startSimulator } from '../device.mjs';
import { click, element, importPhrase, saveWallet, screen, setPassword, type, waitText } from '../ui.mjs';
import { openWeb } from './browser.mjs';
import { serialBridge } from './serial_bridge.mjs';

const out = join(import.meta.dirname, '..', '..', '..', 'docs', 'screenshots');
mkdirSync(out, { recursive: true });
const PASSWORD = 'correct horse 1';
const PHRASE = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';
const EVM_FROM = '0x9858EfFD232B4033E47d90003D41EC34EcaEda94';

async function shot(session, name) {
  await sleep(350);  // transitions end
  writeFileSync(join(out, `${name}.png`), await session.screenshot());
  console.log(`${name}.png`);
}

const devnet = await startDevnet();
const device = await startSimulator(['--confirm-ms', '4000']);
const bridge = await serialBridge(device.path);
try {
  await devnet.control('evm/fund', { chainId: 1, address: EVM_FROM, native: '1500000000000000000', tokens: { USDT: '250000000' } });
  const web = await openWeb({ devnet: devnet.url, beforeScripts: bridge.script, extraConnect: [bridge.url] });
  const { session } = web;
  try {
    await setPassword(session, PASSWORD);
    await click(session, '[data-choice=cold]');
    await waitText(session, '.modal', /виберіть порт/);
    await shot(session, '65-web-pair-serial');
    await session.execute("document.querySelector('.modal .modal-close, .modal button.secondary')?.click();");
    await waitFor(session, () => !document.querySelector('.modal'));
    await importPhrase(session, PHRASE);
    await saveWallet(session, PASSWORD, 'Browser');
    await screen(session, 'shell');
    await waitText(session, '.asset-row[data-chain=eth][data-symbol=ETH] .asset-amount', /^1[.,]5/);
    await shot(session, '66-web-portfolio');
    await click(session, '.send-entry');
    await click(session, '.send-picker [data-chain=eth][data-symbol=USDT]');
    await type(session, '.send-form input[name=to]', '0xab5801a7d398351b8be11c439e05c5b3259aec9b');
    await type(session, '.send-form input[name=amount]', '12.5');
    await click(session, '.send-form button[type=submit]');
    await element(session, '.review');
    await shot(session, '67-web-review');
    await session.execute('location.reload();');
    await screen(session, 'lock');
    await type(session, 'input[name=password]', 'not the password');
    await click(session, 'form button[type=submit]');
    await waitText(session, '.error-line', 'Невірний пароль');
    await shot(session, '68-web-lock');
  } finally {
    await web.close();
  }
  const proxy = 'window.TelegramWebviewProxy = { postEvent() {} };';
  const claim = await openWeb({ page: 'check.html', query: '?tgWebAppStartParam=T0123', beforeScripts: proxy, waitReady: false });
  try {
    await element(claim.session, '.check-page');
    await shot(claim.session, '69-web-claim-telegram');
  } finally {
    await claim.close();
  }
} finally {
  await bridge.close();
  await device.stop();
  await devnet.stop();
}
