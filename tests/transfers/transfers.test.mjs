// Transfers against real peers: the engine (quarnel-cli) plans, signs and broadcasts against the
// devnet, whose EVM chains are anvil nodes; independent implementations from the npm registry
// check what it made: @scure/btc-signer the PSBTs and Bitcoin transactions, protobufjs with
// TRON's message definitions the TRON transactions, @noble/curves the signatures.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { pbkdf2 } from '@noble/hashes/pbkdf2.js';
import { sha256, sha512 } from '@noble/hashes/sha2.js';
import { keccak_256 } from '@noble/hashes/sha3.js';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils.js';
import { secp256k1 } from '@noble/curves/secp256k1.js';
import { HDKey } from '@scure/bip32';
import { base58check, base64 } from '@scure/base';
import * as btc from '@scure/btc-signer';
import { startDevnet } from '../devnet/client.mjs';
import { Cli, cliPath, simPath, startSimulator } from './cli.mjs';
import { decodeRaw } from './tron_proto.mjs';

const PHRASE = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';
const PASSWORD = 'correct horse battery';
const seed = pbkdf2(sha512, new TextEncoder().encode(PHRASE), new TextEncoder().encode('mnemonic'), { c: 2048, dkLen: 64 });
const root = HDKey.fromMasterSeed(seed);
const key = (path) => root.derive(path);
const evmAddressOf = (hd) => '0x' + bytesToHex(keccak_256(secp256k1.Point.fromBytes(hd.publicKey).toBytes(false).slice(1)).slice(-20));
const tronAddressOf = (hd) => base58check(sha256).encode(hexToBytes('41' + evmAddressOf(hd).slice(2)));
const EVM_FROM = evmAddressOf(key("m/44'/60'/0'/0/0"));
const TRON_FROM = tronAddressOf(key("m/44'/195'/0'/0/0"));
const RECIPIENT = '0x00000000000000000000000000000000000000b0';

const available = existsSync(new URL('../node_modules/@foundry-rs/anvil-linux-amd64', import.meta.url)) && cliPath();
let devnet;
let cli;
let wallet;

before(async () => {
  if (!available) return;
  devnet = await startDevnet();
  cli = new Cli(devnet.url);
  await cli.call('setAppPassword', { password: PASSWORD });
  wallet = await cli.call('addHotWallet', { name: 'Test', phrase: PHRASE, password: PASSWORD });
});

after(async () => {
  await cli?.close();
  await devnet?.stop();
});

const rpc = (chainId, method, params) => devnet.control('evm/rpc', { chainId, method, params });
const big = (hex) => BigInt(hex);

async function tokenBalance(chainId, token, owner) {
  const data = '0x70a08231' + owner.slice(2).toLowerCase().padStart(64, '0');
  const answer = await rpc(chainId, 'eth_call', [{ to: token, data }, 'latest']);
  return BigInt(answer.result ?? answer);
}
async function balanceOf(chainId, address) {
  const answer = await rpc(chainId, 'eth_getBalance', [address, 'latest']);
  return BigInt(answer.result ?? answer);
}
async function receiptOf(chainId, hash) {
  const answer = await rpc(chainId, 'eth_getTransactionReceipt', [hash]);
  return answer.result ?? answer;
}
async function tokenOf(chainKey, symbol) {
  const table = await cli.call('networkTable', { mode: 'mainnet' });
  const chain = (table.chains ?? table).find((c) => c.key === chainKey);
  return chain.tokens.find((t) => t.symbol === symbol);
}

