// TRON: an in-memory ledger per network (mainnet, nile) behind TronGrid's /wallet/ and /v1/
// answers and TronScan's approvals list. Broadcast transactions are decoded from their
// protocol-buffer bytes, their signature is recovered against the owner, and the contract
// (TRX transfer, TRC20 transfer or approve, stake, unstake, withdraw) is applied with
// bandwidth and energy accounting.
import { secp256k1 } from '@noble/curves/secp256k1.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { keccak_256 } from '@noble/hashes/sha3.js';
import { decodeMessage, encodeMessage, field, fieldsOf } from './protobuf.mjs';
import {
  addressOfPublicKey,
  bytesToHex,
  hexToBytes,
  isTronAddress,
  sha256Hex,
  tronFromBytes,
  tronFromHex,
  tronNormalize,
  tronToBytes,
  tronToHex,
  word,
} from './util.mjs';

const CONTRACT_TYPES = {
  1: 'TransferContract',
  31: 'TriggerSmartContract',
  54: 'FreezeBalanceV2Contract',
  55: 'UnfreezeBalanceV2Contract',
  56: 'WithdrawExpireUnfreezeContract',
};
const TYPE_URL_PREFIX = 'type.googleapis.com/protocol.';
const DAY = 86400000;

function fakeAddress(label) {
  return tronFromBytes(Uint8Array.from([0x41, ...sha256(new TextEncoder().encode(label)).slice(0, 20)]));
}

const TOKENS = {
  mainnet: [
    { symbol: 'USDT', name: 'Tether USD', decimals: 6, address: 'TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t', configured: true },
    { symbol: 'USDT', name: 'Tether USD', decimals: 6, address: fakeAddress('devnet fake usdt mainnet'), configured: false, role: 'fake' },
  ],
  nile: [
    { symbol: 'USDT', name: 'Tether USD', decimals: 6, address: 'TXYZopYRdj2D9XRtbG411XZZ3kM5VkAeBf', configured: true },
    { symbol: 'USDT', name: 'Tether USD', decimals: 6, address: fakeAddress('devnet fake usdt nile'), configured: false, role: 'fake' },
  ],
};

const DEFAULT_PARAMS = {
  getMaintenanceTimeInterval: 21600000,
  getAccountUpgradeCost: 9999000000,
  getCreateAccountFee: 100000,
  getTransactionFee: 1000,
  getAssetIssueFee: 1024000000,
  getWitnessPayPerBlock: 16000000,
  getWitnessStandbyAllowance: 115200000000,
  getCreateNewAccountFeeInSystemContract: 1000000,
  getCreateNewAccountBandwidthRate: 1,
  getAllowCreationOfContracts: 1,
  getRemoveThePowerOfTheGr: -1,
  getEnergyFee: 210,
  getExchangeCreateFee: 1024000000,
  getMaxCpuTimeOfOneTx: 80,
  getAllowUpdateAccountName: 0,
  getAllowSameTokenName: 1,
  getAllowDelegateResource: 1,
  getTotalEnergyLimit: 180000000000,
  getAllowTvmTransferTrc10: 1,
  getTotalEnergyCurrentLimit: 180000000000,
  getFreeNetLimit: 600,
  getTotalNetLimit: 43200000000,
  getUnfreezeDelayDays: 14,
  getMemoFee: 1000000,
};

const DEFAULT_ENERGY = { transfer: 64285, transferToNewHolder: 130285, approve: 22605, other: 30000 };

class TronFailure extends Error {
  constructor(code, message) {
    super(message);
    this.code = code;
  }
}

const hexText = (text) => Buffer.from(text, 'utf8').toString('hex');

class TronLedger {
  constructor(network) {
    this.network = network;
    this.reset();
  }

  reset() {
    this.accounts = new Map();
    this.tokens = TOKENS[this.network].map((t) => ({ ...t }));
    this.params = { ...DEFAULT_PARAMS };
    this.energy = { ...DEFAULT_ENERGY };
    // How a reverting simulation is answered: "resultFalse" ({result: {result: false, code}})
    // or "retFailed" (result.result true, transaction.ret FAILED, the revert reason in
    // constant_result), so the wallet can be tested against both.
    this.simulationRevert = 'resultFalse';
    this.totalEnergyWeight = 19000000000;
    this.totalNetWeight = 26000000000;
    this.txs = []; // applied and planted, oldest first
    this.trc20 = []; // TRC20 events, oldest first
    this.approvals = []; // {owner, token, spender, amount, unlimited, project}
    this.blockBase = this.network === 'mainnet' ? 70000000 : 55000000;
    this.genesisTime = Date.now() - 3000 * 1000;
    this.clockAdvancedMs = 0;
  }

  // ---- blocks -----------------------------------------------------------------------------

  headNumber() {
    return this.blockBase + Math.floor((Date.now() - this.genesisTime) / 3000);
  }

  block(number) {
    const num = BigInt(number).toString(16).padStart(16, '0');
    const id = num + sha256Hex(new TextEncoder().encode(`${this.network} block ${number}`)).slice(16);
    return { number, blockID: id, timestamp: this.genesisTime + (number - this.blockBase) * 3000 };
  }

  nowBlock() {
    const b = this.block(this.headNumber());
    const parent = this.block(b.number - 1);
    return {
      blockID: b.blockID,
      block_header: {
        raw_data: {
          number: b.number,
          txTrieRoot: '0'.repeat(64),
          witness_address: '41' + '5a'.repeat(20),
          parentHash: parent.blockID,
          version: 32,
          timestamp: b.timestamp,
        },
        witness_signature: 'ab'.repeat(65),
      },
    };
  }

