// The Bitcoin vault against the devnet from quarnel-cli: deposits, withdrawals, the alarm and the
// sweep. bcoin's script interpreter (a full node's, with the standard flags: witness, CSV, low-S,
// null-fail) checks every transaction the vault signs against the output it spends, and the
// devnet refuses a completion whose relative lock has not passed, as a node does.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pbkdf2 } from '@noble/hashes/pbkdf2.js';
import { sha256, sha512 } from '@noble/hashes/sha2.js';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils.js';
import { secp256k1 } from '@noble/curves/secp256k1.js';
import { HDKey } from '@scure/bip32';
import * as btc from '@scure/btc-signer';
import bcoin from 'bcoin';
import { startDevnet } from '../devnet/client.mjs';
import { Cli, cliPath, simPath, startSimulator } from './cli.mjs';

const PHRASE = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';
const RECOVERY = 'legal winner thank year wave sausage worth useful legal winner thank yellow';
const OTHER_VALID = 'letter advice cage absurd amount doctor acoustic avoid letter advice cage above';
const PASSWORD = 'correct horse battery';
const rootOf = (phrase) =>
  HDKey.fromMasterSeed(pbkdf2(sha512, new TextEncoder().encode(phrase), new TextEncoder().encode('mnemonic'), { c: 2048, dkLen: 64 }));
const root = rootOf(PHRASE);
const receive = (i) => btc.p2wpkh(root.derive(`m/84'/0'/0'/0/${i}`).publicKey).address;
const recoveryAddress = btc.p2wpkh(rootOf(RECOVERY).derive("m/84'/0'/0'/0/0").publicKey).address;

const { Script, TX } = bcoin;
const FLAGS = Script.flags.STANDARD_VERIFY_FLAGS;
for (const flag of ['VERIFY_WITNESS', 'VERIFY_CHECKSEQUENCEVERIFY', 'VERIFY_LOW_S', 'VERIFY_NULLFAIL']) {
  assert.ok(FLAGS & Script.flags[flag], `${flag} is among the standard flags`);
}

const available = existsSync(new URL('../node_modules/@foundry-rs/anvil-linux-amd64', import.meta.url)) && cliPath();
let devnet;
let cli;
let wallet;

before(async () => {
  if (!available) return;
  devnet = await startDevnet();
  cli = new Cli(devnet.url);
  await cli.call('setAppPassword', { password: PASSWORD });
  wallet = await cli.call('addHotWallet', { name: 'Vault test', phrase: PHRASE, password: PASSWORD });
});

after(async () => {
  await cli?.close();
  await devnet?.stop();
});

const stored = () => JSON.parse(readFileSync(join(cli.dataDir, 'wallet.json'), 'utf8'));
const vaultRecord = () => stored().btcvault[wallet.id];
const rawTx = async (txid) => (await fetch(`${devnet.url}/esplora/btc/tx/${txid}/hex`)).text();
const broadcast = (hex) => fetch(`${devnet.url}/esplora/btc/tx`, { method: 'POST', body: hex }).then(async (r) => ({ status: r.status, text: await r.text() }));

// bcoin's interpreter: input `index` of `hex` spends `script` holding `value` satoshi.
function verifyWithBcoin(hex, index, scriptHex, value) {
  const tx = TX.fromRaw(Buffer.from(hex, 'hex'));
  const input = tx.inputs[index];
  Script.verify(input.script, input.witness, Script.fromRaw(Buffer.from(scriptHex, 'hex')), tx, index, value, FLAGS);
  return tx;
}
const p2wsh = (scriptHex) => '0020' + bytesToHex(sha256(hexToBytes(scriptHex)));

async function fundAndDeposit(amount) {
  await devnet.control('btc/fund', { network: 'mainnet', address: receive(0), value: amount + 50000 });
  await devnet.control('btc/mine', { network: 'mainnet' });
  const made = await cli.call('createDeposit', { amount: String(amount), feeRate: 2 });
  const reviewed = await cli.call('reviewPlan', { id: made.id, options: made.options });
  assert.equal(reviewed.review.signLabel, 'Підписати й покласти в сейф');
  assert.ok(reviewed.review.warnings.some((w) => w.level === 'info' && w.text.startsWith('Отримувач — адреса вашого сейфа')));
  assert.ok(!reviewed.review.warnings.some((w) => w.id === 'new'), 'the vault address is the wallet\'s own, not a new recipient');
  assert.equal(reviewed.review.saveOffer, false);
  // Nothing is stored before the user signs.
  assert.equal(vaultRecord().deposits.length, made.deposit.index);
  const sent = await cli.call('signAndSend', { id: made.id, password: PASSWORD });
  assert.equal(sent.txid, made.deposit.txid, 'the funding id is known before signing');
  const deposit = vaultRecord().deposits.find((d) => d.id === made.deposit.id);
  assert.ok(deposit, 'the deposit is stored');
  await devnet.control('btc/mine', { network: 'mainnet' });
  return deposit;
}

