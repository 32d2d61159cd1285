// The EVM chains: one anvil node per chain id, tokens at the addresses the wallet expects,
// a small indexer over the node for the Blockscout and Etherscan stand-ins, and the sponsor.
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { EVM_CHAINS } from './routes.mjs';
import {
  checksumAddress,
  decodeAbiString,
  decodeEvmTx,
  encodeTokenArgs,
  isEvmAddress,
  keccakHex,
  sleep,
  word,
} from './util.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const artifacts = JSON.parse(readFileSync(join(here, '..', 'contracts', 'artifacts.json'), 'utf8'));

export const TRANSFER_TOPIC = '0x' + keccakHex('Transfer(address,address,uint256)');
export const APPROVAL_TOPIC = '0x' + keccakHex('Approval(address,address,uint256)');
export const NATIVE_TOKEN = '0xEeeeeEeeeEeEeeEeEeEeeEEEeeeeEeeeeeeeEEeE';
export const KYBER_ROUTER = '0x6131B5fae19EA4f9D964eAc0408E4408b66337b5';

/**
 * Tokens per chain. `address` set: the wallet's configured contract, placed there with
 * anvil_setCode. `address` absent: deployed normally, so the wallet does not know it (the fake
 * "USDT" is the planted lookalike token).
 */
const TOKENS = {
  1: [
    { symbol: 'USDT', name: 'Tether USD', decimals: 6, strict: true, address: '0xdAC17F958D2ee523a2206206994597C13D831ec7' },
    { symbol: 'USDC', name: 'USD Coin', decimals: 6, address: '0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48' },
    { symbol: 'USDT', name: 'Tether USD', decimals: 6, role: 'fake' },
  ],
  56: [
    { symbol: 'USDT', name: 'Tether USD', decimals: 18, address: '0x55d398326f99059fF775485246999027B3197955' },
    { symbol: 'USDC', name: 'USD Coin', decimals: 18, address: '0x8AC76a51cc950d9822D68b83fE1Ad97B32Cd580d' },
    { symbol: 'USDT', name: 'Tether USD', decimals: 18, role: 'fake' },
  ],
  11155111: [
    { symbol: 'USDC', name: 'USDC', decimals: 6, address: '0x1c7D4B196Cb0C7B01d743Fbc6116a902379C7238' },
    { symbol: 'USDT', name: 'Tether USD', decimals: 6, role: 'unlisted' },
    { symbol: 'USDC', name: 'USDC', decimals: 6, role: 'fake' },
  ],
  97: [
    { symbol: 'USDT', name: 'Tether USD', decimals: 18, role: 'unlisted' },
    { symbol: 'USDC', name: 'USD Coin', decimals: 18, role: 'unlisted' },
  ],
};

/** Lowest gas price the BNB Smart Chain nodes accept from senders (the sponsor is exempt). */
const BSC_MIN_GAS_PRICE = 1_000_000_000n;

export function anvilBinary() {
  if (process.env.ANVIL_BIN) return process.env.ANVIL_BIN;
  const require = createRequire(import.meta.url);
  try {
    const pkg = require.resolve('@foundry-rs/anvil-linux-amd64/package.json');
    const bin = join(dirname(pkg), 'bin', 'anvil');
    if (existsSync(bin)) return bin;
  } catch {
    // fall through to the error below
  }
  throw new Error('anvil not found: run `npm ci` in tests/ (package @foundry-rs/anvil-linux-amd64) or set ANVIL_BIN');
}

// Bounds that only a hung node reaches: on a loaded machine anvil can be very slow to start or
// to hand out a receipt.
const ANVIL_START_MS = 120000;
const RECEIPT_WAIT_MS = 120000;

function startAnvil(chain) {
  const args = ['--host', '127.0.0.1', '--port', '0', '--chain-id', String(chain.chainId), '--accounts', '10', '--balance', '1000000'];
  if (!chain.eip1559) args.push('--block-base-fee-per-gas', '0', '--gas-price', String(3n * BSC_MIN_GAS_PRICE));
  // A shell keeps anvil on a leash: when this process goes away, however it ends, the pipe
  // on the shell's input closes and the shell stops anvil.
  const leash = '"$0" "$@" & node=$!; read _ignored; kill $node 2>/dev/null; wait $node';
  const child = spawn('sh', ['-c', leash, anvilBinary(), ...args], { stdio: ['pipe', 'pipe', 'pipe'] });
  let tail = '';
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.stdin.end();
      reject(new Error(`anvil for chain ${chain.chainId} did not start: ${tail}`));
    }, ANVIL_START_MS);
    const onData = (data) => {
      tail = (tail + data.toString()).slice(-4000);
      const m = tail.match(/Listening on ([\d.]+):(\d+)/);
      if (m && timer) {
        clearTimeout(timer);
        resolve({ child, url: `http://${m[1]}:${m[2]}` });
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`anvil for chain ${chain.chainId} exited (${code}): ${tail}`));
    });
  });
}

