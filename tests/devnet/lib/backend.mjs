// The service backend's request set (/api/*): service info, energy rental, checks, exchange
// data, the Telegram link and watch list, inheritance, and the TRON and EVM proxies.
import { secp256k1 } from '@noble/curves/secp256k1.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { addressOfPublicKey, hexToBytes, randomHex, tronFromBytes, tronFromHex } from './util.mjs';

const DAY = 86400000;

export const DEVNET_PAY_TO = tronFromBytes(Uint8Array.from([0x41, ...sha256(new TextEncoder().encode('devnet backend pay-to')).slice(0, 20)]));

const EXCHANGES = [
  ['binance', 'Binance'],
  ['bybit', 'Bybit'],
  ['okx', 'OKX'],
  ['whitebit', 'WhiteBIT'],
  ['kucoin', 'KuCoin'],
  ['gate', 'Gate'],
  ['mexc', 'MEXC'],
  ['bitget', 'Bitget'],
  ['htx', 'HTX'],
  ['bingx', 'BingX'],
  ['kraken', 'Kraken'],
];

function defaultExchanges() {
  const exchanges = {};
  for (const [key, name] of EXCHANGES) {
    exchanges[key] = {
      name,
      coins: {
        USDT: { tron: { deposit: true, min: 1 }, eth: { deposit: true, min: 10 }, bsc: { deposit: true, min: 1 } },
        USDC: { eth: { deposit: true, min: 10 }, bsc: { deposit: true, min: 1 } },
        BTC: { btc: { deposit: true, min: 0.0001 } },
        ETH: { eth: { deposit: true, min: 0.005 } },
        BNB: { bsc: { deposit: true, min: 0.01 } },
        TRX: { tron: { deposit: true, min: 10 } },
      },
    };
  }
  return exchanges;
}

export class BackendService {
  constructor(tron, evm, publicBase) {
    this.tron = tron;
    this.evm = evm;
    this.publicBase = publicBase;
    this.reset();
  }

  reset() {
    this.config = {
      info: { energy: true, onramp: true, checksTron: true },
      payTo: DEVNET_PAY_TO,
      energyPriceShare: 0.6, // rental price as a share of the burn
      energyDelivery: 'deliver', // deliver | fail | never
      checkFeeSun: 500000,
      checkEnergyStatus: 0, // a status other than 0: /checks/energy answers it and does nothing
      exchangesStale: false,
    };
    this.exchanges = defaultExchanges();
    this.quotes = new Map();
    this.orders = [];
    this.checks = [];
    this.claims = [];
    this.tg = new Map(); // code → {linked}
    this.watch = new Map(); // code → items
    this.own = [];
    this.legacy = new Map();
    this.clockOffset = 0;
  }

  now() {
    return Date.now() + this.clockOffset;
  }

  mainTron() {
    return this.tron.ledger('mainnet');
  }

  async handle(ctx) {
    const p = ctx.path;
    if (p.startsWith('/tron/')) return this.tron.handleTronGrid({ ...ctx, path: p.slice('/tron'.length) }, 'mainnet');
    if (p === '/evm/history' || p === '/evm/approvals') {
      if (ctx.method !== 'GET') return { status: 405, body: { error: 'GET only' } };
      return this.evm.backendIndexer(p.slice(5), ctx.query);
    }
    if (ctx.method === 'GET' && p === '/info') return { body: { ...this.config.info, payTo: this.config.payTo } };
    if (ctx.method === 'GET' && p === '/exchanges') return { body: { exchanges: this.exchanges, stale: this.config.exchangesStale } };
    if (ctx.method !== 'POST') return { status: 404, body: { error: 'not found' } };
    let body;
    try {
      body = ctx.body ? JSON.parse(ctx.body) : {};
    } catch {
      return { status: 400, body: { error: 'invalid JSON' } };
    }
    if (!body || typeof body !== 'object' || Array.isArray(body)) return { status: 400, body: { error: 'JSON object expected' } };
    const handler = ROUTES[p];
    if (!handler) return { status: 404, body: { error: 'not found' } };
    return handler.call(this, body);
  }

  energyQuote(address, energy) {
    const ledger = this.mainTron();
    const burnSun = BigInt(Math.ceil(energy)) * BigInt(ledger.params.getEnergyFee);
    const priceSun = (burnSun * BigInt(Math.round(this.config.energyPriceShare * 1000))) / 1000n;
    const quote = randomHex(16);
    const expires = Math.floor(this.now() / 1000) + 300;
    this.quotes.set(quote, { kind: 'energy', address, energy, priceSun, burnSun, expires, delivered: false });
    return { available: true, payTo: this.config.payTo, priceSun: priceSun.toString(), burnSun: burnSun.toString(), expires, quote };
  }

