// Staking TRX for energy through the engine (quarnel-cli) against the devnet's TRON ledger: the
// energy page's figures follow the account, a USDT send after staking burns less, an unstake
// waits out its period, and the withdrawal brings the TRX back once the ledger's clock passed it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pbkdf2 } from '@noble/hashes/pbkdf2.js';
import { sha256, sha512 } from '@noble/hashes/sha2.js';
import { keccak_256 } from '@noble/hashes/sha3.js';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils.js';
import { secp256k1 } from '@noble/curves/secp256k1.js';
import { HDKey } from '@scure/bip32';
import { base58check } from '@scure/base';
import { startDevnet } from '../devnet/client.mjs';
import { Cli, cliPath } from './cli.mjs';
import { decodeRaw } from './tron_proto.mjs';

const PHRASE = 'legal winner thank year wave sausage worth useful legal winner thank yellow';
const PASSWORD = 'correct horse battery';
const root = HDKey.fromMasterSeed(pbkdf2(sha512, new TextEncoder().encode(PHRASE), new TextEncoder().encode('mnemonic'), { c: 2048, dkLen: 64 }));
const tronAddressOf = (hd) =>
  base58check(sha256).encode(hexToBytes('41' + bytesToHex(keccak_256(secp256k1.Point.fromBytes(hd.publicKey).toBytes(false).slice(1)).slice(-20))));
const OWNER = tronAddressOf(root.derive("m/44'/195'/0'/0/0"));
const HOLDER = tronAddressOf(root.derive("m/44'/195'/0'/0/7"));
const TRX = 1_000_000n;
const DAY = 86400000;

const available = Boolean(cliPath());
let devnet;
let cli;
let walletId;

before(async () => {
  if (!available) return;
  devnet = await startDevnet({ args: ['--no-evm'] });
  cli = new Cli(devnet.url);
  await cli.call('setAppPassword', { password: PASSWORD });
  walletId = (await cli.call('addHotWallet', { name: 'Energy', phrase: PHRASE, password: PASSWORD })).id;
});

after(async () => {
  await cli?.close();
  await devnet?.stop();
});

const trxBalance = async () => BigInt((await devnet.control('tron/state', { network: 'mainnet', address: OWNER })).account.balance ?? 0);
const applied = async (txid) => (await devnet.control('tron/state', { network: 'mainnet' })).txs.find((t) => t.txID === txid);

async function sendUsdt(amount) {
  const usdt = (await cli.call('networkTable', { mode: 'mainnet' })).find((c) => c.key === 'tron').tokens.find((t) => t.symbol === 'USDT');
  const { id, plan } = await cli.call('prepareTransfer', { chain: 'tron', to: HOLDER, amount, token: usdt.address, allowLowTrx: true });
  const { txid } = await cli.call('signAndSend', { id, password: PASSWORD, energy: 'burn' });
  const tx = await applied(txid);
  assert.equal(tx.ret[0].contractRet, 'SUCCESS');
  return { plan, burned: BigInt(tx.energy_fee) };
}

async function stakingTx(request) {
  const { id, plan } = await cli.call('prepareTronResourceTx', request);
  const { txid } = await cli.call('signAndSend', { id, password: PASSWORD });
  assert.equal(txid, plan.txid);
  const tx = await applied(txid);
  assert.equal(tx.ret[0].contractRet, 'SUCCESS');
  return { plan, tx };
}