class RpcError extends Error {
  constructor(error) {
    super(error.message);
    this.rpc = error;
  }
}

export class EvmChain {
  constructor(def) {
    Object.assign(this, def);
    this.tokens = [];
    this.history = []; // planted entries
    this.sponsor = { enabled: true, name: 'DevnetSponsor' };
    this.index = { last: -1, txs: [], transfers: [] };
    this.indexing = Promise.resolve();
    this.tokenInfo = new Map();
  }

  async start() {
    const { child, url } = await startAnvil(this);
    this.child = child;
    this.url = url;
    child.removeAllListeners('exit');
    child.on('exit', () => {
      this.child = null;
    });
    const accounts = await this.rpc('eth_accounts', []);
    this.deployer = accounts[0];
    this.accounts = accounts;
    await this.placeContracts();
    this.snapshot = await this.rpc('evm_snapshot', []);
  }

  /** Stops the node; resolves once it is gone (at most 3 s). */
  stop() {
    const child = this.child;
    if (!child) return Promise.resolve();
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        child.kill('SIGKILL');
        resolve();
      }, 3000);
      child.once('exit', () => {
        clearTimeout(timer);
        resolve();
      });
      child.stdin.end();
    });
  }

  async rpc(method, params) {
    const res = await fetch(this.url, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ jsonrpc: '2.0', id: 1, method, params }),
    });
    const answer = await res.json();
    if (answer.error) throw new RpcError(answer.error);
    return answer.result;
  }

  async forward(bodyText) {
    const res = await fetch(this.url, { method: 'POST', headers: { 'content-type': 'application/json' }, body: bodyText });
    return { status: res.status, text: await res.text() };
  }

  /** Anvil mines right after accepting a transaction, but the receipt can lag the hash. */
  async receipt(hash) {
    for (const end = Date.now() + RECEIPT_WAIT_MS; Date.now() < end;) {
      const receipt = await this.rpc('eth_getTransactionReceipt', [hash]);
      if (receipt) return receipt;
      await sleep(10);
    }
    throw new Error(`chain ${this.chainId}: no receipt for ${hash}`);
  }

  async deploy(name, argsHex = '') {
    const hash = await this.rpc('eth_sendTransaction', [
      { from: this.deployer, data: artifacts.contracts[name].bytecode + argsHex, gas: '0x4c4b40' },
    ]);
    const receipt = await this.receipt(hash);
    if (!receipt || receipt.status !== '0x1') throw new Error(`deploying ${name} failed`);
    return checksumAddress(receipt.contractAddress);
  }

  async placeContracts() {
    for (const def of TOKENS[this.chainId] || []) {
      const deployed = await this.deploy('DevnetToken', encodeTokenArgs(def.name, def.symbol, def.decimals, !!def.strict));
      let address = deployed;
      if (def.address) {
        const code = await this.rpc('eth_getCode', [deployed, 'latest']);
        await this.rpc('anvil_setCode', [def.address, code]);
        await this.rpc('anvil_setCode', [deployed, '0x']);
        address = def.address;
      }
      const token = {
        symbol: def.symbol,
        name: def.name,
        decimals: def.decimals,
        address,
        configured: !!def.address,
        role: def.role || 'configured',
      };
      this.tokens.push(token);
      this.tokenInfo.set(address.toLowerCase(), { symbol: def.symbol, name: def.name, decimals: def.decimals });
    }
    if (this.mode === 'mainnet') {
      const deployed = await this.deploy('DevnetRouter');
      const code = await this.rpc('eth_getCode', [deployed, 'latest']);
      await this.rpc('anvil_setCode', [KYBER_ROUTER, code]);
      await this.rpc('anvil_setCode', [deployed, '0x']);
      this.router = KYBER_ROUTER;
      await this.rpc('anvil_setBalance', [KYBER_ROUTER, '0x' + (10n ** 27n).toString(16)]);
      for (const t of this.tokens.filter((t) => t.configured)) {
        await this.setTokenBalance(t.address, KYBER_ROUTER, 10n ** BigInt(t.decimals + 12));
      }
    }
  }

  /** Back to the state right after start-up. */
  async reset() {
    const ok = await this.rpc('evm_revert', [this.snapshot]);
    if (!ok) throw new Error(`chain ${this.chainId}: snapshot revert failed`);
    this.snapshot = await this.rpc('evm_snapshot', []);
    this.history = [];
    this.sponsor = { enabled: true, name: 'DevnetSponsor' };
    this.index = { last: -1, txs: [], transfers: [] };
    // contracts deployed by a test are gone with the revert; forget what was read from them
    this.tokenInfo = new Map(this.tokens.map((t) => [t.address.toLowerCase(), { symbol: t.symbol, name: t.name, decimals: t.decimals }]));
  }

  findToken(ref) {
    if (!ref) return null;
    const lower = String(ref).toLowerCase();
    return (
      this.tokens.find((t) => t.address.toLowerCase() === lower) ||
      this.tokens.find((t) => t.configured && t.symbol.toLowerCase() === lower) ||
      this.tokens.find((t) => t.role === lower)
    );
  }

  balanceSlot(holder) {
    return '0x' + keccakHex(Buffer.from(word.address(holder) + word.uint(0), 'hex'));
  }

  async setTokenBalance(tokenAddress, holder, amount) {
    const slot = this.balanceSlot(holder);
    const old = BigInt(await this.rpc('eth_getStorageAt', [tokenAddress, slot, 'latest']));
    const supply = BigInt(await this.rpc('eth_getStorageAt', [tokenAddress, '0x2', 'latest']));
    await this.rpc('anvil_setStorageAt', [tokenAddress, slot, '0x' + word.uint(amount)]);
    await this.rpc('anvil_setStorageAt', [tokenAddress, '0x2', '0x' + word.uint(supply - old + amount)]);
  }

  /** Sends a transaction as any address (impersonated); its coin balance ends as before minus `value`. */
  async sendAs(from, tx) {
    const balance = BigInt(await this.rpc('eth_getBalance', [from, 'latest']));
    const value = BigInt(tx.value || 0);
    await this.rpc('anvil_setBalance', [from, '0x' + (balance + 10n ** 20n).toString(16)]);
    await this.rpc('anvil_impersonateAccount', [from]);
    try {
      const hash = await this.rpc('eth_sendTransaction', [{ from, gas: '0x2dc6c0', ...tx, value: '0x' + value.toString(16) }]);
      const receipt = await this.receipt(hash);
      return { hash, status: receipt.status === '0x1' ? 'success' : 'failed' };
    } finally {
      await this.rpc('anvil_stopImpersonatingAccount', [from]);
      const after = balance >= value ? balance - value : 0n;
      await this.rpc('anvil_setBalance', [from, '0x' + after.toString(16)]);
    }
  }

  async call(to, data) {
    return this.rpc('eth_call', [{ to, data }, 'latest']);
  }

  async tokenMeta(address) {
    const key = address.toLowerCase();
    if (this.tokenInfo.has(key)) return this.tokenInfo.get(key);
    let meta = { symbol: null, name: null, decimals: null };
    try {
      meta.symbol = decodeAbiString(await this.call(address, '0x95d89b41'));
      meta.name = decodeAbiString(await this.call(address, '0x06fdde03'));
      meta.decimals = Number(BigInt(await this.call(address, '0x313ce567')));
    } catch {
      // not a token that answers these; Blockscout shows nulls then
    }
    this.tokenInfo.set(key, meta);
    return meta;
  }

  /** Reads new blocks into the index; one sync at a time. */
  sync() {
    this.indexing = this.indexing.then(() => this.syncNow()).catch(() => {});
    return this.indexing;
  }

  async syncNow() {
    const latest = Number(BigInt(await this.rpc('eth_blockNumber', [])));
    if (latest < this.index.last) this.index = { last: -1, txs: [], transfers: [] };
    for (let n = this.index.last + 1; n <= latest; n++) {
      const block = await this.rpc('eth_getBlockByNumber', ['0x' + n.toString(16), true]);
      if (!block) break;
      const receipts = block.transactions.length ? await this.rpc('eth_getBlockReceipts', ['0x' + n.toString(16)]) : [];
      const time = Number(BigInt(block.timestamp));
      block.transactions.forEach((tx, i) => {
        const receipt = receipts[i] || {};
        this.index.txs.push({
          hash: tx.hash,
          blockNumber: n,
          blockHash: block.hash,
          timeStamp: time,
          nonce: Number(BigInt(tx.nonce)),
          transactionIndex: i,
          from: tx.from,
          to: tx.to,
          value: BigInt(tx.value).toString(),
          gas: BigInt(tx.gas).toString(),
          gasPrice: BigInt(tx.gasPrice ?? receipt.effectiveGasPrice ?? 0).toString(),
          gasUsed: BigInt(receipt.gasUsed ?? 0).toString(),
          cumulativeGasUsed: BigInt(receipt.cumulativeGasUsed ?? 0).toString(),
          input: tx.input,
          type: Number(BigInt(tx.type ?? 0)),
          status: receipt.status === '0x1' ? 'ok' : 'error',
          contractAddress: receipt.contractAddress || '',
        });
        for (const log of receipt.logs || []) {
          if (log.topics[0] !== TRANSFER_TOPIC || log.topics.length !== 3) continue;
          this.index.transfers.push({
            hash: tx.hash,
            blockNumber: n,
            blockHash: block.hash,
            timeStamp: time,
            logIndex: Number(BigInt(log.logIndex)),
            transactionIndex: i,
            nonce: Number(BigInt(tx.nonce)),
            token: checksumAddress(log.address),
            from: '0x' + log.topics[1].slice(26),
            to: '0x' + log.topics[2].slice(26),
            value: BigInt(log.data === '0x' ? 0 : log.data).toString(),
            gas: BigInt(tx.gas).toString(),
            gasPrice: BigInt(tx.gasPrice ?? 0).toString(),
            gasUsed: BigInt(receipt.gasUsed ?? 0).toString(),
            input: tx.input,
          });
        }
      });
      this.index.last = n;
    }
    this.latest = latest;
  }

  /** Native entries touching `address`, newest first: indexed then planted. */
  async txsOf(address) {
    await this.sync();
    const a = address.toLowerCase();
    const indexed = this.index.txs.filter((t) => t.from.toLowerCase() === a || (t.to || t.contractAddress || '').toLowerCase() === a);
    const planted = this.history.filter((h) => h.kind === 'native' && (h.from.toLowerCase() === a || (h.to || '').toLowerCase() === a));
    return [...indexed, ...planted].sort(newestFirst);
  }

  async transfersOf(address) {
    await this.sync();
    const a = address.toLowerCase();
    const indexed = [];
    for (const t of this.index.transfers) {
      if (t.from.toLowerCase() !== a && t.to.toLowerCase() !== a) continue;
      indexed.push({ ...t, tokenMeta: await this.tokenMeta(t.token) });
    }
    const planted = this.history
      .filter((h) => h.kind === 'token' && (h.from.toLowerCase() === a || h.to.toLowerCase() === a))
      .map((h) => ({ ...h, tokenMeta: h.tokenMeta }));
    return [...indexed, ...planted].sort(newestFirst);
  }

  /** ERC-20 Approval logs of an owner, as eth_getLogs gives them, with block times. */
  async approvalLogs(topics) {
    const logs = await this.rpc('eth_getLogs', [{ fromBlock: '0x0', toBlock: 'latest', topics }]);
    const times = new Map();
    for (const log of logs) {
      if (!times.has(log.blockNumber)) {
        const block = await this.rpc('eth_getBlockByNumber', [log.blockNumber, false]);
        times.set(log.blockNumber, block.timestamp);
      }
      log.timeStamp = times.get(log.blockNumber);
    }
    return logs;
  }

  /** A planted history entry in the indexer's shape. */
  plant(entry) {
    const kind = entry.kind === 'token' ? 'token' : 'native';
    if (!isEvmAddress(entry.from) || !isEvmAddress(entry.to)) throw new Error('entry needs `from` and `to` EVM addresses');
    const time = entry.timeStamp ?? Math.floor(Date.now() / 1000);
    const base = {
      kind,
      planted: true,
      hash: entry.hash || '0x' + keccakHex(JSON.stringify(entry) + Math.random()),
      blockNumber: entry.pending ? null : (entry.blockNumber ?? 1),
      blockHash: entry.pending ? null : '0x' + keccakHex('planted block'),
      timeStamp: time,
      nonce: entry.nonce ?? 0,
      transactionIndex: 0,
      logIndex: 0,
      from: entry.from,
      to: entry.to,
      value: String(entry.value ?? 0),
      gas: '21000',
      gasPrice: '1000000000',
      gasUsed: '21000',
      cumulativeGasUsed: '21000',
      input: entry.input || '0x',
      type: 2,
      status: entry.isError ? 'error' : 'ok',
      contractAddress: '',
      pending: !!entry.pending,
    };
    if (kind === 'token') {
      const known = entry.token?.address ? this.findToken(entry.token.address) : null;
      const t = entry.token || {};
      base.token = t.address || known?.address || '0x' + keccakHex('planted token').slice(0, 40);
      base.tokenMeta = {
        symbol: t.symbol ?? known?.symbol ?? null,
        name: t.name ?? known?.name ?? null,
        decimals: t.decimals ?? known?.decimals ?? null,
      };
    }
    this.history.push(base);
    return base;
  }
}

