// Self-test of the devnet: every stand-in answers in its service's shape, the control API
// shapes scenarios and faults, signed transactions of all three families are checked and
// applied, and one EVM transfer runs on anvil. Run: node --test tests/devnet/
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { secp256k1 } from '@noble/curves/secp256k1.js';
import { keccak_256 } from '@noble/hashes/sha3.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { RawTx, TEST_NETWORK, Transaction, p2wpkh } from '@scure/btc-signer';
import http from 'node:http';
import { startDevnet } from './client.mjs';
import { compileContracts } from './contracts/build.mjs';
import { base58check } from './lib/util.mjs';

const here = dirname(fileURLToPath(import.meta.url));
let devnet;
let U;

before(async () => {
  devnet = await startDevnet();
  U = devnet.url;
});
after(async () => {
  await devnet?.stop();
});

const hex = (b) => Buffer.from(b).toString('hex');
const unhex = (h) => Uint8Array.from(Buffer.from(h.replace(/^0x/, ''), 'hex'));
const key = (label) => sha256(new TextEncoder().encode(label));

async function get(path, headers = {}) {
  const res = await fetch(U + path, { headers });
  const text = await res.text();
  let json;
  try {
    json = JSON.parse(text);
  } catch {
    json = undefined;
  }
  return { status: res.status, text, json };
}

async function post(path, body, headers = {}) {
  const isText = typeof body === 'string';
  const res = await fetch(U + path, {
    method: 'POST',
    headers: { 'content-type': isText ? 'text/plain' : 'application/json', ...headers },
    body: isText ? body : JSON.stringify(body),
  });
  const text = await res.text();
  let json;
  try {
    json = JSON.parse(text);
  } catch {
    json = undefined;
  }
  return { status: res.status, text, json };
}

async function rpc(path, method, params = []) {
  const { json } = await post(path, { jsonrpc: '2.0', id: 7, method, params });
  return json;
}

// ---- EVM signing, written here independently of the devnet's decoder ----------------------------

function rlp(item) {
  const len = (n, offset) => {
    if (n < 56) return Uint8Array.of(offset + n);
    const bytes = [];
    for (let v = n; v > 0; v = Math.floor(v / 256)) bytes.unshift(v % 256);
    return Uint8Array.of(offset + 55 + bytes.length, ...bytes);
  };
  if (Array.isArray(item)) {
    const body = Buffer.concat(item.map(rlp));
    return Buffer.concat([len(body.length, 0xc0), body]);
  }
  const b = item;
  if (b.length === 1 && b[0] < 0x80) return Buffer.from(b);
  return Buffer.concat([len(b.length, 0x80), b]);
}

const big = (v) => {
  const h = BigInt(v).toString(16);
  return v === 0n || v === 0 ? new Uint8Array() : unhex(h.length % 2 ? '0' + h : h);
};

function evmAddress(priv) {
  return '0x' + hex(keccak_256(secp256k1.getPublicKey(priv, false).slice(1)).slice(12));
}

function signLegacy(priv, { nonce, gasPrice, gas, to, value, data, chainId }) {
  const fields = [big(nonce), big(gasPrice), big(gas), unhex(to), big(value), unhex(data || '')];
  const digest = keccak_256(rlp([...fields, big(chainId), new Uint8Array(), new Uint8Array()]));
  const sig = secp256k1.sign(digest, priv, { prehash: false, format: 'recovered' });
  const v = BigInt(chainId) * 2n + 35n + BigInt(sig[0]);
  return '0x' + hex(rlp([...fields, big(v), ...rs(sig)]));
}

// r and s as RLP integers: no leading zero bytes
const rs = (sig) => [big(BigInt('0x' + hex(sig.slice(1, 33)))), big(BigInt('0x' + hex(sig.slice(33, 65))))];

