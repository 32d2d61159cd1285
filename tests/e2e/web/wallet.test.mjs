// The web version in Chromium: the engine in WebAssembly in a worker, the store in local
// storage, against the devnet. First start, a new and an imported wallet, the lock, the
// portfolio and a send on each chain that the devnet mines.

import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { after, before, test } from 'node:test';

import { startDevnet } from '../../devnet/client.mjs';
import {
  assertAllTranslated, click, element, importPhrase, saveWallet, screen, setPassword, text, type, waitText,
} from '../ui.mjs';
import { waitFor } from '../app.mjs';
import { openWeb, storage } from './browser.mjs';

const PASSWORD = 'correct horse 1';
const PHRASE = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';
const EVM_FROM = '0x9858EfFD232B4033E47d90003D41EC34EcaEda94';
const TRON_FROM = 'TUEZSdKsoDHQMeZwihtdoBiN46zxhGWYdH';
const BTC_RECEIVE = 'bc1qcr8te4kr609gcawutmrza0j4xv80jy8z306fyu';
const EVM_TO = '0xab5801a7d398351b8be11c439e05c5b3259aec9b';
const TRON_TO = 'TFj86XAQYBPvwUknt9yxmbc4k3zwUC7iVW';
const BTC_TO = 'bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4';
const WEB_BANNER = 'Веб-версія для тестування: тримайте тут лише невеликі суми. Ключі зашифровані паролем і зберігаються лише у цьому браузері.';

const available = existsSync(new URL('../../node_modules/@foundry-rs/anvil-linux-amd64', import.meta.url));
let devnet;
before(async () => {
  if (available) devnet = await startDevnet();
});
after(async () => {
  await devnet?.stop();
});

const rpc = async (chainId, method, params) => {
  const answer = await devnet.control('evm/rpc', { chainId, method, params });
  return answer.result ?? answer;
};
const coinOf = async (chainId, address) => BigInt(await rpc(chainId, 'eth_getBalance', [address, 'latest']));
const trxOf = async (address) =>
  BigInt((await devnet.control('tron/state', { network: 'mainnet', address })).account?.balance ?? 0);

async function reloadPage(session) {
  await session.execute('window.beforeReload = true; location.reload();');
  await waitFor(session, () => !window.beforeReload && document.documentElement.dataset.ready === 'true');
}

test('first start, a new wallet, lock and unlock; the records live in local storage under "wallet:"', async () => {
  const web = await openWeb();
  const { session } = web;
  try {
    await setPassword(session, PASSWORD);
    await click(session, '[data-choice=create]');
    await element(session, '.modal .seed-words li');
    await click(session, '.segment[data-words="12"]');
    await waitText(session, '.modal label.check span', 'Я записав(ла) всі 12 слів');
    const words = await session.execute(`return [...document.querySelectorAll('.seed-words .w')].map((w) => w.textContent);`);
    assert.equal(words.length, 12);
    await click(session, '.modal input[name=written]');
    await click(session, '.modal .actions button.primary');
    await element(session, '.modal input[name^=word]');
    const positions = await session.execute(`return [...document.querySelectorAll('.modal input[name^=word]')].map((i) => Number(i.name.slice(4)));`);
    for (const p of positions) await type(session, `.modal input[name=word${p}]`, words[p - 1]);
    await click(session, '.modal button[type=submit]');
    await saveWallet(session, PASSWORD);
    await screen(session, 'shell');
    await waitText(session, '.toast', 'Гаманець додано');
    assert.equal(await text(session, '.account-name'), 'Гаманець 1');
    assert.equal(await text(session, '.banner-web'), WEB_BANNER);

    // Every stored record is one entry; the seed only encrypted.
    const stored = await storage(session);
    assert.ok(Object.keys(stored).length > 0 && Object.keys(stored).every((k) => k.startsWith('wallet:')), Object.keys(stored).join());
    const accounts = JSON.parse(stored['wallet:accounts']);
    assert.equal(accounts.length, 1);
    assert.equal(accounts[0].name, 'Гаманець 1');
    const everything = Object.values(stored).join('\n');
    for (const word of new Set(words)) assert.ok(!new RegExp(`\\b${word}\\b`).test(everything), `the word ${word} is stored in clear`);

    await click(session, '.lock-button');
    await screen(session, 'lock');
    await type(session, 'input[name=password]', 'not the password');
    await click(session, 'form button[type=submit]');
    await waitText(session, '.error-line', 'Невірний пароль');
    await type(session, 'input[name=password]', PASSWORD);
    await click(session, 'form button[type=submit]');
    await screen(session, 'shell');

    // A new page starts from the stored records: locked, the wallet still there.
    await reloadPage(session);
    await screen(session, 'lock');
    await type(session, 'input[name=password]', PASSWORD);
    await click(session, 'form button[type=submit]');
    await screen(session, 'shell');
    assert.equal(await text(session, '.account-name'), 'Гаманець 1');
    await assertAllTranslated(session);
  } finally {
    await web.close();
  }
});

