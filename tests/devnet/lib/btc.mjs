// Bitcoin: an in-memory ledger per network behind Esplora- and Mempool-style REST answers.
// Broadcast transactions are checked like a node would (inputs exist and are unspent, every
// P2WPKH signature verifies under BIP143, fee and dust rules) and then enter the mempool.
import { Address, OutScript, RawTx, Transaction } from '@scure/btc-signer';
import { secp256k1 } from '@noble/curves/secp256k1.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { ripemd160 } from '@noble/hashes/legacy.js';
import { BTC_NETWORKS } from './routes.mjs';
import { bytesToHex, hexToBytes, sha256Hex } from './util.mjs';

const DEFAULT_RECOMMENDED = { fastestFee: 12, halfHourFee: 8, hourFee: 5, economyFee: 2, minimumFee: 1 };
const DEFAULT_ESTIMATES = { 1: 12.4, 2: 10.1, 3: 8.2, 4: 7, 5: 6.1, 6: 5.3, 10: 4, 20: 3.1, 144: 1.7, 504: 1.1, 1008: 1.01 };
const START_HEIGHT = { mainnet: 880000, testnet4: 90000 };

function hash160(bytes) {
  return ripemd160(sha256(bytes));
}

function scriptType(decoded) {
  return { wpkh: 'v0_p2wpkh', wsh: 'v0_p2wsh', tr: 'v1_p2tr', pkh: 'p2pkh', sh: 'p2sh' }[decoded.type] || 'unknown';
}

class RpcRefusal extends Error {
  constructor(code, message) {
    super(message);
    this.code = code;
  }
}

class BtcLedger {
  constructor(network) {
    this.network = network;
    this.params = BTC_NETWORKS[network];
    this.reset();
  }

  reset() {
    this.txs = new Map();
    this.order = [];
    this.spends = new Map(); // "txid:vout" → {txid, vin}
    this.height = START_HEIGHT[this.network];
    this.recommended = { ...DEFAULT_RECOMMENDED };
    this.estimates = { ...DEFAULT_ESTIMATES };
    this.counter = 0;
  }

  blockHash(height) {
    return sha256Hex(new TextEncoder().encode(`${this.network} block ${height}`));
  }

  status(confirmed, height, time) {
    if (!confirmed) return { confirmed: false };
    return { confirmed: true, block_height: height, block_hash: this.blockHash(height), block_time: time };
  }

  outputFromAddress(address, value) {
    let decoded;
    try {
      decoded = Address(this.params).decode(address);
    } catch {
      throw new Error(`not a ${this.network} address: ${address}`);
    }
    return {
      scriptpubkey: bytesToHex(OutScript.encode(decoded)),
      scriptpubkey_type: scriptType(decoded),
      scriptpubkey_address: address,
      value: Number(value),
    };
  }

  outputFromScript(script, value) {
    let decoded;
    try {
      decoded = OutScript.decode(script);
    } catch {
      decoded = { type: 'unknown' };
    }
    const out = { scriptpubkey: bytesToHex(script), scriptpubkey_type: script[0] === 0x6a ? 'op_return' : scriptType(decoded), value: Number(value) };
    if (out.scriptpubkey_type !== 'unknown' && out.scriptpubkey_type !== 'op_return') {
      out.scriptpubkey_address = Address(this.params).encode(decoded);
    }
    return out;
  }

  add(tx) {
    this.txs.set(tx.txid, tx);
    this.order.push(tx.txid);
    tx.vin.forEach((input, i) => {
      if (!input.is_coinbase) this.spends.set(`${input.txid}:${input.vout}`, { txid: tx.txid, vin: i });
    });
  }

  syntheticTxid() {
    this.counter += 1;
    return sha256Hex(new TextEncoder().encode(`${this.network} synthetic ${this.counter} ${Date.now()} ${Math.random()}`));
  }

  /** Unspent outputs of an address: [{txid, vout, value, tx}]. */
  unspentOf(address) {
    const out = [];
    for (const txid of this.order) {
      const tx = this.txs.get(txid);
      tx.vout.forEach((o, vout) => {
        if (o.scriptpubkey_address === address && !this.spends.has(`${txid}:${vout}`)) out.push({ txid, vout, value: o.value, tx });
      });
    }
    return out;
  }

