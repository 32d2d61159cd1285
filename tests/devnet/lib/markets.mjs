// Market data (CoinGecko, Binance), the KyberSwap aggregator and the on-ramp page.
import { createHmac } from 'node:crypto';
import { KYBER_ROUTER, NATIVE_TOKEN } from './evm.mjs';
import { checksumAddress, isEvmAddress, keccakHex, word } from './util.mjs';

const COIN_IDS = { BTC: 'bitcoin', ETH: 'ethereum', BNB: 'binancecoin', TRX: 'tron', USDT: 'tether', USDC: 'usd-coin' };
const DEFAULT_PRICES = {
  BTC: { usd: 65000, change24h: 1.25 },
  ETH: { usd: 3200, change24h: -0.8 },
  BNB: { usd: 600, change24h: 0.4 },
  TRX: { usd: 0.25, change24h: 2.1 },
  USDT: { usd: 1, change24h: 0.01 },
  USDC: { usd: 0.9999, change24h: -0.01 },
};
const INTERVAL_MS = { '1m': 60000, '5m': 300000, '15m': 900000, '30m': 1800000, '1h': 3600000, '4h': 14400000, '1d': 86400000 };
const KYBER_CHAINS = { ethereum: 1, bsc: 56 };
// KyberSwap's router call: swap(SwapExecutionParams), its description as MetaAggregationRouterV2 has it.
const SWAP_DESCRIPTION = '(address,address,address[],uint256[],address[],uint256[],address,uint256,uint256,uint256,bytes)';
const SWAP_SELECTOR = keccakHex(`swap((address,address,bytes,${SWAP_DESCRIPTION},bytes))`).slice(0, 8);
const OTHER_RECEIVER = '0x000000000000000000000000000000000000bEEF';
const CHECKSUM_KEY = 'devnet route key';

/**
 * ABI encoding of a tuple of fields [type, value]: 'address' and 'uint' in place, 'bytes',
 * 'address[]', 'uint[]' and 'tuple' (a list of fields) behind offsets.
 */
function abiTuple(fields) {
  const heads = [];
  const tails = [];
  let tailSize = fields.length * 32;
  for (const [type, value] of fields) {
    let tail;
    if (type === 'address') heads.push(word.address(value));
    else if (type === 'uint') heads.push(word.uint(value));
    else {
      if (type === 'bytes') {
        const hex = value.replace(/^0x/, '');
        tail = word.uint(hex.length / 2) + hex.padEnd(Math.ceil(hex.length / 64) * 64, '0');
      } else if (type === 'address[]') tail = word.uint(value.length) + value.map((a) => word.address(a)).join('');
      else if (type === 'uint[]') tail = word.uint(value.length) + value.map((v) => word.uint(v)).join('');
      else if (type === 'tuple') tail = abiTuple(value);
      else throw new Error(`abiTuple: no type ${type}`);
      heads.push(word.uint(tailSize));
      tails.push(tail);
      tailSize += tail.length / 2;
    }
  }
  return heads.join('') + tails.join('');
}

/** The router call data of a swap; `desc` holds the description's fields by name. */
export function routerSwapData(desc, amountOut) {
  const description = [
    ['address', desc.srcToken], ['address', desc.dstToken],
    ['address[]', desc.srcReceivers], ['uint[]', desc.srcAmounts],
    ['address[]', desc.feeReceivers], ['uint[]', desc.feeAmounts],
    ['address', desc.dstReceiver], ['uint', desc.amount], ['uint', desc.minReturnAmount],
    ['uint', desc.flags], ['bytes', '0x'],
  ];
  const params = [
    ['address', KYBER_ROUTER], ['address', KYBER_ROUTER], ['bytes', '0x' + word.uint(amountOut)],
    ['tuple', description], ['bytes', '0x'],
  ];
  // one dynamic tuple argument: its offset, then the tuple
  return '0x' + SWAP_SELECTOR + word.uint(32) + abiTuple(params);
}

