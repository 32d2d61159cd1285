// Approvals and the outside-transfer monitor against the devnet: approvals set on anvil by the
// owner and on the TRON stand-in are listed, a revocation mines a zero allowance, and a transfer
// signed with the wallet's key by another program (RLP and @noble/curves here) is alarmed once,
// also across a restart.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { pbkdf2 } from '@noble/hashes/pbkdf2.js';
import { sha256, sha512 } from '@noble/hashes/sha2.js';
import { keccak_256 } from '@noble/hashes/sha3.js';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils.js';
import { secp256k1 } from '@noble/curves/secp256k1.js';
import { HDKey } from '@scure/bip32';
import { base58check } from '@scure/base';
import { startDevnet } from '../devnet/client.mjs';
import { Cli, cliPath } from './cli.mjs';
import { sendElsewhere } from './outside_tx.mjs';

const PHRASE = 'legal winner thank year wave sausage worth useful legal winner thank yellow';
const PASSWORD = 'correct horse battery';
const seed = pbkdf2(sha512, new TextEncoder().encode(PHRASE), new TextEncoder().encode('mnemonic'), { c: 2048, dkLen: 64 });
const root = HDKey.fromMasterSeed(seed);
const EVM_KEY = root.derive("m/44'/60'/0'/0/0");
const evmAddressOf = (hd) => '0x' + bytesToHex(keccak_256(secp256k1.Point.fromBytes(hd.publicKey).toBytes(false).slice(1)).slice(-20));
const EVM_FROM = evmAddressOf(EVM_KEY);
const TRON_FROM = base58check(sha256).encode(hexToBytes('41' + evmAddressOf(root.derive("m/44'/195'/0'/0/0")).slice(2)));
const PERMIT2 = '0x000000000022D473030F116dDEE9F6B43aC78BA3';
const ONEINCH = '0x1111111254EEB25477B68fb85Ed929f73A960582';
const STRANGER = '0x00000000000000000000000000000000000000c1';
const TRON_SPENDER = 'TKzxdSv2FZKQrEqkKVgp5DcwEXBEKMg2Ax';
const TWO_96 = 2n ** 96n;

const available = existsSync(new URL('../node_modules/@foundry-rs/anvil-linux-amd64', import.meta.url)) && cliPath();
let devnet;
let cli;

before(async () => {
  if (!available) return;
  devnet = await startDevnet();
  cli = new Cli(devnet.url, ['--lang', 'en']);
  await cli.call('setAppPassword', { password: PASSWORD });
  await cli.call('addHotWallet', { name: 'Guarded', phrase: PHRASE, password: PASSWORD });
  await devnet.control('evm/fund', { chainId: 1, address: EVM_FROM, native: '3000000000000000000' });
});

after(async () => {
  await cli?.close();
  await devnet?.stop();
});

const rpc = async (chainId, method, params) => {
  const answer = await devnet.control('evm/rpc', { chainId, method, params });
  return answer.result ?? answer;
};
async function tokenOf(chainKey, symbol) {
  const table = await cli.call('networkTable', { mode: 'mainnet' });
  return (table.chains ?? table).find((c) => c.key === chainKey).tokens.find((t) => t.symbol === symbol);
}
async function allowance(chainId, token, owner, spender) {
  const word = (a) => a.slice(2).toLowerCase().padStart(64, '0');
  return BigInt(await rpc(chainId, 'eth_call', [{ to: token, data: '0xdd62ed3e' + word(owner) + word(spender) }, 'latest']));
}
async function mined(chainId, hash) {
  for (let i = 0; i < 200; i++) {
    if (await rpc(chainId, 'eth_getTransactionReceipt', [hash])) return;
    await rpc(chainId, 'eth_blockNumber', []);
  }
  throw new Error(`${hash} was not mined`);
}
const find = (list, chain, token, spender) =>
  list.find((a) => a.chain === chain && a.token.toLowerCase() === token.toLowerCase() && a.spender.toLowerCase() === spender.toLowerCase());

