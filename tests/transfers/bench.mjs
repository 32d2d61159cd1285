// Requests and wall time of preparing a TRC20 transfer and a Bitcoin transfer against the
// devnet, with the devnet adding 0 and 50 ms to every answer.
//   node tests/transfers/bench.mjs
import { pbkdf2 } from '@noble/hashes/pbkdf2.js';
import { sha256, sha512 } from '@noble/hashes/sha2.js';
import { keccak_256 } from '@noble/hashes/sha3.js';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils.js';
import { secp256k1 } from '@noble/curves/secp256k1.js';
import { HDKey } from '@scure/bip32';
import { base58check } from '@scure/base';
import * as btc from '@scure/btc-signer';
import { startDevnet } from '../devnet/client.mjs';
import { Cli } from './cli.mjs';

const PHRASE = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';
const PASSWORD = 'correct horse battery';
const seed = pbkdf2(sha512, new TextEncoder().encode(PHRASE), new TextEncoder().encode('mnemonic'), { c: 2048, dkLen: 64 });
const root = HDKey.fromMasterSeed(seed);
const tronOf = (path) => {
  const pub = secp256k1.Point.fromBytes(root.derive(path).publicKey).toBytes(false).slice(1);
  return base58check(sha256).encode(hexToBytes('41' + bytesToHex(keccak_256(pub).slice(-20))));
};

const devnet = await startDevnet();
const cli = new Cli(devnet.url);
try {
  await cli.call('setAppPassword', { password: PASSWORD });
  const wallet = await cli.call('addHotWallet', { name: 'Bench', phrase: PHRASE, password: PASSWORD });
  const from = tronOf("m/44'/195'/0'/0/0");
  const to = tronOf("m/44'/195'/0'/0/3");
  await devnet.control('tron/account', { network: 'mainnet', address: from, balance: 90000000, trc20: { USDT: '9000000' } });
  await devnet.control('tron/account', { network: 'mainnet', address: to, balance: 1 });
  for (const i of [0, 2, 6]) {
    await devnet.control('btc/fund', { network: 'mainnet', address: btc.p2wpkh(root.derive(`m/84'/0'/0'/0/${i}`).publicKey).address, value: 50000 + i });
  }
  const table = await cli.call('networkTable', { mode: 'mainnet' });
  const usdt = (table.chains ?? table).find((c) => c.key === 'tron').tokens[0];

  // The requests `run` makes to `services` (the main-network TRON API is reached through the
  // service backend's proxy) and how long it takes.
  async function measure(label, run, services) {
    const before = await devnet.control('counters');
    const start = performance.now();
    await run();
    const ms = performance.now() - start;
    const after = await devnet.control('counters');
    let requests = 0;
    for (const s of services) requests += (after.byService[s] ?? 0) - (before.byService[s] ?? 0);
    console.log(`${label.padEnd(42)} ${String(requests).padStart(3)} requests ${ms.toFixed(0).padStart(6)} ms`);
    return { requests, ms };
  }

  for (const latency of [0, 50]) {
    await devnet.control('latency', { ms: latency });
    console.log(`-- every answer delayed ${latency} ms`);
    const tron = await measure('prepare TRC20 transfer', () =>
      cli.call('prepareTransfer', { chain: 'tron', to, amount: '1000000', token: usdt, allowLowTrx: true, walletId: wallet.id }), ['trongrid', 'backend']);
    const tronFloor = (tron.requests - 1) * Math.max(120, latency) + latency;
    console.log(`   floor of one TRON request in flight, starts 120 ms apart: ${tronFloor} ms`);
    await measure('prepare Bitcoin transfer (fresh scan)', () =>
      cli.call('prepareTransfer', { chain: 'btc', to: 'bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4', amount: '60000', feeRate: 5, walletId: wallet.id }), ['esplora']);
    // Receive branch: 20 addresses, then 7 more to complete the gap after index 6; change: 10;
    // then the unspent outputs of the 3 used addresses: rounds of at most four requests.
    const rounds = Math.ceil(20 / 4) + Math.ceil(7 / 4) + Math.ceil(10 / 4) + 1;
    console.log(`   floor of four requests in flight: ${rounds} rounds of ${latency} ms = ${rounds * latency} ms`);
    const snapshot = await cli.call('loadChain', { chain: 'btc', mode: 'mainnet' });
    await measure('prepare Bitcoin transfer (loaded state)', () =>
      cli.call('prepareTransfer', { chain: 'btc', to: 'bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4', amount: '60000', feeRate: 5, btcState: snapshot.btc, walletId: wallet.id }), ['esplora']);
    await measure('btcFeeRates', () => cli.call('btcFeeRates', { mode: 'mainnet' }), ['esplora']);
  }
} finally {
  await cli.close();
  await devnet.stop();
}
