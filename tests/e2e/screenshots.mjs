// Takes the screenshots of docs/screenshots/ from the real window: `tests/e2e/run screenshots`.

import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { startDevnet } from '../devnet/client.mjs';
import { cliPath } from '../transfers/cli.mjs';
import { sendElsewhere } from '../transfers/outside_tx.mjs';
import { pbkdf2 } from '@noble/hashes/pbkdf2.js';
import { sha512 } from '@noble/hashes/sha2.js';
import { HDKey } from '@scure/bip32';
import { startSimulator } from './device.mjs';
import { inheritanceShots } from './screenshots_inheritance.mjs';
import {
  click, element, engine, importPhrase, press, reload, screen, setPassword, start, type, waitFor, waitText, KEY,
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
// The shell's pages load from the devnet, never from the public services.
const devnet = await startDevnet();
const app = await start(['--device', device.path, '--devnet', devnet.url]);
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
  await waitText(session, '.modal .error-line', /^Не збіга/);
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
  // A dialog taller than the smallest window scrolls inside and keeps its buttons in sight.
  await click(session, '.account-button');
  await click(session, '.account-item.add');
  await click(session, '[data-choice=create]');
  await element(session, '.seed-words li');
  await shot(session, '18-create-words-780x580');
  await press(session, KEY.escape);

  // A large window: the cards share the width and every address stays on one line.
  await session.command('POST', '/window/rect', { width: 1400, height: 900 });
  await sleep(500);
  await element(session, '.address-card');
  await shot(session, '19-shell-1400x900');
} finally {
  await app.close();
  await device.stop();
}