function newestFirst(a, b) {
  return b.timeStamp - a.timeStamp || (b.blockNumber ?? Infinity) - (a.blockNumber ?? Infinity) || (b.logIndex ?? 0) - (a.logIndex ?? 0);
}

export class EvmService {
  constructor() {
    this.chains = new Map(EVM_CHAINS.map((c) => [c.chainId, new EvmChain(c)]));
  }

  async start() {
    await Promise.all([...this.chains.values()].map((c) => c.start()));
  }

  stop() {
    return Promise.all([...this.chains.values()].map((c) => c.stop()));
  }

  async reset() {
    await Promise.all([...this.chains.values()].map((c) => c.reset()));
  }

  chain(id) {
    const chain = this.chains.get(Number(id));
    if (!chain) throw Object.assign(new Error(`no EVM chain ${id}`), { status: 400 });
    return chain;
  }

  describe() {
    return [...this.chains.values()].map((c) => ({
      chainId: c.chainId,
      key: c.key,
      mode: c.mode,
      name: c.name,
      eip1559: c.eip1559,
      node: c.url,
      router: c.router,
      tokens: c.tokens,
      accounts: c.accounts,
    }));
  }

  // ---- JSON-RPC node proxy -------------------------------------------------------------

  async handleRpc(ctx) {
    const chain = this.chain(ctx.route.chainId);
    if (ctx.method !== 'POST') return { status: 405, body: { error: 'POST JSON-RPC requests only' } };
    let request;
    try {
      request = JSON.parse(ctx.body);
    } catch {
      return { status: 200, body: { jsonrpc: '2.0', id: null, error: { code: -32700, message: 'Parse error' } } };
    }
    if (!chain.eip1559) {
      for (const r of Array.isArray(request) ? request : [request]) {
        const refusal = refuseUnderpriced(r);
        if (refusal) return { status: 200, body: refusal };
      }
    }
    const { status, text } = await chain.forward(ctx.body);
    return { status, body: text, contentType: 'application/json' };
  }