/** A price path that wanders around the current price, the same for the same inputs. */
function pricePath(price, count, seed) {
  const out = [];
  let x = seed;
  for (let i = 0; i < count; i++) {
    x = (x * 1103515245 + 12345) % 2147483648;
    const wave = Math.sin(i / 7) * 0.02 + ((x / 2147483648) - 0.5) * 0.01;
    out.push(price * (1 + wave * (1 - i / count)));
  }
  out[count - 1] = price;
  return out;
}

export class MarketsService {
  constructor(evm) {
    this.evm = evm;
    this.reset();
  }

  reset() {
    this.prices = structuredClone(DEFAULT_PRICES);
    this.kyber = { mode: 'normal', slippageLoss: 0 };
    this.charts = {};
    this.scenario = { coingecko: 'normal', binance: 'normal' };
  }

  /** The answer as a hostile or broken service would give it under the scenario's mode. */
  hostile(service, answer, kind) {
    const mode = this.scenario[service];
    if (mode === 'normal' || answer.status >= 400) return answer;
    if (mode === 'error') return { status: 500, body: { error: 'Internal Server Error' } };
    const text = JSON.stringify(answer.body);
    if (mode === 'malformed') return { body: text.slice(0, Math.floor(text.length / 2)), contentType: 'application/json' };
    if (mode === 'nan') {
      // JavaScript's own writer has no NaN; a broken service writes it anyway.
      const marked = JSON.stringify(answer.body, (k, v) => (typeof v === 'number' || isNumeric(v) ? '\u0000NaN' : v));
      const raw = service === 'binance' && kind !== 'klines' ? marked.replace(/"\\u0000NaN"/g, '"NaN"') : marked.replace(/"\\u0000NaN"/g, 'NaN');
      return { body: raw, contentType: 'application/json' };
    }
    if (mode === 'negative') return { body: mapNumbers(answer.body, (v) => -Math.abs(v)) };
    if (mode === 'strings') return { body: mapNumbers(answer.body, (v) => (service === 'binance' ? 'n/a' : String(v))) };
    if (mode === 'missing') return { body: dropPrices(answer.body, kind) };
    if (mode === 'huge') return { body: hugeAnswer(kind) };
    throw new Error(`unknown markets scenario ${mode}`);
  }

  control(op, body) {
    if (op === 'prices') {
      for (const [symbol, p] of Object.entries(body.prices || {})) {
        if (p === null) delete this.prices[symbol];
        else this.prices[symbol] = { usd: Number(p.usd), change24h: Number(p.change24h ?? 0) };
      }
      return { prices: this.prices };
    }
    if (op === 'chart') {
      // Chart points of one symbol for both services: [[t, v], ...], or null for the usual path.
      const symbol = String(body.symbol || '');
      if (!COIN_IDS[symbol] && !body.points) throw new Error(`unknown symbol ${symbol}`);
      if (body.points === null || body.points === undefined) delete this.charts[symbol];
      else if (!Array.isArray(body.points) || body.points.some((p) => !Array.isArray(p) || p.length !== 2)) throw new Error('points must be [[t, v], ...]');
      else this.charts[symbol] = body.points.map(([t, v]) => [Number(t), Number(v)]);
      return { charts: Object.keys(this.charts) };
    }
    if (op === 'scenario') {
      const modes = ['normal', 'error', 'malformed', 'nan', 'negative', 'strings', 'missing', 'huge'];
      for (const service of ['coingecko', 'binance']) {
        if (body[service] === undefined) continue;
        if (!modes.includes(body[service])) throw new Error(`${service} mode must be one of ${modes.join(', ')}`);
        this.scenario[service] = body[service];
      }
      return { scenario: this.scenario };
    }
    if (op === 'kyber') {
      Object.assign(this.kyber, body);
      return { kyber: this.kyber };
    }
    throw new Error(`unknown markets control ${op}`);
  }

  coingecko(ctx) {
    const kind = ctx.path === '/api/v3/simple/price' ? 'price' : 'chart';
    return this.hostile('coingecko', this.coingeckoAnswer(ctx), kind);
  }