test('the vault cycle: deposit, withdraw, complete after the delay; every transaction checked by bcoin', { skip: !available }, async () => {
  await assert.rejects(cli.call('setupVault', { delay: 144, phrase: 'legal winner thank year' }), /Резервна фраза невірна: перевірте слова/);
  const setup = await cli.call('setupVault', { delay: 144, phrase: RECOVERY });
  assert.equal(setup.vault.recovery.mainnet.address, recoveryAddress);
  assert.equal(setup.vault.recovery.testnet.address, btc.p2wpkh(rootOf(RECOVERY).derive("m/84'/1'/0'/0/0").publicKey, btc.TEST_NETWORK).address);
  assert.ok(!JSON.stringify(stored()).includes('legal winner'), 'the phrase is not stored');

  const deposit = await fundAndDeposit(300000);
  await assert.rejects(cli.call('createDeposit', { amount: '2000', feeRate: 2 }), /Сума замала для сейфа/);
  await assert.rejects(cli.call('createDeposit', { amount: '300000', feeRate: 0 }), /Вкажіть комісію/);
  assert.equal(vaultRecord().deposits.length, 1, 'a refused deposit stores nothing');
  const funding = await rawTx(deposit.txid);
  const fundingOut = btc.Transaction.fromRaw(hexToBytes(funding)).getOutput(deposit.vout);
  assert.equal(bytesToHex(fundingOut.script), p2wsh(deposit.vaultScript));
  assert.equal(btc.Address().encode(btc.OutScript.decode(fundingOut.script)), deposit.address);
  // The wallet key M is m/84'/0'/0'/5/index of the phrase.
  assert.equal(deposit.M, bytesToHex(root.derive(`m/84'/0'/0'/5/${deposit.index}`).publicKey));
  assert.equal(deposit.vaultScript, `21${deposit.R}ac736421${deposit.K}ac68`);
  assert.equal(deposit.stagingScript, `21${deposit.R}ac736421${deposit.M}ad029000b268`);
  assert.deepEqual(deposit.unvaults.map((u) => u.feeRate), [2, 4, 8, 15, 30, 60, 120]);
  for (const u of deposit.unvaults) {
    const tx = verifyWithBcoin(u.hex, 0, p2wsh(deposit.vaultScript), 300000);
    assert.equal(tx.version, 2);
    assert.equal(tx.outputs[0].script.toRaw().toString('hex'), p2wsh(deposit.stagingScript));
    assert.equal(tx.outputs[0].value, 300000 - Number(u.fee));
    assert.equal(tx.txid(), u.txid);
  }

  let status = await cli.call('depositStatus', { depositId: deposit.id });
  assert.deepEqual(status, { kind: 'vaulted', confirmed: true });
  await assert.rejects(cli.call('startUnvault', { depositId: deposit.id, password: 'wrong password' }), /Невірний пароль/);
  const started = await cli.call('startUnvault', { depositId: deposit.id, password: PASSWORD });
  assert.equal(started.feeRate, 15, 'the nearest pre-signed rate not below the devnet\'s half-hour 9 sat/vB');
  assert.equal(vaultRecord().deposits.find((d) => d.id === deposit.id).startedHere, started.txid);
  const mined = await devnet.control('btc/mine', { network: 'mainnet' });
  status = await cli.call('depositStatus', { depositId: deposit.id });
  assert.equal(status.kind, 'unvaulting');
  assert.equal(status.left, 143);
  assert.equal((await cli.call('refreshVaults')).alarms.length, 0, 'no alarm for our own withdrawal');
  await assert.rejects(cli.call('completeWithdrawal', { depositId: deposit.id, password: PASSWORD }), /Вивід ще не можна завершити/);

  // A completion signed with M before the delay: the script accepts it, the node does not yet.
  const unvault = deposit.unvaults.find((u) => u.txid === started.txid);
  const stagingValue = 300000 - Number(unvault.fee);
  const early = new btc.Transaction({ version: 2, allowUnknownOutputs: true, allowUnknownInputs: true });
  early.addInput({ txid: started.txid, index: 0, sequence: 144, witnessUtxo: { script: hexToBytes(p2wsh(deposit.stagingScript)), amount: BigInt(stagingValue) } });
  early.addOutputAddress(receive(5), BigInt(stagingValue - 1000));
  const digest = early.preimageWitnessV0(0, hexToBytes(deposit.stagingScript), btc.SigHash.ALL, BigInt(stagingValue));
  const mKey = root.derive(`m/84'/0'/0'/5/${deposit.index}`);
  const sig = secp256k1.sign(digest, mKey.privateKey, { prehash: false, lowS: true, format: 'der' });
  early.updateInput(0, { finalScriptWitness: [Uint8Array.from([...sig, 1]), new Uint8Array(), hexToBytes(deposit.stagingScript)] }, true);
  const earlyHex = bytesToHex(early.extract());
  verifyWithBcoin(earlyHex, 0, p2wsh(deposit.stagingScript), stagingValue);
  const refused = await broadcast(earlyHex);
  assert.equal(refused.status, 400);
  assert.match(refused.text, /non-BIP68-final/);

  await devnet.control('btc/mine', { network: 'mainnet', blocks: 142 });
  status = await cli.call('depositStatus', { depositId: deposit.id });
  assert.equal(status.kind, 'unvaulting', `one block left at tip ${mined.height + 142}`);
  assert.equal(status.left, 1);
  await devnet.control('btc/mine', { network: 'mainnet', blocks: 1 });
  assert.equal((await cli.call('depositStatus', { depositId: deposit.id })).kind, 'ready');

  const built = await cli.call('buildCompletion', { depositId: deposit.id, password: PASSWORD });
  const completion = verifyWithBcoin(built.hex, 0, p2wsh(deposit.stagingScript), stagingValue);
  assert.equal(completion.version, 2);
  assert.equal(completion.inputs[0].sequence, 144);
  assert.equal(completion.outputs[0].value, Number(built.amount));
  // The same transaction with another sequence fails the script's OP_CHECKSEQUENCEVERIFY.
  const lowered = TX.fromRaw(Buffer.from(built.hex, 'hex'));
  lowered.inputs[0].sequence = 143;
  assert.throws(() => Script.verify(lowered.inputs[0].script, lowered.inputs[0].witness, Script.fromRaw(Buffer.from(p2wsh(deposit.stagingScript), 'hex')), lowered, 0, stagingValue, FLAGS),
    /UNSATISFIED_LOCKTIME|NULLFAIL|EVAL_FALSE/);
  const done = await cli.call('completeWithdrawal', { depositId: deposit.id, password: PASSWORD });
  assert.match(done.toast, /^Вивід завершено: 0\.00\d+ BTC іде на ваш гаманець$/);
  verifyWithBcoin(await rawTx(done.txid), 0, p2wsh(deposit.stagingScript), stagingValue);
  assert.equal(vaultRecord().deposits.find((d) => d.id === deposit.id).completeTxid, done.txid);
  await devnet.control('btc/mine', { network: 'mainnet' });
  assert.deepEqual(await cli.call('depositStatus', { depositId: deposit.id }), { kind: 'done', txid: done.txid });
});