  // ---- MegaFuel sponsor ------------------------------------------------------------------

  async handleMegafuel(ctx) {
    const chain = this.chain(ctx.route.chainId);
    let request;
    try {
      request = JSON.parse(ctx.body);
    } catch {
      return { body: { jsonrpc: '2.0', id: null, error: { code: -32700, message: 'Parse error' } } };
    }
    const reply = (result) => ({ body: { jsonrpc: '2.0', id: request.id ?? null, result } });
    const fail = (code, message) => ({ body: { jsonrpc: '2.0', id: request.id ?? null, error: { code, message } } });
    const params = Array.isArray(request.params) ? request.params : [];
    switch (request.method) {
      case 'eth_chainId':
        return reply('0x' + chain.chainId.toString(16));
      case 'pm_isSponsorable': {
        const tx = params[0] || {};
        if (!chain.sponsor.enabled || !sponsorableCall(chain, tx.to, tx.data)) return reply({ sponsorable: false });
        return reply({ sponsorable: true, sponsorName: chain.sponsor.name, sponsorIcon: '', sponsorWebsite: '' });
      }
      case 'eth_sendRawTransaction': {
        let tx;
        try {
          tx = decodeEvmTx(params[0]);
        } catch (e) {
          return fail(-32602, `invalid transaction: ${e.message}`);
        }
        if (!chain.sponsor.enabled) return fail(-32000, 'sponsor policy is not active');
        if (tx.type !== 'legacy' || tx.gasPrice !== 0n) return fail(-32000, 'only zero gas price transactions are sponsored');
        if (!sponsorableCall(chain, tx.to, tx.data)) return fail(-32000, 'transaction is not sponsorable');
        const { text } = await chain.forward(JSON.stringify({ jsonrpc: '2.0', id: request.id ?? 1, method: 'eth_sendRawTransaction', params }));
        return { body: text, contentType: 'application/json' };
      }
      default:
        return fail(-32601, `the method ${request.method} does not exist/is not available`);
    }
  }