  /** TAPOS: the referenced block must be one of the last 65536 blocks. */
  checkTapos(refBytes, refHash) {
    const head = this.headNumber();
    const low = (refBytes[0] << 8) | refBytes[1];
    let n = head - ((head - low) & 0xffff);
    const b = this.block(n);
    if (bytesToHex(refHash) !== b.blockID.slice(16, 32) || n < this.blockBase - 65536) {
      throw new TronFailure('TAPOS_ERROR', 'Tapos check error');
    }
  }

  // ---- accounts ---------------------------------------------------------------------------

  account(address, create = false) {
    let a = this.accounts.get(address);
    if (!a && create) {
      a = {
        address,
        balance: 0n,
        createTime: Date.now(),
        trc20: new Map(),
        res: { freeNetUsed: 0, NetLimit: 0, NetUsed: 0, EnergyLimit: 0, EnergyUsed: 0 },
        frozenV2: { ENERGY: 0n, BANDWIDTH: 0n },
        unfrozenV2: [],
        ownerKeys: null,
        activeKeys: null,
      };
      this.accounts.set(address, a);
    }
    return a;
  }

  token(ref) {
    if (!ref) return null;
    return this.tokens.find((t) => t.address === ref) || this.tokens.find((t) => t.configured && t.symbol.toLowerCase() === String(ref).toLowerCase()) || this.tokens.find((t) => t.role === ref);
  }

  tokenBalance(address, token) {
    return this.accounts.get(address)?.trc20.get(token) ?? 0n;
  }

  energyPerTrx() {
    return this.params.getTotalEnergyLimit / this.totalEnergyWeight;
  }

  accountJson(a, visible) {
    const addr = (x) => (visible ? x : tronToHex(x));
    const out = { address: addr(a.address) };
    if (a.balance > 0n) out.balance = a.balance;
    out.create_time = a.createTime;
    out.latest_opration_time = a.createTime;
    out.owner_permission = {
      permission_name: 'owner',
      threshold: 1,
      keys: (a.ownerKeys || [a.address]).map((k) => ({ address: addr(k), weight: 1 })),
    };
    out.active_permission = [
      {
        type: 'Active',
        id: 2,
        permission_name: 'active',
        threshold: 1,
        operations: '7fff1fc0033ec30f000000000000000000000000000000000000000000000000',
        keys: (a.activeKeys || a.ownerKeys || [a.address]).map((k) => ({ address: addr(k), weight: 1 })),
      },
    ];
    const frozen = [];
    frozen.push(a.frozenV2.BANDWIDTH > 0n ? { amount: a.frozenV2.BANDWIDTH } : {});
    frozen.push(a.frozenV2.ENERGY > 0n ? { type: 'ENERGY', amount: a.frozenV2.ENERGY } : { type: 'ENERGY' });
    frozen.push({ type: 'TRON_POWER' });
    out.frozenV2 = frozen;
    if (a.unfrozenV2.length) {
      out.unfrozenV2 = a.unfrozenV2.map((u) => ({ type: u.type === 'BANDWIDTH' ? undefined : u.type, unfreeze_amount: u.amount, unfreeze_expire_time: u.at }));
    }
    out.account_resource = { energy_window_size: 28800, energy_window_optimized: true };
    if (a.trc20.size) {
      out.trc20 = [...a.trc20].filter(([, v]) => v > 0n).map(([k, v]) => ({ [k]: v.toString() }));
    }
    out.net_window_size = 28800;
    out.net_window_optimized = true;
    return out;
  }

  resourceJson(a) {
    const out = {};
    const put = (k, v) => {
      if (v) out[k] = v;
    };
    put('freeNetUsed', a?.res.freeNetUsed);
    out.freeNetLimit = this.params.getFreeNetLimit;
    put('NetUsed', a?.res.NetUsed);
    put('NetLimit', a?.res.NetLimit);
    out.TotalNetLimit = this.params.getTotalNetLimit;
    out.TotalNetWeight = this.totalNetWeight;
    out.tronPowerLimit = a ? Number((a.frozenV2.ENERGY + a.frozenV2.BANDWIDTH) / 1000000n) || undefined : undefined;
    put('EnergyUsed', a?.res.EnergyUsed);
    put('EnergyLimit', a?.res.EnergyLimit);
    out.TotalEnergyLimit = this.params.getTotalEnergyLimit;
    out.TotalEnergyWeight = this.totalEnergyWeight;
    return out;
  }

  /**
   * Lets `ms` pass for the accounts: pending unfreezes come that much closer to their expiry
   * (so a withdrawal can follow an unstake), and used energy and bandwidth recover as the node's
   * 24-hour window does. Blocks keep following the wall clock, which broadcasts are checked
   * against.
   */
  advanceClock(ms) {
    if (!Number.isSafeInteger(ms) || ms <= 0) throw new Error('advanceMs: a positive whole number of milliseconds');
    const share = Math.min(1, ms / DAY);
    for (const a of this.accounts.values()) {
      for (const u of a.unfrozenV2) u.at -= ms;
      for (const k of ['EnergyUsed', 'NetUsed', 'freeNetUsed']) a.res[k] -= Math.floor(a.res[k] * share);
    }
    this.clockAdvancedMs += ms;
    return { advancedMs: this.clockAdvancedMs };
  }

  // ---- simulation -------------------------------------------------------------------------