test('approvals set on anvil and on TRON are listed, and a revocation mines a zero allowance', { skip: !available }, async () => {
  const usdt = await tokenOf('eth', 'USDT');
  const usdc = await tokenOf('eth', 'USDC');
  const tronUsdt = await tokenOf('tron', 'USDT');
  await devnet.control('batch', { steps: [
    { path: 'evm/approve', body: { chainId: 1, owner: EVM_FROM, token: usdt.address, spender: PERMIT2, amount: TWO_96.toString() } },
    { path: 'evm/approve', body: { chainId: 1, owner: EVM_FROM, token: usdc.address, spender: STRANGER, amount: (TWO_96 - 1n).toString() } },
    { path: 'tron/approval', body: { network: 'mainnet', owner: TRON_FROM, token: tronUsdt.address, spender: TRON_SPENDER, amount: '2500000', project: 'SunSwap' } },
  ] });

  const view = await cli.call('loadApprovals', { force: true });
  assert.deepEqual(view.errors, []);
  const permit = find(view.list, 'eth', usdt.address, PERMIT2);
  assert.deepEqual({ ...permit }, {
    chain: 'eth', token: usdt.address, symbol: 'USDT', decimals: 6, spender: PERMIT2,
    spenderName: 'Uniswap Permit2', amount: TWO_96.toString(), unlimited: true,
  });
  // One below 2^96 is an amount; a token found only by its logs keeps the spender unnamed.
  const stranger = find(view.list, 'eth', usdc.address, STRANGER);
  assert.equal(stranger.unlimited, false);
  assert.equal(stranger.amount, (TWO_96 - 1n).toString());
  assert.equal(stranger.spenderName, undefined);
  assert.equal(stranger.spender, '0x00000000000000000000000000000000000000C1');
  const tron = find(view.list, 'tron', tronUsdt.address, TRON_SPENDER);
  assert.equal(tron.amount, '2500000');
  assert.equal(tron.spenderName, 'SunSwap');
  assert.equal(view.list.length, 3);

  // Revoking goes through the shared review and sets the allowance to zero on the node.
  const { id } = await cli.call('prepareRevoke', { approval: permit });
  const reviewed = await cli.call('reviewPlan', { id });
  assert.equal(reviewed.review.head.action, 'Revoke USDT approval for Uniswap Permit2');
  const { txid } = await cli.call('signAndSend', { id, password: PASSWORD });
  const receipt = await rpc(1, 'eth_getTransactionReceipt', [txid]);
  assert.equal(BigInt(receipt.status), 1n);
  assert.equal(await allowance(1, usdt.address, EVM_FROM, PERMIT2), 0n);
  const after = await cli.call('loadApprovals', { force: true });
  assert.equal(find(after.list, 'eth', usdt.address, PERMIT2), undefined);
  assert.equal(after.list.length, 2);

  // On TRON the revocation is a TRC20 approve of zero, broadcast to the stand-in.
  await devnet.control('tron/account', { network: 'mainnet', address: TRON_FROM, balance: 200000000 });
  const tronPlan = await cli.call('prepareRevoke', { approval: tron });
  const tronReview = await cli.call('reviewPlan', { id: tronPlan.id });
  assert.equal(tronReview.review.head.action, 'Revoke USDT approval for SunSwap');
  await cli.call('signAndSend', { id: tronPlan.id, password: PASSWORD });
  const afterTron = await cli.call('loadApprovals', { force: true });
  assert.equal(find(afterTron.list, 'tron', tronUsdt.address, TRON_SPENDER), undefined);
  assert.equal(afterTron.list.length, 1);
});

test('with the indexer down and no Blockscout, only the known pairs of BNB Chain are read', { skip: !available }, async () => {
  const usdt = await tokenOf('bsc', 'USDT');
  await devnet.control('batch', { steps: [
    { path: 'evm/approve', body: { chainId: 56, owner: EVM_FROM, token: usdt.address, spender: ONEINCH, amount: '7000000000000000000' } },
    { path: 'evm/approve', body: { chainId: 56, owner: EVM_FROM, token: usdt.address, spender: STRANGER, amount: '5' } },
  ] });
  const up = await cli.call('approvalsFor', { chain: 'bsc' });
  assert.equal(up.complete, true);
  assert.ok(find(up.list, 'bsc', usdt.address, STRANGER));
  assert.equal((await cli.call('loadApprovals', { force: true })).indexerDown, false);

  await devnet.control('faults', { match: '/backend/api/evm/approvals', kind: 'status', status: 503 });
  try {
    const down = await cli.call('approvalsFor', { chain: 'bsc' });
    assert.equal(down.complete, false);
    assert.deepEqual(down.list.map((a) => [a.spenderName, a.amount]), [['1inch v5', '7000000000000000000']]);
    const view = await cli.call('loadApprovals', { force: true });
    assert.equal(view.indexerDown, true);
  } finally {
    await devnet.control('faults', {}, 'DELETE');
  }
});

test('a transfer made elsewhere with the same key raises one alarm, also across a restart', { skip: !available }, async () => {
  await cli.call('loadChainBalances', { chain: 'eth' });
  const baseline = await cli.call('runMonitor');
  assert.equal(baseline.ran, true);
  assert.equal(baseline.alarms, 0);
  assert.ok(baseline.baselines >= 1);

  // This wallet's own send is known as its own.
  const { id } = await cli.call('prepareTransfer', { chain: 'eth', to: '0x00000000000000000000000000000000000000b0', amount: '1000000000000000' });
  await cli.call('signAndSend', { id, password: PASSWORD });
  assert.equal((await cli.call('runMonitor')).alarms, 0);

  const foreign = await sendElsewhere((m, p) => rpc(1, m, p), 1, EVM_KEY.privateKey, EVM_FROM, '0x00000000000000000000000000000000000000b1', 20000000000000000n);
  await mined(1, foreign);
  // The stand-in indexes blocks as it is asked; a pass may come before it has read the block.
  let log = [];
  for (let pass = 0; pass < 5 && !log.some((e) => e.kind === 'foreign'); pass++) {
    const { alarms } = await cli.call('runMonitor');
    log = await cli.call('securityLog');
    assert.equal(alarms, log.filter((e) => e.kind === 'foreign').length);
  }
  assert.equal(log[0].kind, 'foreign');
  assert.equal(log[0].txid.toLowerCase(), foreign.toLowerCase());
  assert.equal(log[0].text, '0.02 ETH · Ethereum · Guarded');
  assert.match(log[0].explorer, /\/tx\/0x/);
  assert.equal((await cli.call('runMonitor')).alarms, 0);
  assert.equal((await cli.call('securityLog')).length, 1);

  // A new run of the program reads what was seen from its store.
  await cli.close();
  cli = new Cli(devnet.url, ['--lang', 'en'], cli.dataDir);
  await cli.call('unlockApp', { password: PASSWORD });
  await cli.call('loadChainBalances', { chain: 'eth' });
  const restarted = await cli.call('runMonitor');
  assert.equal(restarted.ran, true);
  assert.equal(restarted.alarms, 0);
  assert.equal((await cli.call('securityLog')).filter((e) => e.kind === 'foreign').length, 1);
});