  // ---- Blockscout ------------------------------------------------------------------------

  async handleBlockscout(ctx) {
    const chain = this.chain(ctx.route.chainId);
    if (ctx.path === '/api' || ctx.path === '/api/') return this.logsApi(chain, ctx.query, 'blockscout');
    const m = ctx.path.match(/^\/api\/v2\/addresses\/([^/]+)\/(transactions|token-transfers)$/);
    if (!m) return { status: 404, body: { message: 'Not found' } };
    const address = m[1];
    if (!isEvmAddress(address)) return { status: 422, body: { message: 'Invalid parameter(s)', errors: { address_hash_param: ['Invalid hash'] } } };
    const pageSize = 50;
    if (m[2] === 'transactions') {
      const txs = await chain.txsOf(address);
      return { body: { items: txs.slice(0, pageSize).map((t) => blockscoutTx(chain, t)), next_page_params: nextPage(txs, pageSize) } };
    }
    const type = ctx.query.get('type');
    const transfers = type && type !== 'ERC-20' ? [] : await chain.transfersOf(address);
    return { body: { items: transfers.slice(0, pageSize).map((t) => blockscoutTransfer(t)), next_page_params: nextPage(transfers, pageSize) } };
  }

  /** The Etherscan-compatible logs API (Blockscout's /api and Etherscan's module=logs). */
  async logsApi(chain, query) {
    if (query.get('module') !== 'logs' || query.get('action') !== 'getLogs') {
      return { body: { message: 'Unknown action', result: null, status: '0' } };
    }
    const topics = [];
    for (let i = 0; i < 4; i++) topics.push(query.get(`topic${i}`) || null);
    while (topics.length && topics[topics.length - 1] === null) topics.pop();
    const opr = query.get('topic0_1_opr');
    if (opr && opr !== 'and') return { body: { message: 'OK', result: [], status: '1' } };
    let logs;
    try {
      logs = await chain.approvalLogs(topics);
    } catch (e) {
      return { body: { message: 'Error', result: e.message, status: '0' } };
    }
    if (!logs.length) return { body: { message: 'No records found', result: [], status: '0' } };
    return { body: { message: 'OK', status: '1', result: logs.map(etherscanLog) } };
  }