// What an EVM send did on the node: the transaction as the plan built it, mined, and the balances
// moved by the planned amount and no more than the planned fee.
async function checkEvmSend(chainId, plan, txid, before) {
  const tx = (await rpc(chainId, 'eth_getTransactionByHash', [txid])).result;
  const receipt = await receiptOf(chainId, txid);
  assert.equal(big(receipt.status), 1n);
  assert.equal(tx.from.toLowerCase(), plan.from.toLowerCase());
  assert.equal(big(tx.nonce), BigInt(plan.tx.nonce));
  assert.equal(big(tx.gas), BigInt(plan.tx.gas));
  assert.equal(big(tx.type), plan.tx.type === 'eip1559' ? 2n : 0n);
  const paid = big(receipt.gasUsed) * big(receipt.effectiveGasPrice);
  assert.ok(paid <= BigInt(plan.maxFee), `fee ${paid} above the plan's ${plan.maxFee}`);
  const after = await balanceOf(chainId, plan.from);
  assert.equal(before - after, BigInt(plan.tx.value) + paid);
  return paid;
}

test('ETH native send as EIP-1559, signed in memory', { skip: !available }, async () => {
  await devnet.control('evm/fund', { chainId: 1, address: EVM_FROM, native: '5000000000000000000' });
  const before = await balanceOf(1, EVM_FROM);
  const { id, plan } = await cli.call('prepareTransfer', { chain: 'eth', to: RECIPIENT, amount: '1230000000000000000', walletId: wallet.id });
  assert.equal(plan.tx.type, 'eip1559');
  assert.equal(plan.tx.gas, '21000');
  assert.equal(plan.sighash, '0x' + bytesToHex(keccak_256(hexToBytes(plan.unsignedHex.slice(2)))));
  const recipientBefore = await balanceOf(1, RECIPIENT);
  const { txid } = await cli.call('signAndSend', { id, password: PASSWORD });
  await checkEvmSend(1, plan, txid, before);
  assert.equal(await balanceOf(1, RECIPIENT) - recipientBefore, 1230000000000000000n);
  // A signed plan is never sent again: signing it again is refused.
  await assert.rejects(cli.call('signAndSend', { id, password: PASSWORD }), /Цю транзакцію вже надіслано/);
});

test('sending all ETH leaves nothing but what the fee did not use', { skip: !available }, async () => {
  const sender = evmAddressOf(key("m/44'/60'/0'/0/0"));
  const before = await balanceOf(1, sender);
  const { id, plan } = await cli.call('prepareTransfer', { chain: 'eth', to: RECIPIENT, max: true, walletId: wallet.id });
  assert.equal(BigInt(plan.amount) + BigInt(plan.maxFee), before);
  const { txid } = await cli.call('signAndSend', { id, password: PASSWORD });
  const paid = await checkEvmSend(1, plan, txid, before);
  assert.equal(await balanceOf(1, sender), BigInt(plan.maxFee) - paid);
});

test('USDT on BNB Smart Chain as a legacy transaction; a wrong password leaves the plan to sign again', { skip: !available }, async () => {
  const usdt = await tokenOf('bsc', 'USDT');
  await devnet.control('evm/fund', { chainId: 56, address: EVM_FROM, native: '1000000000000000000', tokens: { USDT: '9000000000000000000' } });
  const before = await balanceOf(56, EVM_FROM);
  const { id, plan } = await cli.call('prepareTransfer', { chain: 'bsc', to: RECIPIENT, amount: '2500000000000000000', token: usdt, walletId: wallet.id });
  assert.equal(plan.tx.type, 'legacy');
  assert.equal(plan.to.toLowerCase(), RECIPIENT);
  assert.equal(plan.tx.to.toLowerCase(), usdt.address.toLowerCase());
  assert.equal(plan.tx.data, '0xa9059cbb' + RECIPIENT.slice(2).padStart(64, '0') + (2500000000000000000n).toString(16).padStart(64, '0'));
  await assert.rejects(cli.call('signAndSend', { id, password: 'not the password' }), /Невірний пароль/);
  const { txid } = await cli.call('signAndSend', { id, password: PASSWORD });
  await checkEvmSend(56, plan, txid, before);
  assert.equal(await tokenBalance(56, usdt.address, RECIPIENT), 2500000000000000000n);
  assert.equal(await tokenBalance(56, usdt.address, EVM_FROM), 6500000000000000000n);
});