  coingeckoAnswer(ctx) {
    if (ctx.path === '/api/v3/simple/price') {
      const ids = (ctx.query.get('ids') || '').split(',').filter(Boolean);
      if (ctx.query.get('vs_currencies') !== 'usd') return { body: {} };
      const withChange = ctx.query.get('include_24hr_change') === 'true';
      const out = {};
      for (const [symbol, id] of Object.entries(COIN_IDS)) {
        const p = this.prices[symbol];
        if (!ids.includes(id) || !p) continue;
        out[id] = withChange ? { usd: p.usd, usd_24h_change: p.change24h } : { usd: p.usd };
      }
      return { body: out };
    }
    const m = ctx.path.match(/^\/api\/v3\/coins\/([^/]+)\/market_chart$/);
    if (m) {
      const symbol = Object.keys(COIN_IDS).find((s) => COIN_IDS[s] === m[1]);
      if (!symbol) return { status: 404, body: { error: 'coin not found' } };
      const p = this.prices[symbol];
      if (this.charts[symbol]) {
        const prices = this.charts[symbol];
        return { body: { prices, market_caps: prices.map(([t, v]) => [t, v * 1e6]), total_volumes: prices.map(([t, v]) => [t, v * 1e4]) } };
      }
      if (!p) return { body: { prices: [], market_caps: [], total_volumes: [] } };
      const days = Number(ctx.query.get('days')) || 1;
      const step = days <= 1 ? 300000 : days <= 90 ? 3600000 : 86400000;
      const count = Math.min(2000, Math.floor((days * 86400000) / step) + 1);
      const now = Date.now();
      const path = pricePath(p.usd, count, symbol.length * 7919 + days);
      const prices = path.map((v, i) => [now - (count - 1 - i) * step, v]);
      return { body: { prices, market_caps: prices.map(([t, v]) => [t, v * 1e6]), total_volumes: prices.map(([t, v]) => [t, v * 1e4]) } };
    }
    return { status: 404, body: { error: 'Not found' } };
  }

  binance(ctx) {
    const kind = ctx.path === '/api/v3/klines' ? 'klines' : 'ticker';
    return this.hostile('binance', this.binanceAnswer(ctx), kind);
  }

  binanceAnswer(ctx) {
    const invalid = { status: 400, body: { code: -1121, msg: 'Invalid symbol.' } };
    const pair = (s) => {
      const m = /^([A-Z]+)USDT$/.exec(s);
      return m && m[1] !== 'USDT' && this.prices[m[1]] ? m[1] : null;
    };
    if (ctx.path === '/api/v3/ticker/24hr') {
      let symbols;
      try {
        symbols = ctx.query.has('symbols') ? JSON.parse(ctx.query.get('symbols')) : [ctx.query.get('symbol')];
      } catch {
        return { status: 400, body: { code: -1100, msg: "Illegal characters found in parameter 'symbols'." } };
      }
      if (!Array.isArray(symbols) || symbols.some((s) => !pair(s))) return invalid;
      const now = Date.now();
      const list = symbols.map((s) => {
        const p = this.prices[pair(s)];
        const open = p.usd / (1 + p.change24h / 100);
        return {
          symbol: s,
          priceChange: (p.usd - open).toFixed(8),
          priceChangePercent: p.change24h.toFixed(3),
          weightedAvgPrice: ((p.usd + open) / 2).toFixed(8),
          prevClosePrice: open.toFixed(8),
          lastPrice: p.usd.toFixed(8),
          lastQty: '0.01000000',
          openPrice: open.toFixed(8),
          highPrice: (Math.max(p.usd, open) * 1.01).toFixed(8),
          lowPrice: (Math.min(p.usd, open) * 0.99).toFixed(8),
          volume: '12345.00000000',
          quoteVolume: (12345 * p.usd).toFixed(8),
          openTime: now - 86400000,
          closeTime: now,
          firstId: 1,
          lastId: 1000,
          count: 1000,
        };
      });
      return { body: ctx.query.has('symbols') ? list : list[0] };
    }
    if (ctx.path === '/api/v3/klines') {
      const symbol = pair(ctx.query.get('symbol') || '');
      const step = INTERVAL_MS[ctx.query.get('interval')];
      if (!symbol) return invalid;
      if (!step) return { status: 400, body: { code: -1120, msg: 'Invalid interval.' } };
      const limit = Math.min(Number(ctx.query.get('limit')) || 500, 1000);
      if (this.charts[symbol]) {
        const closes = this.charts[symbol].slice(-limit);
        return { body: closes.map(([t, close]) => [t, close.toFixed(8), close.toFixed(8), close.toFixed(8), close.toFixed(8), '100.00000000', t + step - 1, (100 * close).toFixed(8), 50, '50.00000000', (50 * close).toFixed(8), '0']) };
      }
      const now = Date.now();
      const last = Math.floor(now / step) * step;
      const path = pricePath(this.prices[symbol].usd, limit, symbol.length * 104729 + step / 60000);
      return {
        body: path.map((close, i) => {
          const open = i ? path[i - 1] : close;
          const t = last - (limit - 1 - i) * step;
          return [t, open.toFixed(8), (Math.max(open, close) * 1.002).toFixed(8), (Math.min(open, close) * 0.998).toFixed(8), close.toFixed(8), '100.00000000', t + step - 1, (100 * close).toFixed(8), 50, '50.00000000', (50 * close).toFixed(8), '0'];
        }),
      };
    }
    return { status: 404, body: { code: -1, msg: 'Not found' } };
  }