  /** Runs a call against a known token without changing state. */
  simulate(owner, contract, data) {
    const token = this.tokens.find((t) => t.address === contract);
    if (!token) throw new TronFailure('CONTRACT_VALIDATE_ERROR', 'Smart contract is not exist.');
    const selector = data.slice(0, 8);
    const args = data.slice(8);
    const arg = (i) => args.slice(i * 64, i * 64 + 64);
    const addrArg = (i) => tronFromHex('41' + arg(i).slice(24));
    const uintArg = (i) => BigInt('0x' + (arg(i) || '0'));
    switch (selector) {
      case '70a08231': // balanceOf(address)
        return { energy: 0, result: word.uint(this.tokenBalance(addrArg(0), token.address)) };
      case '313ce567':
        return { energy: 0, result: word.uint(token.decimals) };
      case '95d89b41':
      case '06fdde03': {
        const text = selector === '95d89b41' ? token.symbol : token.name;
        return { energy: 0, result: word.uint(32) + word.uint(text.length) + Buffer.from(text).toString('hex').padEnd(64, '0') };
      }
      case 'dd62ed3e': {
        const a = this.approvals.find((x) => x.token === token.address && x.owner === addrArg(0) && x.spender === addrArg(1));
        return { energy: 0, result: word.uint(a?.amount ?? 0n) };
      }
      case 'a9059cbb': {
        const to = addrArg(0);
        const amount = uintArg(1);
        const have = this.tokenBalance(owner, token.address);
        const fresh = this.tokenBalance(to, token.address) === 0n;
        const energy = fresh ? this.energy.transferToNewHolder : this.energy.transfer;
        if (have < amount) return { energy: 3000, revert: true, result: revertData('ERC20: transfer amount exceeds balance') };
        return { energy, result: word.uint(1), apply: () => this.moveToken(token.address, owner, to, amount) };
      }
      case '095ea7b3': {
        const spender = addrArg(0);
        const amount = uintArg(1);
        return { energy: this.energy.approve, result: word.uint(1), apply: () => this.setApproval(owner, token.address, spender, amount) };
      }
      default:
        return { energy: this.energy.other, revert: true, result: '' };
    }
  }

  moveToken(token, from, to, amount) {
    const src = this.account(from, true);
    const dst = this.account(to, true);
    src.trc20.set(token, (src.trc20.get(token) ?? 0n) - amount);
    dst.trc20.set(token, (dst.trc20.get(token) ?? 0n) + amount);
  }

  setApproval(owner, token, spender, amount, extra = {}) {
    this.approvals = this.approvals.filter((a) => !(a.owner === owner && a.token === token && a.spender === spender));
    if (amount > 0n) {
      this.approvals.push({
        owner,
        token,
        spender,
        amount,
        unlimited: extra.unlimited ?? amount >= 2n ** 128n,
        project: extra.project,
        time: Date.now(),
      });
    }
  }

  // ---- broadcast --------------------------------------------------------------------------

  /** Decodes, verifies and applies a signed transaction; gives the stored record. */
  broadcast(hex) {
    let txBytes;
    let raw;
    let sigs;
    try {
      txBytes = hexToBytes(hex);
      const top = decodeMessage(txBytes);
      raw = field(top, 1);
      sigs = fieldsOf(top, 2);
      if (!raw) throw new Error('no raw_data');
    } catch (e) {
      throw new TronFailure('OTHER_ERROR', `invalid transaction: ${e.message}`);
    }
    const txid = sha256Hex(raw);
    let parsed;
    try {
      parsed = parseRaw(raw);
    } catch (e) {
      throw new TronFailure('OTHER_ERROR', `invalid raw_data: ${e.message}`, txid);
    }
    if (this.txs.some((t) => t.txID === txid)) throw new TronFailure('DUP_TRANSACTION_ERROR', 'Dup transaction.');
    if (!sigs.length) throw new TronFailure('SIGERROR', 'Validate signature error: miss sig or contract');
    const now = Date.now();
    if (parsed.expiration <= now) throw new TronFailure('TRANSACTION_EXPIRATION_ERROR', 'Transaction expired');
    if (parsed.expiration > now + DAY) throw new TronFailure('TRANSACTION_EXPIRATION_ERROR', 'Transaction expiration time is too long');
    this.checkTapos(parsed.refBlockBytes, parsed.refBlockHash);
    const owner = parsed.contract.owner;
    const signer = recoverTronSigner(txid, sigs[0]);
    const account = this.account(owner);
    const allowed = account?.ownerKeys || [owner];
    if (!allowed.includes(signer)) {
      throw new TronFailure('SIGERROR', `Validate signature error: ${signer} is signed by ${signer} but it is not contained of permission.`);
    }
    const bytes = txBytes.length + 64; // the node also counts the result field it adds
    const record = this.apply(parsed, txid, bytes);
    record.raw_data_hex = bytesToHex(raw);
    record.signature = sigs.map((s) => bytesToHex(s));
    record.raw_data = rawJson(parsed, false);
    return record;
  }

  bandwidth(account, bytes) {
    const free = this.params.getFreeNetLimit - account.res.freeNetUsed;
    const staked = account.res.NetLimit - account.res.NetUsed;
    if (staked >= bytes) {
      account.res.NetUsed += bytes;
      return { netUsage: bytes, netFee: 0n };
    }
    if (free >= bytes) {
      account.res.freeNetUsed += bytes;
      return { netUsage: bytes, netFee: 0n };
    }
    return { netUsage: 0, netFee: BigInt(bytes) * BigInt(this.params.getTransactionFee) };
  }

