// Sending from the window against the devnet: the send dialog, the review step and the sent
// result for every chain, each ending with the balances moved exactly as the plan said; the
// look-alike tick, the daily limit's code and a wrong password; one cold-wallet send signed on
// the device simulator.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { existsSync } from 'node:fs';

import { startDevnet } from '../devnet/client.mjs';
import { startSimulator } from './device.mjs';
import {
  assertAllTranslated, click, element, engine, importPhrase, saveWallet, screen, setPassword, start, text, type,
  waitFor, waitText,
} from './ui.mjs';

const PASSWORD = 'correct horse 1';
const PHRASE = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';
// The phrase's first addresses.
const EVM_FROM = '0x9858EfFD232B4033E47d90003D41EC34EcaEda94';
const TRON_FROM = 'TUEZSdKsoDHQMeZwihtdoBiN46zxhGWYdH';
const BTC_RECEIVE = 'bc1qcr8te4kr609gcawutmrza0j4xv80jy8z306fyu';
const EVM_TO = '0xab5801a7d398351b8be11c439e05c5b3259aec9b';
// Begins and ends like EVM_TO: a planted look-alike. Once both were paid, the history marks the
// sends to either; later tests pay EVM_OTHER.
const EVM_LOOKALIKE = '0xab5000000000000000000000000000000000ec9b';
const EVM_OTHER = '0x1234567890abcdef1234567890abcdef12345678';
const TRON_TO = 'TFj86XAQYBPvwUknt9yxmbc4k3zwUC7iVW';
const BTC_TO = 'bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4';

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
const coinOf = async (chainId, address) => BigInt(await rpc(chainId, 'eth_getBalance', [address, 'latest']));
async function tokenOf(chainId, token, owner) {
  const data = '0x70a08231' + owner.slice(2).toLowerCase().padStart(64, '0');
  return BigInt(await rpc(chainId, 'eth_call', [{ to: token, data }, 'latest']));
}
async function tronAccount(address) {
  const state = await devnet.control('tron/state', { network: 'mainnet', address });
  return state;
}
const trxOf = async (address) => BigInt((await tronAccount(address)).account?.balance ?? 0);
async function trc20Of(address, token) {
  const entry = ((await tronAccount(address)).account?.trc20 ?? []).find((e) => token in e);
  return BigInt(entry?.[token] ?? 0);
}

async function hotWallet(extra = []) {
  const app = await start(['--devnet', devnet.url, ...extra]);
  const { session } = app;
  await setPassword(session, PASSWORD);
  await importPhrase(session, PHRASE);
  await saveWallet(session, PASSWORD, 'Hot');
  await screen(session, 'shell');
  return app;
}

// From the shell's "Надіслати" to the review of `amount` of `symbol` on `chain` to `to`; gives the
// plan the review shows.
async function openSend(session, chain, symbol) {
  await click(session, '.send-entry');
  await click(session, `.send-picker [data-chain=${chain}][data-symbol=${symbol}]`);
  await element(session, '.send-form input[name=to]');
}

async function reviewSend(session, { chain, symbol, to, amount, opened = false }) {
  if (!opened) await openSend(session, chain, symbol);
  if (chain === 'btc') await waitFor(session, () => document.querySelector('.send-form select[name=feeRate]')?.value !== '');
  await type(session, '.send-form input[name=to]', to);
  await type(session, '.send-form input[name=amount]', amount);
  await click(session, '.send-form button[type=submit]');
  await element(session, '.review');
  const id = await session.execute('return document.querySelector(".review").dataset.plan;');
  const { plan } = await engine(session, 'reviewPlan', { id });
  return { id, plan };
}

// The review can be taller than the dialog: the sign button is scrolled to first.
async function pressSign(session) {
  await session.execute('document.querySelector(".review .sign-button").scrollIntoView({ block: "center" });');
  await click(session, '.review .sign-button');
}

async function signHot(session, password = PASSWORD) {
  await type(session, '.review input[name=password]', password);
  await pressSign(session);
}