  // ---- KyberSwap -----------------------------------------------------------------------------

  swapToken(chain, address) {
    if (address.toLowerCase() === NATIVE_TOKEN.toLowerCase()) {
      return { address: NATIVE_TOKEN, decimals: 18, symbol: chain.chainId === 56 ? 'BNB' : 'ETH' };
    }
    const t = chain.tokens.find((x) => x.configured && x.address.toLowerCase() === address.toLowerCase());
    return t ? { address: t.address, decimals: t.decimals, symbol: t.symbol } : null;
  }

  quoteOut(tokenIn, tokenOut, amountIn) {
    const pin = this.prices[tokenIn.symbol]?.usd;
    const pout = this.prices[tokenOut.symbol]?.usd;
    if (!pin || !pout) return 0n;
    const rate = BigInt(Math.round((pin / pout) * 0.997 * (1 - (this.kyber.slippageLoss || 0)) * 1e12));
    return (amountIn * rate * 10n ** BigInt(tokenOut.decimals)) / (10n ** BigInt(tokenIn.decimals) * 10n ** 12n);
  }

  checksum(summary) {
    const { checksum, ...rest } = summary;
    return createHmac('sha256', CHECKSUM_KEY).update(JSON.stringify(rest)).digest('hex').slice(0, 20);
  }