test('an unvault someone else started raises one alarm, also after a restart; the sweep takes everything back', { skip: !available }, async () => {
  const first = await fundAndDeposit(200000);
  const second = await fundAndDeposit(150000);
  // The thief has the seed and the stored record: they broadcast a pre-signed unvault.
  const thief = await broadcast(second.unvaults[0].hex);
  assert.equal(thief.status, 200, thief.text);
  const refreshed = await cli.call('refreshVaults');
  assert.equal(refreshed.alarms.length, 1);
  assert.equal(refreshed.alarms[0].txid, second.unvaults[0].txid);
  assert.match(refreshed.alarms[0].text, /^Хтось почав вивід 0\.00150000 BTC із сейфа «Vault test»/);
  assert.equal(stored().watch.events[0].kind, 'foreign');
  assert.equal(stored().watch.events[0].txid, second.unvaults[0].txid);
  assert.equal((await cli.call('refreshVaults')).alarms.length, 0);
  // A new process reads `alarmed` from the store: still no second alarm.
  const dataDir = cli.dataDir;
  await cli.close();
  cli = new Cli(devnet.url, [], dataDir);
  await cli.call('unlockWithPassword', { password: PASSWORD });
  assert.equal((await cli.call('refreshVaults')).alarms.length, 0);
  const view = await cli.call('vaultView');
  assert.equal(view.vault.someoneElse, true);
  const row = view.vault.deposits.find((d) => d.id === second.id);
  assert.equal(row.status.kind, 'unvaulting');
  assert.equal(row.action, null, 'a withdrawal started elsewhere is never completed from here');
  await assert.rejects(cli.call('disableVault', {}), /У сейфі ще є біткоїни/);
  // The bot watches the live deposits' vault and staging addresses; the completed one no more.
  const watched = await cli.call('vaultWatchAddresses');
  assert.deepEqual(watched, [first, second].flatMap((d) => [
    { address: d.address, label: '🔒 Сейф · Vault test' },
    { address: d.stagingAddress, label: '🔒 Вивід із сейфа · Vault test' },
  ]));

  await assert.rejects(cli.call('buildSweep', { phrase: OTHER_VALID }), /Це не резервна фраза цього сейфа/);
  const sweep = await cli.call('buildSweep', { phrase: RECOVERY, feeRate: '' });
  assert.deepEqual(sweep.deposits, [first.id, second.id]);
  assert.equal(sweep.address, recoveryAddress);
  const staging = 150000 - Number(second.unvaults[0].fee);
  const tx = verifyWithBcoin(sweep.hex, 0, p2wsh(first.vaultScript), 200000);
  verifyWithBcoin(sweep.hex, 1, p2wsh(second.stagingScript), staging);
  assert.equal(tx.inputs.length, 2);
  assert.equal(tx.outputs[0].value, 200000 + staging - Number(sweep.fee));
  // Empty or zero fee-rate fields take 10 sat/vB.
  assert.equal(Number(sweep.fee), Math.ceil(10 * tx.getVirtualSize()));
  assert.equal((await cli.call('buildSweep', { phrase: RECOVERY, feeRate: 0 })).fee, sweep.fee);

  const swept = await cli.call('sweepVault', { phrase: RECOVERY, feeRate: 3 });
  for (const d of vaultRecord().deposits.filter((x) => x.id === first.id || x.id === second.id)) assert.equal(d.cancelTxid, swept.txid);
  const out = btc.Transaction.fromRaw(hexToBytes(await rawTx(swept.txid))).getOutput(0);
  assert.equal(btc.Address().encode(btc.OutScript.decode(out.script)), recoveryAddress);
  await devnet.control('btc/mine', { network: 'mainnet' });
  await cli.call('refreshVaults');
  const after = await cli.call('vaultView');
  assert.deepEqual(after.vault.deposits.filter((d) => d.id !== first.id && d.id !== second.id).map((d) => d.status.kind), ['done']);
  assert.ok(after.vault.deposits.filter((d) => d.id === first.id || d.id === second.id).every((d) => d.status.kind === 'cancelled'));
  await assert.rejects(cli.call('buildSweep', { phrase: RECOVERY }), /У сейфі немає монет/);
  assert.deepEqual(await cli.call('vaultWatchAddresses'), []);
});