async function reviewAndSend(session, { chain, symbol, to, amount }) {
  await click(session, '.send-entry');
  await click(session, `.send-picker [data-chain=${chain}][data-symbol=${symbol}]`);
  await element(session, '.send-form input[name=to]');
  if (chain === 'btc') await waitFor(session, () => document.querySelector('.send-form select[name=feeRate]')?.value !== '');
  await type(session, '.send-form input[name=to]', to);
  await type(session, '.send-form input[name=amount]', amount);
  await click(session, '.send-form button[type=submit]');
  await element(session, '.review');
  const energy = await session.execute('return !!document.querySelector(".review input[name=energy][value=burn]")');
  if (energy) await click(session, '.review input[name=energy][value=burn]');
  await type(session, '.review input[name=password]', PASSWORD);
  await session.execute('document.querySelector(".review .sign-button").scrollIntoView({ block: "center" });');
  await click(session, '.review .sign-button');
  await element(session, '.sent-result');
  const txid = await text(session, '.sent-result .txid');
  await click(session, '.sent-result .done-button');
  await waitFor(session, () => !document.querySelector('.modal'));
  return txid;
}

test('an imported wallet: the portfolio from the devnet and a send on each chain', { skip: !available }, async () => {
  await devnet.control('evm/fund', { chainId: 1, address: EVM_FROM, native: '2000000000000000000' });
  await devnet.control('evm/fund', { chainId: 56, address: EVM_FROM, native: '1000000000000000000' });
  await devnet.control('tron/account', { network: 'mainnet', address: TRON_FROM, balance: 80000000 });
  await devnet.control('tron/account', { network: 'mainnet', address: TRON_TO, balance: 1000000 });
  await devnet.control('btc/fund', { network: 'mainnet', address: BTC_RECEIVE, utxos: [{ value: 60000, confirmed: true }] });
  await devnet.control('btc/mine', { network: 'mainnet' });
  const web = await openWeb({ devnet: devnet.url });
  const { session } = web;
  try {
    await setPassword(session, PASSWORD);
    await importPhrase(session, PHRASE);
    await saveWallet(session, PASSWORD, 'Hot');
    await screen(session, 'shell');

    // The balances the devnet holds, drawn from the engine's answers.
    const amount = (chain, symbol) => `.asset-row[data-chain=${chain}][data-symbol=${symbol}] .asset-amount`;
    await waitText(session, amount('eth', 'ETH'), /^2(\b|$)/);
    await waitText(session, amount('bsc', 'BNB'), /^1(\b|$)/);
    await waitText(session, amount('tron', 'TRX'), /^80(\b|$)/);
    await waitText(session, amount('btc', 'BTC'), /^0[.,]0006/);

    const ethBefore = await coinOf(1, EVM_TO);
    const ethTx = await reviewAndSend(session, { chain: 'eth', symbol: 'ETH', to: EVM_TO, amount: '0.25' });
    assert.equal(BigInt((await rpc(1, 'eth_getTransactionReceipt', [ethTx])).status), 1n);
    assert.equal(await coinOf(1, EVM_TO) - ethBefore, 250000000000000000n);

    const bnbBefore = await coinOf(56, EVM_TO);
    const bnbTx = await reviewAndSend(session, { chain: 'bsc', symbol: 'BNB', to: EVM_TO, amount: '0.05' });
    assert.equal(BigInt((await rpc(56, 'eth_getTransactionReceipt', [bnbTx])).status), 1n);
    assert.equal(await coinOf(56, EVM_TO) - bnbBefore, 50000000000000000n);

    const trxBefore = await trxOf(TRON_TO);
    const trxTx = await reviewAndSend(session, { chain: 'tron', symbol: 'TRX', to: TRON_TO, amount: '2.5' });
    assert.ok((await devnet.control('tron/state', { network: 'mainnet' })).txs.some((t) => t.txID === trxTx));
    assert.equal(await trxOf(TRON_TO) - trxBefore, 2500000n);

    const btcTx = await reviewAndSend(session, { chain: 'btc', symbol: 'BTC', to: BTC_TO, amount: '0.0002' });
    const tx = await (await fetch(`${devnet.url}/esplora/btc/tx/${btcTx}`)).json();
    assert.equal(tx.vout.filter((o) => o.scriptpubkey_address === BTC_TO).reduce((s, o) => s + o.value, 0), 20000);
    await assertAllTranslated(session);
  } finally {
    await web.close();
  }
});

test('a second tab of the same browser is turned away: one engine writes the store', async () => {
  const web = await openWeb();
  const { session } = web;
  try {
    await setPassword(session, PASSWORD);
    const before = await storage(session);
    const { handle } = await session.command('POST', '/window/new', { type: 'tab' });
    await session.command('POST', '/window', { handle });
    await session.navigate(web.url);
    await screen(session, 'startup-error');
    assert.match(await text(session, '.startup-error pre'), /^Error: Quarnel уже відкрито в іншій вкладці цього браузера\./);
    assert.deepEqual(await storage(session), before);
  } finally {
    await web.close();
  }
});