test('a sponsored USDT send from a wallet without BNB', { skip: !available }, async () => {
  const usdt = await tokenOf('bsc', 'USDT');
  const sender = evmAddressOf(key("m/44'/60'/0'/0/0"));
  await devnet.control('evm/fund', { chainId: 56, address: sender, native: '0', tokens: { USDT: '3000000000000000000' } });
  await devnet.control('evm/sponsor', { chainId: 56, enabled: true, name: 'MegaFuel devnet' });
  const { id, plan } = await cli.call('prepareTransfer', { chain: 'bsc', to: RECIPIENT, amount: '1000000000000000000', token: usdt, walletId: wallet.id });
  assert.equal(plan.sponsor, 'MegaFuel devnet');
  assert.equal(plan.tx.gasPrice, '0');
  assert.equal(plan.maxFee, '0');
  const recipientBefore = await tokenBalance(56, usdt.address, RECIPIENT);
  const { txid } = await cli.call('signAndSend', { id, password: PASSWORD });
  assert.equal(big((await receiptOf(56, txid)).status), 1n);
  assert.equal(await tokenBalance(56, usdt.address, RECIPIENT) - recipientBefore, 1000000000000000000n);
  assert.equal(await balanceOf(56, sender), 0n);
  // Refused by the sponsor: the wallet's own message.
  await devnet.control('evm/sponsor', { chainId: 56, enabled: false });
  await assert.rejects(cli.call('prepareTransfer', { chain: 'bsc', to: RECIPIENT, amount: '1', token: usdt, walletId: wallet.id }),
    /Недостатньо BNB для суми та комісії/);
});

test('a cold wallet signs on the device simulator', { skip: !available || !simPath() }, async () => {
  const sim = await startSimulator();
  const cold = new Cli(devnet.url, ['--device', sim.path]);
  try {
    await cold.call('setAppPassword', { password: PASSWORD });
    const pairing = await cold.call('readDeviceXpubs');
    const account = await cold.call('addDeviceWallet', { name: 'Device', ...pairing });
    await devnet.control('evm/fund', { chainId: 56, address: EVM_FROM, native: '1000000000000000000' });
    const before = await balanceOf(56, EVM_FROM);
    const { id, plan } = await cold.call('prepareTransfer', { chain: 'bsc', to: RECIPIENT, amount: '10000', walletId: account.id });
    const { txid } = await cold.call('signAndSend', { id });
    await checkEvmSend(56, plan, txid, before);
  } finally {
    await cold.close();
    sim.stop();
  }
});

// ---- Bitcoin ----

const BTC_PATH = "m/84'/0'/0'";
const p2wpkhOf = (path) => btc.p2wpkh(key(path).publicKey);
const STRANGER = 'bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4';

async function btcState() {
  const snapshot = await cli.call('loadChain', { chain: 'btc', mode: 'mainnet', walletId: wallet.id, account: await accountRecord() });
  assert.ok(!snapshot.error, snapshot.error);
  return snapshot.btc;
}
async function accountRecord() {
  const state = await cli.call('appState');
  return (state.accounts ?? []).find((a) => a.id === wallet.id) ?? wallet;
}

// ECDSA with a low R as Bitcoin Core makes it, by @noble/curves: the RFC 6979 nonce again with a
// 32-byte little-endian counter 1, 2, … as extra entropy until R is below 2^255.
function signLowR(digest, privateKey) {
  const extraEntropy = new Uint8Array(32);
  let sig = secp256k1.sign(digest, privateKey, { prehash: false });
  for (let counter = 1; sig[0] >= 0x80; counter++) {
    new DataView(extraEntropy.buffer).setUint32(0, counter, true);
    sig = secp256k1.sign(digest, privateKey, { prehash: false, extraEntropy });
  }
  return secp256k1.Signature.fromBytes(sig).toBytes('der');
}