test('a test-network deposit keeps the vault on until it is settled; then it turns off', { skip: !available }, async () => {
  await cli.call('saveSettings', { settings: { mode: 'testnet' } });
  const testReceive = btc.p2wpkh(root.derive("m/84'/1'/0'/0/0").publicKey, btc.TEST_NETWORK).address;
  await devnet.control('btc/fund', { network: 'testnet4', address: testReceive, value: 100000 });
  await devnet.control('btc/mine', { network: 'testnet4' });
  const made = await cli.call('createDeposit', { amount: '60000', feeRate: 2 });
  assert.ok(made.deposit.address.startsWith('tb1q'));
  await cli.call('signAndSend', { id: made.id, password: PASSWORD });
  await cli.call('saveSettings', { settings: { mode: 'mainnet' } });
  // Restarted, on the main network: the test deposit has no status in this run.
  const dataDir = cli.dataDir;
  await cli.close();
  cli = new Cli(devnet.url, [], dataDir);
  await cli.call('unlockWithPassword', { password: PASSWORD });
  await assert.rejects(cli.call('disableVault', {}), /У сейфі ще є біткоїни/);

  // Damaged records (a changed script, no unvaults, another network's address) are refused and
  // nothing goes out.
  await cli.call('saveSettings', { settings: { mode: 'testnet' } });
  await cli.close();
  const file = join(dataDir, 'wallet.json');
  const original = readFileSync(file, 'utf8');
  const damages = [
    (d) => { d.stagingScript = d.stagingScript.replace(/029000b268$/, '029100b268'); },
    (d) => { d.unvaults = []; },
    (d) => { d.mode = 'mainnet'; },
  ];
  for (const damage of damages) {
    const document = JSON.parse(original);
    const record = document.btcvault[wallet.id];
    damage(record.deposits.find((d) => d.id === made.deposit.id));
    writeFileSync(file, JSON.stringify(document));
    cli = new Cli(devnet.url, [], dataDir);
    await cli.call('unlockWithPassword', { password: PASSWORD });
    const before = (await devnet.control('btc/state', { network: 'testnet4' })).txs.length;
    await assert.rejects(cli.call('startUnvault', { depositId: made.deposit.id, password: PASSWORD }), /Дані сейфа пошкоджено/);
    await assert.rejects(cli.call('checkDepositIntegrity', { depositId: made.deposit.id }), /Дані сейфа пошкоджено/);
    assert.equal((await devnet.control('btc/state', { network: 'testnet4' })).txs.length, before);
    await cli.close();
  }
  writeFileSync(file, original);
  cli = new Cli(devnet.url, [], dataDir);
  await cli.call('unlockWithPassword', { password: PASSWORD });
  await cli.call('sweepVault', { phrase: RECOVERY });
  await cli.call('saveSettings', { settings: { mode: 'mainnet' } });
  assert.deepEqual(await cli.call('disableVault', { check: true }), { removed: false, canRemove: true });
  assert.equal((await cli.call('disableVault', {})).removed, true);
  assert.equal(vaultRecord(), undefined);
});

