// The devnet server: one loopback HTTP server with every outside service under its own prefix,
// the control API under /__control/, scripted faults, latency, a request log and counters.
import http from 'node:http';
import { BackendService, DEVNET_PAY_TO } from './backend.mjs';
import { BtcService } from './btc.mjs';
import { EvmService } from './evm.mjs';
import { describeFault, deepBody, faultMatches, makeFault, oversizedBody, toJsonText } from './faults.mjs';
import { MarketsService } from './markets.mjs';
import { ROUTES, matchRoute, serviceBases } from './routes.mjs';
import { TronService } from './tron.mjs';
import { sleep } from './util.mjs';

const MAX_BODY = 32 * 1024 * 1024;
const LOG_LIMIT = 20000;
const LOGGED_HEADERS = ['content-type', 'tron-pro-api-key', 'x-client-id', 'user-agent', 'accept-encoding', 'retry-after'];

export class Devnet {
  constructor({ host = '127.0.0.1', port = 0, evm = true } = {}) {
    this.host = host;
    this.port = port;
    this.withEvm = evm;
    this.evm = new EvmService();
    this.btc = new BtcService();
    this.tron = new TronService();
    this.backend = new BackendService(this.tron, this.evm, () => this.url);
    this.markets = new MarketsService(this.evm);
    this.sockets = new Set();
    this.clearRuntime();
  }

  clearRuntime() {
    this.faults = [];
    this.latencyMs = 0;
    this.settings = { etherscanKey: '', tronApiKey: '', tronMinIntervalMs: 0 };
    this.clearLog();
  }

  clearLog() {
    this.log = [];
    this.seq = 0;
    this.counters = { total: 0, connections: 0, byPath: {}, byService: {}, inFlight: {}, maxInFlight: {} };
    this.lastTronStart = 0;
  }

