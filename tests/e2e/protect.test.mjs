// The protection page in the real window against the devnet: an approval set on anvil is listed
// and revoked through the review, a transfer made elsewhere with the same key raises the alarm
// (notification, security log), and the address book is edited.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { existsSync } from 'node:fs';
import { pbkdf2 } from '@noble/hashes/pbkdf2.js';
import { sha512 } from '@noble/hashes/sha2.js';
import { HDKey } from '@scure/bip32';

import { startDevnet } from '../devnet/client.mjs';
import { sendElsewhere } from '../transfers/outside_tx.mjs';
import {
  assertAllTranslated, click, element, engine, importPhrase, saveWallet, screen, setPassword, start, text, type,
  waitFor, waitText,
} from './ui.mjs';

const PASSWORD = 'correct horse 1';
const PHRASE = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';
const EVM_FROM = '0x9858EfFD232B4033E47d90003D41EC34EcaEda94';
const PERMIT2 = '0x000000000022D473030F116dDEE9F6B43aC78BA3';
const ONEINCH = '0x1111111254EEB25477B68fb85Ed929f73A960582';
const TRON_BOOK = 'TFj86XAQYBPvwUknt9yxmbc4k3zwUC7iVW';
const seed = pbkdf2(sha512, new TextEncoder().encode(PHRASE), new TextEncoder().encode('mnemonic'), { c: 2048, dkLen: 64 });
const EVM_KEY = HDKey.fromMasterSeed(seed).derive("m/44'/60'/0'/0/0");

const available = existsSync(new URL('../node_modules/@foundry-rs/anvil-linux-amd64', import.meta.url));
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