async function sentTxid(session) {
  await element(session, '.sent-result');
  return text(session, '.sent-result .txid');
}

async function closeDialog(session) {
  await click(session, '.sent-result .done-button');
  await waitFor(session, () => !document.querySelector('.modal'));
}

test('ETH and USDT on Ethereum from a hot wallet; a wrong password first sends nothing', { skip: !available }, async () => {
  await devnet.control('evm/fund', { chainId: 1, address: EVM_FROM, native: '3000000000000000000', tokens: { USDT: '50000000' } });
  const app = await hotWallet();
  const { session } = app;
  try {
    const senderBefore = await coinOf(1, EVM_FROM);
    const recipientBefore = await coinOf(1, EVM_TO);
    const { id, plan } = await reviewSend(session, { chain: 'eth', symbol: 'ETH', to: EVM_TO, amount: '0.25' });
    assert.equal(plan.amount, '250000000000000000');
    assert.match(await text(session, '.review [data-amount]'), /^0\.25 ETH$/);
    assert.match(await text(session, '.review [data-warning=new]'), /Ви ще не надсилали на цю адресу/);

    await signHot(session, 'not the password');
    await waitText(session, '.review .error-line', 'Невірний пароль');
    assert.equal(await coinOf(1, EVM_FROM), senderBefore, 'nothing left');
    assert.equal((await engine(session, 'planStatus', { id })).state, 'ready');

    await signHot(session);
    const txid = await sentTxid(session);
    const receipt = await rpc(1, 'eth_getTransactionReceipt', [txid]);
    assert.equal(BigInt(receipt.status), 1n);
    const paid = BigInt(receipt.gasUsed) * BigInt(receipt.effectiveGasPrice);
    assert.ok(paid <= BigInt(plan.maxFee));
    assert.equal(await coinOf(1, EVM_TO) - recipientBefore, 250000000000000000n);
    assert.equal(senderBefore - await coinOf(1, EVM_FROM), 250000000000000000n + paid);
    await closeDialog(session);

    // USDT: the token moves by the amount; the coin pays the fee only.
    const tokenAddress = (await engine(session, 'networkTable')).find((c) => c.key === 'eth').tokens.find((t) => t.symbol === 'USDT').address;
    const coinBefore = await coinOf(1, EVM_FROM);
    const tokenBefore = await tokenOf(1, tokenAddress, EVM_FROM);
    const usdtPlan = (await reviewSend(session, { chain: 'eth', symbol: 'USDT', to: EVM_TO, amount: '12.5' })).plan;
    assert.equal(usdtPlan.amount, '12500000');
    // Paid before: the recipient is known now, so no new-address box.
    assert.equal(await session.execute('return !!document.querySelector(".review [data-warning=new]")'), false);
    await signHot(session);
    const usdtTx = await sentTxid(session);
    const usdtReceipt = await rpc(1, 'eth_getTransactionReceipt', [usdtTx]);
    assert.equal(BigInt(usdtReceipt.status), 1n);
    assert.equal(tokenBefore - await tokenOf(1, tokenAddress, EVM_FROM), 12500000n);
    assert.equal(coinBefore - await coinOf(1, EVM_FROM), BigInt(usdtReceipt.gasUsed) * BigInt(usdtReceipt.effectiveGasPrice));
    await closeDialog(session);

    // The hint under the recipient starts at 20 characters: a look-alike of the address paid
    // before is flagged, and cannot be signed until its tick is set.
    await openSend(session, 'eth', 'ETH');
    await type(session, '.send-form input[name=to]', EVM_LOOKALIKE.slice(0, 19));
    assert.equal(await text(session, '.send-form .recipient-hint'), '');
    await type(session, '.send-form input[name=to]', EVM_LOOKALIKE.slice(0, 20));
    await waitText(session, '.send-form .recipient-hint', 'Нова адреса: ви ще не надсилали на неї');
    await type(session, '.send-form input[name=to]', EVM_TO);
    await waitText(session, '.send-form .recipient-hint', /^✓ ви надсилали /);
    await type(session, '.send-form input[name=to]', EVM_LOOKALIKE);
    await waitText(session, '.send-form .recipient-hint', '⚠ Підозріла адреса — деталі на наступному кроці');
    await reviewSend(session, { chain: 'eth', symbol: 'ETH', to: EVM_LOOKALIKE, amount: '0.01', opened: true });
    await waitText(session, '.review [data-warning=lookalike]', /Адреса-двійник!/);
    await type(session, '.review input[name=password]', PASSWORD);
    assert.equal(await session.execute('return document.querySelector(".review .sign-button").disabled'), true);
    await session.execute('document.querySelector(".review .confirm-tick input").scrollIntoView({ block: "center" });');
    await click(session, '.review .confirm-tick input');
    assert.equal(await session.execute('return document.querySelector(".review .sign-button").disabled'), false);
    const lookalikeBefore = await coinOf(1, EVM_LOOKALIKE);
    await pressSign(session);
    await sentTxid(session);
    assert.equal(await coinOf(1, EVM_LOOKALIKE) - lookalikeBefore, 10000000000000000n);
    await assertAllTranslated(session);
  } finally {
    await app.close();
  }
});