  /**
   * Plants a transaction. inputs: [{address, value} | {txid, vout}]; an input with only an
   * address spends that address's unspent outputs up to `value` or comes from nowhere.
   */
  plant({ inputs = [], outputs = [], confirmed = true, time, fee = 0, txid }) {
    const vin = [];
    for (const input of inputs) {
      if (input.txid) {
        const prev = this.txs.get(input.txid);
        if (!prev || !prev.vout[input.vout]) throw new Error(`unknown output ${input.txid}:${input.vout}`);
        vin.push(this.spendInput(input.txid, input.vout, prev.vout[input.vout]));
        continue;
      }
      const own = input.address ? this.unspentOf(input.address).filter((u) => !this.spends.has(`${u.txid}:${u.vout}`)) : [];
      let need = Number(input.value ?? 0);
      let used = false;
      for (const u of own) {
        if (need <= 0 && used) break;
        vin.push(this.spendInput(u.txid, u.vout, u.tx.vout[u.vout]));
        need -= u.value;
        used = true;
      }
      if (!used) {
        const address = input.address || this.foreignAddress();
        vin.push({
          txid: this.syntheticTxid(),
          vout: 0,
          prevout: this.outputFromAddress(address, input.value ?? 0),
          scriptsig: '',
          scriptsig_asm: '',
          witness: ['30440220' + '11'.repeat(32) + '0220' + '22'.repeat(32) + '01', '02' + '33'.repeat(32)],
          is_coinbase: false,
          sequence: 4294967295,
        });
      }
    }
    if (!vin.length) vin.push(this.spendInputFromNowhere());
    const vout = outputs.map((o) => this.outputFromAddress(o.address, o.value));
    const id = txid || this.syntheticTxid();
    const tx = {
      txid: id,
      version: 2,
      locktime: 0,
      vin,
      vout,
      size: 110 + 68 * vin.length + 31 * vout.length,
      weight: 4 * (42 + 41 * vin.length + 31 * vout.length) + 108 * vin.length,
      sigops: vin.length,
      fee: Number(fee),
      status: this.status(confirmed, this.height, time ?? Math.floor(Date.now() / 1000)),
    };
    this.add(tx);
    return tx;
  }

  spendInput(txid, vout, prevout) {
    if (this.spends.has(`${txid}:${vout}`)) throw new Error(`output ${txid}:${vout} is already spent`);
    return { txid, vout, prevout, scriptsig: '', scriptsig_asm: '', witness: [], is_coinbase: false, sequence: 4294967295 };
  }

  spendInputFromNowhere() {
    return {
      txid: this.syntheticTxid(),
      vout: 0,
      prevout: this.outputFromAddress(this.foreignAddress(), 0),
      scriptsig: '',
      scriptsig_asm: '',
      witness: [],
      is_coinbase: false,
      sequence: 4294967295,
    };
  }

  foreignAddress() {
    return Address(this.params).encode({ type: 'wpkh', hash: hash160(new TextEncoder().encode('devnet faucet ' + this.network)) });
  }

  mine(blocks = 1) {
    this.height += blocks;
    const time = Math.floor(Date.now() / 1000);
    for (const tx of this.txs.values()) if (!tx.status.confirmed) tx.status = this.status(true, this.height, time);
  }

  /** Verifies and accepts a raw transaction; gives its txid or throws RpcRefusal. */
  broadcast(hex) {
    let raw;
    let parsed;
    let tx;
    try {
      raw = hexToBytes(hex.trim());
      parsed = RawTx.decode(raw);
      tx = Transaction.fromRaw(raw, { allowUnknownOutputs: true, allowUnknownInputs: true, disableScriptCheck: true });
    } catch {
      throw new RpcRefusal(-22, 'TX decode failed');
    }
    const txid = tx.id;
    if (this.txs.has(txid)) throw new RpcRefusal(-27, 'Transaction already in block chain');
    const prevouts = [];
    parsed.inputs.forEach((input, i) => {
      const prevTxid = bytesToHex(input.txid);
      const prev = this.txs.get(prevTxid)?.vout[input.index];
      if (!prev || this.spends.has(`${prevTxid}:${input.index}`)) {
        throw new RpcRefusal(-25, 'bad-txns-inputs-missingorspent');
      }
      prevouts.push({ txid: prevTxid, vout: input.index, prev, witness: parsed.witnesses?.[i] || [] });
    });
    prevouts.forEach((p, i) => this.verifyInput(tx, i, p));
    const inSum = prevouts.reduce((s, p) => s + BigInt(p.prev.value), 0n);
    const outSum = parsed.outputs.reduce((s, o) => s + o.amount, 0n);
    if (inSum < outSum) throw new RpcRefusal(-25, 'bad-txns-in-belowout');
    const fee = inSum - outSum;
    const vsize = Math.ceil(tx.weight / 4);
    if (fee < BigInt(vsize)) throw new RpcRefusal(-26, 'min relay fee not met');
    parsed.outputs.forEach((o) => {
      const dust = o.script[0] === 0x6a ? 0n : o.script[0] === 0x00 ? 294n : 546n;
      if (o.amount < dust) throw new RpcRefusal(-26, 'dust');
    });
    const record = {
      txid,
      version: parsed.version,
      locktime: parsed.lockTime,
      vin: prevouts.map((p, i) => ({
        txid: p.txid,
        vout: p.vout,
        prevout: p.prev,
        scriptsig: bytesToHex(parsed.inputs[i].finalScriptSig),
        scriptsig_asm: '',
        witness: p.witness.map((w) => bytesToHex(w)),
        is_coinbase: false,
        sequence: parsed.inputs[i].sequence,
      })),
      vout: parsed.outputs.map((o) => this.outputFromScript(o.script, o.amount)),
      size: raw.length,
      weight: tx.weight,
      sigops: prevouts.length,
      fee: Number(fee),
      status: { confirmed: false },
      hex: bytesToHex(raw),
    };
    this.add(record);
    return txid;
  }