  apply(parsed, txid, bytes) {
    const c = parsed.contract;
    const owner = this.account(c.owner);
    if (!owner) throw new TronFailure('CONTRACT_VALIDATE_ERROR', `Validate ${c.name} error, no OwnerAccount.`);
    const head = this.nowBlock();
    const record = {
      txID: txid,
      blockNumber: head.block_header.raw_data.number + 1,
      block_timestamp: head.block_header.raw_data.timestamp + 3000,
      contractRet: 'SUCCESS',
      fee: 0n,
      energy_usage: 0,
      energy_fee: 0n,
      net_usage: 0,
      net_fee: 0n,
      parsed,
    };
    switch (c.name) {
      case 'TransferContract': {
        if (c.to === c.owner) throw new TronFailure('CONTRACT_VALIDATE_ERROR', 'Validate TransferContract error, Cannot transfer TRX to yourself.');
        if (c.amount <= 0n) throw new TronFailure('CONTRACT_VALIDATE_ERROR', 'Validate TransferContract error, Amount must be greater than 0.');
        const dest = this.account(c.to);
        const activation = dest ? 0n : BigInt(this.params.getCreateNewAccountFeeInSystemContract + this.params.getCreateAccountFee);
        const bw = activation ? { netUsage: 0, netFee: 0n } : this.bandwidth(owner, bytes);
        const fee = bw.netFee + activation;
        if (owner.balance < c.amount + fee) {
          throw new TronFailure('CONTRACT_VALIDATE_ERROR', 'Validate TransferContract error, balance is not sufficient.');
        }
        owner.balance -= c.amount + fee;
        this.account(c.to, true).balance += c.amount;
        Object.assign(record, { fee, net_usage: bw.netUsage, net_fee: bw.netFee });
        break;
      }
      case 'TriggerSmartContract': {
        const sim = this.simulate(c.owner, c.contract, bytesToHex(c.data));
        const bw = this.bandwidth(owner, bytes);
        if (owner.balance < bw.netFee) throw new TronFailure('BANDWITH_ERROR', 'Account resource insufficient error.');
        const price = BigInt(this.params.getEnergyFee);
        const have = Math.max(0, owner.res.EnergyLimit - owner.res.EnergyUsed);
        const fromStake = Math.min(have, sim.energy);
        const short = BigInt(sim.energy - fromStake);
        const limit = parsed.feeLimit ?? 0n;
        const payable = owner.balance - bw.netFee < limit ? owner.balance - bw.netFee : limit;
        let energyFee = short * price;
        let ret = sim.revert ? 'REVERT' : 'SUCCESS';
        if (energyFee > payable) {
          ret = 'OUT_OF_ENERGY';
          energyFee = payable;
        }
        owner.res.EnergyUsed += fromStake;
        owner.balance -= bw.netFee + energyFee;
        if (ret === 'SUCCESS' && sim.apply) sim.apply();
        Object.assign(record, {
          contractRet: ret,
          fee: bw.netFee + energyFee,
          energy_usage: fromStake,
          energy_fee: energyFee,
          energy_usage_total: sim.energy,
          net_usage: bw.netUsage,
          net_fee: bw.netFee,
        });
        if (ret === 'SUCCESS') this.recordTrc20(c, txid, record.block_timestamp);
        break;
      }
      case 'FreezeBalanceV2Contract': {
        if (c.amount < 1000000n) throw new TronFailure('CONTRACT_VALIDATE_ERROR', 'frozenBalance must be greater than or equal to 1 TRX');
        const bw = this.bandwidth(owner, bytes);
        if (owner.balance < c.amount + bw.netFee) throw new TronFailure('CONTRACT_VALIDATE_ERROR', 'frozenBalance must be less than or equal to accountBalance');
        owner.balance -= c.amount + bw.netFee;
        const kind = c.resource === 1 ? 'ENERGY' : 'BANDWIDTH';
        owner.frozenV2[kind] += c.amount;
        if (kind === 'ENERGY') owner.res.EnergyLimit += Math.floor(Number(c.amount / 1000000n) * this.energyPerTrx());
        Object.assign(record, { fee: bw.netFee, net_usage: bw.netUsage, net_fee: bw.netFee });
        break;
      }
      case 'UnfreezeBalanceV2Contract': {
        const kind = c.resource === 1 ? 'ENERGY' : 'BANDWIDTH';
        if (c.amount <= 0n || c.amount > owner.frozenV2[kind]) {
          throw new TronFailure('CONTRACT_VALIDATE_ERROR', 'Invalid unfreeze_balance, [' + c.amount + '] is error');
        }
        const bw = this.bandwidth(owner, bytes);
        owner.balance -= bw.netFee;
        owner.frozenV2[kind] -= c.amount;
        if (kind === 'ENERGY') owner.res.EnergyLimit = Math.floor(Number(owner.frozenV2.ENERGY / 1000000n) * this.energyPerTrx());
        owner.unfrozenV2.push({ type: kind, amount: c.amount, at: Date.now() + this.params.getUnfreezeDelayDays * DAY });
        Object.assign(record, { fee: bw.netFee, net_usage: bw.netUsage, net_fee: bw.netFee });
        break;
      }
      case 'WithdrawExpireUnfreezeContract': {
        const now = Date.now();
        const ready = owner.unfrozenV2.filter((u) => u.at <= now);
        if (!ready.length) throw new TronFailure('CONTRACT_VALIDATE_ERROR', 'no unFreeze balance to withdraw ');
        const bw = this.bandwidth(owner, bytes);
        owner.unfrozenV2 = owner.unfrozenV2.filter((u) => u.at > now);
        owner.balance += ready.reduce((s, u) => s + u.amount, 0n) - bw.netFee;
        Object.assign(record, { fee: bw.netFee, net_usage: bw.netUsage, net_fee: bw.netFee });
        break;
      }
      default:
        throw new TronFailure('CONTRACT_VALIDATE_ERROR', `contract type ${c.name} is not supported by the devnet`);
    }
    this.txs.push(record);
    return record;
  }