  /** Finds a successful TRX payment of at least `amount` to the pay-to address. */
  paid(txid, amount) {
    const r = this.mainTron().txs.find((t) => t.txID === txid);
    if (!r || r.contractRet !== 'SUCCESS') return false;
    const c = r.parsed.contract;
    return c.name === 'TransferContract' && c.to === this.config.payTo && c.amount >= amount;
  }

  giveEnergy(address, energy) {
    const a = this.mainTron().account(address, true);
    a.res.EnergyLimit += energy;
  }

  control(op, body) {
    switch (op) {
      case 'config':
        for (const k of Object.keys(body)) {
          if (k === 'info') Object.assign(this.config.info, body.info);
          else if (k in this.config) this.config[k] = body[k];
          else throw new Error(`unknown backend setting ${k}`);
        }
        return { config: this.config };
      case 'exchanges':
        this.exchanges = body.exchanges ?? this.exchanges;
        return { ok: true };
      case 'tg':
        this.tg.set(String(body.code), { linked: !!body.linked });
        return { ok: true };
      case 'clock':
        this.clockOffset = Number(body.offsetMs) || 0;
        return { now: this.now() };
      case 'legacy': {
        const rec = this.legacy.get(String(body.id));
        if (!rec) throw new Error(`no inheritance arrangement ${body.id}`);
        if (body.requestClaim) rec.claimAt = this.now();
        if (body.release) rec.released = true;
        return { record: { ...rec, blob: undefined } };
      }
      case 'state':
        return {
          quotes: [...this.quotes].map(([id, q]) => ({ id, ...q })),
          orders: this.orders,
          checks: this.checks,
          claims: this.claims,
          tg: Object.fromEntries(this.tg),
          watch: Object.fromEntries(this.watch),
          own: this.own,
          legacy: Object.fromEntries([...this.legacy].map(([id, r]) => [id, { ...r }])),
        };
      default:
        throw new Error(`unknown backend control ${op}`);
    }
  }
}

const bad = (error) => ({ status: 400, body: { error } });
const str = (v) => typeof v === 'string' && v.length > 0;