test('staking, a cheaper USDT send, unstaking and the withdrawal after the period', { skip: !available }, async () => {
  await devnet.control('tron/account', { network: 'mainnet', address: OWNER, balance: (20000n * TRX).toString(), trc20: { USDT: '50000000' } });
  await devnet.control('tron/account', { network: 'mainnet', address: HOLDER, balance: 1, trc20: { USDT: '1' } });

  let page = await cli.call('loadEnergyPage', { force: true });
  assert.equal(page.state, 'loaded');
  assert.equal(page.address, OWNER);
  assert.deepEqual([page.figures.energyNow, page.figures.transfers, page.figures.stakedTrx, page.figures.canUnstake], [0, 0, '0', false]);
  // The devnet's chain: 210 sun per unit of energy, 180e9 / 19e9 energy per staked TRX.
  assert.equal(page.figures.burnHeld, '13.5 TRX');
  assert.equal(page.figures.burnNew, '27.4 TRX');
  assert.deepEqual(page.figures.rows.map((r) => r.stakeTrx), ['6786', '20357', '67857']);
  assert.equal(page.figures.stakeAll, '19998');

  const before = await sendUsdt('1000000');
  assert.equal(before.burned, 64285n * 210n, 'without energy a transfer to a holder burns all of it');

  const { plan: stake } = await stakingTx({ type: 'stake', amount: (7000n * TRX).toString() });
  assert.equal(stake.action, 'Застейкати TRX для енергії');
  assert.equal(decodeRaw(stake.rawHex).contract[0].type, 'FreezeBalanceV2Contract');
  page = await cli.call('loadEnergyPage', { force: true });
  assert.deepEqual([page.figures.stakedTrx, page.figures.energyNow, page.figures.energyPerDay, page.figures.transfers, page.figures.canUnstake],
    ['7000', 66315, 66315, 1, true]);

  const after = await sendUsdt('1000000');
  assert.ok(after.burned < before.burned, `after staking the send burned ${after.burned}, before ${before.burned}`);
  assert.equal(after.burned, 0n);
  assert.ok(BigInt(after.plan.estFee) < BigInt(before.plan.estFee), 'the plan expected the lower fee too');

  await stakingTx({ type: 'unstake', amount: (1000n * TRX).toString() });
  page = await cli.call('loadEnergyPage', { force: true });
  assert.equal(page.figures.stakedTrx, '6000');
  assert.equal(page.figures.unfreezing.length, 1);
  assert.equal(page.figures.unfreezing[0].amount, '1000');
  assert.ok(page.figures.unfreezing[0].at > Date.now() + 13 * DAY, 'the TRX come back after 14 days');
  assert.equal(page.figures.canWithdraw, false);
  await assert.rejects(cli.call('prepareTronResourceTx', { type: 'withdraw' }), { message: 'Немає TRX, готових до виведення' });

  await devnet.control('tron/clock', { network: 'mainnet', advanceMs: 15 * DAY });
  page = await cli.call('loadEnergyPage', { force: true });
  assert.deepEqual([page.figures.withdrawable, page.figures.canWithdraw, page.figures.unfreezing.length], ['1000', true, 0]);
  const held = await trxBalance();
  const { plan: withdraw, tx } = await stakingTx({ type: 'withdraw' });
  assert.equal(withdraw.amount, (1000n * TRX).toString());
  assert.equal(decodeRaw(withdraw.rawHex).contract[0].type, 'WithdrawExpireUnfreezeContract');
  assert.equal(await trxBalance(), held + 1000n * TRX - BigInt(tx.net_fee));
  page = await cli.call('loadEnergyPage', { force: true });
  assert.deepEqual([page.figures.withdrawable, page.figures.canWithdraw], ['', false]);
});

test('the page refuses what the account cannot do', { skip: !available }, async () => {
  const poor = (await cli.call('addHotWallet', { name: 'Poor', phrase: 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about', password: PASSWORD })).id;
  const { tron } = await cli.call('chainAddresses', { walletId: poor });
  await devnet.control('tron/account', { network: 'mainnet', address: tron, balance: '1500000' });
  await cli.call('saveSettings', { settings: { currentId: poor } });
  await cli.call('resetCaches');
  const page = await cli.call('loadEnergyPage', {});
  assert.equal(page.address, tron);
  assert.equal(page.figures.stakeAll, '0', '"All" leaves 2 TRX for fees and never goes below 0');
  const cases = [
    [{ type: 'stake', amount: '999999' }, 'Мінімум для стейкінгу: 1 TRX'],
    [{ type: 'stake', amount: '1500001' }, 'Недостатньо TRX'],
    [{ type: 'unstake', amount: '1' }, 'Сума більша за застейкану'],
    [{ type: 'withdraw' }, 'Немає TRX, готових до виведення'],
  ];
  for (const [request, message] of cases) {
    await assert.rejects(cli.call('prepareTronResourceTx', { ...request, walletId: poor }), { message }, JSON.stringify(request));
  }
  await cli.call('saveSettings', { settings: { currentId: walletId } });
  await cli.call('resetCaches');
});