const p2wpkhDigest = (tx, i) => {
  const utxo = tx.getInput(i).witnessUtxo;
  const scriptCode = btc.OutScript.encode({ type: 'pkh', hash: btc.OutScript.decode(utxo.script).hash });
  return tx.preimageWitnessV0(i, scriptCode, btc.SigHash.ALL, utxo.amount);
};

// The plan's PSBT read by @scure/btc-signer: key origins of every input and of the change, BIP69
// order, id and fee; then signed with low-R signatures of keys derived by @scure/bip32.
function checkAndSignPsbt(plan) {
  const tx = btc.Transaction.fromPSBT(hexToBytes(plan.psbtHex));
  assert.equal(tx.version, 2);
  assert.equal(tx.lockTime, 0);
  assert.equal(tx.id, plan.txid);
  let spent = 0n;
  const inputs = [];
  for (let i = 0; i < tx.inputsLength; i++) {
    const input = tx.getInput(i);
    assert.equal(input.sequence, 0xffffffff);
    assert.equal(input.bip32Derivation.length, 1);
    const [pubkey, origin] = input.bip32Derivation[0];
    assert.equal(origin.fingerprint, root.fingerprint);
    const path = 'm/' + origin.path.map((n) => (n >= 0x80000000 ? `${n - 0x80000000}'` : `${n}`)).join('/');
    assert.ok(path.startsWith(BTC_PATH + '/'));
    assert.equal(bytesToHex(pubkey), bytesToHex(key(path).publicKey));
    assert.equal(bytesToHex(input.witnessUtxo.script), bytesToHex(p2wpkhOf(path).script));
    spent += input.witnessUtxo.amount;
    inputs.push({ txid: bytesToHex(input.txid), index: input.index, path });
  }
  const sorted = [...inputs].sort((a, b) => (a.txid < b.txid ? -1 : a.txid > b.txid ? 1 : a.index - b.index));
  assert.deepEqual(inputs, sorted, 'inputs in BIP69 order');
  let paid = 0n;
  const outputs = [];
  for (let i = 0; i < tx.outputsLength; i++) {
    const output = tx.getOutput(i);
    paid += output.amount;
    outputs.push({ amount: output.amount, script: bytesToHex(output.script) });
    if (plan.change && output.amount === BigInt(plan.change.amount)) {
      const [pubkey, origin] = output.bip32Derivation[0];
      assert.equal(origin.fingerprint, root.fingerprint);
      assert.equal(bytesToHex(pubkey), bytesToHex(key(plan.change.path).publicKey));
      assert.equal(btc.Address().encode(btc.OutScript.decode(output.script)), plan.change.address);
    }
  }
  const sortedOutputs = [...outputs].sort((a, b) => (a.amount !== b.amount ? (a.amount < b.amount ? -1 : 1) : a.script < b.script ? -1 : a.script > b.script ? 1 : 0));
  assert.deepEqual(outputs, sortedOutputs, 'outputs in BIP69 order');
  assert.equal(spent - paid, BigInt(plan.fee));
  for (let i = 0; i < tx.inputsLength; i++) {
    const hd = key(inputs[i].path);
    const sig = signLowR(p2wpkhDigest(tx, i), hd.privateKey);
    tx.updateInput(i, { partialSig: [[hd.publicKey, Uint8Array.from([...sig, btc.SigHash.ALL])]] });
  }
  tx.finalize();
  return tx;
}