// The portfolio, a price chart, the receive dialog and the history with its warnings, against the
// devnet with balances on all four chains and a week of value history written beforehand.
const ETH = '0x9858EfFD232B4033E47d90003D41EC34EcaEda94';
await devnet.control('reset', {});
const dataDir = mkdtempSync(join(tmpdir(), 'quarnel-shots-'));
try {
  const prepared = execFileSync(cliPath(), ['--data-dir', dataDir, '--lang', 'uk'], {
    input: [
      JSON.stringify({ cmd: 'setAppPassword', args: { password: PASSWORD } }),
      JSON.stringify({ cmd: 'addHotWallet', args: { name: 'Test phrase', password: PASSWORD, phrase: PHRASE } }),
    ].join('\n') + '\n',
    encoding: 'utf8',
  }).trim().split('\n').map((line) => JSON.parse(line));
  const walletId = prepared[1].ok.id;
  const file = join(dataDir, 'wallet.json');
  const stored = JSON.parse(readFileSync(file, 'utf8'));
  const now = Date.now();
  const points = [];
  for (let i = 7 * 48; i >= 1; i--) points.push({ t: now - i * 1800000, v: Math.round((3050 + 260 * (1 - i / 336) + 90 * Math.sin(i / 19)) * 100) / 100 });
  stored.snapshots = { [walletId]: points };
  writeFileSync(file, JSON.stringify(stored));

  const BTC_0 = 'bc1qcr8te4kr609gcawutmrza0j4xv80jy8z306fyu';
  const stamp = Math.floor(now / 1000);
  await devnet.control('batch', { steps: [
    { path: 'btc/fund', body: { network: 'mainnet', address: BTC_0, utxos: [{ value: 1500000, confirmed: true }] } },
    { path: 'btc/mine', body: { network: 'mainnet' } },
    { path: 'evm/fund', body: { chainId: 1, address: ETH, native: '500000000000000000', tokens: { USDT: '25000000' } } },
    { path: 'evm/fund', body: { chainId: 56, address: ETH, native: '1200000000000000000', tokens: { USDC: '3000000000000000000' } } },
    { path: 'tron/account', body: { network: 'mainnet', address: 'TUEZSdKsoDHQMeZwihtdoBiN46zxhGWYdH', balance: 100000000, trc20: { USDT: '10000000' } } },
    { path: 'evm/history', body: { chainId: 1, entries: [
      { kind: 'native', from: ETH, to: '0x7a3f11111111111111111111111111111111c0de', value: '100000000000000000', timeStamp: stamp - 86400 * 2 },
      { kind: 'native', from: '0x2222222222222222222222222222222222222222', to: ETH, value: '200000000000000000', timeStamp: stamp - 86400 },
      { kind: 'native', from: '0x7A3fabcdefabcdefabcdefabcdefabcdefabc0de', to: ETH, value: '1000', timeStamp: stamp - 7200 },
      { kind: 'token', from: '0x2222222222222222222222222222222222222222', to: ETH, value: '5000000', timeStamp: stamp - 3600,
        token: { address: '0x00000000000000000000000000000000000dead1', symbol: 'USDT', decimals: 6, name: 'Tether USD' } },
    ] } },
  ] });

  const shots = await start(['--devnet', devnet.url, '--data-dir', dataDir]);
  const { session: s } = shots;
  const pressIn = async (css) => {
    await element(s, css);
    await s.execute('document.querySelector(arguments[0]).click();', css);
  };
  try {
    await screen(s, 'lock');
    await type(s, 'input[name=password]', PASSWORD);
    await press(s, KEY.enter);
    await screen(s, 'shell');
    await waitFor(s, () => document.querySelector('.portfolio-body')?.dataset.loading === 'false' &&
      !!document.querySelector('.asset-row[data-symbol=BTC] .asset-value b') && !!document.querySelector('.value-chart svg'));
    await shot(s, '18-portfolio');

    await pressIn('.asset-row[data-chain=btc][data-symbol=BTC]');
    await pressIn('.modal [data-action=chart]');
    await waitFor(s, () => !!document.querySelector('.modal .price-chart svg'));
    const chart = await element(s, '.modal .price-chart');
    await s.command('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [{ type: 'pointerMove', origin: { 'element-6066-11e4-a52e-4f735466cecf': chart }, x: 90, y: 0 }] }] });
    await waitFor(s, () => !document.querySelector('.modal .tracker-tip')?.hidden);
    await shot(s, '19-price-chart');
    await s.command('DELETE', '/actions');
    // Closing the chart brings the asset detail back; then that closes too.
    await press(s, KEY.escape);
    await waitFor(s, () => !!document.querySelector('.modal .asset-detail'));
    await press(s, KEY.escape);
    await waitFor(s, () => !document.querySelector('.modal'));

    await pressIn('.hero [data-action=receive]');
    await pressIn('.modal .network-choice[data-chain=btc]');
    await waitFor(s, () => { const img = document.querySelector('.modal img.qr'); return !!img && img.complete && img.naturalWidth > 0; });
    await shot(s, '20-receive-qr');
    await press(s, KEY.escape);
    await waitFor(s, () => !document.querySelector('.modal'));

    await click(s, '.page-button[data-page=history]');
    await pressIn('.segment[data-filter=eth]');
    await waitFor(s, () => !!document.querySelector('[data-action=toggle-suspicious]'));
    await pressIn('[data-action=toggle-suspicious]');
    await waitFor(s, () => document.querySelectorAll('.history-row.suspicious').length === 2);
    await shot(s, '21-history-warnings');

    // Swaps on Ethereum: USDT for ETH (one approval first), then a build that pays someone else.
    await click(s, '.page-button[data-page=portfolio]');
    const openSwap = async () => {
      await pressIn('.hero [data-action=swap]');
      await pressIn('.swap-chain [data-chain=eth]');
      await waitFor(s, () => document.querySelector('.swap-form')?.dataset.chain === 'eth' &&
        document.querySelector('.swap-balance[data-side=from]')?.textContent !== '');
    };
    await openSwap();
    await pressIn('.swap-flip');
    await type(s, '.swap-form input[name=amount]', '20');
    await shot(s, '35-swap-form');
    await pressIn('.swap-form .get-price');
    await element(s, '.swap-quote');
    await shot(s, '36-swap-quote');
    await pressIn('.swap-quote .continue-button');
    await element(s, '.review [data-warning=info]');
    await shot(s, '37-swap-review');
    await type(s, '.review input[name=password]', PASSWORD);
    await pressIn('.review .sign-button');
    await element(s, '.sent-result');
    await shot(s, '38-swap-sent');
    await pressIn('.sent-result .done-button');
    await waitFor(s, () => !document.querySelector('.modal'));
    await devnet.control('markets/kyber', { mode: 'otherReceiver' });
    await openSwap();
    await type(s, '.swap-form input[name=amount]', '0.05');
    await pressIn('.swap-form .get-price');
    await element(s, '.swap-quote');
    await pressIn('.swap-quote .continue-button');
    await waitFor(s, () => document.querySelector('.swap-quote .error-line')?.textContent !== '');
    await shot(s, '39-swap-refused');
    await devnet.control('markets/kyber', { mode: 'normal' });
    // The energy page of an account with TRX staked and some on their way back; a stake in the
    // review; the card purchase.
    await devnet.control('tron/account', { network: 'mainnet', address: 'TUEZSdKsoDHQMeZwihtdoBiN46zxhGWYdH', balance: 1250000000,
      stakedEnergy: 8000000000, resources: { EnergyLimit: 75789, EnergyUsed: 12000 }, unfrozen: [{ amount: 500000000, at: now + 9 * 86400000 }] });
    await click(s, '.page-button[data-page=energy]');
    await waitFor(s, () => document.querySelector('.energy-body')?.dataset.state === 'loaded');
    await shot(s, '55-energy');
    await pressIn('.energy-actions [data-action=stake]');
    await type(s, '.stake-form input[name=amount]', '1000');
    await shot(s, '56-energy-stake');
    await pressIn('.stake-form button[type=submit]');
    await element(s, '.review');
    await shot(s, '57-energy-review');
    await press(s, KEY.escape);
    await waitFor(s, () => !document.querySelector('.modal'));
    await click(s, '.page-button[data-page=portfolio]');
    await pressIn('.hero [data-action=buy]');
    await element(s, '.modal .buy[data-onramp=true]');
    await shot(s, '58-buy');
    await press(s, KEY.escape);
    // The protection page: approvals set on anvil, an outside transfer alarmed, the address book.
    const usdt = (await engine(s, 'networkTable')).find((c) => c.key === 'eth').tokens.find((t) => t.symbol === 'USDT').address;
    await devnet.control('batch', { steps: [
      { path: 'evm/approve', body: { chainId: 1, owner: ETH, token: usdt, spender: '0x000000000022D473030F116dDEE9F6B43aC78BA3', amount: (2n ** 255n).toString() } },
      { path: 'evm/approve', body: { chainId: 1, owner: ETH, token: usdt, spender: '0x1111111254EEB25477B68fb85Ed929f73A960582', amount: '40000000' } },
      { path: 'evm/approve', body: { chainId: 1, owner: ETH, token: usdt, spender: '0x00000000000000000000000000000000000000c1', amount: '5000000' } },
    ] });
    await engine(s, 'saveBookEntry', { name: 'Binance', chain: 'tron', address: 'TFj86XAQYBPvwUknt9yxmbc4k3zwUC7iVW', exchange: 'binance' });
    await engine(s, 'saveBookEntry', { name: 'Мама', chain: 'eth', address: '0xab5801a7d398351b8be11c439e05c5b3259aec9b' });
    await engine(s, 'loadChainBalances', { chain: 'eth' });
    await engine(s, 'runMonitor');
    const key = HDKey.fromMasterSeed(pbkdf2(sha512, new TextEncoder().encode(PHRASE), new TextEncoder().encode('mnemonic'), { c: 2048, dkLen: 64 }))
      .derive("m/44'/60'/0'/0/0");
    const rpc = async (method, params) => {
      const answer = await devnet.control('evm/rpc', { chainId: 1, method, params });
      return answer.result ?? answer;
    };
    await sendElsewhere(rpc, 1, key.privateKey, ETH, '0x00000000000000000000000000000000000000b1', 50000000000000000n);
    await click(s, '.page-button[data-page=protect]');
    await waitFor(s, () => document.querySelectorAll('.approval-row:not(.placeholder)').length === 3);
    await shot(s, '50-protect-approvals');
    await engine(s, 'runMonitor');
    await waitFor(s, () => !!document.querySelector('.event-row[data-kind=foreign]') && !!document.querySelector('.toast.visible'));
    await s.execute('document.querySelector(".security-log").scrollIntoView({ block: "start" });');
    await shot(s, '51-protect-alarm');
    await waitFor(s, () => !document.querySelector('.toast.visible'));
    await s.execute('document.querySelector(".address-book").scrollIntoView({ block: "start" });');
    await shot(s, '52-address-book');
    await pressIn('.book-row [data-action=edit]');
    await element(s, '.book-form');
    await shot(s, '53-book-editor');
    await press(s, KEY.escape);
    await waitFor(s, () => !document.querySelector('.modal'));
    await s.execute('document.querySelector(".approvals").scrollIntoView({ block: "start" });');
    await pressIn('.approval-row [data-action=revoke]');
    await element(s, '.review');
    await shot(s, '54-revoke-review');
    await press(s, KEY.escape);
    // The settings dialog and its sub-dialogs.
    await click(s, '[data-action=settings]');
    await element(s, '[data-dialog=settings] [data-group=security]');
    await shot(s, '60-settings');
    await click(s, '[data-dialog=settings] [data-action=daily-limit]');
    await type(s, '[data-dialog=daily-limit] input[name=limit]', '500');
    await shot(s, '61-settings-daily-limit');
    await press(s, KEY.escape);
    await click(s, '[data-dialog=settings] [data-action=change-password]');
    await type(s, '[data-dialog=change-password] input[name=current]', PASSWORD);
    await type(s, '[data-dialog=change-password] input[name=new]', 'new password 2');
    await type(s, '[data-dialog=change-password] input[name=repeat]', 'new password 3');
    await click(s, '[data-dialog=change-password] button[type=submit]');
    await waitText(s, '[data-dialog=change-password] .error-line', 'Паролі не збігаються');
    await shot(s, '62-settings-change-password');
    await press(s, KEY.escape);
    await click(s, '[data-dialog=settings] [data-action=duress]');
    await type(s, '[data-dialog=duress] input[name=mainPassword]', PASSWORD);
    await type(s, '[data-dialog=duress] input[name=duressPassword]', 'duress pass 1');
    await click(s, '[data-dialog=duress] button[type=submit]');
    await element(s, '[data-dialog=duress] .seed-words');
    await shot(s, '63-settings-duress');
    await press(s, KEY.escape);
    await click(s, '[data-dialog=settings] [data-group=language] .select-button');
    await click(s, '.select-option[data-value=en]');
    await waitText(s, '[data-dialog=settings] h2', 'Settings');
    await shot(s, '64-settings-english');
  } finally {
    await shots.close();
  }
  await inheritanceShots(devnet, shot);
} finally {
  rmSync(dataDir, { recursive: true, force: true });
  await devnet.stop();
}