test('a cold wallet completes a withdrawal on the device simulator; old firmware is refused', { skip: !available || !simPath() }, async () => {
  for (const [version, refused] of [['0.3.9', true], ['0.4', false]]) {
    const sim = await startSimulator(['--version', version]);
    const cold = new Cli(devnet.url, ['--device', sim.path]);
    try {
      await cold.call('setAppPassword', { password: PASSWORD });
      const xpubs = await cold.call('readDeviceXpubs');
      await cold.call('addDeviceWallet', { name: 'Cold', ...xpubs });
      await cold.call('setupVault', { phrase: RECOVERY, delay: 2 });
      await devnet.control('btc/fund', { network: 'mainnet', address: receive(0), value: 400000 });
      await devnet.control('btc/mine', { network: 'mainnet' });
      const made = await cold.call('createDeposit', { amount: '250000', feeRate: 2 });
      await cold.call('signAndSend', { id: made.id });
      await devnet.control('btc/mine', { network: 'mainnet' });
      const record = JSON.parse(readFileSync(join(cold.dataDir, 'wallet.json'), 'utf8')).btcvault;
      const deposit = Object.values(record)[0].deposits[0];
      const started = await cold.call('startUnvault', { depositId: deposit.id, password: PASSWORD });
      // Delay 2: the unvault's block and one more.
      await devnet.control('btc/mine', { network: 'mainnet' });
      await devnet.control('btc/mine', { network: 'mainnet' });
      if (refused) {
        await assert.rejects(cold.call('completeWithdrawal', { depositId: deposit.id, password: PASSWORD }), /Оновіть прошивку пристрою до 0\.4\.0 або новішої/);
        continue;
      }
      const done = await cold.call('completeWithdrawal', { depositId: deposit.id, password: PASSWORD });
      const unvault = deposit.unvaults.find((u) => u.txid === started.txid);
      verifyWithBcoin(await rawTx(done.txid), 0, p2wsh(deposit.stagingScript), 250000 - Number(unvault.fee));
    } finally {
      await cold.close();
      sim.stop();
    }
  }
});