  verifyInput(tx, index, { prev, witness, txid }) {
    const script = hexToBytes(prev.scriptpubkey);
    if (prev.scriptpubkey_type === 'v0_p2wsh') return this.verifyVaultInput(tx, index, { prev, witness, txid });
    if (prev.scriptpubkey_type !== 'v0_p2wpkh') {
      throw new RpcRefusal(-26, `mandatory-script-verify-flag-failed (devnet verifies P2WPKH inputs only, input ${index})`);
    }
    if (witness.length !== 2) throw new RpcRefusal(-26, 'mandatory-script-verify-flag-failed (Witness program hash mismatch)');
    const [sigWithType, pubkey] = witness;
    if (bytesToHex(hash160(pubkey)) !== bytesToHex(script.slice(2))) {
      throw new RpcRefusal(-26, 'mandatory-script-verify-flag-failed (Witness program hash mismatch)');
    }
    const hashType = sigWithType[sigWithType.length - 1];
    if (hashType !== 1) throw new RpcRefusal(-26, 'non-mandatory-script-verify-flag (devnet expects SIGHASH_ALL)');
    const der = sigWithType.slice(0, -1);
    const scriptCode = OutScript.encode({ type: 'pkh', hash: script.slice(2) });
    const digest = tx.preimageWitnessV0(index, scriptCode, hashType, BigInt(prev.value));
    let sig;
    try {
      sig = secp256k1.Signature.fromBytes(der, 'der');
    } catch {
      throw new RpcRefusal(-26, 'mandatory-script-verify-flag-failed (Non-canonical DER signature)');
    }
    if (sig.hasHighS()) throw new RpcRefusal(-26, 'non-mandatory-script-verify-flag (Non-canonical signature: S value is unnecessarily high)');
    const ok = secp256k1.verify(sig.toBytes('compact'), digest, pubkey, { prehash: false, lowS: true });
    if (!ok) throw new RpcRefusal(-26, 'mandatory-script-verify-flag-failed (Signature must be zero for failed CHECK(MULTI)SIG operation)');
  }

  /** A signature over the BIP143 digest of input `index` with `scriptCode`, as a node checks it. */
  checkSignature(tx, index, sigWithType, pubkey, scriptCode, value) {
    if (sigWithType.length < 9) return false;
    if (sigWithType[sigWithType.length - 1] !== 1) throw new RpcRefusal(-26, 'non-mandatory-script-verify-flag (devnet expects SIGHASH_ALL)');
    let sig;
    try {
      sig = secp256k1.Signature.fromBytes(sigWithType.slice(0, -1), 'der');
    } catch {
      throw new RpcRefusal(-26, 'mandatory-script-verify-flag-failed (Non-canonical DER signature)');
    }
    if (sig.hasHighS()) throw new RpcRefusal(-26, 'non-mandatory-script-verify-flag (Non-canonical signature: S value is unnecessarily high)');
    const digest = tx.preimageWitnessV0(index, scriptCode, 1, BigInt(value));
    return secp256k1.verify(sig.toBytes('compact'), digest, pubkey, { prehash: false, lowS: true });
  }