  recordTrc20(c, txid, time) {
    const token = this.tokens.find((t) => t.address === c.contract);
    const data = bytesToHex(c.data);
    const selector = data.slice(0, 8);
    if (selector !== 'a9059cbb' && selector !== '095ea7b3') return;
    const other = tronFromHex('41' + data.slice(8 + 24, 8 + 64));
    const value = BigInt('0x' + data.slice(8 + 64, 8 + 128)).toString();
    this.trc20.push({
      transaction_id: txid,
      token_info: { symbol: token.symbol, address: token.address, decimals: token.decimals, name: token.name },
      block_timestamp: time,
      from: c.owner,
      to: other,
      type: selector === 'a9059cbb' ? 'Transfer' : 'Approval',
      value,
    });
  }

  // ---- history answers ----------------------------------------------------------------------

  txJson(record, visible) {
    if (record.json) return record.json(visible);
    const json = {
      ret: [{ contractRet: record.contractRet, fee: record.fee }],
      signature: record.signature,
      txID: record.txID,
      net_usage: record.net_usage,
      raw_data_hex: record.raw_data_hex,
      net_fee: record.net_fee,
      energy_usage: record.energy_usage,
      blockNumber: record.blockNumber,
      block_timestamp: record.block_timestamp,
      energy_fee: record.energy_fee,
      energy_usage_total: record.energy_usage_total ?? 0,
      raw_data: rawJson(record.parsed, visible),
      internal_transactions: [],
    };
    return json;
  }

  touches(record, address) {
    const c = record.parsed.contract;
    if (c.owner === address || c.to === address) return true;
    if (c.name === 'TriggerSmartContract' && c.data.length >= 36) {
      const hex = bytesToHex(c.data);
      return hex.startsWith('a9059cbb') && tronFromHex('41' + hex.slice(32, 72)) === address;
    }
    return false;
  }

  /** Plants history: kind "trx" (TransferContract), "trc20", or "other" (a staking record). */
  plant(entry) {
    const from = tronNormalize(entry.from);
    const time = entry.time ?? Date.now();
    const txid = entry.txID || sha256Hex(new TextEncoder().encode(JSON.stringify(entry) + Math.random()));
    if (entry.kind === 'trc20') {
      const token = this.token(entry.token) || { ...(entry.tokenInfo || {}), address: entry.token };
      this.trc20.push({
        transaction_id: txid,
        token_info: entry.tokenInfo || { symbol: token.symbol, address: token.address, decimals: token.decimals, name: token.name },
        block_timestamp: time,
        from,
        to: tronNormalize(entry.to),
        type: entry.type || 'Transfer',
        value: String(entry.amount ?? 0),
      });
      return txid;
    }
    const to = entry.to ? tronNormalize(entry.to) : undefined;
    const name = entry.kind === 'other' ? entry.contractType || 'FreezeBalanceV2Contract' : 'TransferContract';
    const contract = { name, owner: from, to, amount: BigInt(entry.amount ?? 0) };
    this.txs.push({
      txID: txid,
      blockNumber: this.headNumber(),
      block_timestamp: time,
      contractRet: entry.failed ? 'REVERT' : 'SUCCESS',
      fee: 0n,
      energy_usage: 0,
      energy_fee: 0n,
      net_usage: 268,
      net_fee: 0n,
      signature: ['00'.repeat(65)],
      raw_data_hex: '',
      parsed: { contract, refBlockBytes: new Uint8Array(2), refBlockHash: new Uint8Array(8), expiration: time + 60000, timestamp: time },
    });
    return txid;
  }
}

function revertData(message) {
  const hex = Buffer.from(message).toString('hex');
  return '08c379a0' + word.uint(32) + word.uint(message.length) + hex.padEnd(Math.ceil(hex.length / 64) * 64, '0');
}

function recoverTronSigner(txid, sig) {
  if (sig.length !== 65) throw new TronFailure('SIGERROR', 'Validate signature error: signature length is not 65');
  let v = sig[64];
  if (v >= 27) v -= 27;
  if (v > 1) throw new TronFailure('SIGERROR', 'Validate signature error: bad recovery id');
  try {
    const s = secp256k1.Signature.fromBytes(sig.slice(0, 64), 'compact').addRecoveryBit(v);
    const pub = s.recoverPublicKey(hexToBytes(txid)).toBytes(false);
    return tronFromHex('41' + addressOfPublicKey(pub));
  } catch (e) {
    throw new TronFailure('SIGERROR', `Validate signature error: ${e.message}`);
  }
}

function addrBytes(bytes) {
  if (!bytes || bytes.length !== 21 || bytes[0] !== 0x41) throw new Error('bad address field');
  return tronFromBytes(bytes);
}

/** raw_data bytes → {refBlockBytes, refBlockHash, expiration, timestamp, feeLimit, contract}. */
function parseRaw(raw) {
  const f = decodeMessage(raw);
  const contracts = fieldsOf(f, 11);
  if (contracts.length !== 1) throw new Error('exactly one contract expected');
  const cf = decodeMessage(contracts[0]);
  const type = Number(field(cf, 1) ?? 0n);
  const name = CONTRACT_TYPES[type];
  if (!name) throw new Error(`unsupported contract type ${type}`);
  const any = decodeMessage(field(cf, 2) || new Uint8Array());
  const typeUrl = new TextDecoder().decode(field(any, 1) || new Uint8Array());
  if (typeUrl !== TYPE_URL_PREFIX + name) throw new Error(`type_url ${typeUrl} does not match ${name}`);
  const v = decodeMessage(field(any, 2) || new Uint8Array());
  const contract = { type, name, owner: addrBytes(field(v, 1)) };
  if (name === 'TransferContract') {
    contract.to = addrBytes(field(v, 2));
    contract.amount = field(v, 3) ?? 0n;
  } else if (name === 'TriggerSmartContract') {
    contract.contract = addrBytes(field(v, 2));
    contract.callValue = field(v, 3) ?? 0n;
    contract.data = field(v, 4) || new Uint8Array();
  } else if (name === 'FreezeBalanceV2Contract' || name === 'UnfreezeBalanceV2Contract') {
    contract.amount = field(v, 2) ?? 0n;
    contract.resource = Number(field(v, 3) ?? 0n);
  }
  const refBlockBytes = field(f, 1);
  const refBlockHash = field(f, 4);
  if (!refBlockBytes || refBlockBytes.length !== 2 || !refBlockHash || refBlockHash.length !== 8) throw new Error('bad block reference');
  return {
    refBlockBytes,
    refBlockHash,
    expiration: Number(field(f, 8) ?? 0n),
    timestamp: field(f, 14) === undefined ? undefined : Number(field(f, 14)),
    feeLimit: field(f, 18),
    contract,
  };
}