test('a hot wallet over its daily limit is asked for the code; a wrong code sends nothing', { skip: !available }, async () => {
  await devnet.control('evm/fund', { chainId: 1, address: EVM_FROM, native: '2000000000000000000' });
  await devnet.control('markets/prices', { prices: { ETH: { usd: 2000, change24h: 0 } } });
  const app = await hotWallet();
  const { session } = app;
  try {
    await engine(session, 'setDailyLimit', { amount: 100, newCode: 'limit-code-1' });
    const before = await coinOf(1, EVM_OTHER);
    await reviewSend(session, { chain: 'eth', symbol: 'ETH', to: EVM_OTHER, amount: '0.1' });
    // 0.1 ETH at $2000 is $200, over the $100 a day.
    await waitText(session, '.review .limit-box', /Перевищено денний ліміт За добу вже надіслано \$0\.00 з \$100\.00, ця відправка \$200\.00\./);
    await type(session, '.review input[name=limitCode]', 'wrong-code');
    await signHot(session);
    await waitText(session, '.review .error-line', 'Невірний код ліміту');
    assert.equal(await coinOf(1, EVM_OTHER), before, 'nothing sent');
    await type(session, '.review input[name=limitCode]', 'limit-code-1');
    await signHot(session);
    await sentTxid(session);
    assert.equal(await coinOf(1, EVM_OTHER) - before, 100000000000000000n);
    // The engine logged what left: the next send is over the limit whatever its size.
    assert.equal(await engine(session, 'spentLast24h'), 200);
    await closeDialog(session);
    await reviewSend(session, { chain: 'eth', symbol: 'ETH', to: EVM_OTHER, amount: '0.000001' });
    await waitText(session, '.review .limit-box', /вже надіслано \$200\.00 з \$100\.00/);
    await assertAllTranslated(session);
  } finally {
    await app.close();
  }
});

test('USDT on BNB Smart Chain through the sponsor: no BNB is spent', { skip: !available }, async () => {
  await devnet.control('evm/fund', { chainId: 56, address: EVM_FROM, native: '0', tokens: { USDT: '3000000000000000000' } });
  await devnet.control('evm/sponsor', { chainId: 56, enabled: true, name: 'MegaFuel devnet' });
  const app = await hotWallet();
  const { session } = app;
  try {
    const token = (await engine(session, 'networkTable')).find((c) => c.key === 'bsc').tokens.find((t) => t.symbol === 'USDT').address;
    const before = await tokenOf(56, token, EVM_TO);
    const { plan } = await reviewSend(session, { chain: 'bsc', symbol: 'USDT', to: EVM_TO, amount: '1.5' });
    assert.ok(plan.sponsor);
    await waitText(session, '.review .fee', /^0 BNB — газ оплачує MegaFuel/);
    await signHot(session);
    await sentTxid(session);
    assert.equal(await tokenOf(56, token, EVM_TO) - before, 1500000000000000000n);
    assert.equal(await tokenOf(56, token, EVM_FROM), 1500000000000000000n);
    assert.equal(await coinOf(56, EVM_FROM), 0n);
  } finally {
    await devnet.control('evm/sponsor', { chainId: 56, enabled: false });
    await app.close();
  }
});