  /**
   * P2WSH inputs of the two vault scripts: the recovery key's branch (signature, script) at any
   * time; the other key's branch (signature, empty, script), which on the staging script also
   * needs the relative lock of OP_CHECKSEQUENCEVERIFY (BIP68/112): version 2, the input's
   * sequence at least the script's delay in blocks, and that many confirmations of the output.
   */
  verifyVaultInput(tx, index, { prev, witness, txid }) {
    const fail = (why) => new RpcRefusal(-26, `mandatory-script-verify-flag-failed (${why})`);
    if (witness.length < 2) throw fail('Witness program hash mismatch');
    const ws = witness[witness.length - 1];
    if (bytesToHex(sha256(ws)) !== prev.scriptpubkey.slice(4)) throw fail('Witness program hash mismatch');
    const hex = bytesToHex(ws);
    const m = hex.match(/^21(0[23][0-9a-f]{64})ac736421(0[23][0-9a-f]{64})(ac|ad(5[1-9a-f]|60|01[0-9a-f]{2}|02[0-9a-f]{4}|03[0-9a-f]{6})b2)68$/);
    if (!m) throw new RpcRefusal(-26, `mandatory-script-verify-flag-failed (devnet verifies P2WPKH and vault scripts only, input ${index})`);
    const [, recovery, other, tail, delayPush] = m;
    if (witness.length === 2) {
      if (!this.checkSignature(tx, index, witness[0], hexToBytes(recovery), ws, prev.value)) throw fail('Signature must be zero for failed CHECK(MULTI)SIG operation');
      return;
    }
    if (witness.length !== 3 || witness[1].length !== 0) throw fail('Script evaluated without error but finished with a false/empty top stack element');
    if (!this.checkSignature(tx, index, witness[0], hexToBytes(other), ws, prev.value)) throw fail(tail === 'ac' ? 'Script evaluated without error but finished with a false/empty top stack element' : 'Script failed an OP_CHECKSIGVERIFY operation');
    if (tail === 'ac') return;
    let delay;
    if (delayPush.length === 2) delay = parseInt(delayPush, 16) - 0x50;
    else {
      const bytes = hexToBytes(delayPush.slice(2));
      delay = bytes.reduce((n, b, i) => n + b * 256 ** i, 0);
    }
    const sequence = tx.getInput(index).sequence;
    if (tx.version < 2 || sequence & 0x80000000 || sequence & 0x00400000 || (sequence & 0xffff) < delay) {
      throw fail('Locktime requirement not satisfied');
    }
    const status = this.txs.get(txid)?.status;
    const lock = sequence & 0xffff;
    if (!status?.confirmed || status.block_height + lock > this.height + 1) {
      throw new RpcRefusal(-26, 'non-BIP68-final');
    }
  }

  stats(address) {
    const zero = () => ({ funded_txo_count: 0, funded_txo_sum: 0, spent_txo_count: 0, spent_txo_sum: 0, tx_count: 0 });
    const chain = zero();
    const mempool = zero();
    for (const txid of this.order) {
      const tx = this.txs.get(txid);
      const s = tx.status.confirmed ? chain : mempool;
      let touched = false;
      for (const o of tx.vout) {
        if (o.scriptpubkey_address === address) {
          s.funded_txo_count += 1;
          s.funded_txo_sum += o.value;
          touched = true;
        }
      }
      for (const i of tx.vin) {
        if (i.prevout?.scriptpubkey_address === address) {
          s.spent_txo_count += 1;
          s.spent_txo_sum += i.prevout.value;
          touched = true;
        }
      }
      if (touched) s.tx_count += 1;
    }
    return { address, chain_stats: chain, mempool_stats: mempool };
  }

  txsOf(address) {
    const list = [];
    for (const txid of this.order) {
      const tx = this.txs.get(txid);
      if (tx.vout.some((o) => o.scriptpubkey_address === address) || tx.vin.some((i) => i.prevout?.scriptpubkey_address === address)) {
        list.push(tx);
      }
    }
    return list.reverse();
  }
}

function publicTx(tx) {
  const { hex, ...rest } = tx;
  return rest;
}

export class BtcService {
  constructor() {
    this.ledgers = { mainnet: new BtcLedger('mainnet'), testnet4: new BtcLedger('testnet4') };
  }

  reset() {
    for (const l of Object.values(this.ledgers)) l.reset();
  }

  ledger(network) {
    const l = this.ledgers[network];
    if (!l) throw Object.assign(new Error(`no Bitcoin network ${network} (mainnet or testnet4)`), { status: 400 });
    return l;
  }