// Anvil mines at once, but the receipt can lag the hash; only a hung node takes two minutes.
async function receipt(path, hash) {
  for (const end = Date.now() + 120000; Date.now() < end;) {
    const r = (await rpc(path, 'eth_getTransactionReceipt', [hash])).result;
    if (r) return r;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  throw new Error(`no receipt for ${hash}`);
}

const pad = (h) => h.replace(/^0x/, '').toLowerCase().padStart(64, '0');

// ---- TRON signing ---------------------------------------------------------------------------------

function tronAddress(priv) {
  const pub = secp256k1.getPublicKey(priv, false);
  return base58check.encode(Uint8Array.of(0x41, ...keccak_256(pub.slice(1)).slice(12)));
}

function varint(n) {
  const out = [];
  do {
    let b = n & 0x7f;
    n >>>= 7;
    if (n) b |= 0x80;
    out.push(b);
  } while (n);
  return out;
}

function signTron(priv, rawHex, txid) {
  const sig = secp256k1.sign(unhex(txid), priv, { prehash: false, format: 'recovered' });
  const sig65 = Uint8Array.of(...sig.slice(1), 27 + sig[0]);
  const raw = unhex(rawHex);
  return hex(Uint8Array.of(0x0a, ...varint(raw.length), ...raw, 0x12, 65, ...sig65));
}

// ---------------------------------------------------------------------------------------------------

describe('control API', () => {
  test('chain table lists every service base, the anvil chains and their tokens', async () => {
    const t = await devnet.control('chains');
    assert.equal(t.base, U);
    assert.deepEqual(
      t.evm.map((c) => c.chainId).sort((a, b) => a - b),
      [1, 56, 97, 11155111],
    );
    const eth = t.evm.find((c) => c.chainId === 1);
    assert.deepEqual(
      eth.tokens.filter((x) => x.configured).map((x) => [x.symbol, x.address, x.decimals]),
      [
        ['USDT', '0xdAC17F958D2ee523a2206206994597C13D831ec7', 6],
        ['USDC', '0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48', 6],
      ],
    );
    const bsc = t.evm.find((c) => c.chainId === 56);
    assert.deepEqual(bsc.tokens.filter((x) => x.configured).map((x) => x.decimals), [18, 18]);
    const sepoliaUsdc = await rpc('/evm/11155111', 'eth_call', [{ to: '0x1c7D4B196Cb0C7B01d743Fbc6116a902379C7238', data: '0x313ce567' }, 'latest']);
    assert.equal(BigInt(sepoliaUsdc.result), 6n);
    assert.equal((await rpc('/evm/97', 'eth_chainId')).result, '0x61');
    assert.equal(t.services.tron.nile.api, `${U}/trongrid/nile`);
    assert.ok(devnet.startupMs < 30000);
  });

  test('request log, counters and connection count record what was called', async () => {
    await devnet.control('log/clear', {});
    await get('/mempool/testnet4/blocks/tip/height');
    await get('/mempool/testnet4/blocks/tip/height');
    await post('/trongrid/nile/wallet/getnowblock', {}, { 'TRON-PRO-API-KEY': 'k1' });
    await new Promise((resolve, reject) => {
      http.get(`${U}/coingecko/api/v3/simple/price?ids=tron&vs_currencies=usd`, { agent: false }, (res) => res.resume().on('end', resolve)).on('error', reject);
    });
    const counters = await devnet.control('counters');
    assert.equal(counters.byPath['/mempool/testnet4/blocks/tip/height'], 2);
    assert.equal(counters.byService.trongrid, 1);
    assert.ok(counters.connections >= 1);
    const { entries } = await devnet.control('log?service=trongrid');
    assert.equal(entries.length, 1);
    assert.equal(entries[0].headers['tron-pro-api-key'], 'k1');
    assert.equal(entries[0].status, 200);
  });

  test('faults: each kind misbehaves as scripted, then the service recovers', async () => {
    const path = '/mempool/testnet4/fee-estimates';
    const cases = [
      [{ kind: 'status', status: 429, times: 2 }, (r) => r.status === 429],
      [{ kind: 'status', status: 503, body: 'upstream down', times: 1 }, (r) => r.status === 503 && r.text === 'upstream down'],
      [{ kind: 'malformed', times: 1 }, (r) => r.status === 200 && r.json === undefined],
      [{ kind: 'oversized', bytes: 20 * 1024 * 1024, times: 1 }, (r) => r.text.length >= 20 * 1024 * 1024 - 64 && r.json !== undefined],
      [{ kind: 'deep', depth: 10000, times: 1 }, (r) => r.text.startsWith('[[[[') && r.text.length === 20000],
      [{ kind: 'bignum', times: 1 }, (r) => /11579208923731619542357098500868790785326998466564056403945758400791312\d+/.test(r.text)],
      [{ kind: 'wrongtypes', times: 1 }, (r) => r.json && typeof r.json['1'] === 'string'],
      [{ kind: 'body', body: { unexpected: true }, times: 1 }, (r) => r.json?.unexpected === true],
    ];
    for (const [fault, check] of cases) {
      await devnet.control('faults', { match: path, ...fault });
      for (let i = 0; i < (fault.times || 1); i++) {
        const r = await get(path);
        assert.ok(check(r), `fault ${fault.kind}: got ${r.status} ${r.text.slice(0, 80)}`);
      }
      const healthy = await get(path);
      assert.equal(healthy.status, 200, `after ${fault.kind}`);
      assert.equal(typeof healthy.json['1'], 'number');
    }
    await devnet.control('faults', { match: '/mempool/*/fee-estimates', kind: 'drop', times: 1 });
    await assert.rejects(fetch(U + path));
    await devnet.control('faults', { match: path, kind: 'delay', delayMs: 300, times: 1 });
    const t0 = Date.now();
    assert.equal((await get(path)).status, 200);
    assert.ok(Date.now() - t0 >= 290);
    await devnet.control('faults', { match: path, kind: 'hang', times: 1 });
    await assert.rejects(fetch(U + path, { signal: AbortSignal.timeout(200) }));
    assert.equal((await get(path)).status, 200);
  });

  test('faults match JSON-RPC methods and query keys; latency applies to every answer', async () => {
    await devnet.control('faults', { match: '/evm/1', rpcMethod: 'eth_gasPrice', kind: 'status', status: 503, times: 1 });
    assert.equal((await rpc('/evm/1', 'eth_chainId')).result, '0x1');
    const r = await post('/evm/1', { jsonrpc: '2.0', id: 1, method: 'eth_gasPrice', params: [] });
    assert.equal(r.status, 503);
    await devnet.control('faults', { match: '/etherscan/v2/api', query: { action: 'tokentx' }, kind: 'status', status: 400, times: 1 });
    const q = 'chainid=56&apikey=K&module=account&address=0x' + '1'.repeat(40);
    assert.equal((await get(`/etherscan/v2/api?${q}&action=txlist`)).status, 200);
    assert.equal((await get(`/etherscan/v2/api?${q}&action=tokentx`)).status, 400);
    await devnet.control('latency', { ms: 120 });
    const t0 = Date.now();
    await get('/coingecko/api/v3/simple/price?ids=bitcoin&vs_currencies=usd');
    assert.ok(Date.now() - t0 >= 110);
    await devnet.control('latency', { ms: 0 });
    const { faults } = await devnet.control('faults');
    assert.ok(faults.every((f) => f.hits <= (f.times ?? Infinity)));
    await devnet.control('faults', undefined, 'DELETE');
  });
});

describe('Bitcoin (Esplora and Mempool)', () => {
  const priv = key('devnet selftest btc');
  const pub = secp256k1.getPublicKey(priv, true);
  const pay = p2wpkh(pub, TEST_NETWORK);
  const other = p2wpkh(secp256k1.getPublicKey(key('other'), true), TEST_NETWORK).address;
  const api = '/mempool/testnet4';

  test('funded address shows statistics, unspent outputs and transactions', async () => {
    await devnet.control('btc/fund', { network: 'testnet4', address: pay.address, utxos: [{ value: 70000 }, { value: 30000, confirmed: false }] });
    const stats = (await get(`${api}/address/${pay.address}`)).json;
    assert.equal(stats.chain_stats.funded_txo_sum, 70000);
    assert.equal(stats.mempool_stats.funded_txo_sum, 30000);
    assert.equal(stats.chain_stats.tx_count + stats.mempool_stats.tx_count, 2);
    const utxos = (await get(`${api}/address/${pay.address}/utxo`)).json;
    assert.deepEqual(utxos.map((u) => [u.value, u.status.confirmed]).sort(), [[30000, false], [70000, true]]);
    const txs = (await get(`${api}/address/${pay.address}/txs`)).json;
    assert.equal(txs.length, 2);
    assert.equal(txs[0].status.confirmed, false, 'mempool first');
    assert.equal(txs[1].vout[0].scriptpubkey_address, pay.address);
    assert.equal((await get(`${api}/address/bc1qnotanaddress`)).status, 400);
  });

  test('planted transactions spend the outputs of the addresses they name', async () => {
    const a = p2wpkh(secp256k1.getPublicKey(key('planted a'), true)).address;
    const b = p2wpkh(secp256k1.getPublicKey(key('planted b'), true)).address;
    await devnet.control('btc/fund', { network: 'mainnet', address: a, value: 5000 });
    await devnet.control('btc/tx', { network: 'mainnet', inputs: [{ address: a, value: 5000 }], outputs: [{ address: b, value: 4000 }], fee: 1000 });
    const stats = (await get(`/esplora/btc/address/${a}`)).json.chain_stats;
    assert.deepEqual([stats.funded_txo_sum, stats.spent_txo_sum, stats.tx_count], [5000, 5000, 2]);
    assert.deepEqual((await get(`/mempool/btc/address/${a}/utxo`)).json, []);
    assert.equal((await get(`/mempool/btc/address/${b}/utxo`)).json[0].value, 4000);
  });

  test('fee rates in both forms; Blockstream has no Mempool endpoint', async () => {
    await devnet.control('btc/fees', { network: 'testnet4', recommended: { fastestFee: 21, halfHourFee: 11 } });
    const rec = (await get(`${api}/v1/fees/recommended`)).json;
    assert.deepEqual(Object.keys(rec).sort(), ['economyFee', 'fastestFee', 'halfHourFee', 'hourFee', 'minimumFee']);
    assert.equal(rec.fastestFee, 21);
    assert.equal(typeof (await get('/esplora/btc/fee-estimates')).json['144'], 'number');
    assert.equal((await get('/esplora/btc/v1/fees/recommended')).status, 404);
  });

  test('a signed P2WPKH spend is verified, enters the mempool and confirms when mined', async () => {
    const utxo = (await get(`${api}/address/${pay.address}/utxo`)).json.find((u) => u.value === 70000);
    const build = (amount) => {
      const tx = new Transaction();
      tx.addInput({ txid: utxo.txid, index: utxo.vout, witnessUtxo: { script: pay.script, amount: 70000n } });
      tx.addOutputAddress(other, amount, TEST_NETWORK);
      tx.sign(priv);
      tx.finalize();
      return tx;
    };
    // the signature of a 60000 sat payment on a transaction that pays 50000
    const forged = RawTx.decode(build(50000n).extract());
    forged.witnesses = RawTx.decode(build(60000n).extract()).witnesses;
    const refused = await post(`${api}/tx`, hex(RawTx.encode(forged)));
    assert.equal(refused.status, 400);
    assert.match(refused.text, /^sendrawtransaction RPC error: .*"code":-26/);
    assert.equal((await post(`${api}/tx`, 'zz')).status, 400);
    const good = build(60000n);
    const sent = await post(`${api}/tx`, good.hex);
    assert.equal(sent.status, 200);
    assert.equal(sent.text, good.id);
    const again = await post(`${api}/tx`, build(59000n).hex);
    assert.match(again.text, /bad-txns-inputs-missingorspent/);
    const outspends = (await get(`${api}/tx/${utxo.txid}/outspends`)).json;
    assert.equal(outspends[utxo.vout].txid, good.id);
    assert.equal((await get(`${api}/address/${other}`)).json.mempool_stats.funded_txo_sum, 60000);
    await devnet.control('btc/mine', { network: 'testnet4' });
    assert.equal((await get(`${api}/tx/${good.id}/status`)).json.confirmed, true);
    assert.equal((await get(`${api}/tx/${good.id}`)).json.fee, 10000);
  });
});

describe('TRON (TronGrid and TronScan)', () => {
  const priv = key('devnet selftest tron');
  const me = tronAddress(priv);
  const friend = tronAddress(key('tron friend'));
  const api = '/trongrid/nile';
  const usdt = 'TXYZopYRdj2D9XRtbG411XZZ3kM5VkAeBf';

  test('account, resources and chain parameters follow the scenario', async () => {
    assert.deepEqual((await post(`${api}/wallet/getaccount`, { address: friend, visible: true })).json, {});
    await devnet.control('tron/account', { network: 'nile', address: me, balance: 50_000_000, trc20: { USDT: 7_000_000 }, resources: { EnergyLimit: 1000 } });
    const acc = (await post(`${api}/wallet/getaccount`, { address: me, visible: true })).json;
    assert.equal(acc.balance, 50_000_000);
    assert.deepEqual(acc.owner_permission.keys.map((k) => k.address), [me]);
    const res = (await post(`${api}/wallet/getaccountresource`, { address: me, visible: true })).json;
    assert.equal(res.EnergyLimit, 1000);
    assert.equal(res.freeNetLimit, 600);
    assert.equal(res.EnergyUsed, undefined, 'zero fields are left out, as TronGrid does');
    const params = (await post(`${api}/wallet/getchainparameters`, {})).json.chainParameter;
    assert.equal(params.find((p) => p.key === 'getEnergyFee').value, 210);
    const block = (await post(`${api}/wallet/getnowblock`, {})).json;
    assert.equal(block.blockID.slice(0, 16), block.block_header.raw_data.number.toString(16).padStart(16, '0'));
  });

  test('contract calls are simulated: balanceOf, a transfer, and one that would fail', async () => {
    const param = (addr) => hex(base58check.decode(addr).slice(1)).padStart(64, '0');
    const bal = (await post(`${api}/wallet/triggerconstantcontract`, { owner_address: me, contract_address: usdt, function_selector: 'balanceOf(address)', parameter: param(me), visible: true })).json;
    assert.equal(BigInt('0x' + bal.constant_result[0]), 7_000_000n);
    const sim = (amount) =>
      post(`${api}/wallet/triggerconstantcontract`, {
        owner_address: me,
        contract_address: usdt,
        function_selector: 'transfer(address,uint256)',
        parameter: param(friend) + amount.toString(16).padStart(64, '0'),
        visible: true,
      });
    const ok = (await sim(1_000_000)).json;
    assert.equal(ok.result.result, true);
    assert.equal(ok.energy_used, 130285, 'a first transfer to a new holder costs more energy');
    assert.equal((await sim(8_000_000)).json.result.result, false);
    await devnet.control('tron/params', { network: 'nile', simulationRevert: 'retFailed' });
    const failed = (await sim(8_000_000)).json;
    assert.deepEqual([failed.result.result, failed.transaction.ret[0].ret, failed.constant_result[0].slice(0, 8)], [true, 'FAILED', '08c379a0']);
    await devnet.control('tron/params', { network: 'nile', simulationRevert: 'resultFalse' });
  });

  test('broadcast checks the signature, applies TRX and TRC20 transfers and shows them in history', async () => {
    const created = (await post(`${api}/wallet/createtransaction`, { owner_address: me, to_address: friend, amount: 2_000_000, visible: true })).json;
    const forged = await post(`${api}/wallet/broadcasthex`, { transaction: signTron(key('thief'), created.raw_data_hex, created.txID) });
    assert.equal(forged.json.result, false);
    assert.equal(forged.json.code, 'SIGERROR');
    const sent = (await post(`${api}/wallet/broadcasthex`, { transaction: signTron(priv, created.raw_data_hex, created.txID) })).json;
    assert.deepEqual([sent.result, sent.txid], [true, created.txID]);
    const dup = (await post(`${api}/wallet/broadcasthex`, { transaction: signTron(priv, created.raw_data_hex, created.txID) })).json;
    assert.equal(dup.code, 'DUP_TRANSACTION_ERROR');
    const friendAcc = (await post(`${api}/wallet/getaccount`, { address: friend, visible: true })).json;
    assert.equal(friendAcc.balance, 2_000_000);
    const mine = (await post(`${api}/wallet/getaccount`, { address: me, visible: true })).json;
    assert.equal(mine.balance, 50_000_000 - 2_000_000 - 1_100_000, 'activating a new account costs 1.1 TRX');

    const param = hex(base58check.decode(friend).slice(1)).padStart(64, '0') + (1_500_000).toString(16).padStart(64, '0');
    const call = (await post(`${api}/wallet/triggersmartcontract`, { owner_address: me, contract_address: usdt, function_selector: 'transfer(address,uint256)', parameter: param, fee_limit: 100_000_000, visible: true })).json;
    const tokenSent = (await post(`${api}/wallet/broadcasthex`, { transaction: signTron(priv, call.transaction.raw_data_hex, call.transaction.txID) })).json;
    assert.equal(tokenSent.result, true);
    const trc20 = (await get(`${api}/v1/accounts/${me}/transactions/trc20?limit=40`)).json;
    assert.equal(trc20.success, true);
    assert.deepEqual([trc20.data[0].type, trc20.data[0].value, trc20.data[0].to, trc20.data[0].token_info.address], ['Transfer', '1500000', friend, usdt]);
    const txs = (await get(`${api}/v1/accounts/${me}/transactions?limit=40`)).json.data;
    const trx = txs.find((t) => t.txID === created.txID);
    assert.equal(trx.raw_data.contract[0].type, 'TransferContract');
    assert.match(trx.raw_data.contract[0].parameter.value.owner_address, /^41[0-9a-f]{40}$/, 'v1 history gives hex addresses');
    assert.equal(trx.ret[0].contractRet, 'SUCCESS');
    const after = (await post(`${api}/wallet/getaccount`, { address: me, visible: true })).json;
    // 1000 staked energy used first; the rest of 130285 burned at 210 sun
    assert.equal(after.balance, mine.balance - (130285 - 1000) * 210);
  });

  test('the ledger\'s clock moves: unfreezes come due, used energy recovers, bad steps are refused', async () => {
    const saver = tronAddress(key('tron saver'));
    const due = Date.now() + 14 * 86400000;
    await devnet.control('tron/account', { network: 'nile', address: saver, balance: 1, resources: { EnergyLimit: 5000, EnergyUsed: 4000 }, unfrozen: [{ amount: 2_000_000, at: due }] });
    await devnet.control('tron/clock', { network: 'nile', advanceMs: 12 * 3600000 });
    let res = (await post(`${api}/wallet/getaccountresource`, { address: saver, visible: true })).json;
    assert.equal(res.EnergyUsed, 2000, 'half a day recovers half of the used energy');
    await devnet.control('tron/clock', { network: 'nile', advanceMs: 14 * 86400000 });
    const acc = (await post(`${api}/wallet/getaccount`, { address: saver, visible: true })).json;
    assert.equal(acc.unfrozenV2[0].unfreeze_amount, 2_000_000);
    assert.ok(acc.unfrozenV2[0].unfreeze_expire_time <= Date.now(), 'the unfreeze is due');
    res = (await post(`${api}/wallet/getaccountresource`, { address: saver, visible: true })).json;
    assert.equal(res.EnergyUsed, undefined);
    for (const advanceMs of [0, -5, 1.5, 'soon']) {
      await assert.rejects(devnet.control('tron/clock', { network: 'nile', advanceMs }), /advanceMs/);
    }
  });

  test('planted history: only what the scenario says, in TronGrid shapes', async () => {
    const stranger = tronAddress(key('stranger'));
    await devnet.control('tron/history', {
      network: 'nile',
      entries: [
        { kind: 'trx', from: stranger, to: me, amount: 3, time: 1700000000000, failed: true },
        { kind: 'other', from: me, contractType: 'FreezeBalanceV2Contract', time: 1700000001000 },
        { kind: 'trc20', from: me, to: stranger, amount: 0, token: 'fake', time: 1700000002000 },
      ],
    });
    const txs = (await get(`${api}/v1/accounts/${me}/transactions?limit=40&visible=true`)).json.data;
    const planted = txs.filter((t) => t.block_timestamp <= 1700000002000);
    assert.deepEqual(planted.map((t) => t.raw_data.contract[0].type), ['FreezeBalanceV2Contract', 'TransferContract']);
    assert.equal(planted[1].ret[0].contractRet, 'REVERT');
    assert.equal(planted[1].raw_data.contract[0].parameter.value.owner_address, stranger);
    const fake = (await get(`${api}/v1/accounts/${me}/transactions/trc20?limit=40`)).json.data.find((e) => e.block_timestamp === 1700000002000);
    assert.notEqual(fake.token_info.address, usdt);
    assert.equal(fake.token_info.symbol, 'USDT');
  });

  test('TronScan lists approvals; the backend proxies the main network', async () => {
    await devnet.control('tron/approval', { network: 'nile', owner: me, token: usdt, spender: friend, amount: '115792089237316195423570985008687907853269984665640564039457584007913129639935', project: 'SunSwap' });
    const list = (await get(`/tronscan/nile/api/account/approve/list?address=${me}&limit=50&type=project`)).json;
    assert.equal(list.data[0].to_address, friend);
    assert.equal(list.data[0].unlimited, true);
    assert.equal(list.data[0].tokenInfo.tokenAbbr, 'USDT');
    assert.equal(list.data[0].project.name, 'SunSwap');
    await devnet.control('tron/account', { network: 'mainnet', address: me, balance: 5 });
    const viaProxy = (await post('/backend/api/tron/wallet/getaccount', { address: me, visible: true })).json;
    assert.equal(viaProxy.balance, 5);
  });
});

describe('EVM chains (anvil, Blockscout, Etherscan, MegaFuel)', () => {
  const priv = key('devnet selftest evm');
  const me = evmAddress(priv);
  const friend = evmAddress(key('evm friend'));
  const bscUsdt = '0x55d398326f99059fF775485246999027B3197955';

  test('one transfer on anvil, signed here, shows in Etherscan and the backend indexer', async () => {
    await devnet.control('evm/fund', { chainId: 56, address: me, native: '1000000000000000000' });
    const nonce = BigInt((await rpc('/evm/56', 'eth_getTransactionCount', [me, 'pending'])).result);
    const tx = { nonce, gasPrice: 3_000_000_000n, gas: 21000n, to: friend, value: 10n ** 17n, chainId: 56 };
    const underpriced = await rpc('/evm/56', 'eth_sendRawTransaction', [signLegacy(priv, { ...tx, gasPrice: 0n })]);
    assert.equal(underpriced.error.message, 'transaction underpriced');
    const sent = await rpc('/evm/56', 'eth_sendRawTransaction', [signLegacy(priv, tx)]);
    assert.match(sent.result, /^0x[0-9a-f]{64}$/);
    assert.equal((await receipt('/evm/56', sent.result)).status, '0x1');
    assert.equal(BigInt((await rpc('/evm/56', 'eth_getBalance', [friend, 'latest'])).result), 10n ** 17n);
    const list = (await get(`/etherscan/v2/api?chainid=56&apikey=K&address=${me}&page=1&offset=50&sort=desc&module=account&action=txlist`)).json;
    assert.equal(list.status, '1');
    assert.equal(list.result[0].hash, sent.result);
    assert.equal(list.result[0].value, (10n ** 17n).toString());
    const noKey = (await get(`/etherscan/v2/api?chainid=56&address=${me}&module=account&action=txlist`)).json;
    assert.equal(noKey.status, '0');
    const backend = (await get(`/backend/api/evm/history?chain=56&address=${me}`)).json;
    assert.equal(backend.txs[0].hash, sent.result);
    assert.deepEqual(backend.tokens, []);
  });

  test('the sponsor pays only for token transfers and forwards them to the node', async () => {
    const wallet = evmAddress(key('no bnb'));
    const noBnb = key('no bnb');
    await devnet.control('evm/fund', { chainId: 56, address: wallet, tokens: { USDT: (5n * 10n ** 18n).toString() } });
    const data = '0xa9059cbb' + pad(friend) + pad((10n ** 18n).toString(16));
    const ask = (to, d) => rpc('/megafuel/56', 'pm_isSponsorable', [{ from: wallet, to, value: '0x0', data: d, gas: '0x186a0' }]);
    assert.equal((await ask(bscUsdt, data)).result.sponsorable, true);
    assert.equal((await ask(friend, '0x')).result.sponsorable, false);
    const raw = signLegacy(noBnb, { nonce: 0n, gasPrice: 0n, gas: 100000n, to: bscUsdt, value: 0n, data, chainId: 56 });
    const sent = await rpc('/megafuel/56', 'eth_sendRawTransaction', [raw]);
    assert.match(sent.result, /^0x[0-9a-f]{64}$/, JSON.stringify(sent));
    assert.equal((await receipt('/evm/56', sent.result)).status, '0x1');
    const bal = await rpc('/evm/56', 'eth_call', [{ to: bscUsdt, data: '0x70a08231' + pad(friend) }, 'latest']);
    assert.equal(BigInt(bal.result), 10n ** 18n);
    await devnet.control('evm/sponsor', { chainId: 56, enabled: false });
    assert.equal((await ask(bscUsdt, data)).result.sponsorable, false);
    await devnet.control('evm/sponsor', { chainId: 56, enabled: true });
    const tokens = (await get(`/backend/api/evm/history?chain=56&address=${wallet}`)).json.tokens;
    assert.deepEqual([tokens[0].tokenSymbol, tokens[0].tokenDecimal, tokens[0].to], ['USDT', '18', friend]);
  });

  test('Blockscout shows transfers, planted poisoning entries and approval logs', async () => {
    const eth = '/blockscout/1';
    const lookalike = friend.slice(0, 6) + 'f'.repeat(32) + friend.slice(-4);
    await devnet.control('evm/transfer', { chainId: 1, from: me, to: friend, token: 'USDC', amount: '2500000' });
    await devnet.control('evm/poison', { chainId: 1, victim: me, lookalike, token: 'USDT' });
    await devnet.control('evm/history', { chainId: 1, entries: [{ kind: 'token', from: lookalike, to: me, value: '1', token: { address: '0x' + '9'.repeat(40), symbol: 'USDT', decimals: 6 } }] });
    const transfers = (await get(`${eth}/api/v2/addresses/${me}/token-transfers?type=ERC-20`)).json.items;
    const summary = transfers.map((t) => [t.from.hash.toLowerCase(), t.to.hash.toLowerCase(), t.total.value, t.token.symbol]);
    assert.deepEqual(
      summary.sort(),
      [
        [lookalike.toLowerCase(), me, '1', 'USDT'],
        [me, friend, '2500000', 'USDC'],
        [me, lookalike.toLowerCase(), '0', 'USDT'],
      ].sort(),
    );
    assert.equal(transfers.find((t) => t.total.value === '2500000').token.address_hash, '0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48');
    const txs = (await get(`${eth}/api/v2/addresses/${me}/transactions`)).json;
    assert.equal(txs.items[0].from.hash.toLowerCase(), me);
    assert.equal(txs.next_page_params, null);

    const spender = '0x000000000022D473030F116dDEE9F6B43aC78BA3';
    await devnet.control('evm/approve', { chainId: 1, owner: me, token: 'USDT', spender, amount: '1000' });
    const topic0 = '0x8c5be1e5ebec7d5bd14f71427d1e84f3dd0314c0f7b2291e5b200ac8c7c3b925';
    const logs = (await get(`${eth}/api?module=logs&action=getLogs&fromBlock=0&toBlock=latest&topic0=${topic0}&topic1=0x${pad(me)}&topic0_1_opr=and`)).json;
    assert.equal(logs.status, '1');
    assert.equal(logs.result.length, 1);
    assert.equal(logs.result[0].topics[2], '0x' + pad(spender));
    const viaBackend = (await get(`/backend/api/evm/approvals?chain=1&address=${me}`)).json;
    assert.equal(viaBackend.logs.length, 1);
  });
});

describe('service backend and market data', () => {
  test('energy rental: quote, payment on TRON, delivery as energy', async () => {
    const priv = key('renter');
    const me = tronAddress(priv);
    const info = (await get('/backend/api/info')).json;
    await devnet.control('tron/account', { network: 'mainnet', address: me, balance: 100_000_000 });
    const quote = (await post('/backend/api/energy/quote', { address: me, energy: 65000 })).json;
    assert.equal(quote.available, true);
    assert.equal(quote.payTo, info.payTo);
    assert.equal((await post('/backend/api/energy/order', { quote: quote.quote, txid: 'ab'.repeat(32) })).json.status, 'waiting_payment');
    const pay = (await post('/trongrid/mainnet/wallet/createtransaction', { owner_address: me, to_address: quote.payTo, amount: Number(quote.priceSun), visible: true })).json;
    assert.equal((await post('/trongrid/mainnet/wallet/broadcasthex', { transaction: signTron(priv, pay.raw_data_hex, pay.txID) })).json.result, true);
    assert.equal((await post('/backend/api/energy/order', { quote: quote.quote, txid: pay.txID })).json.status, 'delivered');
    const res = (await post('/trongrid/mainnet/wallet/getaccountresource', { address: me, visible: true })).json;
    assert.equal(res.EnergyLimit, 65000);
  });

  test('Telegram link, watch list and inheritance keep their state', async () => {
    const { code } = (await post('/backend/api/tg/link', {})).json;
    assert.equal((await post('/backend/api/tg/status', { code })).json.linked, false);
    assert.equal((await post('/backend/api/watch/set', { code, items: [] })).status, 404);
    await devnet.control('backend/tg', { code, linked: true });
    assert.equal((await post('/backend/api/watch/set', { code, items: [{ chain: 'eth', address: '0x1', label: 'w' }] })).status, 200);
    const created = (await post('/backend/api/legacy/create', { id: 'L1', token: 't', blob: 'secret', days: 90, tgCode: code, name: 'w' })).json;
    assert.equal(created.days, 90);
    assert.equal((await post('/backend/api/legacy/claim', { id: 'L1' })).json.status, 'waiting');
    const ping = (await post('/backend/api/legacy/ping', { id: 'L1', token: 't', tgCode: code, name: 'w' })).json;
    assert.ok(ping.cancelledClaim > 0);
    assert.equal((await post('/backend/api/legacy/ping', { id: 'L1', token: 'wrong', days: 30 })).status, 403);
    await devnet.control('backend/legacy', { id: 'L1', release: true });
    assert.equal((await post('/backend/api/legacy/claim', { id: 'L1' })).json.blob, 'secret');
    assert.equal((await post('/backend/api/legacy/claim', { id: 'nope' })).status, 404);
    const ex = (await get('/backend/api/exchanges')).json;
    assert.equal(ex.exchanges.binance.coins.USDT.tron.deposit, true);
  });

  test('inheritance: the share is released only after the period and the 14-day wait, on the devnet clock', async () => {
    const DAY = 86400000;
    const at = async (days) => (await devnet.control('backend/clock', { offsetMs: days * DAY })).now;
    const claim = async (id) => (await post('/backend/api/legacy/claim', { id })).json;
    try {
      const start = await at(0);
      const created = (await post('/backend/api/legacy/create', { id: 'W1', token: 'tok', blob: 'sealed', days: 90, tgCode: '', name: 'w' })).json;
      // Seconds, as the wallet reads them.
      assert.ok(Math.abs(created.openAt - (start + 90 * DAY) / 1000) < 5, `openAt ${created.openAt}`);
      // A request during the period waits for its end.
      await at(80);
      const early = await claim('W1');
      assert.equal(early.status, 'waiting');
      assert.ok(Math.abs(early.openAt - (start + 94 * DAY) / 1000) < 5, 'the later of the period and the 14 days');
      // The owner signs in: the request is cancelled once, and the period starts anew.
      const ping = (await post('/backend/api/legacy/ping', { id: 'W1', token: 'tok', tgCode: '', name: 'w' })).json;
      assert.ok(Math.abs(ping.cancelledClaim * 1000 - (start + 80 * DAY)) < 5000);
      assert.ok(Math.abs(ping.openAt - (start + 170 * DAY) / 1000) < 5);
      assert.equal((await post('/backend/api/legacy/ping', { id: 'W1', token: 'tok', tgCode: '', name: 'w' })).json.cancelledClaim, undefined);
      // Past the new period: a request now waits 14 days, and not a day less.
      await at(171);
      const late = await claim('W1');
      assert.equal(late.status, 'waiting');
      assert.ok(Math.abs(late.openAt - (start + 185 * DAY) / 1000) < 5);
      await at(184.9);
      assert.equal((await claim('W1')).status, 'waiting');
      await at(185.1);
      assert.deepEqual(await claim('W1'), { blob: 'sealed' });
      // A management call without the token changes nothing.
      assert.equal((await post('/backend/api/legacy/delete', { id: 'W1', token: 'other' })).status, 403);
      assert.equal((await post('/backend/api/legacy/delete', { id: 'W1', token: 'tok' })).status, 200);
      assert.equal((await post('/backend/api/legacy/claim', { id: 'W1' })).status, 404);
    } finally {
      await devnet.control('backend/clock', { offsetMs: 0 });
    }
  });

  test('prices from CoinGecko and Binance, charts from both', async () => {
    await devnet.control('markets/prices', { prices: { BTC: { usd: 50000, change24h: -3 } } });
    const cg = (await get('/coingecko/api/v3/simple/price?ids=bitcoin,ethereum,binancecoin,tron,tether,usd-coin&vs_currencies=usd&include_24hr_change=true')).json;
    assert.deepEqual(cg.bitcoin, { usd: 50000, usd_24h_change: -3 });
    assert.equal(Object.keys(cg).length, 6);
    const symbols = encodeURIComponent(JSON.stringify(['BTCUSDT', 'ETHUSDT', 'BNBUSDT', 'TRXUSDT', 'USDCUSDT']));
    const bn = (await get(`/binance/api/v3/ticker/24hr?symbols=${symbols}`)).json;
    assert.equal(Number(bn[0].lastPrice), 50000);
    assert.equal((await get(`/binance/api/v3/ticker/24hr?symbols=${encodeURIComponent('["USDTUSDT"]')}`)).status, 400);
    const candles = (await get('/binance/api/v3/klines?symbol=BTCUSDT&interval=15m&limit=96')).json;
    assert.equal(candles.length, 96);
    assert.equal(Number(candles[95][4]), 50000);
    const chart = (await get('/coingecko/api/v3/coins/tether/market_chart?vs_currency=usd&days=7')).json;
    assert.ok(chart.prices.length > 100);
  });

  test('market scenarios: set chart points, then broken and hostile answers on every price path', async () => {
    const simple = '/coingecko/api/v3/simple/price?ids=bitcoin,tether&vs_currencies=usd&include_24hr_change=true';
    const ticker = `/binance/api/v3/ticker/24hr?symbols=${encodeURIComponent('["BTCUSDT","ETHUSDT"]')}`;
    const klines = '/binance/api/v3/klines?symbol=BTCUSDT&interval=1h&limit=168';
    const chart = '/coingecko/api/v3/coins/bitcoin/market_chart?vs_currency=usd&days=7';
    await devnet.control('markets/prices', { prices: { BTC: { usd: 65000, change24h: 1.25 } } });
    await devnet.control('markets/chart', { symbol: 'BTC', points: [[1000, 10], [2000, 12], [3000, 11]] });
    assert.deepEqual((await get(chart)).json.prices, [[1000, 10], [2000, 12], [3000, 11]]);
    assert.deepEqual((await get(klines)).json.map((c) => [c[0], Number(c[4])]), [[1000, 10], [2000, 12], [3000, 11]]);
    await devnet.control('markets/chart', { symbol: 'BTC', points: null });
    assert.equal((await get(klines)).json.length, 168);

    const both = (mode) => devnet.control('markets/scenario', { coingecko: mode, binance: mode });
    await both('error');
    for (const path of [simple, ticker, klines, chart]) assert.equal((await get(path)).status, 500, path);
    await both('malformed');
    for (const path of [simple, ticker, klines, chart]) assert.equal((await get(path)).json, undefined, path);
    await both('nan');
    assert.match((await get(simple)).text, /"usd":NaN/);
    assert.match((await get(ticker)).text, /"lastPrice":"NaN"/);
    await both('negative');
    assert.equal((await get(simple)).json.bitcoin.usd, -65000);
    assert.ok(Number((await get(ticker)).json[0].lastPrice) < 0);
    assert.ok((await get(klines)).json.every((c) => Number(c[4]) < 0));
    await both('strings');
    assert.equal((await get(simple)).json.bitcoin.usd, '65000');
    assert.equal((await get(ticker)).json[0].lastPrice, 'n/a');
    await both('missing');
    assert.deepEqual((await get(simple)).json.bitcoin, {});
    assert.deepEqual((await get(ticker)).json[0], { symbol: 'BTCUSDT' });
    assert.equal((await get(chart)).json.prices, undefined);
    await both('huge');
    assert.ok((await get(klines)).json.length >= 20000);
    assert.ok((await get(chart)).json.prices.length >= 20000);
    await both('normal');
    assert.equal((await get(simple)).json.bitcoin.usd, 65000);
    await assert.rejects(devnet.control('markets/scenario', { binance: 'sideways' }), /binance mode must be one of/);
  });

  test('a KyberSwap route builds a call that swaps on anvil', async () => {
    const priv = key('swapper');
    const me = evmAddress(priv);
    const usdt = '0xdAC17F958D2ee523a2206206994597C13D831ec7';
    const native = '0xEeeeeEeeeEeEeeEeEeEeeEEEeeeeEeeeeeeeEEeE';
    await devnet.control('evm/fund', { chainId: 1, address: me, native: (10n ** 19n).toString() });
    const fee = '0x' + '5'.repeat(40);
    const route = (await get(`/kyberswap/ethereum/api/v1/routes?tokenIn=${native}&tokenOut=${usdt}&amountIn=${10n ** 18n}&feeAmount=50&isInBps=true&chargeFeeBy=currency_in&feeReceiver=${fee}`, { 'x-client-id': 'dazozo-zo' })).json;
    assert.equal(route.code, 0);
    assert.equal(route.data.routerAddress, '0x6131B5fae19EA4f9D964eAc0408E4408b66337b5');
    const built = (await post('/kyberswap/ethereum/api/v1/route/build', { routeSummary: route.data.routeSummary, sender: me, recipient: me, slippageTolerance: 50, source: 'dazozo-zo', enableGasEstimation: false })).json;
    assert.equal(built.data.transactionValue, (10n ** 18n).toString());
    const tampered = (await post('/kyberswap/ethereum/api/v1/route/build', { routeSummary: { ...route.data.routeSummary, amountOut: '1' }, sender: me, recipient: me, slippageTolerance: 50 })).json;
    assert.notEqual(tampered.code, 0);
    const block = (await rpc('/evm/1', 'eth_getBlockByNumber', ['latest', false])).result;
    const maxFee = BigInt(block.baseFeePerGas) * 2n + 10n ** 9n;
    const nonce = BigInt((await rpc('/evm/1', 'eth_getTransactionCount', [me, 'pending'])).result);
    // EIP-1559 envelope, signed here
    const fields = [big(1), big(nonce), big(10n ** 9n), big(maxFee), big(300000), unhex(built.data.routerAddress), big(BigInt(built.data.transactionValue)), unhex(built.data.data), []];
    const digest = keccak_256(Buffer.concat([Buffer.of(2), rlp(fields)]));
    const sig = secp256k1.sign(digest, priv, { prehash: false, format: 'recovered' });
    const raw = '0x02' + hex(rlp([...fields, big(sig[0]), ...rs(sig)]));
    const sent = await rpc('/evm/1', 'eth_sendRawTransaction', [raw]);
    assert.ok(sent.result, JSON.stringify(sent));
    assert.equal((await receipt('/evm/1', sent.result)).status, '0x1');
    const bal = BigInt((await rpc('/evm/1', 'eth_call', [{ to: usdt, data: '0x70a08231' + pad(me) }, 'latest'])).result);
    assert.equal(bal.toString(), route.data.routeSummary.amountOut);
    const feeBal = BigInt((await rpc('/evm/1', 'eth_getBalance', [fee, 'latest'])).result);
    assert.equal(feeBal, (10n ** 18n * 50n) / 10000n);
  });
});

describe('reset and artifacts', () => {
  test('reset restores the start state of every ledger and chain', async () => {
    const me = tronAddress(key('devnet selftest tron'));
    await devnet.control('faults', { match: '/coingecko/*', kind: 'status', status: 500 });
    await devnet.control('reset', {});
    assert.deepEqual((await post('/trongrid/nile/wallet/getaccount', { address: me, visible: true })).json, {});
    assert.equal((await devnet.control('faults')).faults.length, 0);
    assert.equal(BigInt((await rpc('/evm/56', 'eth_getBalance', [evmAddress(key('evm friend')), 'latest'])).result), 0n);
    assert.equal((await devnet.control('counters')).total, 2);
  });

  test('the committed contract artifacts are what the pinned compiler makes of the sources', () => {
    const committed = JSON.parse(readFileSync(join(here, 'contracts', 'artifacts.json'), 'utf8'));
    assert.deepEqual(compileContracts(), committed);
  });
});