function rawJson(p, visible) {
  const a = (x) => (x === undefined ? undefined : visible ? x : tronToHex(x));
  const c = p.contract;
  let value;
  if (c.name === 'TransferContract') value = { amount: c.amount, owner_address: a(c.owner), to_address: a(c.to) };
  else if (c.name === 'TriggerSmartContract') value = { data: bytesToHex(c.data), owner_address: a(c.owner), contract_address: a(c.contract) };
  else if (c.name === 'FreezeBalanceV2Contract') value = { resource: c.resource === 1 ? 'ENERGY' : undefined, frozen_balance: c.amount, owner_address: a(c.owner) };
  else if (c.name === 'UnfreezeBalanceV2Contract') value = { resource: c.resource === 1 ? 'ENERGY' : undefined, unfreeze_balance: c.amount, owner_address: a(c.owner) };
  else value = { owner_address: a(c.owner) };
  return {
    contract: [{ parameter: { value, type_url: TYPE_URL_PREFIX + c.name }, type: c.name }],
    ref_block_bytes: bytesToHex(p.refBlockBytes),
    ref_block_hash: bytesToHex(p.refBlockHash),
    expiration: p.expiration,
    fee_limit: p.feeLimit,
    timestamp: p.timestamp,
  };
}

/** Builds an unsigned transaction the way the node's create endpoints do. */
function buildTransaction(ledger, name, value, feeLimit) {
  const head = ledger.block(ledger.headNumber());
  const type = Number(Object.entries(CONTRACT_TYPES).find(([, n]) => n === name)[0]);
  const fields = [[1, 'bytes', tronToBytes(value.owner)]];
  if (name === 'TransferContract') fields.push([2, 'bytes', tronToBytes(value.to)], [3, 'varint', value.amount]);
  if (name === 'TriggerSmartContract') fields.push([2, 'bytes', tronToBytes(value.contract)], [4, 'bytes', value.data]);
  const any = encodeMessage([
    [1, 'bytes', TYPE_URL_PREFIX + name],
    [2, 'bytes', encodeMessage(fields)],
  ]);
  const contract = encodeMessage([
    [1, 'varint', type],
    [2, 'bytes', any],
  ]);
  const num = BigInt(head.number).toString(16).padStart(16, '0');
  const raw = encodeMessage([
    [1, 'bytes', hexToBytes(num.slice(12))],
    [4, 'bytes', hexToBytes(head.blockID.slice(16, 32))],
    [8, 'varint', head.timestamp + 60000],
    [11, 'bytes', contract],
    [14, 'varint', Date.now()],
    [18, 'varint', feeLimit],
  ]);
  const parsed = parseRaw(raw);
  return { visible: true, txID: sha256Hex(raw), raw_data: rawJson(parsed, true), raw_data_hex: bytesToHex(raw) };
}

export class TronService {
  constructor() {
    this.ledgers = { mainnet: new TronLedger('mainnet'), nile: new TronLedger('nile') };
  }

  reset() {
    for (const l of Object.values(this.ledgers)) l.reset();
  }

  ledger(network) {
    const l = this.ledgers[network];
    if (!l) throw Object.assign(new Error(`no TRON network ${network} (mainnet or nile)`), { status: 400 });
    return l;
  }

  describe() {
    return Object.fromEntries(Object.entries(this.ledgers).map(([k, l]) => [k, { tokens: l.tokens, params: l.params }]));
  }