test('approvals, their revocation, the alarm of an outside transfer and the address book', { skip: !available }, async () => {
  const app = await start(['--devnet', devnet.url]);
  const { session } = app;
  try {
    await setPassword(session, PASSWORD);
    await importPhrase(session, PHRASE);
    await saveWallet(session, PASSWORD, 'Hot');
    await screen(session, 'shell');
    const usdt = (await engine(session, 'networkTable')).find((c) => c.key === 'eth').tokens.find((t) => t.symbol === 'USDT').address;
    await devnet.control('batch', { steps: [
      { path: 'evm/fund', body: { chainId: 1, address: EVM_FROM, native: '3000000000000000000' } },
      { path: 'evm/approve', body: { chainId: 1, owner: EVM_FROM, token: usdt, spender: PERMIT2, amount: (2n ** 96n).toString() } },
      { path: 'evm/approve', body: { chainId: 1, owner: EVM_FROM, token: usdt, spender: ONEINCH, amount: '12500000' } },
    ] });
    await click(session, '[data-page=protect]');

    // The unlimited approval first, then the one with its amount.
    const permitRow = `.approval-row[data-spender="${PERMIT2}"]`;
    await element(session, permitRow);
    assert.deepEqual(await session.execute(
      'return [...document.querySelectorAll(".approval-row")].map((r) => r.dataset.spender);'), [PERMIT2, ONEINCH]);
    assert.match(await text(session, permitRow), /USDT.*Ethereum.*може списувати: Uniswap Permit2 0x0000…C78BA3.*без ліміту/);
    assert.match(await text(session, `.approval-row[data-spender="${ONEINCH}"]`), /1inch v5.*12\.5 USDT/);

    // Revoke it through the review; the list drops it after its reload.
    await click(session, `${permitRow} [data-action=revoke]`);
    await element(session, '.review');
    assert.match(await text(session, '.review'), /Відкликати дозвіл USDT для Uniswap Permit2/);
    await type(session, '.review input[name=password]', PASSWORD);
    await session.execute('document.querySelector(".review .sign-button").scrollIntoView({ block: "center" });');
    await click(session, '.review .sign-button');
    await waitText(session, '.sent-result h2', 'Дозвіл відкликано');
    const txid = await text(session, '.sent-result .txid');
    assert.equal(BigInt((await rpc(1, 'eth_getTransactionReceipt', [txid])).status), 1n);
    await click(session, '.sent-result .done-button');
    await waitFor(session, (css) => !document.querySelector(css) && document.querySelector('.approval-row'), permitRow);

    // The monitor's first look at the loaded chains is silent; a transfer signed elsewhere with
    // the same key is alarmed, the wallet's own revocation is not.
    await engine(session, 'loadChainBalances', { chain: 'eth' });
    await engine(session, 'runMonitor');
    assert.deepEqual(await engine(session, 'securityLog'), []);
    const foreign = await sendElsewhere((m, p) => rpc(1, m, p), 1, EVM_KEY.privateKey, EVM_FROM,
      '0x00000000000000000000000000000000000000b1', 10000000000000000n);
    const foreignEvents = async () => (await engine(session, 'securityLog')).filter((e) => e.kind === 'foreign');
    // The stand-in indexes blocks as it is asked; a pass may come before it has read the block.
    for (let pass = 0; pass < 5 && (await foreignEvents()).length === 0; pass++) await engine(session, 'runMonitor');
    assert.deepEqual((await foreignEvents()).map((e) => e.txid.toLowerCase()), [foreign]);
    await waitText(session, '.event-row[data-kind=foreign] .event-main', /0\.01 ETH · Ethereum · Hot/);
    assert.equal(await session.execute('return document.querySelector(".event-row[data-kind=foreign]").dataset.txid.toLowerCase()'), foreign);
    await waitText(session, '.toast', /З гаманця пішов переказ, якого не робив цей додаток: 0\.01 ETH/);
    const shown = (await session.invoke('automation', 'notifications')).value;
    assert.deepEqual(shown.filter((n) => n.title.includes('Переказ')), [{
      title: '⚠️ Переказ не з цього додатка',
      body: '0.01 ETH · Ethereum · Hot. Якщо це не ви — ключ викрадено: переведіть кошти на новий гаманець.',
    }]);
    await engine(session, 'runMonitor');
    assert.equal((await foreignEvents()).length, 1);

    // The switch turns the monitor off and on again.
    await click(session, '.watch-switch');
    await waitFor(session, () => !document.querySelector('.watch-switch input').disabled);
    assert.equal((await engine(session, 'appState')).settings.watchOut, false);
    assert.equal((await engine(session, 'runMonitor')).ran, false);
    await click(session, '.watch-switch');
    await waitFor(session, () => !document.querySelector('.watch-switch input').disabled);
    assert.equal((await engine(session, 'appState')).settings.watchOut, true);
    assert.equal((await engine(session, 'runMonitor')).ran, true);

    // The address book: a TRON address refused for Ethereum, saved for TRON, renamed, removed.
    await waitText(session, '.book-list', /Книга порожня/);
    await click(session, '[data-action=add-book]');
    await type(session, '.book-form input[name=name]', 'Мама');
    await click(session, '.book-form .select-button');
    await click(session, '.select-option[data-value=eth]');
    await type(session, '.book-form input[name=address]', TRON_BOOK);
    await click(session, '.book-form button[type=submit]');
    await waitText(session, '.book-form .error-line', 'Це не адреса мережі Ethereum');
    await click(session, '.book-form .select-button');
    await click(session, '.select-option[data-value=tron]');
    await click(session, '.book-form button[type=submit]');
    await waitFor(session, () => !document.querySelector('.modal'));
    await waitText(session, '.book-row .book-main', new RegExp(`Мама.*TRON.*${TRON_BOOK}`));
    await click(session, '.book-row [data-action=edit]');
    await type(session, '.book-form input[name=name]', 'Мама (TRON)');
    await click(session, '.book-form button[type=submit]');
    await waitText(session, '.book-row .book-main b', 'Мама (TRON)');
    assert.equal((await engine(session, 'appState')).book.length, 1);
    await click(session, '.book-row [data-action=edit]');
    await click(session, '.book-form [data-action=delete]');
    await waitText(session, '.book-list', /Книга порожня/);
    assert.deepEqual((await engine(session, 'appState')).book, []);
    await assertAllTranslated(session);
  } finally {
    await app.close();
  }
});
