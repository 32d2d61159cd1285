// Swaps from the window against the devnet's aggregator and its router on anvil: ETH for USDT,
// then USDT for ETH through the reset-then-approve pair under one password, each ending with the
// balances moved on the node; a hostile build is refused in the dialog before anything is signed.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { existsSync } from 'node:fs';

import { startDevnet } from '../devnet/client.mjs';
import {
  assertAllTranslated, click, element, importPhrase, saveWallet, screen, setPassword, start, text, type, waitFor,
} from './ui.mjs';

const PASSWORD = 'correct horse 1';
const PHRASE = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';
const OWNER = '0x9858EfFD232B4033E47d90003D41EC34EcaEda94';
const USDT = '0xdAC17F958D2ee523a2206206994597C13D831ec7';
const ROUTER = '0x6131B5fae19EA4f9D964eAc0408E4408b66337b5';

const available = existsSync(new URL('../node_modules/@foundry-rs/anvil-linux-amd64', import.meta.url));
let devnet;

before(async () => {
  if (available) devnet = await startDevnet();
});
after(async () => {
  await devnet?.stop();
});

const rpc = async (method, params) => {
  const answer = await devnet.control('evm/rpc', { chainId: 1, method, params });
  return answer.result ?? answer;
};
const word = (address) => address.slice(2).toLowerCase().padStart(64, '0');
const usdtOf = async () => BigInt(await rpc('eth_call', [{ to: USDT, data: '0x70a08231' + word(OWNER) }, 'latest']));
const ethOf = async () => BigInt(await rpc('eth_getBalance', [OWNER, 'latest']));
const nonce = async () => BigInt(await rpc('eth_getTransactionCount', [OWNER, 'latest']));
const allowance = async () => BigInt(await rpc('eth_call', [{ to: USDT, data: '0xdd62ed3e' + word(OWNER) + word(ROUTER) }, 'latest']));

async function openSwapOnEthereum(session) {
  await click(session, '.hero [data-action=swap]');
  await element(session, '.swap-form');
  await click(session, '.swap-chain [data-chain=eth]');
  await waitFor(session, () => document.querySelector('.swap-form')?.dataset.chain === 'eth' &&
    document.querySelector('.swap-balance[data-side=from]')?.textContent !== '');
}

async function quoteFor(session, amount) {
  await type(session, '.swap-form input[name=amount]', amount);
  await click(session, '.swap-form .get-price');
  await element(session, '.swap-quote');
}

async function signSwap(session) {
  await element(session, '.review');
  await type(session, '.review input[name=password]', PASSWORD);
  await session.execute('document.querySelector(".review .sign-button").scrollIntoView({ block: "center" });');
  await click(session, '.review .sign-button');
  await element(session, '.sent-result');
  return text(session, '.sent-result .txid');
}

test('ETH for USDT, then USDT for ETH through the reset and the approval, balances moving on anvil', { skip: !available }, async () => {
  await devnet.control('evm/fund', { chainId: 1, address: OWNER, native: '2000000000000000000', tokens: { USDT: '100000000' } });
  // An allowance left from an earlier swap: USDT refuses to change it without a reset first.
  await devnet.control('evm/approve', { chainId: 1, owner: OWNER, token: USDT, spender: ROUTER, amount: '1000' });
  const app = await start(['--devnet', devnet.url]);
  const { session } = app;
  try {
    await setPassword(session, PASSWORD);
    await importPhrase(session, PHRASE);
    await saveWallet(session, PASSWORD, 'Hot');
    await screen(session, 'shell');

    await openSwapOnEthereum(session);
    assert.match(await text(session, '.swap-hint'), /^Комісія гаманця за обмін: 0\.5 % від суми\./);
    await quoteFor(session, '0.1');
    assert.match(await text(session, '.swap-quote .review-big'), /^0\.1 ETH → [0-9.]+ USDT$/);
    const usdtBefore = await usdtOf();
    await click(session, '.swap-quote .continue-button');
    await element(session, '.review');
    assert.equal(await text(session, '.review .review-big'), 'Обміняти ETH на USDT');
    assert.equal(await text(session, '.review .sign-button'), 'Підписати й обміняти');
    const txid = await signSwap(session);
    assert.equal(await text(session, '.sent-result h2'), 'Обмін надіслано');
    assert.equal(BigInt((await rpc('eth_getTransactionReceipt', [txid])).status), 1n);
    assert.ok(await usdtOf() > usdtBefore);
    await click(session, '.sent-result .done-button');
    await waitFor(session, () => !document.querySelector('.modal'));

    await openSwapOnEthereum(session);
    await click(session, '.swap-flip');
    // What is shown flips with what is chosen.
    await waitFor(session, () => document.querySelector('.swap-form select[name=from]')?.selectedOptions[0]?.textContent === 'USDT');
    assert.equal(await text(session, '.swap-panel[data-side=from] .select-value'), 'USDT');
    assert.equal(await text(session, '.swap-panel[data-side=to] .select-value'), 'ETH');
    assert.match(await text(session, '.swap-balance[data-side=from]'), /^Баланс: [0-9.]+$/);
    await quoteFor(session, '40');
    await click(session, '.swap-quote .continue-button');
    await element(session, '.review [data-warning=info]');
    assert.match(await text(session, '.review [data-warning=info]'),
      /^Обмін токена — це 3 транзакції: спершу дозвіл KyberSwap списати рівно 40 USDT, потім сам обмін\./);
    const [sentBefore, usdt, eth] = [await nonce(), await usdtOf(), await ethOf()];
    const swapTx = await signSwap(session);
    assert.equal(BigInt((await rpc('eth_getTransactionReceipt', [swapTx])).status), 1n);
    // The reset, the approval of exactly 40 USDT, the swap; the router took all of it.
    assert.equal(await nonce(), sentBefore + 3n);
    assert.equal(usdt - await usdtOf(), 40000000n);
    assert.equal(await allowance(), 0n);
    assert.ok(await ethOf() > eth - 10n ** 16n);
    await assertAllTranslated(session);
  } finally {
    await app.close();
  }
});

test('a build paying another receiver is refused in the dialog before signing', { skip: !available }, async () => {
  await devnet.control('evm/fund', { chainId: 1, address: OWNER, native: '2000000000000000000' });
  const app = await start(['--devnet', devnet.url], { lang: 'en' });
  const { session } = app;
  try {
    await setPassword(session, PASSWORD);
    await importPhrase(session, PHRASE);
    await saveWallet(session, PASSWORD, 'Hot');
    await screen(session, 'shell');
    await devnet.control('markets/kyber', { mode: 'otherReceiver' });
    const sent = await nonce();
    await openSwapOnEthereum(session);
    await quoteFor(session, '0.2');
    await click(session, '.swap-quote .continue-button');
    await waitFor(session, () => document.querySelector('.swap-quote .error-line')?.textContent !== '');
    assert.equal(await text(session, '.swap-quote .error-line'), "The swap would send the coins to someone else's address");
    assert.equal(await nonce(), sent);
    await devnet.control('markets/kyber', { mode: 'wrongRouter' });
    await click(session, '.swap-quote .back-button');
    await click(session, '.swap-form .get-price');
    await waitFor(session, () => document.querySelector('.swap-form .error-line')?.textContent !== '');
    assert.equal(await text(session, '.swap-form .error-line'), 'Unknown swap contract');
  } finally {
    await devnet.control('markets/kyber', { mode: 'normal' });
    await app.close();
  }
});