  async kyberswap(ctx) {
    const m = ctx.path.match(/^\/([a-z]+)\/api\/v1\/(routes|route\/build)$/);
    if (!m) return { status: 404, body: { code: 404, message: 'Not found' } };
    const chainId = KYBER_CHAINS[m[1]];
    if (!chainId) return { status: 404, body: { code: 4000, message: 'chain is not supported' } };
    const chain = this.evm.chain(chainId);
    const requestId = crypto.randomUUID();
    const failure = (code, message, status = 400) => ({ status, body: { code, message, requestId } });
    if (m[2] === 'routes') {
      if (ctx.method !== 'GET') return failure(4000, 'method not allowed', 405);
      const q = ctx.query;
      const tokenIn = this.swapToken(chain, q.get('tokenIn') || '');
      const tokenOut = this.swapToken(chain, q.get('tokenOut') || '');
      if (!tokenIn || !tokenOut) return failure(4011, 'token not found');
      if (!/^[0-9]+$/.test(q.get('amountIn') || '') || BigInt(q.get('amountIn')) === 0n) return failure(4001, 'invalid amountIn');
      if (this.kyber.mode === 'noroute') return failure(4008, 'route not found');
      const amountIn = BigInt(q.get('amountIn'));
      let fee = 0n;
      let extraFee;
      if (q.has('feeAmount')) {
        const bps = Number(q.get('feeAmount'));
        const receiver = q.get('feeReceiver') || '';
        if (q.get('isInBps') !== 'true' || q.get('chargeFeeBy') !== 'currency_in' || !isEvmAddress(receiver) || !(bps >= 0)) {
          return failure(4007, 'invalid fee parameters');
        }
        fee = (amountIn * BigInt(bps)) / 10000n;
        extraFee = { feeAmount: String(bps), chargeFeeBy: 'currency_in', isInBps: true, feeReceiver: receiver };
        if (this.kyber.mode === 'wrongFeeReceiver') extraFee.feeReceiver = '0x000000000000000000000000000000000000dEaD';
      }
      const amountOut = this.quoteOut(tokenIn, tokenOut, amountIn - fee);
      if (amountOut === 0n) return failure(4008, 'route not found');
      const summary = {
        tokenIn: tokenIn.address,
        amountIn: (this.kyber.mode === 'wrongAmount' ? amountIn - 1n : amountIn).toString(),
        amountInUsd: String((Number(amountIn) / 10 ** tokenIn.decimals) * (this.prices[tokenIn.symbol]?.usd ?? 0)),
        tokenOut: tokenOut.address,
        amountOut: amountOut.toString(),
        amountOutUsd: String((Number(amountOut) / 10 ** tokenOut.decimals) * (this.prices[tokenOut.symbol]?.usd ?? 0)),
        gas: '180000',
        gasPrice: '1000000000',
        gasUsd: '0.42',
        extraFee: extraFee || { feeAmount: '', chargeFeeBy: '', isInBps: false, feeReceiver: '' },
        route: [[{ pool: '0x' + keccakHex('devnet pool').slice(0, 40), tokenIn: tokenIn.address, tokenOut: tokenOut.address, swapAmount: (amountIn - fee).toString(), amountOut: amountOut.toString(), exchange: 'devnet' }]],
        routeID: requestId,
        timestamp: Math.floor(Date.now() / 1000),
      };
      summary.checksum = this.checksum(summary);
      const routerAddress = this.kyber.mode === 'wrongRouter' ? '0x' + keccakHex('other router').slice(0, 40) : KYBER_ROUTER;
      return { body: { code: 0, message: 'successfully', data: { routeSummary: summary, routerAddress }, requestId } };
    }
    if (ctx.method !== 'POST') return failure(4000, 'method not allowed', 405);
    let body;
    try {
      body = JSON.parse(ctx.body);
    } catch {
      return failure(4000, 'invalid request body');
    }
    const s = body?.routeSummary;
    if (!s || s.checksum !== this.checksum(s)) return failure(4227, 'route summary is modified or invalid');
    if (!isEvmAddress(body.sender || '') || !isEvmAddress(body.recipient || '')) return failure(4000, 'invalid sender or recipient');
    const slippage = Number(body.slippageTolerance ?? 0);
    if (!(slippage >= 0 && slippage <= 2000)) return failure(4000, 'invalid slippageTolerance');
    const amountIn = BigInt(s.amountIn);
    const amountOut = BigInt(s.amountOut);
    const minOut = (amountOut * BigInt(10000 - slippage)) / 10000n;
    const fee = s.extraFee?.feeAmount && s.extraFee.isInBps ? (amountIn * BigInt(s.extraFee.feeAmount)) / 10000n : 0n;
    const mode = this.kyber.mode;
    const desc = {
      srcToken: s.tokenIn,
      dstToken: mode === 'otherTokenOut' ? s.tokenIn : s.tokenOut,
      srcReceivers: [KYBER_ROUTER],
      srcAmounts: [amountIn - fee],
      // the router reads the fee in basis points of the amount, as the flag says
      feeReceivers: fee ? [s.extraFee.feeReceiver] : [],
      feeAmounts: fee ? [BigInt(s.extraFee.feeAmount)] : [],
      dstReceiver: mode === 'otherReceiver' ? OTHER_RECEIVER : body.recipient,
      amount: mode === 'callAmount' ? amountIn - 1n : amountIn,
      minReturnAmount: mode === 'lowMinReturn' ? minOut - 1n : minOut,
      flags: fee ? 0x80n : 0n,
    };
    const data = routerSwapData(desc, amountOut);
    const native = s.tokenIn.toLowerCase() === NATIVE_TOKEN.toLowerCase();
    let transactionValue = native ? amountIn.toString() : '0';
    if (this.kyber.mode === 'wrongValue') transactionValue = native ? (amountIn + 1n).toString() : '1';
    return {
      body: {
        code: 0,
        message: 'successfully',
        data: {
          amountIn: (this.kyber.mode === 'wrongBuildAmount' ? amountIn + 1n : amountIn).toString(),
          amountInUsd: s.amountInUsd,
          amountOut: s.amountOut,
          amountOutUsd: s.amountOutUsd,
          gas: s.gas,
          gasUsd: s.gasUsd,
          data,
          routerAddress: this.kyber.mode === 'wrongBuildRouter' ? checksumAddress('0x' + keccakHex('other router').slice(0, 40)) : KYBER_ROUTER,
          transactionValue,
        },
        requestId,
      },
    };
  }