  // ---- Etherscan API v2 ------------------------------------------------------------------

  async handleEtherscan(ctx, settings) {
    if (ctx.path !== '/v2/api') return { status: 404, body: { status: '0', message: 'NOTOK', result: 'Not found' } };
    const q = ctx.query;
    const key = q.get('apikey');
    if (!key || (settings.etherscanKey && key !== settings.etherscanKey)) {
      return { body: { status: '0', message: 'NOTOK', result: 'Invalid API Key (#err2)|' + (key ? 'x' : 'missing') } };
    }
    const chain = this.chains.get(Number(q.get('chainid')));
    if (!chain) {
      return { body: { status: '0', message: 'NOTOK', result: 'Missing or unsupported chainid parameter (required for v2 api)' } };
    }
    if (q.get('module') === 'logs') return this.logsApi(chain, q);
    if (q.get('module') !== 'account') return { body: { status: '0', message: 'NOTOK', result: 'Error! Missing Or invalid Module name' } };
    const address = q.get('address');
    if (!isEvmAddress(address || '')) return { body: { status: '0', message: 'NOTOK', result: 'Error! Invalid address format' } };
    const offset = Math.min(Number(q.get('offset')) || 10000, 10000);
    const ascending = q.get('sort') === 'asc';
    let rows;
    if (q.get('action') === 'txlist') rows = (await chain.txsOf(address)).map((t) => etherscanTx(chain, t));
    else if (q.get('action') === 'tokentx') rows = (await chain.transfersOf(address)).map((t) => etherscanTokenTx(chain, t));
    else if (q.get('action') === 'balance') {
      return { body: { status: '1', message: 'OK', result: BigInt(await chain.rpc('eth_getBalance', [address, 'latest'])).toString() } };
    } else return { body: { status: '0', message: 'NOTOK', result: 'Error! Missing Or invalid Action name' } };
    if (ascending) rows.reverse();
    rows = rows.slice(0, offset);
    if (!rows.length) return { body: { status: '0', message: 'No transactions found', result: [] } };
    return { body: { status: '1', message: 'OK', result: rows } };
  }

  /** The service backend's EVM indexer: the Etherscan shapes without the envelope. */
  async backendIndexer(kind, query) {
    const chain = this.chains.get(Number(query.get('chain')));
    const address = query.get('address') || '';
    if (!chain || !isEvmAddress(address)) return { status: 400, body: { error: 'bad chain or address' } };
    if (kind === 'history') {
      const txs = (await chain.txsOf(address)).slice(0, 50).map((t) => etherscanTx(chain, t));
      const tokens = (await chain.transfersOf(address)).slice(0, 50).map((t) => etherscanTokenTx(chain, t));
      return { body: { txs, tokens } };
    }
    const topics = [APPROVAL_TOPIC, '0x' + word.address(address)];
    return { body: { logs: (await chain.approvalLogs(topics)).map(etherscanLog) } };
  }

  // ---- control ----------------------------------------------------------------------------