test('Bitcoin send: PSBT, signatures and final transaction checked by @scure/btc-signer', { skip: !available }, async () => {
  const receive = (i) => p2wpkhOf(`${BTC_PATH}/0/${i}`).address;
  await devnet.control('btc/fund', { network: 'mainnet', address: receive(0), utxos: [{ value: 40000, confirmed: true }, { value: 25000, confirmed: true }] });
  await devnet.control('btc/fund', { network: 'mainnet', address: receive(1), value: 70000 });
  await devnet.control('btc/mine', { network: 'mainnet' });
  const state = await btcState();
  // A state whose output claims another key of the wallet than the one that owns it is refused.
  const moved = structuredClone(state);
  moved.utxos[0].addr.index += 1;
  await assert.rejects(cli.call('prepareTransfer', { chain: 'btc', to: STRANGER, amount: '90000', feeRate: 3, btcState: moved, walletId: wallet.id }),
    /not this wallet's/);
  const { id, plan } = await cli.call('prepareTransfer', { chain: 'btc', to: STRANGER, amount: '90000', feeRate: 3.2, btcState: state, walletId: wallet.id });
  assert.equal(plan.feeRate, 4);
  const expected = checkAndSignPsbt(plan);
  const { txid } = await cli.call('signAndSend', { id, password: PASSWORD });
  assert.equal(txid, plan.txid);
  // What was broadcast is, byte for byte, the transaction @scure/btc-signer finalises with the
  // low-R signatures of @noble/curves.
  const hex = await (await fetch(`${devnet.url}/esplora/btc/tx/${txid}/hex`)).text();
  assert.equal(hex, expected.hex);
  const final = btc.Transaction.fromRaw(hexToBytes(hex));
  assert.equal(final.id, plan.txid);
  // Each signature verifies for its prevout under BIP143.
  const unsigned = btc.Transaction.fromPSBT(hexToBytes(plan.psbtHex));
  for (let i = 0; i < final.inputsLength; i++) {
    const [sig, pubkey] = final.getInput(i).finalScriptWitness;
    const utxo = unsigned.getInput(i).witnessUtxo;
    const scriptCode = btc.OutScript.encode({ type: 'pkh', hash: btc.OutScript.decode(utxo.script).hash });
    const digest = unsigned.preimageWitnessV0(i, scriptCode, btc.SigHash.ALL, utxo.amount);
    assert.equal(sig[sig.length - 1], 1);
    assert.ok(sig.length <= 71, `signature ${i} is ${sig.length} bytes`);
    assert.ok(secp256k1.verify(sig.slice(0, -1), digest, pubkey, { prehash: false, format: 'der' }));
  }
});

test('Bitcoin send of everything: the three-output example', { skip: !available }, async () => {
  await devnet.control('btc/mine', { network: 'mainnet' });
  const receive = p2wpkhOf(`${BTC_PATH}/0/5`).address;
  await devnet.control('btc/fund', { network: 'mainnet', address: receive, utxos: [{ value: 10000, confirmed: true }, { value: 20000, confirmed: true }, { value: 30000, confirmed: true }] });
  // Only the three new outputs: what the previous send left as change stays out.
  const fresh = await btcState();
  const only = { ...fresh, utxos: fresh.utxos.filter((u) => u.addr.index === 5 && u.addr.change === 0) };
  assert.equal(only.utxos.length, 3);
  const { id, plan } = await cli.call('prepareTransfer', { chain: 'btc', to: STRANGER, max: true, feeRate: 10, btcState: only, walletId: wallet.id });
  assert.equal(plan.amount, String(60000 - 2580));
  assert.equal(plan.fee, '2580');
  assert.equal(plan.change, undefined);
  checkAndSignPsbt(plan);
  const { txid } = await cli.call('signAndSend', { id, password: PASSWORD });
  assert.equal(txid, plan.txid);
});

test('Bitcoin from the command line: addresses by index and branch; a PSBT signed elsewhere', { skip: !available }, async () => {
  for (const [index, change] of [[0, 0], [3, 1], [7, 0]]) {
    const answer = await cli.call('btcAddress', { walletId: wallet.id, index, change, mode: 'mainnet' });
    assert.equal(answer.address, p2wpkhOf(`${BTC_PATH}/${change}/${index}`).address);
    assert.equal(answer.path, `${BTC_PATH}/${change}/${index}`);
  }
  const testnet = await cli.call('btcAddress', { index: 2, mode: 'testnet' });
  assert.equal(testnet.address, btc.p2wpkh(key("m/84'/1'/0'/0/2").publicKey, btc.TEST_NETWORK).address);
  await assert.rejects(cli.call('btcAddress', { change: 2 }), /field 'change' must be 0 \(receive\) or 1 \(change\)/);

  await devnet.control('btc/mine', { network: 'mainnet' });
  const receive = (await cli.call('btcAddress', { index: 9, mode: 'mainnet' })).address;
  await devnet.control('btc/fund', { network: 'mainnet', address: receive, utxos: [{ value: 30000, confirmed: true }, { value: 26000, confirmed: true }] });
  const fresh = await btcState();
  const only = { ...fresh, utxos: fresh.utxos.filter((u) => u.addr.index === 9 && u.addr.change === 0) };
  const { id, plan } = await cli.call('prepareTransfer', { chain: 'btc', to: STRANGER, amount: '50000', feeRate: 2, btcState: only, walletId: wallet.id });

  // The exported PSBT is the plan's, with every key origin another signer needs.
  const exported = await cli.call('exportPsbt', { id });
  assert.equal(exported.txid, plan.txid);
  const bytes = base64.decode(exported.psbt);
  assert.equal(bytesToHex(bytes), plan.psbtHex);
  const signWith = (tamper) => {
    const tx = btc.Transaction.fromPSBT(bytes);
    if (tamper) tamper(tx);
    for (let i = 0; i < tx.inputsLength; i++) {
      const [pubkey, origin] = tx.getInput(i).bip32Derivation[0];
      assert.equal(origin.fingerprint, root.fingerprint);
      const hd = root.derive('m/' + origin.path.map((n) => (n >= 0x80000000 ? `${n - 0x80000000}'` : `${n}`)).join('/'));
      assert.equal(bytesToHex(hd.publicKey), bytesToHex(pubkey));
      tx.signIdx(hd.privateKey, i);
    }
    return tx;
  };

  // Refused before anything is sent: unsigned, a changed output, not a PSBT.
  await assert.rejects(cli.call('broadcastPsbt', { id, psbt: exported.psbt }), /Вхід 0 не підписано/);
  const tampered = signWith((tx) => {
    for (let i = 0; i < tx.outputsLength; i++) {
      const output = tx.getOutput(i);
      if (output.amount === 50000n) tx.updateOutput(i, { amount: 49000n });
    }
  });
  await assert.rejects(cli.call('broadcastPsbt', { id, psbt: base64.encode(tampered.toPSBT()) }),
    /Підписана транзакція не збігається з підготовленою/);
  await assert.rejects(cli.call('broadcastPsbt', { id, psbt: 'cHNidP8=' }), /Не вдалося прочитати PSBT/);

  // Signed by @scure/btc-signer (plain RFC 6979, as another wallet may sign): checked, finalised
  // and broadcast by the engine, byte for byte what @scure/btc-signer itself finalises.
  const signed = signWith();
  const spentBefore = await cli.call('spentLast24h', {});
  const { review } = await cli.call('reviewPlan', { id });
  assert.ok(review.usd > 0, 'the devnet prices the payment');
  const { txid } = await cli.call('broadcastPsbt', { id, psbt: base64.encode(signed.toPSBT()) });
  assert.equal(txid, plan.txid);
  // Signed elsewhere, it still left this hot wallet: the daily limit counts it.
  const spentAfter = await cli.call('spentLast24h', {});
  assert.ok(Math.abs(spentAfter - spentBefore - review.usd) < 1e-6, `${spentBefore} + ${review.usd} ≠ ${spentAfter}`);
  signed.finalize();
  const hex = await (await fetch(`${devnet.url}/esplora/btc/tx/${txid}/hex`)).text();
  assert.equal(hex, signed.hex);
  await assert.rejects(cli.call('broadcastPsbt', { id, psbt: base64.encode(signed.toPSBT()) }), /Цю транзакцію вже надіслано/);
});

// ---- TRON ----

test('TRON: the raw transactions decode to the intended fields; the signature recovers the sender', { skip: !available }, async () => {
  const usdt = await tokenOf('tron', 'USDT');
  const to = tronAddressOf(key("m/44'/195'/0'/0/7"));
  await devnet.control('tron/account', { network: 'mainnet', address: TRON_FROM, balance: 50000000, trc20: { USDT: '5000000' } });
  await devnet.control('tron/account', { network: 'mainnet', address: to, balance: 1 });
  const hex41 = (address) => bytesToHex(base58check(sha256).decode(address));

  const { id, plan } = await cli.call('prepareTransfer', { chain: 'tron', to, amount: '1500000', token: usdt, allowLowTrx: true, walletId: wallet.id });
  const raw = decodeRaw(plan.rawHex);
  assert.equal(plan.txid, bytesToHex(sha256(hexToBytes(plan.rawHex))));
  assert.equal(raw.contract.length, 1);
  const [contract] = raw.contract;
  assert.equal(contract.type, 'TriggerSmartContract');
  assert.equal(contract.value.owner_address, hex41(TRON_FROM));
  assert.equal(contract.value.contract_address, hex41(usdt.address));
  assert.equal(contract.value.data, 'a9059cbb' + hex41(to).slice(2).padStart(64, '0') + (1500000).toString(16).padStart(64, '0'));
  assert.equal(raw.fee_limit, plan.maxFee);
  assert.equal(raw.ref_block_bytes.length, 4);
  assert.equal(raw.ref_block_hash.length, 16);
  assert.ok(Number(raw.expiration) > Number(raw.timestamp));
  const { txid } = await cli.call('signAndSend', { id, password: PASSWORD });
  assert.equal(txid, plan.txid);
  const state = await devnet.control('tron/state', { network: 'mainnet' });
  const sent = state.txs.find((t) => t.txID === txid);
  assert.ok(sent, 'the devnet applied it');
  const signature = hexToBytes(sent.signature[0]);
  assert.equal(signature.length, 65);
  const recovered = secp256k1.recoverPublicKey(Uint8Array.of(signature[64] - 27, ...signature.slice(0, 64)), hexToBytes(txid), { prehash: false });
  const recoveredAddress = base58check(sha256).encode(hexToBytes('41' + bytesToHex(keccak_256(secp256k1.Point.fromBytes(recovered).toBytes(false).slice(1)).slice(-20))));
  assert.equal(recoveredAddress, TRON_FROM);

  // A TRX transfer: TransferContract, no fee limit.
  const trx = await cli.call('prepareTransfer', { chain: 'tron', to, amount: '2000000', walletId: wallet.id });
  const trxRaw = decodeRaw(trx.plan.rawHex);
  assert.equal(trxRaw.contract[0].type, 'TransferContract');
  assert.deepEqual(trxRaw.contract[0].value, { owner_address: hex41(TRON_FROM), to_address: hex41(to), amount: '2000000' });
  assert.equal(trxRaw.fee_limit, undefined);

  // Staking: FreezeBalanceV2Contract for ENERGY, no fee limit.
  const stake = await cli.call('prepareTronResourceTx', { type: 'stake', amount: '3000000', walletId: wallet.id });
  const stakeRaw = decodeRaw(stake.plan.rawHex);
  assert.equal(stakeRaw.contract[0].type, 'FreezeBalanceV2Contract');
  assert.deepEqual(stakeRaw.contract[0].value, { owner_address: hex41(TRON_FROM), frozen_balance: '3000000', resource: 'ENERGY' });
  assert.equal(stakeRaw.fee_limit, undefined);
  const staked = await cli.call('signAndSend', { id: stake.id, password: PASSWORD });
  assert.equal(staked.txid, stake.plan.txid);
  const unstake = await cli.call('prepareTronResourceTx', { type: 'unstake', amount: '1000000', walletId: wallet.id });
  assert.deepEqual(decodeRaw(unstake.plan.rawHex).contract[0].value, { owner_address: hex41(TRON_FROM), unfreeze_balance: '1000000', resource: 'ENERGY' });
});

test('TRON USDT with rented energy: the payment goes to the configured address, then the transfer burns no energy', { skip: !available }, async () => {
  const usdt = await tokenOf('tron', 'USDT');
  const renter = await cli.call('addHotWallet', {
    name: 'Renter',
    phrase: 'legal winner thank year wave sausage worth useful legal winner thank yellow',
    password: PASSWORD,
  });
  const { tron: from } = await cli.call('chainAddresses', { walletId: renter.id });
  const to = tronAddressOf(key("m/44'/195'/0'/0/9"));
  await devnet.control('tron/account', { network: 'mainnet', address: from, balance: 40000000, trc20: { USDT: '5000000' } });
  await devnet.control('tron/account', { network: 'mainnet', address: to, balance: 1 });
  const { payTo } = await cli.call('serviceInfo', {});

  // A quote naming another pay-to address is never offered: the review has no rental, and
  // signing without a choice burns.
  await devnet.control('backend/config', { payTo: TRON_FROM });
  const refused = await cli.call('prepareTransfer', { chain: 'tron', to, amount: '1000000', token: usdt, allowLowTrx: true, walletId: renter.id });
  const refusedReview = await cli.call('reviewPlan', { id: refused.id });
  assert.equal(refusedReview.review.energy, undefined);
  await cli.call('dropPlan', { id: refused.id });
  await devnet.control('backend/config', { payTo });

  const { id, plan } = await cli.call('prepareTransfer', { chain: 'tron', to, amount: '1000000', token: usdt, allowLowTrx: true, walletId: renter.id });
  const { review } = await cli.call('reviewPlan', { id });
  const offer = review.energy;
  assert.equal(offer.choice, 'rent');
  assert.equal(offer.missing, plan.energyNeed - (plan.energyHave ?? 0));
  assert.equal(offer.quote.payTo, payTo);
  assert.match(offer.rentLabel, /TRX/);

  const { txid } = await cli.call('signAndSend', { id, password: PASSWORD, energy: 'rent' });
  const state = await devnet.control('tron/state', { network: 'mainnet' });
  const hex41 = (address) => bytesToHex(base58check(sha256).decode(address));
  const payment = state.txs.find((t) => {
    const [contract] = decodeRaw(t.raw_data_hex).contract;
    return contract.type === 'TransferContract' && contract.value.owner_address === hex41(from);
  });
  assert.ok(payment, 'the energy was paid for');
  const paid = decodeRaw(payment.raw_data_hex).contract[0].value;
  assert.equal(paid.to_address, hex41(payTo));
  assert.equal(BigInt(paid.amount), BigInt(offer.quote.priceSun));
  const backend = await devnet.control('backend/state', {});
  assert.ok(backend.orders.some((o) => o.txid === payment.txID), 'the energy was ordered with the payment');
  const transfer = state.txs.find((t) => t.txID === txid);
  assert.ok(transfer, 'the transfer went out after the energy');
  assert.notEqual(txid, plan.txid, 'the transfer was planned again once the energy was there');
  assert.equal(BigInt(transfer.energy_fee), 0n, 'no energy was burned');
  const balances = await cli.call('loadChain', { chain: 'tron', walletId: renter.id });
  assert.equal(balances.balances.find((b) => b.symbol === 'USDT').amount, '4000000');
});