  handleTronGrid(ctx, network) {
    const ledger = this.ledger(network);
    const p = ctx.path;
    if (p.startsWith('/wallet/') || p.startsWith('/walletsolidity/')) return this.wallet(ledger, p.replace(/^\/wallet(solidity)?\//, ''), ctx);
    const m = p.match(/^\/v1\/accounts\/([^/]+)(\/transactions(\/trc20)?)?$/);
    if (m) return this.v1(ledger, m[1], m[2], m[3], ctx.query);
    return { status: 404, body: { Error: `no such path ${p}` } };
  }

  wallet(ledger, method, ctx) {
    let body = {};
    if (ctx.body) {
      try {
        body = JSON.parse(ctx.body);
      } catch {
        return { body: { Error: 'class com.google.gson.stream.MalformedJsonException : invalid JSON body' } };
      }
    }
    if (ctx.method === 'GET') body = Object.fromEntries(ctx.query);
    const visible = body.visible === true || body.visible === 'true';
    const addr = (x) => {
      if (typeof x !== 'string') throw new TronFailure('INVALID_ADDRESS', 'Invalid address provided');
      try {
        return tronNormalize(x);
      } catch {
        throw new TronFailure('INVALID_ADDRESS', 'Invalid address provided');
      }
    };
    try {
      switch (method) {
        case 'getnowblock':
          return { body: ledger.nowBlock() };
        case 'getaccount': {
          const a = ledger.account(addr(body.address));
          return { body: a ? ledger.accountJson(a, visible) : {} };
        }
        case 'getaccountresource':
          return { body: ledger.resourceJson(ledger.account(addr(body.address))) };
        case 'getchainparameters':
          return {
            body: {
              chainParameter: Object.entries(ledger.params).map(([key, value]) => (value ? { key, value } : { key })),
            },
          };
        case 'triggerconstantcontract':
        case 'estimateenergy': {
          const owner = addr(body.owner_address);
          const contract = addr(body.contract_address);
          const data = body.data ? String(body.data) : selectorOf(body.function_selector) + String(body.parameter || '');
          let sim;
          try {
            sim = ledger.simulate(owner, contract, data.toLowerCase());
          } catch (e) {
            if (e instanceof TronFailure) return { body: { result: { code: e.code, message: visible ? e.message : hexText(e.message) } } };
            throw e;
          }
          if (method === 'estimateenergy') return { body: { result: { result: true }, energy_required: sim.energy } };
          const tx = buildTransaction(ledger, 'TriggerSmartContract', { owner, contract, data: hexToBytes(data) }, undefined);
          if (sim.revert && ledger.simulationRevert === 'retFailed') {
            return {
              body: {
                result: { result: true, message: visible ? 'REVERT opcode executed' : hexText('REVERT opcode executed') },
                energy_used: sim.energy,
                constant_result: [sim.result],
                transaction: { ret: [{ ret: 'FAILED' }], ...tx },
              },
            };
          }
          if (sim.revert) {
            return {
              body: {
                result: { result: false, code: 'CONTRACT_EXE_ERROR', message: hexText('REVERT opcode executed') },
                energy_used: sim.energy,
                constant_result: [sim.result],
                transaction: { ret: [{ ret: 'FAILED' }], ...tx },
              },
            };
          }
          return { body: { result: { result: true }, energy_used: sim.energy, constant_result: [sim.result], transaction: { ret: [{}], ...tx } } };
        }
        case 'triggersmartcontract': {
          const owner = addr(body.owner_address);
          const contract = addr(body.contract_address);
          if (!ledger.tokens.some((t) => t.address === contract)) {
            return { body: { result: { code: 'CONTRACT_VALIDATE_ERROR', message: hexText('No contract or not a smart contract') } } };
          }
          const data = body.data ? String(body.data) : selectorOf(body.function_selector) + String(body.parameter || '');
          const tx = buildTransaction(ledger, 'TriggerSmartContract', { owner, contract, data: hexToBytes(data) }, BigInt(body.fee_limit ?? 0));
          return { body: { result: { result: true }, transaction: tx } };
        }
        case 'createtransaction': {
          const owner = addr(body.owner_address);
          const to = addr(body.to_address);
          if (owner === to) return { body: { Error: 'class org.tron.core.exception.ContractValidateException : Cannot transfer TRX to yourself.' } };
          return { body: buildTransaction(ledger, 'TransferContract', { owner, to, amount: BigInt(body.amount ?? 0) }) };
        }
        case 'broadcasthex':
        case 'broadcasttransaction': {
          const hex = method === 'broadcasthex' ? body.transaction : signedHexFromJson(body);
          let record;
          try {
            if (typeof hex !== 'string') throw new TronFailure('OTHER_ERROR', 'transaction is missing');
            record = ledger.broadcast(hex);
          } catch (e) {
            if (e instanceof TronFailure) {
              let txid;
              try {
                txid = sha256Hex(field(decodeMessage(hexToBytes(hex)), 1));
              } catch {
                txid = undefined;
              }
              return { body: { result: false, code: e.code, txid, message: hexText(e.message) } };
            }
            throw e;
          }
          return { body: { result: true, code: 'SUCCESS', txid: record.txID } };
        }
        case 'gettransactionbyid': {
          const r = ledger.txs.find((t) => t.txID === body.value);
          return { body: r ? ledger.txJson(r, visible) : {} };
        }
        case 'gettransactioninfobyid': {
          const r = ledger.txs.find((t) => t.txID === body.value);
          if (!r) return { body: {} };
          return {
            body: {
              id: r.txID,
              fee: r.fee,
              blockNumber: r.blockNumber,
              blockTimeStamp: r.block_timestamp,
              contractResult: [''],
              receipt: {
                energy_usage: r.energy_usage,
                energy_fee: r.energy_fee,
                energy_usage_total: r.energy_usage_total,
                net_usage: r.net_usage,
                net_fee: r.net_fee,
                result: r.contractRet,
              },
              result: r.contractRet === 'SUCCESS' ? undefined : 'FAILED',
            },
          };
        }
        default:
          return { status: 404, body: { Error: `devnet has no /wallet/${method}` } };
      }
    } catch (e) {
      if (e instanceof TronFailure) return { body: { Error: `class org.tron.core.exception.${e.code} : ${e.message}` } };
      throw e;
    }
  }

  v1(ledger, address, transactions, trc20, query) {
    if (!isTronAddress(address)) {
      return { status: 400, body: { success: false, error: `${address} is an invalid address`, statusCode: 400 } };
    }
    const limit = Math.min(Number(query.get('limit')) || 20, 200);
    const visible = query.get('visible') === 'true';
    const meta = (n) => ({ at: Date.now(), page_size: n });
    if (!transactions) {
      const a = ledger.account(address);
      const data = a ? [ledger.accountJson(a, visible)] : [];
      return { body: { data, success: true, meta: meta(data.length) } };
    }
    if (trc20) {
      const data = ledger.trc20
        .filter((e) => e.from === address || e.to === address)
        .filter((e) => !query.get('contract_address') || e.token_info.address === query.get('contract_address'))
        .sort((a, b) => b.block_timestamp - a.block_timestamp)
        .slice(0, limit);
      return { body: { data, success: true, meta: meta(data.length) } };
    }
    const data = ledger.txs
      .filter((r) => ledger.touches(r, address))
      .sort((a, b) => b.block_timestamp - a.block_timestamp)
      .slice(0, limit)
      .map((r) => ledger.txJson(r, visible));
    return { body: { data, success: true, meta: meta(data.length) } };
  }

  handleTronScan(ctx, network) {
    const ledger = this.ledger(network);
    if (ctx.path !== '/api/account/approve/list') return { status: 404, body: { message: 'not found' } };
    const address = ctx.query.get('address');
    if (!isTronAddress(address || '')) return { status: 400, body: { message: 'invalid address' } };
    const limit = Math.min(Number(ctx.query.get('limit')) || 20, 50);
    const mine = ledger.approvals.filter((a) => a.owner === address);
    const data = mine.slice(0, limit).map((a) => {
      const token = ledger.tokens.find((t) => t.address === a.token);
      const item = {
        contract_address: a.token,
        to_address: a.spender,
        from_address: a.owner,
        amount: a.amount.toString(),
        unlimited: a.unlimited,
        operate_time: a.time,
        tokenInfo: {
          tokenId: a.token,
          tokenAbbr: token?.symbol ?? a.tokenSymbol,
          tokenName: token?.name ?? a.tokenName,
          tokenDecimal: token?.decimals ?? a.tokenDecimal ?? 0,
          tokenCanShow: 1,
          tokenType: 'trc20',
          tokenLogo: '',
          tokenLevel: '2',
          vip: true,
        },
      };
      if (a.project) item.project = { name: a.project, logo: '', website: '' };
      return item;
    });
    return { body: { total: mine.length, data } };
  }

  // ---- control ----------------------------------------------------------------------------

  control(op, body) {
    const ledger = this.ledger(body.network || 'nile');
    switch (op) {
      case 'account': {
        const address = tronNormalize(body.address);
        if (body.activated === false) {
          ledger.accounts.delete(address);
          return { ok: true };
        }
        const a = ledger.account(address, true);
        if (body.balance !== undefined) a.balance = BigInt(body.balance);
        for (const [ref, amount] of Object.entries(body.trc20 || {})) {
          const token = ledger.token(ref);
          if (!token) throw new Error(`no TRC20 token ${ref}`);
          a.trc20.set(token.address, BigInt(amount));
        }
        if (body.resources) {
          for (const k of ['freeNetUsed', 'NetLimit', 'NetUsed', 'EnergyLimit', 'EnergyUsed']) {
            if (body.resources[k] !== undefined) a.res[k] = Number(body.resources[k]);
          }
        }
        if (body.stakedEnergy !== undefined) a.frozenV2.ENERGY = BigInt(body.stakedEnergy);
        if (body.stakedBandwidth !== undefined) a.frozenV2.BANDWIDTH = BigInt(body.stakedBandwidth);
        if (body.unfrozen) a.unfrozenV2 = body.unfrozen.map((u) => ({ type: u.type || 'ENERGY', amount: BigInt(u.amount), at: Number(u.at) }));
        if (body.ownerKeys !== undefined) a.ownerKeys = body.ownerKeys ? body.ownerKeys.map(tronNormalize) : null;
        if (body.activeKeys !== undefined) a.activeKeys = body.activeKeys ? body.activeKeys.map(tronNormalize) : null;
        return { account: ledger.accountJson(a, true) };
      }
      case 'history':
        return { planted: (body.entries || []).map((e) => ledger.plant(e)) };
      case 'approval': {
        const owner = tronNormalize(body.owner);
        const token = ledger.token(body.token)?.address || tronNormalize(body.token);
        ledger.setApproval(owner, token, tronNormalize(body.spender), BigInt(body.amount ?? 0), { unlimited: body.unlimited, project: body.project });
        return { ok: true };
      }
      case 'params':
        if (body.params) Object.assign(ledger.params, body.params);
        if (body.energy) Object.assign(ledger.energy, body.energy);
        if (body.totalEnergyWeight !== undefined) ledger.totalEnergyWeight = Number(body.totalEnergyWeight);
        if (body.simulationRevert !== undefined) {
          if (!['resultFalse', 'retFailed'].includes(body.simulationRevert)) throw new Error('simulationRevert: resultFalse or retFailed');
          ledger.simulationRevert = body.simulationRevert;
        }
        return { params: ledger.params, energy: ledger.energy, simulationRevert: ledger.simulationRevert };
      case 'clock':
        return ledger.advanceClock(Number(body.advanceMs));
      case 'state': {
        const a = body.address ? ledger.account(tronNormalize(body.address)) : null;
        return {
          head: ledger.headNumber(),
          account: a ? ledger.accountJson(a, true) : null,
          resources: a ? ledger.resourceJson(a) : null,
          txs: ledger.txs.map((r) => ledger.txJson(r, true)),
        };
      }
      default:
        throw new Error(`unknown TRON control ${op}`);
    }
  }
}

function selectorOf(signature) {
  if (!signature) return '';
  return Buffer.from(keccakSelector(signature)).toString('hex');
}

function keccakSelector(signature) {
  return keccak_256(new TextEncoder().encode(signature)).slice(0, 4);
}

/** broadcasttransaction JSON → signed hex (raw_data_hex and signatures). */
function signedHexFromJson(body) {
  if (typeof body.raw_data_hex !== 'string' || !Array.isArray(body.signature)) return undefined;
  return bytesToHex(
    encodeMessage([[1, 'bytes', hexToBytes(body.raw_data_hex)], ...body.signature.map((s) => [2, 'bytes', hexToBytes(s)])]),
  );
}