  async control(op, body) {
    const chain = this.chain(body.chainId);
    switch (op) {
      case 'fund': {
        const address = needAddress(body.address);
        if (body.native !== undefined) await chain.rpc('anvil_setBalance', [address, '0x' + BigInt(body.native).toString(16)]);
        for (const [ref, amount] of Object.entries(body.tokens || {})) {
          const token = chain.findToken(ref);
          if (!token) throw new Error(`no token ${ref} on chain ${chain.chainId}`);
          await chain.setTokenBalance(token.address, address, BigInt(amount));
        }
        return { ok: true };
      }
      case 'transfer': {
        const from = needAddress(body.from);
        const to = needAddress(body.to);
        if (!body.token) return chain.sendAs(from, { to, value: BigInt(body.amount ?? 0) });
        const token = chain.findToken(body.token);
        if (!token) throw new Error(`no token ${body.token}`);
        if (body.fund !== false) {
          const slot = chain.balanceSlot(from);
          const have = BigInt(await chain.rpc('eth_getStorageAt', [token.address, slot, 'latest']));
          if (have < BigInt(body.amount ?? 0)) await chain.setTokenBalance(token.address, from, BigInt(body.amount));
        }
        return chain.sendAs(from, { to: token.address, data: '0xa9059cbb' + word.address(to) + word.uint(body.amount ?? 0) });
      }
      case 'poison': {
        // An attacker's zero-value transferFrom: the victim appears to have sent to the lookalike.
        const victim = needAddress(body.victim);
        const lookalike = needAddress(body.lookalike);
        const token = chain.findToken(body.token || 'USDT') || chain.tokens[0];
        const attacker = body.attacker ? needAddress(body.attacker) : chain.accounts[9];
        const data = '0x23b872dd' + word.address(victim) + word.address(lookalike) + word.uint(body.amount ?? 0);
        return { ...(await chain.sendAs(attacker, { to: token.address, data })), token: token.address };
      }
      case 'approve': {
        const owner = needAddress(body.owner);
        const spender = needAddress(body.spender);
        const token = chain.findToken(body.token);
        if (!token) throw new Error(`no token ${body.token}`);
        return chain.sendAs(owner, { to: token.address, data: '0x095ea7b3' + word.address(spender) + word.uint(body.amount ?? 0) });
      }
      case 'call':
        return chain.sendAs(needAddress(body.from), { to: needAddress(body.to), data: body.data || '0x', value: BigInt(body.value ?? 0) });
      case 'history': {
        const planted = (body.entries || []).map((e) => chain.plant(e));
        return { planted: planted.map((p) => p.hash) };
      }
      case 'sponsor':
        if (body.enabled !== undefined) chain.sponsor.enabled = !!body.enabled;
        if (body.name !== undefined) chain.sponsor.name = String(body.name);
        return { sponsor: chain.sponsor };
      case 'mine':
        await chain.rpc('anvil_mine', ['0x' + (Number(body.blocks) || 1).toString(16)]);
        return { ok: true };
      case 'rpc':
        return { result: await chain.rpc(body.method, body.params || []) };
      default:
        throw new Error(`unknown EVM control ${op}`);
    }
  }
}

function needAddress(a) {
  if (!isEvmAddress(a)) throw new Error(`not an EVM address: ${a}`);
  return checksumAddress(a);
}

function sponsorableCall(chain, to, data) {
  if (!to || !chain.findToken(to)) return false;
  return typeof data === 'string' && data.toLowerCase().startsWith('0xa9059cbb');
}

function refuseUnderpriced(request) {
  if (request?.method !== 'eth_sendRawTransaction') return null;
  let tx;
  try {
    tx = decodeEvmTx(request.params?.[0]);
  } catch {
    return null; // the node reports undecodable transactions itself
  }
  const price = tx.type === 'legacy' ? tx.gasPrice : tx.maxFeePerGas;
  if (price !== undefined && price < BSC_MIN_GAS_PRICE) {
    return { jsonrpc: '2.0', id: request.id ?? null, error: { code: -32000, message: 'transaction underpriced' } };
  }
  return null;
}

function nextPage(list, size) {
  if (list.length <= size) return null;
  const last = list[size - 1];
  return { block_number: last.blockNumber, index: last.transactionIndex, items_count: size };
}

function iso(seconds) {
  return new Date(seconds * 1000).toISOString().replace('.000Z', '.000000Z');
}

function addressObject(hash, isContract = false) {
  if (!hash) return null;
  return {
    hash: checksumAddress(hash),
    implementations: [],
    is_contract: isContract,
    is_verified: false,
    name: null,
    private_tags: [],
    public_tags: [],
    watchlist_names: [],
    ens_domain_name: null,
    metadata: null,
  };
}

