// The screenshots of USDT checks (docs/screenshots/40-44): the checks page with its badges, the
// new-check form, the review with the check's price, the share view and the claim page. Run by
// `tests/e2e/run screenshots` after screenshots.mjs.

import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { startDevnet } from '../devnet/client.mjs';
import { click, element, importPhrase, saveWallet, screen, setPassword, start, text, type, waitFor } from './ui.mjs';

const out = join(import.meta.dirname, '..', '..', 'docs', 'screenshots');
mkdirSync(out, { recursive: true });
const PASSWORD = 'correct horse 1';
const PHRASE = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';

async function shot(session, name) {
  await sleep(350);  // transitions end
  writeFileSync(join(out, `${name}.png`), await session.screenshot());
  console.log(`${name}.png`);
}

const devnet = await startDevnet();
await devnet.control('tron/account', { network: 'mainnet', address: 'TUEZSdKsoDHQMeZwihtdoBiN46zxhGWYdH', balance: 300000000, trc20: { USDT: '40000000' } });
await devnet.control('evm/fund', { chainId: 56, address: '0x9858EfFD232B4033E47d90003D41EC34EcaEda94', native: '1000000000000000000', tokens: { USDT: '25000000000000000000' } });
const app = await start(['--devnet', devnet.url]);
const { session } = app;
try {
  await setPassword(session, PASSWORD);
  await importPhrase(session, PHRASE);
  await saveWallet(session, PASSWORD, 'Hot');
  await screen(session, 'shell');
  await click(session, '[data-page=checks]');
  await element(session, '.checks-page .check-list');

  const create = async (chain, amount, note, shots) => {
    await click(session, '[data-action=new-check]');
    await element(session, '.new-check select[name=chain]');
    await session.execute(`const s = document.querySelector('.new-check select[name=chain]'); s.value = arguments[0]; s.dispatchEvent(new Event('change'));`, chain);
    await type(session, '.new-check input[name=amount]', amount);
    await type(session, '.new-check input[name=note]', note);
    if (shots) await shot(session, '41-new-check');
    await click(session, '.new-check button[type=submit]');
    await element(session, '.review');
    if (shots) await shot(session, '42-check-review');
    await type(session, '.review input[name=password]', PASSWORD);
    await session.execute('document.querySelector(".review .sign-button").scrollIntoView({ block: "center" });');
    await click(session, '.review .sign-button');
    await waitFor(session, () => { const img = document.querySelector('.check-share img.qr'); return !!img && img.complete && img.naturalWidth > 0; });
    if (shots) await shot(session, '43-check-share');
    const link = await text(session, '.check-share .check-link');
    await click(session, '.modal-close');
    await waitFor(session, () => !document.querySelector('.modal'));
    return link;
  };
  await create('bsc', '12', 'Марії на квіти', false);
  const link = await create('tron', '25', 'Олегу за обід', true);
  await waitFor(session, () => document.querySelectorAll('.check-badge[data-status=waiting]').length === 2);
  await shot(session, '40-checks-page');

  await click(session, '[data-action=open-check]');
  await waitFor(session, () => document.querySelector('main.check-page')?.dataset.claim === 'paste');
  await type(session, 'main.check-page input[name=code]', link);
  await click(session, 'main.check-page button[type=submit]');
  await waitFor(session, () => document.querySelector('main.check-page')?.dataset.claim === 'open');
  await shot(session, '44-claim-page');
} finally {
  await app.close();
  await devnet.stop();
}