  explorer(ctx) {
    return {
      body: `<!doctype html><meta charset="utf-8"><title>Explorer (devnet)</title><h1>Block explorer stand-in</h1><p>${escapeHtml(ctx.path)}</p>`,
      contentType: 'text/html; charset=utf-8',
    };
  }

  onramper(ctx) {
    if (ctx.path.startsWith('/wallet/api')) return { status: 404, body: { message: 'the devnet serves on-ramp purchase pages only' } };
    const wallets = [...ctx.query].map(([k, v]) => `<li>${escapeHtml(k)}: ${escapeHtml(v)}</li>`).join('');
    return {
      body: `<!doctype html><meta charset="utf-8"><title>On-ramp (devnet)</title><h1>On-ramp stand-in</h1><ul>${wallets}</ul>`,
      contentType: 'text/html; charset=utf-8',
    };
  }
}

const HUGE_COUNT = 20000;

function isNumeric(v) {
  return typeof v === 'string' && /^-?[0-9]+(\.[0-9]+)?$/.test(v);
}

/** Every number and numeric text of `value` through `fn` (texts stay texts). */
function mapNumbers(value, fn) {
  if (typeof value === 'number') return fn(value);
  if (isNumeric(value)) {
    const out = fn(Number(value));
    return typeof out === 'number' ? String(out) : out;
  }
  if (Array.isArray(value)) return value.map((v) => mapNumbers(v, fn));
  if (value && typeof value === 'object') return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, k === 'symbol' ? v : mapNumbers(v, fn)]));
  return value;
}

/** The answer without its price fields: coins without "usd", tickers without "lastPrice", short candles, a chart without "prices". */
function dropPrices(body, kind) {
  if (kind === 'price') return Object.fromEntries(Object.keys(body).map((id) => [id, {}]));
  if (kind === 'chart') return { market_caps: body.market_caps || [] };
  if (kind === 'klines') return body.map((c) => c.slice(0, 2));
  const list = Array.isArray(body) ? body : [body];
  return list.map(({ symbol }) => ({ symbol }));
}

/** An enormous answer of the right outer shape. */
function hugeAnswer(kind) {
  const now = Date.now();
  if (kind === 'price') return { bitcoin: { usd: Array.from({ length: HUGE_COUNT }, (_, i) => i) } };
  if (kind === 'chart') return { prices: Array.from({ length: HUGE_COUNT }, (_, i) => [now - i * 1000, 1 + i]) };
  if (kind === 'klines') return Array.from({ length: HUGE_COUNT }, (_, i) => [now - i * 60000, '1', '1', '1', String(1 + i), '1']);
  return Array.from({ length: HUGE_COUNT }, (_, i) => ({ symbol: `X${i}USDT`, lastPrice: String(1 + i), priceChangePercent: '0' }));
}

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}