function blockscoutTx(chain, t) {
  const fee = (BigInt(t.gasUsed) * BigInt(t.gasPrice)).toString();
  const isToken = t.to && chain.findToken(t.to);
  return {
    hash: t.hash,
    block_number: t.blockNumber,
    block_hash: t.blockHash,
    timestamp: iso(t.timeStamp),
    confirmations: t.blockNumber == null ? 0 : Math.max(1, (chain.latest ?? t.blockNumber) - t.blockNumber + 1),
    from: addressObject(t.from),
    to: addressObject(t.to, !!isToken),
    created_contract: t.contractAddress ? addressObject(t.contractAddress, true) : null,
    value: t.value,
    fee: { type: t.blockNumber == null ? 'maximum' : 'actual', value: fee },
    gas_limit: t.gas,
    gas_used: t.gasUsed,
    gas_price: t.gasPrice,
    nonce: t.nonce,
    position: t.transactionIndex,
    type: t.type,
    status: t.blockNumber == null ? null : t.status,
    result: t.blockNumber == null ? 'pending' : t.status === 'ok' ? 'success' : 'Reverted',
    method: t.input && t.input.length >= 10 ? t.input.slice(0, 10) : null,
    raw_input: t.input,
    transaction_types: t.input && t.input !== '0x' ? ['contract_call'] : ['coin_transfer'],
    token_transfers: null,
    has_error_in_internal_transactions: false,
  };
}

function blockscoutTransfer(t) {
  const meta = t.tokenMeta || {};
  const decimals = meta.decimals == null ? null : String(meta.decimals);
  return {
    transaction_hash: t.hash,
    block_hash: t.blockHash,
    block_number: t.blockNumber,
    log_index: t.logIndex,
    timestamp: iso(t.timeStamp),
    from: addressObject(t.from),
    to: addressObject(t.to),
    method: t.input && t.input.length >= 10 ? t.input.slice(0, 10) : null,
    type: 'token_transfer',
    token_type: 'ERC-20',
    token: {
      address_hash: t.token,
      name: meta.name,
      symbol: meta.symbol,
      decimals,
      type: 'ERC-20',
      holders_count: '1',
      exchange_rate: null,
      icon_url: null,
      total_supply: null,
      circulating_market_cap: null,
    },
    total: { decimals, value: t.value },
  };
}

function etherscanTx(chain, t) {
  return {
    blockNumber: t.blockNumber == null ? '' : String(t.blockNumber),
    timeStamp: String(t.timeStamp),
    hash: t.hash,
    nonce: String(t.nonce),
    blockHash: t.blockHash || '',
    transactionIndex: String(t.transactionIndex),
    from: t.from.toLowerCase(),
    to: (t.to || '').toLowerCase(),
    value: t.value,
    gas: t.gas,
    gasPrice: t.gasPrice,
    isError: t.status === 'error' ? '1' : '0',
    txreceipt_status: t.status === 'error' ? '0' : '1',
    input: t.input,
    contractAddress: (t.contractAddress || '').toLowerCase(),
    cumulativeGasUsed: t.cumulativeGasUsed,
    gasUsed: t.gasUsed,
    confirmations: String(t.blockNumber == null ? 0 : Math.max(1, (chain.latest ?? t.blockNumber) - t.blockNumber + 1)),
    methodId: t.input && t.input.length >= 10 ? t.input.slice(0, 10) : '0x',
    functionName: '',
  };
}

function etherscanTokenTx(chain, t) {
  const meta = t.tokenMeta || {};
  return {
    blockNumber: t.blockNumber == null ? '' : String(t.blockNumber),
    timeStamp: String(t.timeStamp),
    hash: t.hash,
    nonce: String(t.nonce),
    blockHash: t.blockHash || '',
    from: t.from.toLowerCase(),
    contractAddress: t.token.toLowerCase(),
    to: t.to.toLowerCase(),
    value: t.value,
    tokenName: meta.name ?? '',
    tokenSymbol: meta.symbol ?? '',
    tokenDecimal: meta.decimals == null ? '' : String(meta.decimals),
    transactionIndex: String(t.transactionIndex),
    gas: t.gas,
    gasPrice: t.gasPrice,
    gasUsed: t.gasUsed,
    cumulativeGasUsed: t.gasUsed,
    input: 'deprecated',
    confirmations: String(t.blockNumber == null ? 0 : Math.max(1, (chain.latest ?? t.blockNumber) - t.blockNumber + 1)),
  };
}

function etherscanLog(log) {
  return {
    address: log.address.toLowerCase(),
    topics: log.topics,
    data: log.data,
    blockNumber: log.blockNumber,
    blockHash: log.blockHash,
    timeStamp: log.timeStamp,
    gasPrice: '0x3b9aca00',
    gasUsed: '0xb411',
    logIndex: log.logIndex,
    transactionHash: log.transactionHash,
    transactionIndex: log.transactionIndex,
  };
}