test('TRX and USDT on TRON, burning TRX for the fee', { skip: !available }, async () => {
  await devnet.control('tron/account', { network: 'mainnet', address: TRON_FROM, balance: 80000000, trc20: { USDT: '9000000' } });
  await devnet.control('tron/account', { network: 'mainnet', address: TRON_TO, balance: 1000000 });
  const app = await hotWallet();
  const { session } = app;
  try {
    const trxPlan = (await reviewSend(session, { chain: 'tron', symbol: 'TRX', to: TRON_TO, amount: '2.5' })).plan;
    const fromBefore = await trxOf(TRON_FROM);
    const toBefore = await trxOf(TRON_TO);
    await signHot(session);
    const trxTx = await sentTxid(session);
    assert.equal(trxTx, trxPlan.txid);
    const record = (await devnet.control('tron/state', { network: 'mainnet' })).txs.find((t) => t.txID === trxTx);
    const trxFee = BigInt(record.ret[0].fee ?? 0);
    assert.equal(trxFee, BigInt(trxPlan.estFee));
    assert.equal(await trxOf(TRON_TO) - toBefore, 2500000n);
    assert.equal(fromBefore - await trxOf(TRON_FROM), 2500000n + trxFee);
    await closeDialog(session);

    const token = (await engine(session, 'networkTable')).find((c) => c.key === 'tron').tokens.find((t) => t.symbol === 'USDT').address;
    const tokenBefore = await trc20Of(TRON_TO, token);
    const usdtPlan = (await reviewSend(session, { chain: 'tron', symbol: 'USDT', to: TRON_TO, amount: '3' })).plan;
    assert.equal(usdtPlan.amount, '3000000');
    // The burn is above 3 TRX: the staking hint.
    await waitText(session, '.review [data-warning=staking]', /Цей переказ спалить/);
    // The backend offers to rent the energy; this send burns TRX instead.
    await waitText(session, '.review .energy-box', /Дешевий переказ: оренда енергії/);
    await click(session, '.review input[name=energy][value=burn]');
    const burnBefore = await trxOf(TRON_FROM);
    await signHot(session);
    const usdtTx = await sentTxid(session);
    const usdtRecord = (await devnet.control('tron/state', { network: 'mainnet' })).txs.find((t) => t.txID === usdtTx);
    assert.equal(usdtRecord.ret[0].contractRet ?? 'SUCCESS', 'SUCCESS');
    // The burn is the chain's: within the plan's fee limit, and the TRX balance moves by it.
    const burned = BigInt(usdtRecord.ret[0].fee ?? 0);
    assert.ok(burned > 0n && burned <= BigInt(usdtPlan.maxFee), `burned ${burned}`);
    assert.equal(burnBefore - await trxOf(TRON_FROM), burned);
    assert.equal(await trc20Of(TRON_TO, token) - tokenBefore, 3000000n);
    assert.equal(await trc20Of(TRON_FROM, token), 6000000n);
    await closeDialog(session);

    // Renting, the offer's own choice: the energy is paid for and delivered first, then the
    // transfer, planned afresh, burns none.
    const rentPlan = (await reviewSend(session, { chain: 'tron', symbol: 'USDT', to: TRON_TO, amount: '1' })).plan;
    await waitText(session, '.review .energy-box', /Орендувати енергію за/);
    await signHot(session);
    const rentTx = await sentTxid(session);
    assert.notEqual(rentTx, rentPlan.txid, 'planned again once the energy was there');
    const rented = (await devnet.control('tron/state', { network: 'mainnet' })).txs.find((t) => t.txID === rentTx);
    assert.equal(BigInt(rented.energy_fee ?? 0), 0n);
    const orders = (await devnet.control('backend/state', {})).orders;
    assert.ok(orders.length >= 1, 'the energy was ordered');
    assert.equal(new Set(orders.map((o) => o.txid)).size, 1, 'every order names the one payment');
    assert.equal(await trc20Of(TRON_TO, token) - tokenBefore, 4000000n);
  } finally {
    await app.close();
  }
});

