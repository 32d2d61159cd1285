// Swaps from quarnel-cli against the devnet's aggregator stand-in and its router on anvil: every
// hostile answer is refused before anything is signed, and real swaps move the balances on the
// node, a token's through the reset-then-approve pair.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { pbkdf2 } from '@noble/hashes/pbkdf2.js';
import { sha512 } from '@noble/hashes/sha2.js';
import { keccak_256 } from '@noble/hashes/sha3.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import { secp256k1 } from '@noble/curves/secp256k1.js';
import { HDKey } from '@scure/bip32';
import { startDevnet } from '../devnet/client.mjs';
import { Cli, cliPath } from './cli.mjs';

const PHRASE = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';
const PASSWORD = 'correct horse battery';
const seed = pbkdf2(sha512, new TextEncoder().encode(PHRASE), new TextEncoder().encode('mnemonic'), { c: 2048, dkLen: 64 });
const hd = HDKey.fromMasterSeed(seed).derive("m/44'/60'/0'/0/0");
const OWNER = '0x' + bytesToHex(keccak_256(secp256k1.Point.fromBytes(hd.publicKey).toBytes(false).slice(1)).slice(-20));
const USDT = '0xdAC17F958D2ee523a2206206994597C13D831ec7';
const ROUTER = '0x6131B5fae19EA4f9D964eAc0408E4408b66337b5';
const FEE_RECEIVER = '0x000000000000000000000000000000000000fee5';
const ETH_IN = 10n ** 17n;

const available = existsSync(new URL('../node_modules/@foundry-rs/anvil-linux-amd64', import.meta.url)) && cliPath();
let devnet;
let cli;

before(async () => {
  if (!available) return;
  devnet = await startDevnet();
  cli = new Cli(devnet.url);
  await cli.call('setAppPassword', { password: PASSWORD });
  await cli.call('addHotWallet', { name: 'Swaps', phrase: PHRASE, password: PASSWORD });
  await devnet.control('evm/fund', { chainId: 1, address: OWNER, native: (5n * 10n ** 18n).toString(), tokens: { USDT: '1000000000' } });
});

after(async () => {
  await cli?.close();
  await devnet?.stop();
});

const rpc = async (method, params) => {
  const answer = await devnet.control('evm/rpc', { chainId: 1, method, params });
  return answer.result ?? answer;
};
const word = (address) => address.slice(2).toLowerCase().padStart(64, '0');
const usdtOf = async (owner) => BigInt(await rpc('eth_call', [{ to: USDT, data: '0x70a08231' + word(owner) }, 'latest']));
const allowance = async () => BigInt(await rpc('eth_call', [{ to: USDT, data: '0xdd62ed3e' + word(OWNER) + word(ROUTER) }, 'latest']));
const ethOf = async (address) => BigInt(await rpc('eth_getBalance', [address, 'latest']));
const nonce = async () => BigInt(await rpc('eth_getTransactionCount', [OWNER, 'latest']));
const kyber = (mode, slippageLoss = 0) => devnet.control('markets/kyber', { mode, slippageLoss });
const quote = (from, to, amountIn) => cli.call('getSwapQuote', { chain: 'eth', from, to, amountIn: amountIn.toString() });

test('every hostile aggregator answer is refused before signing, with its message', { skip: !available }, async () => {
  const mismatch = /: Маршрут обміну не збігається із сумою$/;
  const cases = [
    // mode, input, the step that refuses, the message
    ['noroute', 'ETH', 'quote', /: Обмін зараз недоступний: route not found$/],
    ['wrongRouter', 'ETH', 'quote', /: Невідомий контракт обміну$/],
    ['wrongAmount', 'ETH', 'quote', mismatch],
    ['wrongFeeReceiver', 'ETH', 'quote', mismatch],
    ['wrongBuildRouter', 'ETH', 'build', /: Невідомий контракт обміну$/],
    ['wrongBuildAmount', 'ETH', 'build', mismatch],
    ['wrongValue', 'ETH', 'build', mismatch],
    ['wrongValue', 'USDT', 'build', mismatch],
    ['otherReceiver', 'ETH', 'build', /: Обмін надіслав би монети на чужу адресу$/],
    ['otherReceiver', 'USDT', 'build', /: Обмін надіслав би монети на чужу адресу$/],
    ['otherTokenOut', 'ETH', 'build', /: Виклик обміну не збігається із запитом$/],
    ['callAmount', 'ETH', 'build', /: Виклик обміну не збігається із запитом$/],
    ['lowMinReturn', 'ETH', 'build', /: Виклик обміну не збігається із запитом$/],
  ];
  const sentBefore = await nonce();
  // The USDT cases need no approval, so that the build is what refuses.
  await devnet.control('evm/approve', { chainId: 1, owner: OWNER, token: USDT, spender: ROUTER, amount: '1000000000' });
  for (const [mode, input, step, message] of cases) {
    await kyber(mode);
    const [from, to, amount] = input === 'ETH' ? ['ETH', 'USDT', ETH_IN] : ['USDT', 'ETH', 25000000n];
    if (step === 'quote') {
      await assert.rejects(quote(from, to, amount), message, mode);
      continue;
    }
    const { id } = await quote(from, to, amount);
    await assert.rejects(cli.call('buildSwapPlan', { quote: id, slippage: 50 }), message, `${mode} ${input}`);
    await assert.rejects(cli.call('prepareSwap', { quote: id, slippage: 50 }), message, `${mode} ${input}`);
  }
  await kyber('normal');
  await devnet.control('evm/approve', { chainId: 1, owner: OWNER, token: USDT, spender: ROUTER, amount: '0' });
  // Nothing was signed or sent: the approvals above were made by the devnet as the owner.
  assert.equal(await nonce(), sentBefore + 2n);
  await assert.rejects(cli.call('getSwapQuote', { chain: 'eth', mode: 'testnet', from: 'ETH', to: 'USDC', amountIn: '1' }),
    /: Обмін доступний лише в основних мережах Ethereum і BNB Smart Chain$/);
});