  async start() {
    const started = Date.now();
    const evmReady = this.withEvm ? this.evm.start() : Promise.resolve();
    this.server = http.createServer((req, res) => this.dispatch(req, res));
    this.server.keepAliveTimeout = 5000;
    this.server.headersTimeout = 60000;
    this.server.requestTimeout = 0;
    this.server.on('connection', (socket) => {
      this.counters.connections += 1;
      socket.devnetId = this.counters.connections;
      this.sockets.add(socket);
      socket.on('close', () => this.sockets.delete(socket));
    });
    await new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(this.port, this.host, resolve);
    });
    const { port } = this.server.address();
    this.url = `http://${this.host}:${port}`;
    try {
      await evmReady;
    } catch (e) {
      await this.stop();
      throw e;
    }
    this.startupMs = Date.now() - started;
    return this.url;
  }

  async stop() {
    const nodesStopped = this.evm.stop();
    if (!this.server) return nodesStopped;
    for (const s of this.sockets) s.destroy();
    await new Promise((resolve) => this.server.close(resolve));
    this.server = null;
    await nodesStopped;
  }

  async reset() {
    this.clearRuntime();
    this.btc.reset();
    this.tron.reset();
    this.backend.reset();
    this.markets.reset();
    if (this.withEvm) await this.evm.reset();
  }

  chainsTable() {
    return {
      base: this.url,
      services: serviceBases(this.url),
      routes: ROUTES,
      evm: this.withEvm ? this.evm.describe() : [],
      tron: this.tron.describe(),
      btc: { networks: Object.keys(this.btc.ledgers) },
      backend: { payTo: DEVNET_PAY_TO },
      startupMs: this.startupMs,
    };
  }

  // ---- request path ---------------------------------------------------------------------------

  async dispatch(req, res) {
    const started = Date.now();
    // The web version calls from the page's own origin: every answer may be read there, and the
    // browser's preflight is answered before the request is logged or counted.
    if (req.headers.origin) {
      res.setHeader('access-control-allow-origin', '*');
      res.setHeader('access-control-expose-headers', '*');
      if (req.method === 'OPTIONS' && req.headers['access-control-request-method']) {
        res.writeHead(204, {
          'access-control-allow-methods': 'GET, POST, PUT, DELETE',
          'access-control-allow-headers': req.headers['access-control-request-headers'] || '',
          'access-control-max-age': '600',
        });
        return res.end();
      }
    }
    let body;
    try {
      body = await readBody(req);
    } catch (e) {
      return send(res, 413, e.message, 'text/plain');
    }
    const url = new URL(req.url, 'http://devnet');
    if (url.pathname.startsWith('/__control/') || url.pathname === '/__control') {
      return this.controlRequest(req, res, url, body);
    }
    const match = matchRoute(url.pathname);
    const rpcMethods = rpcMethodsOf(body);
    const entry = {
      seq: ++this.seq,
      t: started,
      conn: req.socket.devnetId,
      method: req.method,
      path: url.pathname,
      query: url.search,
      service: match?.route.service ?? null,
      rpcMethods: rpcMethods.length ? rpcMethods : undefined,
      headers: Object.fromEntries(LOGGED_HEADERS.filter((h) => req.headers[h] !== undefined).map((h) => [h, req.headers[h]])),
      body: body.length > 4000 ? body.slice(0, 4000) + '…' : body,
    };
    this.count(entry);
    const service = entry.service || 'none';
    this.counters.inFlight[service] = (this.counters.inFlight[service] || 0) + 1;
    this.counters.maxInFlight[service] = Math.max(this.counters.maxInFlight[service] || 0, this.counters.inFlight[service]);
    let closed = false;
    res.on('close', () => {
      closed = true;
    });
    try {
      if (this.latencyMs) await sleep(this.latencyMs);
      const request = { method: req.method, path: url.pathname, query: url.searchParams, rpcMethods };
      const fault = this.faults.find((f) => faultMatches(f, request));
      if (fault) {
        fault.hits += 1;
        entry.fault = fault.id;
        if (fault.delayMs) await sleep(fault.delayMs);
        if (closed) return;
      }
      if (fault?.kind === 'hang') {
        await new Promise((resolve) => res.on('close', resolve));
        return;
      }
      if (fault?.kind === 'drop') {
        req.socket.destroy();
        entry.status = 'dropped';
        return;
      }
      if (fault?.kind === 'status') {
        const status = fault.status ?? 503;
        const text = fault.body === undefined ? JSON.stringify({ error: `devnet fault ${status}` }) : typeof fault.body === 'string' ? fault.body : JSON.stringify(fault.body);
        entry.status = status;
        return send(res, status, text, typeof fault.body === 'string' ? 'text/plain' : 'application/json', fault.headers);
      }
      if (fault?.kind === 'body') {
        const status = fault.status ?? 200;
        entry.status = status;
        const text = typeof fault.body === 'string' ? fault.body : JSON.stringify(fault.body ?? null);
        return send(res, status, text, typeof fault.body === 'string' ? 'text/plain' : 'application/json', fault.headers);
      }
      if (fault?.kind === 'oversized') {
        entry.status = 200;
        return send(res, 200, oversizedBody(fault.bytes), 'application/json');
      }
      if (fault?.kind === 'deep') {
        entry.status = 200;
        return send(res, 200, deepBody(fault.depth), 'application/json');
      }
      let answer;
      if (!match) answer = { status: 404, body: { error: `no devnet service at ${url.pathname}` } };
      else answer = await this.route(match, req, url, body);
      const status = answer.status ?? 200;
      let text;
      let contentType = answer.contentType;
      if (typeof answer.body === 'string') {
        text = answer.body;
        if (fault && (fault.kind === 'bignum' || fault.kind === 'wrongtypes')) {
          try {
            text = toJsonText(JSON.parse(text), fault.kind);
            contentType = 'application/json';
          } catch {
            // plain text answers have no JSON values to change
          }
        }
      } else {
        text = toJsonText(answer.body, fault?.kind === 'bignum' || fault?.kind === 'wrongtypes' ? fault.kind : undefined);
        contentType = contentType || 'application/json; charset=utf-8';
      }
      if (fault?.kind === 'malformed') text = text.slice(0, Math.max(1, Math.floor(text.length / 2))) + (text.length < 4 ? '{"' : '');
      entry.status = status;
      if (closed) return;
      send(res, status, text, contentType || 'text/plain; charset=utf-8', answer.headers);
    } catch (e) {
      entry.status = e.status || 500;
      entry.error = e.message;
      if (!closed) send(res, e.status || 500, JSON.stringify({ error: e.message }), 'application/json');
    } finally {
      this.counters.inFlight[service] -= 1;
      entry.ms = Date.now() - started;
    }
  }

  count(entry) {
    this.log.push(entry);
    if (this.log.length > LOG_LIMIT) this.log.splice(0, this.log.length - LOG_LIMIT);
    this.counters.total += 1;
    this.counters.byPath[entry.path] = (this.counters.byPath[entry.path] || 0) + 1;
    const s = entry.service || 'none';
    this.counters.byService[s] = (this.counters.byService[s] || 0) + 1;
  }

  async route({ route, rest }, req, url, body) {
    const ctx = { method: req.method, path: rest, query: url.searchParams, headers: req.headers, body, route };
    switch (route.service) {
      case 'esplora':
        return this.btc.handle(ctx);
      case 'rpc':
        return this.needEvm() || this.evm.handleRpc(ctx);
      case 'megafuel':
        return this.needEvm() || this.evm.handleMegafuel(ctx);
      case 'blockscout':
        return this.needEvm() || this.evm.handleBlockscout(ctx);
      case 'etherscan':
        return this.needEvm() || this.evm.handleEtherscan(ctx, this.settings);
      case 'trongrid': {
        const refusal = this.tronGate(req);
        if (refusal) return refusal;
        return this.tron.handleTronGrid(ctx, route.network);
      }
      case 'tronscan':
        return this.tron.handleTronScan(ctx, route.network);
      case 'backend':
        if (rest.startsWith('/evm/')) return this.needEvm() || this.backend.handle(ctx);
        return this.backend.handle(ctx);
      case 'coingecko':
        return this.markets.coingecko(ctx);
      case 'binance':
        return this.markets.binance(ctx);
      case 'kyberswap':
        return this.needEvm() || this.markets.kyberswap(ctx);
      case 'onramper':
        return this.markets.onramper(ctx);
      case 'explorer':
        return this.markets.explorer(ctx);
      default:
        return { status: 404, body: { error: 'unknown service' } };
    }
  }

  needEvm() {
    return this.withEvm ? null : { status: 503, body: { error: 'devnet started without EVM chains' } };
  }

  /** TronGrid's key check and its rate limit, when a test asks for them. */
  tronGate(req) {
    const key = this.settings.tronApiKey;
    if (key && req.headers['tron-pro-api-key'] !== key) {
      return { status: 401, body: { Success: false, Error: 'ApiKey not exists' } };
    }
    const now = Date.now();
    const since = now - this.lastTronStart;
    this.lastTronStart = now;
    if (this.settings.tronMinIntervalMs && since < this.settings.tronMinIntervalMs) {
      return { status: 429, body: { Success: false, Error: 'request rate exceeded the allowed_rps(1), and the query server is suspended for 1s' } };
    }
    return null;
  }

  // ---- control API ------------------------------------------------------------------------------

  async controlRequest(req, res, url, body) {
    let input = {};
    if (body) {
      try {
        input = JSON.parse(body);
      } catch {
        return send(res, 400, JSON.stringify({ error: 'control requests take a JSON body' }), 'application/json');
      }
    }
    try {
      const result = await this.control(req.method, url.pathname.slice('/__control'.length), input, url.searchParams);
      send(res, 200, toJsonText(result), 'application/json');
    } catch (e) {
      send(res, e.status || 400, JSON.stringify({ error: e.message }), 'application/json');
    }
  }

  async control(method, path, input, query) {
    const parts = path.split('/').filter(Boolean);
    const [area, op] = parts;
    if (method === 'GET') {
      switch (area) {
        case 'health':
          return { ok: true, url: this.url };
        case 'chains':
          return this.chainsTable();
        case 'faults':
          return { faults: this.faults.map(describeFault) };
        case 'log': {
          const since = Number(query.get('since')) || 0;
          let entries = this.log.filter((e) => e.seq > since);
          if (query.get('service')) entries = entries.filter((e) => e.service === query.get('service'));
          if (query.get('path')) entries = entries.filter((e) => e.path.includes(query.get('path')));
          return { entries, next: this.seq };
        }
        case 'counters':
          return this.counters;
        case 'settings':
          return this.settings;
        default:
          throw Object.assign(new Error(`unknown control GET ${path}`), { status: 404 });
      }
    }
    if (method === 'DELETE' && area === 'faults') {
      if (op) this.faults = this.faults.filter((f) => f.id !== Number(op));
      else this.faults = [];
      return { faults: this.faults.map(describeFault) };
    }
    if (method !== 'POST') throw Object.assign(new Error('control API: GET, POST or DELETE'), { status: 405 });
    switch (area) {
      case 'reset':
        await this.reset();
        return { ok: true };
      case 'faults': {
        if (op === 'clear') {
          this.faults = [];
          return { faults: [] };
        }
        const list = Array.isArray(input.faults) ? input.faults : [input];
        const made = list.map(makeFault);
        // "replace" swaps the whole list in one step: no request meets the services unfaulted
        // between taking the old faults away and setting the new ones.
        if (input.replace === true) this.faults = made;
        else this.faults.push(...made);
        return { ids: made.map((f) => f.id) };
      }
      case 'latency':
        this.latencyMs = Math.max(0, Number(input.ms) || 0);
        return { ms: this.latencyMs };
      case 'log':
        if (op === 'clear') {
          this.clearLog();
          return { ok: true };
        }
        break;
      case 'settings':
        for (const [k, v] of Object.entries(input)) {
          if (!(k in this.settings)) throw new Error(`unknown setting ${k}`);
          this.settings[k] = v;
        }
        return this.settings;
      case 'btc':
        return this.btc.control(op, input);
      case 'evm':
        if (!this.withEvm) throw new Error('devnet started without EVM chains');
        return this.evm.control(op, input);
      case 'tron':
        return this.tron.control(op, input);
      case 'backend':
        return this.backend.control(op, input);
      case 'markets':
        return this.markets.control(op, input);
      case 'batch': {
        const results = [];
        for (const step of input.steps || []) {
          results.push(await this.control(step.method || 'POST', step.path.replace(/^\/__control/, ''), step.body || {}, new URLSearchParams()));
        }
        return { results };
      }
      default:
        break;
    }
    throw Object.assign(new Error(`unknown control POST ${path}`), { status: 404 });
  }
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY) {
        reject(new Error('request body too large'));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

function rpcMethodsOf(body) {
  if (!body || (body[0] !== '{' && body[0] !== '[')) return [];
  try {
    const parsed = JSON.parse(body);
    return (Array.isArray(parsed) ? parsed : [parsed]).map((r) => r?.method).filter((m) => typeof m === 'string');
  } catch {
    return [];
  }
}

function send(res, status, text, contentType, headers = {}) {
  if (res.headersSent) return;
  res.writeHead(status, { 'content-type': contentType, 'content-length': Buffer.byteLength(text), ...headers });
  res.end(text);
}