test('Bitcoin from a hot wallet: the recipient gets the amount, the fee is the plan\'s', { skip: !available }, async () => {
  await devnet.control('btc/fund', { network: 'mainnet', address: BTC_RECEIVE, utxos: [{ value: 60000, confirmed: true }] });
  await devnet.control('btc/mine', { network: 'mainnet' });
  const app = await hotWallet();
  const { session } = app;
  try {
    // "Усе" fills the whole balance; typing after it sends what was typed.
    await openSend(session, 'btc', 'BTC');
    await click(session, '.send-form .all-button');
    assert.equal(await session.execute('return document.querySelector(".send-form input[name=amount]").value'), '0.0006');
    const { plan } = await reviewSend(session, { chain: 'btc', symbol: 'BTC', to: BTC_TO, amount: '0.0002', opened: true });
    assert.equal(plan.amount, '20000');
    await waitText(session, '.review .fee', /сат\/vB, входів: 1/);
    await signHot(session);
    const txid = await sentTxid(session);
    assert.equal(txid, plan.txid);
    const tx = await (await fetch(`${devnet.url}/esplora/btc/tx/${txid}`)).json();
    assert.equal(tx.fee, Number(plan.fee));
    const paid = tx.vout.filter((o) => o.scriptpubkey_address === BTC_TO).reduce((s, o) => s + o.value, 0);
    assert.equal(paid, 20000);
    const change = tx.vout.filter((o) => o.scriptpubkey_address === plan.change?.address).reduce((s, o) => s + o.value, 0);
    assert.equal(change, Number(plan.change?.amount ?? 0));
    assert.equal(60000, paid + change + tx.fee);
  } finally {
    await app.close();
  }
});

test('a cold wallet signs on the device simulator', { skip: !available }, async () => {
  await devnet.control('evm/fund', { chainId: 56, address: EVM_FROM, native: '1000000000000000000' });
  const device = await startSimulator(['--confirm-ms', '300']);
  const app = await start(['--devnet', devnet.url, '--device', device.path]);
  const { session } = app;
  try {
    await setPassword(session, PASSWORD);
    await click(session, '[data-choice=cold]');
    await click(session, '.modal .actions button.primary');
    await element(session, '.modal input[name=name]');
    await click(session, '.modal button[type=submit]');
    await screen(session, 'shell');
    const senderBefore = await coinOf(56, EVM_FROM);
    const recipientBefore = await coinOf(56, EVM_TO);
    const { plan } = await reviewSend(session, { chain: 'bsc', symbol: 'BNB', to: EVM_TO, amount: '0.05' });
    assert.match(await text(session, '.review .device-hint'), /утримуйте KEY/);
    assert.equal(await session.execute('return !!document.querySelector(".review input[name=password]")'), false);
    await pressSign(session);
    await waitText(session, '.review .sign-button', 'Підтвердіть на пристрої…');
    const txid = await sentTxid(session);
    const receipt = await rpc(56, 'eth_getTransactionReceipt', [txid]);
    const paid = BigInt(receipt.gasUsed) * BigInt(receipt.effectiveGasPrice);
    assert.ok(paid <= BigInt(plan.maxFee));
    assert.equal(await coinOf(56, EVM_TO) - recipientBefore, 50000000000000000n);
    assert.equal(senderBefore - await coinOf(56, EVM_FROM), 50000000000000000n + paid);
    await assertAllTranslated(session);
  } finally {
    await app.close();
    await device.stop();
  }
});