test('ETH for USDT: no approval, the value is the amount, the fee goes to the fee address', { skip: !available }, async () => {
  const fee = await cli.call('swapFeeSetting');
  assert.deepEqual(fee, { bps: 50, receiver: '0x000000000000000000000000000000000000Fee5' });
  const { id: quoteId, quote: q } = await quote('ETH', 'USDT', ETH_IN);
  assert.equal(q.fee, (ETH_IN * 50n / 10000n).toString());
  const minimum = await cli.call('minimumOut', { quote: quoteId, slippage: 100 });
  assert.equal(minimum, (BigInt(q.amountOut) * 9900n / 10000n).toString());
  assert.deepEqual(await cli.call('approvalPlans', { quote: quoteId }), []);
  const prepared = await cli.call('prepareSwap', { quote: quoteId, slippage: 100 });
  assert.equal(prepared.approvals, 0);
  assert.equal(prepared.plan.tx.value, ETH_IN.toString());
  assert.equal(prepared.plan.tx.to, ROUTER);
  assert.equal(prepared.plan.symbol, 'ETH');
  const [eth, usdt, feeBefore] = [await ethOf(OWNER), await usdtOf(OWNER), await ethOf(FEE_RECEIVER)];
  const { txid } = await cli.call('signAndSend', { id: prepared.id, password: PASSWORD });
  await cli.call('waitForSuccess', { chain: 'eth', hash: txid });
  const receipt = await rpc('eth_getTransactionReceipt', [txid]);
  const gas = BigInt(receipt.gasUsed) * BigInt(receipt.effectiveGasPrice);
  assert.equal(await usdtOf(OWNER) - usdt, BigInt(q.amountOut));
  assert.equal(eth - await ethOf(OWNER), ETH_IN + gas);
  assert.equal(await ethOf(FEE_RECEIVER) - feeBefore, ETH_IN * 50n / 10000n);
});

test('USDT for ETH with an old allowance: reset, approve exactly, swap; a moved price stops after the approvals', { skip: !available }, async () => {
  const amount = 40000000n;
  await devnet.control('evm/approve', { chainId: 1, owner: OWNER, token: USDT, spender: ROUTER, amount: '1000' });
  const { id: quoteId, quote: q } = await quote('USDT', 'ETH', amount);
  const plans = await cli.call('approvalPlans', { quote: quoteId });
  assert.deepEqual(plans.map((p) => p.plan.action), ['Скинути старий дозвіл USDT для KyberSwap', 'Дозволити KyberSwap списати USDT для обміну']);
  const prepared = await cli.call('prepareSwap', { quote: quoteId, slippage: 50 });
  assert.equal(prepared.approvals, 2);
  assert.match(prepared.info, /^Обмін токена — це 3 транзакції: спершу дозвіл KyberSwap списати рівно 40 USDT/);
  assert.equal(prepared.plan.action, 'Дозволити KyberSwap списати USDT для обміну');

  // The price falls by more than the slippage while the approvals are mined.
  await kyber('normal', 0.01);
  const sent = await nonce();
  await assert.rejects(cli.call('signAndSend', { id: prepared.id, password: PASSWORD }),
    /: Ціна змінилась більше, ніж на 0.5 %. Дозвіл уже дано, спробуйте обмін ще раз.$/);
  assert.equal(await nonce(), sent + 2n);
  assert.equal(await allowance(), amount);

  // Signed again, it needs no approval any more and swaps.
  await kyber('normal', 0);
  const [eth, usdt] = [await ethOf(OWNER), await usdtOf(OWNER)];
  const { txid } = await cli.call('signAndSend', { id: prepared.id, password: PASSWORD });
  await cli.call('waitForSuccess', { chain: 'eth', hash: txid });
  assert.equal(await nonce(), sent + 3n);
  const receipt = await rpc('eth_getTransactionReceipt', [txid]);
  const gas = BigInt(receipt.gasUsed) * BigInt(receipt.effectiveGasPrice);
  assert.equal(usdt - await usdtOf(OWNER), amount);
  assert.equal(await allowance(), 0n);
  assert.ok(await ethOf(OWNER) - eth + gas >= BigInt(q.amountOut) * 9950n / 10000n);
  // The router pays the fee address its share of the input.
  assert.equal(await usdtOf(FEE_RECEIVER), amount * 50n / 10000n);
});