  handle(ctx) {
    const ledger = this.ledger(ctx.route.network);
    const p = ctx.path;
    const text = (status, body) => ({ status, body, contentType: 'text/plain' });
    if (ctx.method === 'POST' && p === '/tx') {
      try {
        return text(200, ledger.broadcast(ctx.body));
      } catch (e) {
        if (e instanceof RpcRefusal) return text(400, `sendrawtransaction RPC error: ${JSON.stringify({ code: e.code, message: e.message })}`);
        throw e;
      }
    }
    if (ctx.method !== 'GET') return text(404, 'Not Found');
    if (p === '/blocks/tip/height') return text(200, String(ledger.height));
    if (p === '/blocks/tip/hash') return text(200, ledger.blockHash(ledger.height));
    if (p === '/fee-estimates') return { body: ledger.estimates };
    if (p === '/v1/fees/recommended') {
      if (ctx.route.flavour !== 'mempool') return text(404, 'Not Found');
      return { body: ledger.recommended };
    }
    let m = p.match(/^\/address\/([^/]+)(\/utxo|\/txs|\/txs\/chain(?:\/([0-9a-f]{64}))?|\/txs\/mempool)?$/);
    if (m) {
      const address = m[1];
      try {
        Address(ledger.params).decode(address);
      } catch {
        return text(400, 'Invalid Bitcoin address');
      }
      if (!m[2]) return { body: ledger.stats(address) };
      if (m[2] === '/utxo') {
        return {
          body: ledger.unspentOf(address).map((u) => ({ txid: u.txid, vout: u.vout, status: u.tx.status, value: u.value })),
        };
      }
      const all = ledger.txsOf(address);
      const mempool = all.filter((t) => !t.status.confirmed);
      const chain = all.filter((t) => t.status.confirmed);
      if (m[2] === '/txs') return { body: [...mempool.slice(0, 50), ...chain.slice(0, 25)].map(publicTx) };
      if (m[2] === '/txs/mempool') return { body: mempool.slice(0, 50).map(publicTx) };
      const after = m[3] ? chain.findIndex((t) => t.txid === m[3]) + 1 : 0;
      return { body: chain.slice(after, after + 25).map(publicTx) };
    }
    m = p.match(/^\/tx\/([0-9a-f]{64})\/outspend\/(\d+)$/);
    if (m) {
      const tx = ledger.txs.get(m[1]);
      if (!tx) return text(404, 'Transaction not found');
      if (Number(m[2]) >= tx.vout.length) return text(400, 'Invalid output index');
      const spend = ledger.spends.get(`${tx.txid}:${Number(m[2])}`);
      if (!spend) return { body: { spent: false } };
      return { body: { spent: true, txid: spend.txid, vin: spend.vin, status: ledger.txs.get(spend.txid).status } };
    }
    m = p.match(/^\/tx\/([0-9a-f]{64})(\/status|\/hex|\/outspends)?$/);
    if (m) {
      const tx = ledger.txs.get(m[1]);
      if (!tx) return text(404, 'Transaction not found');
      if (!m[2]) return { body: publicTx(tx) };
      if (m[2] === '/status') return { body: tx.status };
      if (m[2] === '/hex') return tx.hex ? text(200, tx.hex) : text(404, 'Transaction not found');
      return {
        body: tx.vout.map((_, vout) => {
          const spend = ledger.spends.get(`${tx.txid}:${vout}`);
          if (!spend) return { spent: false };
          return { spent: true, txid: spend.txid, vin: spend.vin, status: ledger.txs.get(spend.txid).status };
        }),
      };
    }
    return text(404, 'Not Found');
  }

  control(op, body) {
    const ledger = this.ledger(body.network || 'testnet4');
    switch (op) {
      case 'fund': {
        // One funding transaction per output, from a foreign address.
        const list = body.utxos || [{ value: body.value, confirmed: body.confirmed }];
        const made = list.map((u) =>
          ledger.plant({
            inputs: [{ address: ledger.foreignAddress(), value: Number(u.value) + 1000 }],
            outputs: [{ address: body.address, value: u.value }],
            confirmed: u.confirmed !== false,
            time: u.time,
            fee: 1000,
          }),
        );
        return { txids: made.map((t) => t.txid) };
      }
      case 'tx':
        return { txid: ledger.plant(body).txid };
      case 'mine':
        ledger.mine(Number(body.blocks) || 1);
        return { height: ledger.height };
      case 'fees':
        if (body.recommended) Object.assign(ledger.recommended, body.recommended);
        if (body.estimates) ledger.estimates = { ...body.estimates };
        return { recommended: ledger.recommended, estimates: ledger.estimates };
      case 'state':
        return { height: ledger.height, txs: ledger.order.map((id) => publicTx(ledger.txs.get(id))) };
      default:
        throw new Error(`unknown Bitcoin control ${op}`);
    }
  }
}