const ROUTES = {
  '/energy/quote'(body) {
    if (!str(body.address) || !Number.isInteger(body.energy) || body.energy <= 0) return bad('address and energy required');
    if (!this.config.info.energy) return { body: { available: false } };
    return { body: this.energyQuote(body.address, body.energy) };
  },

  '/energy/order'(body) {
    const q = this.quotes.get(body.quote);
    if (!q || q.kind !== 'energy') return { status: 404, body: { error: 'unknown quote' } };
    if (!str(body.txid)) return bad('txid required');
    this.orders.push({ quote: body.quote, txid: body.txid, at: this.now() });
    if (this.config.energyDelivery === 'fail') return { body: { status: 'failed' } };
    if (!this.paid(body.txid, q.priceSun)) return { body: { status: 'waiting_payment' } };
    if (this.config.energyDelivery === 'never') return { body: { status: 'processing' } };
    if (!q.delivered) {
      this.giveEnergy(q.address, q.energy);
      q.delivered = true;
    }
    return { body: { status: 'delivered' } };
  },

  '/onramp'(body) {
    if (!body.wallets || typeof body.wallets !== 'object') return bad('wallets required');
    const params = new URLSearchParams();
    for (const [k, v] of Object.entries(body.wallets)) params.set(`wallet_${k}`, String(v));
    if (body.crypto) params.set('crypto', String(body.crypto));
    return { body: { url: `${this.publicBase()}/onramper/?${params}` } };
  },

  '/checks/quote'(body) {
    if (!str(body.sender)) return bad('sender required');
    const ledger = this.mainTron();
    const energy = ledger.energy.transferToNewHolder + 65000;
    const burnSun = BigInt(energy) * BigInt(ledger.params.getEnergyFee);
    const feeSun = BigInt(this.config.checkFeeSun);
    const priceSun = (burnSun * 6n) / 10n + feeSun;
    const quote = randomHex(16);
    this.quotes.set(quote, { kind: 'check', sender: body.sender, priceSun, burnSun, feeSun, energy: ledger.energy.transferToNewHolder });
    return { body: { payTo: this.config.payTo, priceSun: priceSun.toString(), burnSun: burnSun.toString(), feeSun: feeSun.toString(), quote } };
  },

  '/checks/register'(body) {
    const q = this.quotes.get(body.quote);
    if (!q || q.kind !== 'check') return { status: 404, body: { error: 'unknown quote' } };
    if (!str(body.txid) || !str(body.address)) return bad('txid and address required');
    if (!this.paid(body.txid, q.priceSun)) return { body: { status: 'waiting_payment' } };
    if (!this.checks.some((c) => c.quote === body.quote)) {
      this.checks.push({ quote: body.quote, txid: body.txid, address: body.address, sender: q.sender, at: this.now() });
      // energy for the sender's transfer to the check address
      this.giveEnergy(q.sender, q.energy);
    }
    return { body: { status: 'registered' } };
  },

  '/checks/energy'(body) {
    if (this.config.checkEnergyStatus) return { status: this.config.checkEnergyStatus, body: { error: 'scenario' } };
    const { address, ts, pubkey, sig } = body;
    if (!str(address) || !Number.isInteger(ts) || !str(pubkey) || !str(sig)) return bad('address, ts, pubkey and sig required');
    const check = this.checks.find((c) => c.address === address);
    if (!check) return { status: 404, body: { error: 'unknown check' } };
    if (Math.abs(Math.floor(this.now() / 1000) - ts) > 600) return bad('stale claim');
    let pub;
    try {
      pub = hexToBytes(pubkey);
      if (pub.length !== 65) throw new Error('length');
    } catch {
      return bad('bad pubkey');
    }
    if (tronFromHex('41' + addressOfPublicKey(pub)) !== address) return { status: 403, body: { error: 'pubkey does not match the check address' } };
    const digest = sha256(new TextEncoder().encode(`quarnel-claim:${address}:${ts}`));
    let ok = false;
    try {
      ok = secp256k1.verify(hexToBytes(sig), digest, pub, { prehash: false, lowS: true });
    } catch {
      ok = false;
    }
    if (!ok) return { status: 403, body: { error: 'bad signature' } };
    if (!check.claimed) {
      this.giveEnergy(address, 65000);
      check.claimed = true;
    }
    this.claims.push({ address, ts });
    return { body: { ok: true } };
  },

  '/tg/link'() {
    const code = randomHex(6);
    this.tg.set(code, { linked: false });
    return { body: { code, url: `https://t.me/quarnel_bot?start=${code}` } };
  },

  '/tg/status'(body) {
    const t = this.tg.get(body.code);
    if (!t) return { status: 404, body: { error: 'unknown code' } };
    return { body: { linked: t.linked } };
  },

  '/tg/unlink'(body) {
    this.tg.delete(body.code);
    this.watch.delete(body.code);
    return { body: { ok: true } };
  },

  '/watch/set'(body) {
    if (!this.tg.get(body.code)?.linked) return { status: 404, body: { error: 'link not found' } };
    if (!Array.isArray(body.items)) return bad('items required');
    this.watch.set(body.code, body.items);
    return { body: { ok: true } };
  },

  '/watch/own'(body) {
    if (!this.tg.get(body.code)?.linked) return { status: 404, body: { error: 'link not found' } };
    this.own.push({ code: body.code, chain: body.chain, txid: body.txid });
    return { body: { ok: true } };
  },

  '/legacy/create'(body) {
    const { id, token, blob, days } = body;
    if (!str(id) || !str(token) || !str(blob) || !Number.isInteger(days) || days <= 0) return bad('id, token, blob and days required');
    if (this.legacy.has(id) && this.legacy.get(id).token !== token) return { status: 409, body: { error: 'id taken' } };
    const now = this.now();
    this.legacy.set(id, { token, blob, days, tgCode: body.tgCode ?? '', name: body.name ?? '', lastPing: now, claimAt: null, released: false });
    return { body: { days, openAt: now + days * DAY } };
  },

  '/legacy/ping'(body) {
    const rec = this.legacy.get(body.id);
    if (!rec) return { status: 404, body: { error: 'unknown id' } };
    if (rec.token !== body.token) return { status: 403, body: { error: 'bad token' } };
    const answer = {};
    if (body.days !== undefined) {
      if (!Number.isInteger(body.days) || body.days <= 0) return bad('bad days');
      rec.days = body.days;
    } else {
      rec.lastPing = this.now();
      rec.tgCode = body.tgCode ?? rec.tgCode;
      rec.name = body.name ?? rec.name;
      if (rec.claimAt) {
        answer.cancelledClaim = Math.floor(rec.claimAt / 1000);
        rec.claimAt = null;
      }
    }
    return { body: { days: rec.days, openAt: rec.lastPing + rec.days * DAY, ...answer } };
  },

  '/legacy/delete'(body) {
    const rec = this.legacy.get(body.id);
    if (!rec) return { status: 404, body: { error: 'unknown id' } };
    if (rec.token !== body.token) return { status: 403, body: { error: 'bad token' } };
    this.legacy.delete(body.id);
    return { body: { ok: true } };
  },

  '/legacy/claim'(body) {
    const rec = this.legacy.get(body.id);
    if (!rec) return { status: 404, body: { error: 'unknown id' } };
    const now = this.now();
    if (!rec.claimAt) rec.claimAt = now;
    const openAt = Math.max(rec.lastPing + rec.days * DAY, rec.claimAt + 14 * DAY);
    if (rec.released || now >= openAt) return { body: { blob: rec.blob } };
    return { body: { status: 'waiting', openAt } };
  },
};
